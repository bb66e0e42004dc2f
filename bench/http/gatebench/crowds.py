"""Crowds: hostile clients in a process of their own (this program again,
--crowd), many connections on one poll, each reporting its figures as one
line of JSON when its standard input closes."""

import json
import select
import socket
import ssl
import struct
import threading
import time

from .rawtls import RawTls
from .target import address, statuses


class Crowd:
    """A crowd's figures, and whether to stop: the crowd's standard input has
    closed."""

    def __init__(self):
        self.counts = {}
        self.lines = []
        self.begin = time.monotonic()
        self.poll = select.poll()
        self.poll.register(0, select.POLLIN)

    def count(self, kind, status, n=1):
        self.counts[(kind, status)] = self.counts.get((kind, status), 0) + n

    def wait(self, ms):
        """Events of the sockets registered, or None when it is time to stop."""
        events = self.poll.poll(ms)
        if any(fd == 0 for fd, _ in events):
            return None
        return events

    def turns(self, ms):
        """The events of each turn, waited for `ms` ms at most, until it is
        time to stop."""
        while True:
            events = self.wait(ms)
            if events is None:
                return
            yield events

    def report(self):
        print(json.dumps({"counts": [[k, st, n] for (k, st), n in self.counts.items()], "lines": self.lines}))


ENDED = select.POLLERR | select.POLLHUP | select.POLLRDHUP


def ended_how(sock, ev):
    """Whether the server reset a connection or closed it."""
    try:
        err = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
    except OSError:
        err = 1
    return "reset" if err or ev & select.POLLERR else "closed"


def held_for(times):
    """How long connections were held, in words: the median and the most."""
    times = sorted(times)
    return f"held {times[len(times) // 2]:.1f} s (median), {times[-1]:.1f} s at most" if times else "-"


class PeerState:
    """The TCP state of the server's end of a connection (sock_diag): a
    server that closes a connection whose answers the client has not read
    queues its FIN behind them, so the client cannot see it."""

    ESTABLISHED = 1

    def __init__(self):
        self.netlink = socket.socket(socket.AF_NETLINK, socket.SOCK_DGRAM, 4)  # NETLINK_SOCK_DIAG

    def __call__(self, sock):
        """The state of the server's end (1 established, 4 FIN_WAIT1, ...);
        0 if it is gone."""
        try:
            local, remote = sock.getsockname(), sock.getpeername()
        except OSError:
            return 0
        sockid = (struct.pack("!HH16s16s", remote[1], local[1], socket.inet_aton(remote[0]) + bytes(12),
                              socket.inet_aton(local[0]) + bytes(12)) +
                  struct.pack("=III", 0, 0xffffffff, 0xffffffff))
        request = struct.pack("=BBBxI", socket.AF_INET, socket.IPPROTO_TCP, 0, 0xffffffff) + sockid
        self.netlink.sendto(struct.pack("=IHHII", 16 + len(request), 20, 1, 1, 0) + request, (0, 0))
        answer = self.netlink.recv(65536)
        if struct.unpack_from("=H", answer, 4)[0] == 2:  # NLMSG_ERROR: no such socket
            return 0
        return 0 if answer[17] == 10 else answer[17]  # the listening socket: the connection is gone


def in_threads(c, n, body):
    """Runs body(i, stop) on `n` threads until the crowd is told to stop."""
    stop = threading.Event()
    threads = [threading.Thread(target=body, args=(i, stop), daemon=True) for i in range(n)]
    for th in threads:
        th.start()
    while c.wait(200) is not None:
        pass
    stop.set()
    for th in threads:
        th.join(timeout=20)


def kept_crowd(t, c, kind, n, group, addresses, begin, tick, interval, reads=False, half=True, rcvbuf=0):
    """`n` connections from `addresses` addresses (127.0.<group>.x, as many
    from each), each started by begin(sock, tls) and moved on by tick(conn)
    every `interval` s (conn: [socket, tls, since, state]); each that the
    server ends is counted by how (its answer's status when `reads`, else
    closed or reset) with how long it was held, and opened again at once.
    Without `half`, the server's closing of its sending side is no end: a
    server that lingers after its answer does, and lets go with a reset
    when the next byte comes after it has closed. With `rcvbuf`, each has a
    receive buffer of that many bytes."""
    conns = {}  # fd -> [socket, tls, since, state]
    held = {}
    failed = opened = 0

    def open_one():
        nonlocal failed, opened
        source = address(group, opened % addresses)
        opened += 1
        try:
            s = t.tcp(5.0, rcvbuf, source)
            tls = RawTls(s) if t.tls else None
            state = begin(s, tls)
        except (OSError, ssl.SSLError, ConnectionError):
            failed += 1
            return False
        s.setblocking(False)
        conns[s.fileno()] = [s, tls, time.monotonic(), state]
        c.poll.register(s, (select.POLLIN if reads else 0) | (select.POLLRDHUP if half else 0))
        return True

    def end(fd, how):
        conn = conns.pop(fd)
        c.poll.unregister(fd)
        conn[0].close()
        held.setdefault(how, []).append(time.monotonic() - conn[2])
        c.count(kind, how)

    while len(conns) < n and open_one():
        pass
    next_tick = time.monotonic() + interval
    while True:
        events = c.wait(max(0, int((next_tick - time.monotonic()) * 1000)))
        if events is None:
            break
        for fd, ev in events:
            conn = conns.get(fd)
            if conn is None:
                continue
            how = ended_how(conn[0], ev)
            if reads and ev & select.POLLIN and not ev & select.POLLERR:
                try:
                    data = conn[0].recv(65536)
                    if conn[1] and data:
                        conn[1].incoming.write(data)
                        data = conn[1].take() or b"-"  # records of no data: a session ticket
                except (OSError, ssl.SSLError, ConnectionError):
                    data = b""
                if data == b"-":
                    continue
                how = (statuses(data)[:1] or [how])[0]
            elif not ev & ENDED:
                continue
            end(fd, how)
        if time.monotonic() >= next_tick:
            next_tick += interval
            for fd, conn in list(conns.items()):
                try:
                    tick(conn)
                except ConnectionResetError:
                    end(fd, "reset")
                except (BlockingIOError, ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    pass
                except (OSError, ssl.SSLError, ConnectionError):
                    end(fd, "closed")
        while len(conns) < n:
            if not open_one():
                break
    took = time.monotonic() - c.begin
    shown = "; ".join(f"{how} {len(times)} (held {sorted(times)[len(times) // 2]:.1f} s median, "
                      f"{max(times):.1f} s at most)" for how, times in sorted(held.items()))
    c.lines.append(f"{kind}: {opened} opened in {took:.1f} s; ended by the server: {shown or 'none'}; "
                   f"{failed} connects failed; {len(conns)} held at the end")
    for conn in conns.values():
        conn[0].close()
