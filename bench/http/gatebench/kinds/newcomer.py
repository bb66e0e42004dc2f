"""A newcomer beside a crowd that holds every slot and comes back at once."""

import errno
import select
import socket
import ssl
import time

from ..crowds import ended_how
from ..neighbours import beside
from ..rawtls import client_context
from ..registry import crowd, kind
from ..target import address


@kind("""
  newcomer  --crowd-size (2,000) clients from --crowd-addresses (32)
            addresses (127.0.21.x) that each ask for the large file (--big)
            and read nothing (with --crowd-rcvbuf, a receive buffer of that
            many bytes), each opened again at once when the server ends it
            or turns it away, their connects and handshakes side by side,
            for --seconds (20) beside the page client (5 s after them; the
            page client waits --page-wait for each answer): how soon another
            address is answered beside a crowd that holds every slot and
            connects again as fast as it is let go (neither this nor
            newcomermix is in the default --only);""")
def newcomer(t):
    n, addresses = t.crowd_size, t.crowd_addresses
    processes = max(1, min(8, n // 250))
    buffer = f", receive buffers of {t.crowd_rcvbuf:,} bytes" if t.crowd_rcvbuf else ""
    beside(t, f"{n:,} clients from {addresses} addresses (127.0.21.x) each asking for {t.big} and reading nothing"
              f"{buffer}, each opened again at once when the server ends it or turns it away",
           lambda h: [h.spawn("nonreaders", n // processes, addresses, t.crowd_rcvbuf, 21) for _ in range(processes)],
           seconds=t.seconds, warm=5.0)


@kind("""
  newcomermix the same number in thirds: clients that ask for the large
            file and read nothing, heads sent a byte every 0.5 s
            (127.0.11.x), readers of the large file at 600 bytes a second
            (127.0.12.x), each third from a third of the addresses;""")
def newcomermix(t):
    n, addresses = t.crowd_size, t.crowd_addresses
    third, each = n // 3, max(1, addresses // 3)
    processes = max(1, min(3, third // 250))

    def setup(h):
        for _ in range(processes):
            h.spawn("nonreaders", third // processes, each, t.crowd_rcvbuf, 21)
            h.spawn("slowheads", 500, third // processes, each)
            h.spawn("slowreaders", 600, 1, third // processes, each)

    beside(t, f"{n:,} clients from {3 * each} addresses, a third each: asking for {t.big} and reading nothing "
              f"(127.0.21.x), sending a head a byte every 0.5 s (127.0.11.x), reading {t.big} at 600 B/s "
              "(127.0.12.x); each opened again at once when the server ends it or turns it away",
           setup, seconds=t.seconds, warm=5.0)


@crowd("nonreaders")
def nonreaders_crowd(t, c, n=500, addresses=32, rcvbuf=0, group=21):
    """`n` connections from `addresses` addresses (127.0.<group>.x) that each
    ask for the large file once and read nothing (with a receive buffer of
    `rcvbuf` bytes, 0 for the system's), each opened again at once when the
    server ends it or turns it away. Nothing waits on another: the connects
    and (over HTTPS) the handshakes go on side by side, so that those the
    server has not taken yet wait in its listening queue as a crowd's do."""
    request = f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n".encode()
    conns = {}  # fd -> [socket, TLS (incoming, outgoing, object) or None, since, stage]
    ends = {}
    opened = failed = 0

    def open_one():
        nonlocal opened, failed
        source = address(group, opened % addresses)
        opened += 1
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            if rcvbuf:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
            s.bind((source, 0))
            s.setblocking(False)
            err = s.connect_ex((t.host, t.port))
        except OSError:
            err = -1
        if err not in (0, errno.EINPROGRESS):
            s.close()
            failed += 1
            return False
        tls = None
        if t.tls:
            incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
            tls = (incoming, outgoing, client_context().wrap_bio(incoming, outgoing))
        conns[s.fileno()] = [s, tls, time.monotonic(), "connecting"]
        c.poll.register(s, select.POLLOUT | select.POLLRDHUP)
        return True

    def shake(conn):
        """Goes on with the handshake; True once the request is sent."""
        incoming, outgoing, obj = conn[1]
        try:
            obj.do_handshake()
            done = True
        except ssl.SSLWantReadError:
            done = False
        conn[0].send(outgoing.read())
        if done:
            obj.write(request)
            conn[0].send(outgoing.read())
        return done

    def end(fd, how):
        conn = conns.pop(fd)
        c.poll.unregister(fd)
        conn[0].close()
        key = how if conn[3] == "held" else f"{how} before its request went"
        ends.setdefault(key, []).append(time.monotonic() - conn[2])
        c.count("large file unread", key)

    while len(conns) < n and open_one():
        pass
    for events in c.turns(100):
        for fd, ev in events:
            conn = conns.get(fd)
            if conn is None:
                continue
            if ev & (select.POLLERR | select.POLLHUP | select.POLLRDHUP):
                end(fd, ended_how(conn[0], ev))
                continue
            try:
                if conn[3] == "connecting" and ev & select.POLLOUT:
                    if conn[1] is None:
                        conn[0].send(request)
                        conn[3] = "held"
                    else:
                        conn[3] = "held" if shake(conn) else "shaking"
                elif conn[3] == "shaking" and ev & select.POLLIN:
                    data = conn[0].recv(65536)
                    if not data:
                        end(fd, "closed")
                        continue
                    conn[1][0].write(data)
                    if shake(conn):
                        conn[3] = "held"
            except (OSError, ssl.SSLError):
                end(fd, "reset")
                continue
            # Held: only its end is watched, nothing of its answer read.
            c.poll.modify(conn[0], select.POLLRDHUP if conn[3] == "held" else select.POLLIN | select.POLLRDHUP)
        while len(conns) < n and open_one():
            pass
    took = time.monotonic() - c.begin
    shown = "; ".join(f"{how} {len(times):,} (after {sorted(times)[len(times) // 2]:.2f} s median, "
                      f"{max(times):.1f} s at most)" for how, times in sorted(ends.items()))
    c.lines.append(f"large file unread: {opened:,} opened in {took:.1f} s; ended by the server: {shown or 'none'}; "
                   f"{failed} connects failed; {len(conns)} held at the end")
    for conn in conns.values():
        conn[0].close()
