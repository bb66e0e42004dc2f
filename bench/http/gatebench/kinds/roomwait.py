"""Whole bodies that wait for room beside stalled ones."""

import ssl

from ..neighbours import beside
from ..registry import kind
from ..target import address, read_answer
from .streams import stalled_bodies


def whole_bodies(h, n=20):
    """`n` clients (127.0.14.x) that each send a whole body of 72 KiB, past its
    own 64 KiB, in one write, and read the answer, again and again: beside
    stalled bodies that hold the room, each waits for room with its last
    bytes in the server's buffer."""
    body = b"device_key=1&" + b"w" * (72 * 1024 - 13)
    request = h.t.head("POST", f"Content-Length: {len(body)}\r\n").encode() + body

    def send(i):
        while not h.done.is_set():
            try:
                s = h.t.connect(timeout=15.0, source=address(14, i % 4))
                s.sendall(request)
                data = read_answer(s, 15.0)
                s.close()
            except (OSError, ssl.SSLError):
                data = b""
            h.count("whole body waiting for room", data)

    for i in range(n):
        h.start(send, i)


@kind("""
  roomwait  20 clients each sending a whole body of 72 KiB (past its own 64
            KiB) in one write, again and again, beside 30 stalled bodies
            that hold the room for bodies and 640 heads sent a byte every
            0.5 s: what the whole bodies were answered (a 408 is one given
            up while it waited for room);""")
def roomwait(t):
    def setup(h):
        stalled_bodies(h)
        h.spawn("slowheads", 500, 640, 10)
        whole_bodies(h)

    beside(t, "20 clients sending whole bodies of 72 KiB that wait for room beside 30 stalled bodies and a gate "
              "full of 640 heads sent a byte every 0.5 s", setup)
