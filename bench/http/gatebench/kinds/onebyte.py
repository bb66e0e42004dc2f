"""Connections that send one byte and then nothing, an address's share of
them."""

import select
import socket
import ssl

from ..crowds import ended_how
from ..neighbours import beside
from ..rawtls import RawTls
from ..registry import crowd, kind
from ..target import SHARE, address, statuses


@kind("""
  onebyte   3 addresses each holding its share (64) of connections that
            sent one byte (over HTTPS a record of one byte) and then
            nothing, each opened again once the server ends it;""")
def onebyte(t):
    beside(t, f"3 addresses each holding its share ({t.share}) of connections that sent one byte (over HTTPS a "
              "record of one byte) and then nothing, each opened again once the server closes it",
           lambda h: h.spawn("onebyte", 3, t.share))


@crowd("onebyte")
def onebyte_crowd(t, c, addresses=3, share=SHARE):
    """Each of `addresses` addresses (127.0.6.x) holds `share` (its share) of
    connections that sent one byte (over HTTPS a record of one byte, after
    the handshake) and then nothing; each is opened again once the server
    ends it, what it was answered counted."""
    conns = {}  # fd -> [socket, address]
    failed = 0

    def open_one(source):
        nonlocal failed
        try:
            s = socket.create_connection((t.host, t.port), timeout=5.0, source_address=(source, 0))
            tls = RawTls(s) if t.tls else None
            s.sendall(tls.seal(b"G") if tls else b"G")
        except (OSError, ssl.SSLError):
            failed += 1
            return
        conns[s.fileno()] = [s, source, tls]
        c.poll.register(s, select.POLLIN | select.POLLRDHUP)

    for a in range(addresses):
        for _ in range(share):
            open_one(address(6, a))
    for events in c.turns(100):
        for fd, ev in events:
            if fd not in conns:
                continue
            s, source, tls = conns.pop(fd)
            c.poll.unregister(fd)
            how = ended_how(s, ev)
            try:
                s.settimeout(0.5)
                data = s.recv(4096)
                if tls:
                    tls.incoming.write(data)
                    data = tls.take() if data else b""
            except (OSError, ssl.SSLError, ConnectionError):
                data = b""
            s.close()
            c.count("one byte then nothing", (statuses(data)[:1] or [how])[0])
            open_one(source)
    c.lines.append(f"one byte then nothing: {failed} connects failed, {len(conns)} held at the end")
    for s, _, _ in conns.values():
        s.close()
