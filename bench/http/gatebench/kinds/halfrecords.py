"""TLS records cut short, and requests a byte per record."""

import select
import socket
import ssl
import time

from ..crowds import ended_how
from ..neighbours import beside
from ..rawtls import RawTls
from ..registry import crowd, kind
from ..target import address, statuses


@kind("""
  halfrecords (HTTPS only) 10 connections that each send a request and
            the first 8 bytes of a TLS record that never completes (5 in
            the same write as the request, 5 once its answer has come),
            and 6 that send a request a byte per TLS record, a record
            every 0.1 s, each opened again once the server ends it: first
            a quiet window of 5 s with only these (the server's CPU time,
            --pid), then the page and the small POST beside them;""")
def halfrecords(t):
    if not t.tls:
        print("TLS records cut short: HTTPS only")
        return
    beside(t, "10 connections each holding 8 bytes of a TLS record (5 sent behind the request, 5 after its "
              "answer), 6 sending a byte per TLS record", lambda h: h.spawn("halfrecords", 5, 5, 6), quiet=5.0)


@crowd("halfrecords")
def halfrecords_crowd(t, c, behind=5, after=5, bytewise=6, interval=0.1):
    """Connections that each send a request and the first 8 bytes of a TLS
    record that never completes: `behind` send them in the same write as the
    request, `after` once its answer has come. `bytewise` connections send a
    request a byte per TLS record, a record every `interval` s. Each is
    opened again once the server ends it."""
    request = t.page_request().encode()
    cut = b"\x17\x03\x03\x40\x00" + b"\x00" * 3
    half = {}  # fd -> [socket, since, kind]
    byte = {}  # fd -> [socket, tls, bytes sent, next record, answer so far]
    ended = {"behind": [], "after": []}
    whole = failed = 0

    def open_half(kind):
        nonlocal failed
        try:
            s = socket.create_connection((t.host, t.port), timeout=5.0, source_address=(address(1, 8), 0))
            tls = RawTls(s)
            s.sendall(tls.seal(request) + (cut if kind == "behind" else b""))
            for status in statuses(tls.answer(5.0))[:1]:
                c.count(f"half record {kind}, the request", status)
            if kind == "after":
                s.sendall(cut)
        except (OSError, ssl.SSLError):
            failed += 1
            return
        half[s.fileno()] = [s, time.monotonic(), kind]
        c.poll.register(s, select.POLLRDHUP)

    def open_byte():
        nonlocal failed
        try:
            s = socket.create_connection((t.host, t.port), timeout=5.0, source_address=(address(1, 8), 0))
            tls = RawTls(s)
        except (OSError, ssl.SSLError):
            failed += 1
            return
        byte[s.fileno()] = [s, tls, 0, time.monotonic(), b""]
        c.poll.register(s, select.POLLIN | select.POLLRDHUP)

    def drop(fd, table, how):
        conn = table.pop(fd)
        c.poll.unregister(fd)
        conn[0].close()
        c.count(f"half record {conn[2]}" if table is half else "byte records", how)

    for _ in range(behind):
        open_half("behind")
    for _ in range(after):
        open_half("after")
    for _ in range(bytewise):
        open_byte()
    for events in c.turns(20):
        for fd, ev in events:
            if fd in half:
                ended[half[fd][2]].append(time.monotonic() - half[fd][1])
                drop(fd, half, ended_how(half[fd][0], ev))
                continue
            conn = byte[fd]
            try:
                conn[1].feed(time.monotonic() + 1.0)
                conn[4] += conn[1].take()
            except (OSError, ssl.SSLError):
                drop(fd, byte, ended_how(conn[0], ev))
                continue
            if statuses(conn[4]):
                c.count("byte records", statuses(conn[4])[0])
                whole += 1
                conn[2], conn[3], conn[4] = 0, time.monotonic(), b""
        now = time.monotonic()
        for fd, conn in list(byte.items()):
            if conn[2] < len(request) and now >= conn[3]:
                try:
                    conn[0].settimeout(5.0)
                    conn[0].sendall(conn[1].seal(request[conn[2]:conn[2] + 1]))
                    conn[2] += 1
                    conn[3] += interval
                except (OSError, ssl.SSLError):
                    drop(fd, byte, "reset")
        for which, n in (("behind", behind), ("after", after)):
            if sum(1 for conn in half.values() if conn[2] == which) < n:
                open_half(which)
        if len(byte) < bytewise:
            open_byte()

    def span(times):
        times.sort()
        return f"{len(times)} ended by the server" + (f" after {times[0]:.1f} to {times[-1]:.1f} s" if times else "")

    c.lines.append(f"half records behind the request: {span(ended['behind'])}; after its answer: "
                   f"{span(ended['after'])}; byte records: {whole} answers; {failed} connects failed")
    for conn in list(half.values()) + list(byte.values()):
        conn[0].close()
