"""Every kind of hostile client at once."""

import ssl

from ..neighbours import beside
from ..registry import kind
from ..target import address, read_statuses
from .fullgate import full_gate
from .hellos import huge_hello, recorded_hello, replay_hello
from .logins import long_name_stream
from .pipelines import last_answer_reader
from .ranges import range_asker
from .roomwait import whole_bodies
from .streams import empty_line_stream, extension_stream, stalled_bodies


@kind("""
  hostile   all of these at once, with 40 slow heads, 40 slow bodies, 2
            pipelined floods, (over HTTPS) 40 stalled TLS handshakes, 8
            replayers of the ffdhe8192 hello and 20 connections announcing
            huge hellos and 20 retried hellos, (with --user) 2 streams of
            failed logins with long user names and 64 connections of eight
            addresses pipelining them (127.0.15.x), a client reading the
            100th answer slowly, 512 lingering connections, 320 heads a byte
            every 0.5 s, 640 readers at 512 bytes a second, 64 at 8 KiB a
            second, 20 whole bodies, 16 connections asking --script with br
            as fast as answered and a client asking ranges: also the
            server's memory before, at its peak and after (--pid).""")
def hostile(t):
    def setup(h):
        edge_threads(h)
        h.spawn("churn", 600)
        h.spawn("unread", 70)
        if t.tls:
            h.spawn("halfrecords", 5, 5, 6)
        stalled_bodies(h)
        for _ in range(4):
            h.start(extension_stream, h)
        for _ in range(2):
            h.start(empty_line_stream, h)
        for _ in range(2):
            h.start(flood, h)
        h.start(trickle, h, "slow heads", 40, f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\n".encode(),
                b"X-Slow: 1\r\n", address(1, 3))
        h.start(trickle, h, "slow bodies", 40, t.head("POST", "Content-Length: 100000\r\n").encode(), b"a",
                address(1, 4))
        if t.tls:
            # Connections that start a TLS handshake and stop.
            h.start(h.renew, "handshake", 40, b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 0.5, address(1, 5))
        full_gate(h)
        h.spawn("inparts")
        h.spawn("onebyte", 3, t.share)
        h.spawn("lingering", 512, 8)
        h.spawn("slowheads", 500, 320, 5)
        h.spawn("slowreaders", 512, 1, 640, 10)
        h.spawn("slowreaders", 8192, 100, 64, 1)
        whole_bodies(h)
        if t.tls:
            h.spawn("retriedhellos", 20, 1)
        if t.user:
            h.spawn("loginflood", 64, 8)
        h.spawn("asking", 16, 1)
        h.start(range_asker, h)

    beside(t, "every kind of hostile client at once", setup, seconds=15.0)


def edge_threads(h):
    """The edges' kinds for `hostile`: replayed ffdhe8192 hellos, huge hello
    announcements, long user names and a slow reader of the 100th answer."""
    t = h.t
    if t.tls:
        hello = recorded_hello()
        for _ in range(8):
            h.start(replay_hello, h, hello)
        h.start(h.renew, "huge hello", 20, huge_hello(), 0.2)
    if t.user:
        for _ in range(2):
            h.start(long_name_stream, h)
    h.start(last_answer_reader, h)


def trickle(h, kind, n, head, piece, source=""):
    """`n` connections that send `piece` once a second after `head`."""
    conns = {}
    while not h.done.is_set():
        for i in range(n):
            s = conns.get(i)
            try:
                if s is None:
                    s = h.t.connect(timeout=5.0, source=source)
                    s.sendall(head)
                    conns[i] = s
                s.sendall(piece)
            except (OSError, ssl.SSLError):
                conns.pop(i, None)
                h.count(kind, None)
        h.done.wait(1.0)
    for s in conns.values():
        s.close()


def flood(h):
    """Pipelined page requests, 50 at a time, as fast as they are answered."""
    while not h.done.is_set():
        try:
            s = h.t.connect(timeout=10.0, source=address(1, 2))
            while not h.done.is_set():
                s.sendall(h.t.page_request().encode() * 50)
                read_statuses(s, 50)
        except (OSError, ssl.SSLError):
            pass
