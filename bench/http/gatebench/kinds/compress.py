"""Compressed answers: their cost per request, and a flood of them."""

import os
import re
import select
import ssl
import time

from ..cpu import cpu_seconds
from ..neighbours import beside
from ..registry import crowd, kind
from ..target import STATUS, address, header


def ask_many(t, path, headers, times):
    """`times` requests for `path` on one connection, each sent once the
    answer before it has come: the answers' heads and their bodies' length."""
    s = t.connect(timeout=30.0)
    request = f"GET {path} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}{headers}\r\n".encode()
    answers = []
    data = b""
    for _ in range(times):
        s.sendall(request)
        while True:
            end = data.find(b"\r\n\r\n")
            if end >= 0:
                m = re.search(rb"\r\ncontent-length: *(\d+)", data[:end + 2], re.I)
                length = int(m.group(1)) if m else 0
                if len(data) >= end + 4 + length:
                    answers.append((data[:end + 2].decode("latin-1"), length))
                    data = data[end + 4 + length:]
                    break
            chunk = s.recv(1 << 20)
            if not chunk:
                s.close()
                return answers
            data += chunk
    s.close()
    return answers


@kind("""
  compress  each of --scripts (comma-separated paths; default --script)
            100 times on one connection, with Accept-Encoding br, gzip and
            none: the server's CPU time per request (--pid), the answer's
            length and coding;""")
def compress(t):
    print("CPU per request, 100 sequential requests on one connection (--pid):")
    for path in t.scripts:
        for label, accept in (("br", "Accept-Encoding: br\r\n"), ("gzip", "Accept-Encoding: gzip\r\n"),
                              ("none", "")):
            before = cpu_seconds(f"/proc/{t.pid}/stat") if t.pid else 0.0
            start = time.monotonic()
            answers = ask_many(t, path, accept, 100)
            took = time.monotonic() - start
            cpu = cpu_seconds(f"/proc/{t.pid}/stat") - before if t.pid else 0.0
            head, length = answers[-1] if answers else ("", 0)
            status = STATUS.match(head.encode()).group(1).decode() if head else "-"
            print(f"  {path:40} {label:4}: {len(answers)} answers ({status}, "
                  f"{header(head, 'Content-Encoding') or 'identity'}, {length:,} bytes) in {took:.2f} s; "
                  + (f"the server's CPU {cpu * 1000 / max(1, len(answers)):.2f} ms a request" if t.pid else "no --pid"))


@crowd("asking")
def asking_crowd(t, c, n=16, coding=1):
    """`n` keep-alive connections asking --script (with `coding` 1
    Accept-Encoding: br, else none), each the next once its answer has
    come, opened again when the server ends one."""
    accept = "Accept-Encoding: br\r\n" if coding == 1 else ""
    request = f"GET {t.script} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}{accept}\r\n".encode()
    conns = {}  # fd -> [socket, bytes read]
    answers = failed = 0
    encodings = {}

    def open_one():
        nonlocal failed
        try:
            s = t.connect(timeout=10.0, source=address(17, os.getpid() % 50))
            s.sendall(request)
            s.setblocking(False)
        except (OSError, ssl.SSLError):
            failed += 1
            return
        conns[s.fileno()] = [s, b""]
        c.poll.register(s, select.POLLIN)

    for _ in range(n):
        open_one()
    for events in c.turns(100):
        for fd, ev in events:
            conn = conns.get(fd)
            if conn is None:
                continue
            s = conn[0]
            try:
                chunk = s.recv(1 << 20)
            except (BlockingIOError, ssl.SSLWantReadError):
                continue
            except (OSError, ssl.SSLError):
                chunk = b""
            if chunk:
                conn[1] += chunk
            end = conn[1].find(b"\r\n\r\n")
            if end >= 0:
                m = re.search(rb"\r\ncontent-length: *(\d+)", conn[1][:end + 2], re.I)
                length = int(m.group(1)) if m else 0
                if len(conn[1]) >= end + 4 + length:
                    answers += 1
                    coding_seen = header(conn[1][:end + 2].decode("latin-1"), "Content-Encoding") or "identity"
                    encodings[coding_seen] = encodings.get(coding_seen, 0) + 1
                    closing = b"connection: close" in conn[1][:end + 2].lower()
                    conn[1] = conn[1][end + 4 + length:]
                    if not closing:
                        try:
                            s.setblocking(True)
                            s.sendall(request)
                            s.setblocking(False)
                            continue
                        except (OSError, ssl.SSLError):
                            pass
                    chunk = b""
            if not chunk:
                c.poll.unregister(fd)
                del conns[fd]
                s.close()
                open_one()
    took = time.monotonic() - c.begin
    shown = ", ".join(f"{k} x{v}" for k, v in sorted(encodings.items()))
    c.lines.append(f"asking {t.script}: {answers} answers in {took:.1f} s, {answers / took:,.0f} a second "
                   f"({shown or '-'}); {failed} connects failed")
    c.count(f"asking {t.script}", "answered", answers)
    for s, _ in conns.values():
        s.close()


@kind("""
  brflood   64 connections (4 processes of 16, from 4 addresses) asking
            --script with Accept-Encoding br, each the next once its answer
            has come, then the same without Accept-Encoding: answers a
            second, the server's CPU (cores) and its memory.""")
def brflood(t):
    for label, coding in (("with br", 1), ("without Accept-Encoding", 0)):
        beside(t, f"64 connections asking {t.script} {label}, each the next once its answer has come",
               lambda h, coding=coding: [h.spawn("asking", 16, coding) for _ in range(4)])
