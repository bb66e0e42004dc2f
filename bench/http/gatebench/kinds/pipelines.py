"""Pipelined requests for the large file: the last answers read slowly, one
client that reads them all, and connections that never read."""

import re
import socket
import ssl
import subprocess
import threading
import time

from ..rawtls import RawTls
from ..registry import kind


def slow_last_answer(t, quiet=False):
    """120 pipelined requests for the large file, read slowly from the 98th
    answer on: the bytes of the 98th to 100th answers, against their
    lengths, and how the connection ended."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    s.settimeout(30.0)
    s.connect((t.host, t.port))
    if t.tls:
        t.connect(timeout=1.0).close()  # the context
        s = t.context.wrap_socket(s)
    request = (f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}X-Pad: {'p' * 900}\r\n\r\n")
    s.sendall(request.encode() * 120)
    buffered = b""
    got = []
    ended = "open"

    def more(n):
        nonlocal buffered, ended
        while len(buffered) < n:
            try:
                chunk = s.recv(65536)
            except (ConnectionResetError, ssl.SSLError, OSError) as e:
                ended = "reset" if isinstance(e, ConnectionResetError) else f"{type(e).__name__}"
                return False
            if not chunk:
                ended = "closed"
                return False
            buffered += chunk
        return True

    for i in range(1, 101):
        while b"\r\n\r\n" not in buffered and more(len(buffered) + 1):
            pass
        end = buffered.find(b"\r\n\r\n")
        if end < 0:
            got.append((i, 0, None))
            break
        length = int(re.search(rb"\r\ncontent-length: *(\d+)", buffered[:end + 2], re.I).group(1))
        buffered = buffered[end + 4:]
        have = 0
        while have < length:
            if i > 97:
                time.sleep(0.05)
            want = min(65536, length - have)
            more(want)
            take = min(want, len(buffered))
            if take == 0:
                break
            have += take
            buffered = buffered[take:]
        if i > 97:
            got.append((i, have, length))
        if have < length:
            break
    if ended == "open":
        more(len(buffered) + 1)
    s.close()
    return got, ended


@kind("""
  lastanswer 120 requests for the large file (--big), heads of about 1 KB,
            pipelined at once and read as they come up to the 97th answer,
            then 64 KiB every 50 ms: the bytes of the 98th to 100th answers
            received, and how the connection ended; 3 times;""")
def lastanswer(t):
    for run in range(3):
        got, ended = slow_last_answer(t)
        shown = "; ".join(f"answer {i}: {have:,} of {length:,} bytes" if length else f"answer {i}: no head"
                          for i, have, length in got)
        print(f"120 pipelined requests for {t.big}, read slowly from the 98th answer (run {run + 1}): {shown}; "
              f"then the connection {ended}")


def last_answer_reader(h):
    while not h.done.is_set():
        try:
            got, ended = slow_last_answer(h.t)
        except (OSError, ssl.SSLError, AttributeError):
            continue
        whole = all(length and have == length for _, have, length in got) and len(got) == 3
        h.add("the 100th answer read slowly", "whole" if whole else "cut")


@kind("""
  bigpipeline one client that pipelines 100 requests for the large file at
            a time and reads them, for 10 s: the server's memory before, at
            its peak and after;""")
def bigpipeline(t):
    before = t.rss()
    peak = [before or 0]
    stop = threading.Event()

    def sample():
        while not stop.wait(0.1):
            peak[0] = max(peak[0], t.rss() or 0)

    sampler = threading.Thread(target=sample, daemon=True)
    if t.pid:
        sampler.start()
    answered = 0
    end = time.monotonic() + 10.0
    while time.monotonic() < end:
        s = t.connect(timeout=30.0)
        s.sendall(f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}\r\n".encode() * 100)
        data = b""
        body = 0  # bytes of the current answer's body still to come
        for _ in range(100):
            while b"\r\n\r\n" not in data:
                chunk = s.recv(1 << 20)
                if not chunk:
                    break
                data += chunk
            head_end = data.find(b"\r\n\r\n")
            if head_end < 0:
                break
            body = int(re.search(rb"\r\ncontent-length: *(\d+)", data[:head_end + 2], re.I).group(1))
            data = data[head_end + 4:]
            while len(data) < body:
                body -= len(data)
                data = s.recv(1 << 20)
                if not data:
                    break
            data = data[body:]
            answered += 1
        s.close()
    stop.set()
    time.sleep(2.0)
    print(f"one client pipelining 100 requests at a time for {t.big} for 10 s: {answered:,} answers" +
          (f"; memory {before} -> peak {peak[0]} -> {t.rss()} MiB" if before else ""))


@kind("""
  nonreaders 512 connections that each pipeline 10 requests for the large
            file and never read: after 5 s, the largest send buffer (`ss
            -tm`, tb) and the bytes waiting in the server's sockets, and the
            server's memory;""")
def nonreaders(t):
    before = t.rss()
    conns = []
    request = f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n".encode() * 10
    for _ in range(512):
        try:
            s = socket.create_connection((t.host, t.port), timeout=5.0)
            if t.tls:
                s = RawTls(s)
                s.sock.sendall(s.seal(request))
            else:
                s.sendall(request)
            conns.append(s)
        except (OSError, ssl.SSLError):
            pass
    time.sleep(5.0)
    held = t.rss()
    listing = subprocess.run(["ss", "-tmnH", "state", "established", f"( sport = :{t.port} )"],
                             capture_output=True, text=True).stdout
    buffers = [int(x) for x in re.findall(r"tb(\d+)", listing)]
    queued = [int(line.split()[1]) for line in listing.splitlines() if line and line[0].isdigit()]
    for s in conns:
        (s.sock if t.tls else s).close()
    time.sleep(2.0)
    print(f"512 connections that never read: send buffers (tb) at most {max(buffers, default=0):,} bytes, "
          f"{sum(queued) / 2**20:.1f} MiB waiting in the server's sockets" +
          (f"; memory {before} -> {held} with them -> {t.rss()} MiB" if before else ""))
