"""Clients that move, but slower than a client: heads a byte at a time,
readers of a few bytes a second."""

from ..crowds import kept_crowd
from ..neighbours import beside
from ..registry import crowd, kind


@kind("""
  slowheads 10 addresses x 64 connections sending a page request's head a
            byte every 0.5 s (over HTTPS a record a byte), then the same
            every 0.9 s, each opened again at its end;""")
def slowheads(t):
    for ms in (500, 900):
        beside(t, f"10 addresses x 64 connections sending a head a byte every {ms / 1000:.1f} s, each opened again "
                  "at its end", lambda h: h.spawn("slowheads", ms, 640, 10))


@kind("""
  slowreaders 10 addresses x 64 connections asking for the large file
            (--big) and reading it at 512 bytes a second;""")
def slowreaders(t):
    beside(t, f"10 addresses x 64 connections reading {t.big} at 512 bytes a second, each opened again at its end",
           lambda h: h.spawn("slowreaders", 512, 1, 640, 10))


@kind("""
  slowpipelines 10 addresses x 64 connections pipelining 100 requests for
            the large file (--big) and reading at 8 KiB a second;""")
def slowpipelines(t):
    beside(t, f"10 addresses x 64 connections pipelining 100 requests for {t.big}, read at 8 KiB a second",
           lambda h: h.spawn("slowreaders", 8192, 100, 640, 10))


@crowd("slowheads")
def slowheads_crowd(t, c, ms=500, n=640, addresses=10):
    """`n` connections (127.0.11.x) that send a page request's head a byte
    every `ms` milliseconds (over HTTPS a record a byte); each opened again
    once the server ends it (408)."""
    head = f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\nX-Slow: {'s' * 40}\r\n\r\n".encode()

    def begin(s, tls):
        return [0]

    def tick(conn):
        at = conn[3]
        if at[0] < len(head):
            piece = head[at[0]:at[0] + 1]
            conn[0].send(conn[1].seal(piece) if conn[1] else piece)
            at[0] += 1

    kept_crowd(t, c, f"head a byte every {ms} ms", n, 11, addresses, begin, tick, ms / 1000, reads=True)


@crowd("slowreaders")
def slowreaders_crowd(t, c, rate=512, requests=1, n=640, addresses=10, group=0, rcvbuf=0):
    """`n` connections (127.0.12.x, or 127.0.13.x with several requests, or
    127.0.<group>.x) that each ask for the large file `requests` times at
    once and read what comes at `rate` bytes a second (their receive buffer,
    the system's or of `rcvbuf` bytes, takes what it holds first); each
    opened again once the server ends it."""
    request = f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n".encode() * requests
    interval = 0.25

    def begin(s, tls):
        s.sendall(tls.seal(request) if tls else request)
        return [0]

    def tick(conn):
        got = conn[0].recv(max(1, int(rate * interval)))
        if not got:
            raise ConnectionError("closed")
        conn[3][0] += len(got)

    kind = f"reader at {rate} B/s" + (f", {requests} pipelined" if requests > 1 else "")
    if group:
        kind += f" (127.0.{group}.x)"
    kept_crowd(t, c, kind, n, group or (12 if requests == 1 else 13), addresses, begin, tick, interval,
               rcvbuf=rcvbuf)
