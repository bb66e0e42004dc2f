"""Endless streams and bodies that stall, beside the page client."""

import ssl

from ..neighbours import beside
from ..registry import kind
from ..target import address, read_all


def endless(h, kind, head, piece):
    """Sends `head`, then `piece` again and again until the server ends it;
    then again on a new connection."""
    while not h.done.is_set():
        try:
            s = h.t.connect(timeout=5.0, source=address(1, 1))
            s.sendall(head)
            while not h.done.is_set():
                s.sendall(piece)
        except (OSError, ssl.SSLError):
            pass
        try:
            s.settimeout(1.0)
            data, _, _ = read_all(s, 1.0)
            h.count(kind, data)
            s.close()
        except (OSError, ssl.SSLError, UnboundLocalError):
            pass


def extension_stream(h):
    head = h.t.head("POST", "Transfer-Encoding: chunked\r\n").encode()
    endless(h, "extensions", head, b"1;e=" + b"x" * 8000 + b"\r\na\r\n")


def empty_line_stream(h):
    endless(h, "empty lines", b"", b"\r\n" * 4096)


def stalled_body(h, chunked):
    """A body of 1,000,000 bytes (chunked, or by Content-Length) of which
    990,000 are sent, then nothing; again once answered."""
    body = b"s" * 990000
    framing = "Transfer-Encoding: chunked\r\n" if chunked else "Content-Length: 1000000\r\n"
    first = (b"%x\r\n" % 1000000) if chunked else b""
    while not h.done.is_set():
        try:
            s = h.t.connect(timeout=15.0, source=address(1, 0))
            s.sendall(h.t.head("POST", framing).encode() + first)
            for at in range(0, len(body), 65536):
                if h.done.is_set():
                    break
                s.sendall(body[at:at + 65536])
            data, _, _ = read_all(s, 12.0)
            h.count("stalled", data)
            s.close()
        except (OSError, ssl.SSLError):
            pass


def stalled_bodies(h, n=30):
    """`n` stalled bodies, every other one chunked."""
    for i in range(n):
        h.start(stalled_body, h, i % 2 == 1)


@kind("""
  extensions  4 connections each streaming a chunked POST of 1-byte chunks
            with 8,000-byte chunk extensions, without end;""")
def extensions(t):
    beside(t, "4 connections streaming chunk extensions", lambda h: [h.start(extension_stream, h) for _ in range(4)])


@kind("""
  emptylines 2 connections each streaming empty lines, without end;""")
def emptylines(t):
    beside(t, "2 connections streaming empty lines", lambda h: [h.start(empty_line_stream, h) for _ in range(2)])


@kind("""
  stalled   30 connections each sending a head (Content-Length: 1000000, or
            chunked) and 990,000 bytes of body, then nothing, and again
            after their answer;""")
def stalled(t):
    beside(t, "30 stalled bodies of 990,000 bytes", stalled_bodies)
