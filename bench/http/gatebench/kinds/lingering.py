"""Connections that linger after their answer, a byte every 0.5 s."""

from ..crowds import kept_crowd
from ..neighbours import beside
from ..registry import crowd, kind


@kind("""
  lingering 8 addresses x 64 connections that each send a bad request line
            or a page request with "Connection: close", never read, and send
            a byte every 0.5 s, each opened again once the server lets it
            go (a reset when its next byte comes): first 5 s with only these
            (the server's CPU, --pid), then the page client beside them;""")
def lingering(t):
    beside(t, "8 addresses x 64 connections lingering after a bad line or \"Connection: close\", never reading, "
              "a byte every 0.5 s, each opened again once let go", lambda h: h.spawn("lingering", 512, 8), quiet=5.0)


@crowd("lingering")
def lingering_crowd(t, c, n=512, addresses=8):
    """`n` connections (127.0.10.x) that each send one bad request line, or a
    page request with "Connection: close" (half each), never read, and send
    a byte every 0.5 s; each opened again once the server lets it go."""
    requests = [b"bad line\r\n\r\n",
                f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\nConnection: close\r\n\r\n".encode()]
    sent = [0]

    def begin(s, tls):
        request = requests[sent[0] % 2]
        sent[0] += 1
        s.sendall(tls.seal(request) if tls else request)

    def tick(conn):
        conn[0].send(b"x")

    kept_crowd(t, c, "lingering", n, 10, addresses, begin, tick, 0.5, half=False)
