"""Idle connections opened again as soon as the server drops them."""

import errno
import select
import socket
import time

from ..neighbours import beside
from ..registry import crowd, kind
from ..target import address, statuses


@kind("""
  churn     600 idle connections (plain TCP, they send nothing), each
            opened again as soon as the server drops it: the connects and
            the drops a second;""")
def churn(t):
    beside(t, "600 idle connections, each opened again once dropped", lambda h: h.spawn("churn", 600))


@crowd("churn")
def churn_crowd(t, c, n=600):
    """`n` connections that send nothing, each opened again as soon as the
    server drops it (plain TCP, over HTTPS as well)."""
    conns = {}  # fd -> [socket, connected]
    connects = dropped = failed = 0

    opened = 0

    def open_one():
        nonlocal failed, opened
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        # 30 from each of 20 addresses.
        s.bind((address(2, opened % 20), 0))
        opened += 1
        s.setblocking(False)
        err = s.connect_ex((t.host, t.port))
        if err not in (0, errno.EINPROGRESS):
            failed += 1
            s.close()
            return False
        conns[s.fileno()] = [s, False]
        c.poll.register(s, select.POLLOUT)
        return True

    while True:
        while len(conns) < n and open_one():
            pass
        events = c.wait(100)
        if events is None:
            break
        for fd, ev in events:
            s, connected = conns.pop(fd)
            if not connected:
                if ev & select.POLLOUT and not ev & (select.POLLERR | select.POLLHUP) and \
                        not s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR):
                    connects += 1
                    conns[fd] = [s, True]
                    c.poll.modify(s, select.POLLIN | select.POLLRDHUP)
                    continue
                failed += 1
            else:
                try:
                    data = s.recv(4096)
                except OSError:
                    data = b""
                dropped += 1
                for status in statuses(data) or ["closed"]:
                    c.count("churn", status)
            c.poll.unregister(fd)
            s.close()
    took = time.monotonic() - c.begin
    held = sum(1 for _, connected in conns.values() if connected)
    c.lines.append(f"churn: {connects} connects in {took:.1f} s, {connects / took:,.0f} a second; "
                   f"{dropped / took:,.0f} dropped by the server a second; {failed} connects failed; "
                   f"at the end {held} connected, {len(conns) - held} connecting")
    for s, _ in conns.values():
        s.close()
