"""A crowd whose every connection holds the large file unread."""

import select
import socket
import time

from ..crowds import PeerState, ended_how, held_for
from ..neighbours import beside
from ..registry import crowd, kind
from ..target import address


@kind("""
  filecrowd 8 addresses (127.0.19.x) of 62 clients each (within the share
            of 64) that each ask for the large file (--big) once and read
            nothing of it, each opened again once the server ends it, for
            15 s beside the page client: every connection holds a socket
            and the file it is answered from, two descriptors of the
            server's (the pages may wait meanwhile: the clients hold every
            connection the server takes); with --pid the server's
            descriptors (/proc/PID/fd) before, at their peak and after, and
            its open-file limit (it is not part of `hostile`);""")
def filecrowd(t):
    beside(t, "8 addresses of 62 clients each asking for the large file once and reading nothing, each opened "
              "again once the server ends it", lambda h: h.spawn("filecrowd", 8, 62), seconds=15.0)


@crowd("filecrowd")
def filecrowd_crowd(t, c, addresses=8, per=62):
    """`per` connections from each of `addresses` addresses (127.0.19.x) that
    each ask for the large file once (plain TCP) and read nothing; each is
    held until the server ends it (seen from the server's end too: its FIN
    waits behind the answer unread), then opened again."""
    request = f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n".encode()
    conns = {}  # fd -> [socket, address, since]
    ends = {"closed": [], "reset": []}
    failed = opened = 0

    def open_one(source):
        nonlocal failed, opened
        try:
            s = socket.create_connection((t.host, t.port), timeout=5.0, source_address=(source, 0))
            s.sendall(request)
        except OSError:
            failed += 1
            return
        opened += 1
        conns[s.fileno()] = [s, source, time.monotonic()]
        c.poll.register(s, select.POLLRDHUP)

    for a in range(addresses):
        for _ in range(per):
            open_one(address(19, a))
    peer = PeerState()
    looked = time.monotonic()
    for events in c.turns(100):
        if time.monotonic() - looked >= 0.5:
            looked = time.monotonic()
            # Once accepted: before, the server's end of a connection that
            # waits in its listening queue is not one of its own yet.
            events += [(fd, 0) for fd, conn in conns.items()
                       if looked - conn[2] > 1.0 and peer(conn[0]) != PeerState.ESTABLISHED]
        for fd, ev in events:
            conn = conns.pop(fd, None)
            if conn is None:
                continue
            how = ended_how(conn[0], ev) if ev else "closed"
            ends[how].append(time.monotonic() - conn[2])
            c.count("large file unread", how)
            c.poll.unregister(fd)
            conn[0].close()
            open_one(conn[1])

    c.lines.append(f"large file unread: {opened} connections opened; ended by the server: closed "
                   f"{len(ends['closed'])} ({held_for(ends['closed'])}), reset {len(ends['reset'])} "
                   f"({held_for(ends['reset'])}); {len(conns)} held at the end; {failed} connects failed")
    for conn in conns.values():
        conn[0].close()
