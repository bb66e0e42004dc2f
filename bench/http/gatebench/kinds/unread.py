"""Pipelined requests never read."""

import select
import socket
import ssl
import time

from ..crowds import ENDED, PeerState, ended_how, held_for
from ..neighbours import beside
from ..rawtls import RawTls
from ..registry import crowd, kind
from ..target import address


@kind("""
  unread    70 connections that each pipeline requests for a large file
            (--big) and never read: 10 over HTTP, 20,000 over HTTPS (no
            credentials, so answered 401), or --pipeline; each is held
            until the server closes or resets it, then opened again: how
            they ended and how long each was held;""")
def unread(t):
    count = t.pipeline or (20000 if t.tls else 10)
    beside(t, f"70 connections pipelining {count:,} requests each and never reading",
           lambda h: h.spawn("unread", 70))


@crowd("unread")
def unread_crowd(t, c, n=70):
    """`n` connections that each pipeline --pipeline requests for the large
    file and never read; each is held until the server ends it, then opened
    again."""
    count = t.pipeline or (20000 if t.tls else 10)
    one = f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n".encode()
    conns = {}  # fd -> [socket, tls, requests left, bytes to write, since]
    ends = {"closed": [], "reset": []}
    written = failed = 0

    def refill(conn):
        while len(conn[3]) < 65536 and conn[2]:
            k = min(200, conn[2])
            conn[2] -= k
            conn[3] += conn[1].seal(one * k) if conn[1] else one * k

    opened = 0

    def open_one():
        nonlocal failed, opened
        try:
            s = socket.create_connection((t.host, t.port), timeout=5.0, source_address=(address(1, 6 + opened % 2), 0))
            opened += 1
            tls = RawTls(s) if t.tls else None
        except (OSError, ssl.SSLError):
            failed += 1
            return
        s.setblocking(False)
        conn = [s, tls, count, b"", time.monotonic()]
        refill(conn)
        conns[s.fileno()] = conn
        c.poll.register(s, select.POLLOUT | select.POLLRDHUP)

    peer = PeerState()
    looked = time.monotonic()
    for _ in range(n):
        open_one()
    for events in c.turns(100):
        if time.monotonic() - looked >= 0.5:
            looked = time.monotonic()
            events += [(fd, 0) for fd, conn in conns.items() if peer(conn[0]) != PeerState.ESTABLISHED]
        for fd, ev in events:
            conn = conns.get(fd)
            if conn is None:
                continue
            s = conn[0]
            if not ev:  # seen from the server's end
                how = "closed"
            else:
                how = ended_how(s, ev) if ev & ENDED else None
            if not how and ev & select.POLLOUT:
                try:
                    sent = s.send(conn[3][:1 << 20])
                    written += sent
                    conn[3] = conn[3][sent:]
                    refill(conn)
                    if not conn[3]:
                        c.poll.modify(s, select.POLLRDHUP)
                except BlockingIOError:
                    pass
                except OSError:
                    how = "reset"
            if how:
                ends[how].append(time.monotonic() - conn[4])
                c.count("unread", how)
                c.poll.unregister(fd)
                del conns[fd]
                s.close()
        while len(conns) < n:
            before = failed
            open_one()
            if failed > before:
                break
    took = time.monotonic() - c.begin

    now = time.monotonic()
    still = sorted(now - conn[4] for conn in conns.values())
    c.lines.append(f"unread: {written / 2**10:,.0f} KiB of requests written in {took:.1f} s; closed by the server "
                   f"{len(ends['closed'])} ({held_for(ends['closed'])}), reset {len(ends['reset'])} "
                   f"({held_for(ends['reset'])}); at the end {len(still)} still held"
                   f"{f', the oldest for {still[-1]:.1f} s' if still else ''}; {failed} connects failed")
    for conn in conns.values():
        conn[0].close()
