"""The TLS hello at its edges: finite-field groups, hellos that announce
more than they send, and such a hello after a HelloRetryRequest."""

import select
import socket
import subprocess
import time

from ..cpu import ServerCpu
from ..neighbours import beside
from ..registry import crowd, kind
from ..target import address, closed


def first_record(sock):
    """What comes until the first TLS record is whole, or the connection
    ends."""
    data = b""
    while len(data) < 5 or len(data) < 5 + int.from_bytes(data[3:5], "big"):
        chunk = sock.recv(65536)
        if not chunk:
            break
        data += chunk
    return data


def recorded_hello(groups="ffdhe8192"):
    """The first record that `openssl s_client -groups GROUPS` sends: its
    ClientHello, recorded on a socket of this program's."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    client = subprocess.Popen(["openssl", "s_client", "-groups", groups, "-connect", f"127.0.0.1:{port}"],
                              stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    listener.settimeout(10.0)
    conn, _ = listener.accept()
    conn.settimeout(5.0)
    data = first_record(conn)
    conn.close()
    listener.close()
    client.kill()
    client.wait()
    return data[:5 + int.from_bytes(data[3:5], "big")]


def s_client(t, groups):
    """One handshake of `openssl s_client -groups GROUPS`: whether it was
    taken, and its time."""
    start = time.monotonic()
    done = subprocess.run(["openssl", "s_client", "-groups", groups, "-connect", f"{t.host}:{t.port}"],
                          input=b"", capture_output=True, timeout=60)
    text = done.stdout.decode("latin-1") + done.stderr.decode("latin-1")
    taken = "Server Temp Key" in text or "Peer Temp Key" in text
    return taken, time.monotonic() - start


def replay_hello(h, hello):
    """Sends the recorded hello again and again, each on a new connection, as
    soon as the server ends the one before."""
    while not h.done.is_set():
        try:
            s = socket.create_connection((h.t.host, h.t.port), timeout=5.0)
            s.sendall(hello)
            data = s.recv(65536)
            how = {b"\x15": "an alert", b"\x16": "a ServerHello"}.get(data[:1], "closed")
            h.add("ffdhe8192 hello", how)
            s.close()
        except OSError:
            pass


@kind("""
  ffdhe     (HTTPS only) 10 handshakes of `openssl s_client -groups
            ffdhe8192`, one after another, then 10 over X25519: how each
            ended and the server's CPU time (--pid); then, beside the page
            client, 64 clients that replay a ClientHello offering ffdhe8192
            alone (recorded from s_client: it costs them no cryptography)
            as fast as the server ends it;""")
def ffdhe(t):
    if not t.tls:
        print("finite-field handshakes: HTTPS only")
        return
    for groups in ("ffdhe8192", "X25519"):
        cpu = ServerCpu(t) if t.pid else None
        results = [s_client(t, groups) for _ in range(10)]
        taken = sum(1 for ok, _ in results if ok)
        print(f"10 handshakes offering only {groups}: {taken} taken, {10 - taken} refused; slowest "
              f"{max(took for _, took in results):.2f} s" + (f"; {cpu.since()}" if cpu else ""))
    hello = recorded_hello()
    beside(t, f"64 clients replaying a {len(hello):,}-byte ClientHello that offers only ffdhe8192",
           lambda h: [h.start(replay_hello, h, hello) for _ in range(64)])


def huge_hello():
    return b"\x16\x03\x01\x00\x32\x01\x01\xff\xb8" + b"h" * 41


def held_hellos(t, conns, before):
    """Connections left waiting with a hello unfinished, looked at 3 s later
    and closed: how many the server had ended, and its memory (`before`
    them, with them and 2 s after) in words, or ''."""
    time.sleep(3.0)
    held = t.rss()
    ended = sum(1 for s in conns if select.select([s], [], [], 0)[0])
    for s in conns:
        s.close()
    time.sleep(2.0)
    return ended, (f"; memory {before} -> {held} with them -> {t.rss()} MiB" if before else "")


@kind("""
  hugehello (HTTPS only) 512 connections (from 127.0.0.3 and 127.0.0.4)
            that each send a 50-byte record announcing a ClientHello of
            131,000 bytes and wait: how they ended and the server's memory
            before, with them and after;""")
def hugehello(t):
    if not t.tls:
        print("huge hello announcements: HTTPS only")
        return
    before = t.rss()
    conns = []
    for i in range(512):
        try:
            # From two addresses, each within its share of the connections.
            s = socket.create_connection((t.host, t.port), timeout=5.0, source_address=(f"127.0.0.{3 + i % 2}", 0))
            s.sendall(huge_hello())
            conns.append(s)
        except OSError:
            pass
    ended, memory = held_hellos(t, conns, before)
    print(f"512 connections announcing a ClientHello of 131,000 bytes: {len(conns)} opened, {ended} ended by the "
          f"server within 3 s" + memory)


def retry_hello():
    """A TLS 1.3 ClientHello record offering X25519 (supported_groups) with no
    key share: a server that takes X25519 answers with a HelloRetryRequest."""
    body = b"\x03\x03" + b"\x5a" * 32 + b"\x00" + b"\x00\x02\x13\x01" + b"\x01\x00"
    extensions = (b"\x00\x2b\x00\x03\x02\x03\x04" + b"\x00\x0a\x00\x04\x00\x02\x00\x1d" + b"\x00\x33\x00\x02\x00\x00" +
                  b"\x00\x0d\x00\x08\x00\x06\x08\x04\x04\x03\x08\x07")
    body += len(extensions).to_bytes(2, "big") + extensions
    message = b"\x01\x00" + len(body).to_bytes(2, "big") + body
    return b"\x16\x03\x01" + len(message).to_bytes(2, "big") + message


HELLO_RETRY_RANDOM = bytes.fromhex("cf21ad74e59a6111be1d8c021e65b891c2a211167abb8c5e079e09e2c8a8339c")


def retried_hello(t, source, timeout=5.0):
    """A connection that sends retry_hello(), reads the server's answer and,
    when it is a HelloRetryRequest, sends a second hello (a whole 50-byte
    record after a cipher-switch record) announcing 131,000 bytes: the
    socket, or None when the server asked no retry."""
    s = socket.create_connection((t.host, t.port), timeout=timeout, source_address=(source, 0))
    s.sendall(retry_hello())
    data = first_record(s)
    if len(data) < 43 or data[5] != 2 or data[11:43] != HELLO_RETRY_RANDOM:
        s.close()
        return None
    s.sendall(b"\x14\x03\x03\x00\x01\x01" + b"\x16\x03\x03\x00\x32\x01\x01\xff\xb8" + b"h" * 46)
    return s


@kind("""
  retriedhello (HTTPS only) 8 addresses x 64 connections (127.0.16.x) that
            each send a TLS 1.3 ClientHello offering X25519 without a key
            share, which draws a HelloRetryRequest, then a second hello
            (a whole 50-byte record) announcing 131,000 bytes, and wait:
            how they ended and the server's memory before, with them and
            after;""")
def retriedhello(t):
    if not t.tls:
        print("retried hellos: HTTPS only")
        return
    before = t.rss()
    conns = []
    not_asked = 0
    for i in range(8 * 64):
        try:
            s = retried_hello(t, address(16, i % 8))
            if s is None:
                not_asked += 1
            else:
                conns.append(s)
        except OSError:
            not_asked += 1
    ended, memory = held_hellos(t, conns, before)
    print(f"8 x 64 connections sending a second ClientHello of 131,000 bytes after a HelloRetryRequest: "
          f"{len(conns)} asked to retry ({not_asked} not), {ended} ended by the server within 3 s" + memory)


@crowd("retriedhellos")
def retriedhellos_crowd(t, c, n=20, addresses=1):
    """`n` connections from `addresses` addresses (127.0.16.x) that each send
    a second hello announcing 131,000 bytes after a HelloRetryRequest, each
    opened again once the server ends it."""
    conns = [None] * n
    while c.wait(200) is not None:
        for i, s in enumerate(conns):
            if s is not None and not closed(s):
                continue
            if s is not None:
                s.close()
                c.count("retried hello", "closed")
            try:
                conns[i] = retried_hello(t, address(16, i % addresses))
                if conns[i] is None:
                    c.count("retried hello", "not asked to retry")
            except OSError:
                conns[i] = None
                c.count("retried hello", "no connection")
    for s in conns:
        if s is not None:
            s.close()
