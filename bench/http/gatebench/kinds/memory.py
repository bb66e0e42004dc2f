"""The server's memory under large bodies and idle connections."""

import select
import ssl
import threading
import time

from ..registry import kind
from ..target import address, read_all, statuses


def stream_body(t, method, first_line, chunk, total, label):
    """Sends a chunked body as fast as the server takes it; reports."""
    before = t.rss()
    peak = [before or 0]
    stop = threading.Event()

    def sample():
        while not stop.is_set():
            r = t.rss()
            if r:
                peak[0] = max(peak[0], r)
            time.sleep(0.05)

    sampler = threading.Thread(target=sample)
    sampler.start()
    s = t.connect(timeout=20.0)
    start = time.monotonic()
    sent = 0
    early = b""
    try:
        s.sendall(t.head(method, "Transfer-Encoding: chunked\r\n").encode())
        if first_line:
            s.sendall(first_line.encode())
        while sent < total and time.monotonic() - start < 30:
            s.sendall(chunk)
            sent += len(chunk)
            # Until the answer comes (a server that refused may read and
            # drop the rest); over TLS a record that carries no data (a
            # session ticket) is no answer.
            if select.select([s], [], [], 0)[0]:
                s.setblocking(False)
                try:
                    early = s.recv(65536)
                    break
                except (ssl.SSLWantReadError, BlockingIOError):
                    pass
                finally:
                    s.settimeout(20.0)
    except (OSError, ssl.SSLError):
        pass
    data, first, closed = read_all(s, 15.0)
    data = early + data
    took = time.monotonic() - start
    s.close()
    time.sleep(1.0)
    stop.set()
    sampler.join()
    after = t.rss()
    print(f"  {label:40} answer {','.join(statuses(data)) or '-':5} after {took:5.2f} s; "
          f"{sent / 2**20:7.1f} MiB written by then; memory {before} -> peak {peak[0]} -> {after} MiB")


@kind("""
  memory    a chunked PUT declaring one chunk of 1 GiB, and a chunked PATCH
            of 200 MiB in 64 KiB chunks, each sent as fast as the server
            takes it: the answer, its time, the bytes the server took, and
            the server's resident memory before, at its peak and after
            (--pid);""")
def memory(t):
    print("large chunked bodies (resident memory of the server):")
    data = b"a" * 65536
    stream_body(t, "PUT", "40000000\r\n", data, 2**30, "PUT, one chunk of 1 GiB")
    stream_body(t, "PATCH", "", b"10000\r\n" + data + b"\r\n", 200 * 2**20, "PATCH, 200 MiB in 64 KiB chunks")


@kind("""
  many      100 connections each sending 960 KiB of a chunked PUT as
            fast as the server takes it, and holding it: the memory;""")
def many(t):
    print("100 connections, each sending 960 KiB of a chunked PUT and holding it (resident memory of the server):")
    before = t.rss()
    conns = []
    chunk = b"10000\r\n" + b"m" * 65536 + b"\r\n"
    for i in range(100):
        try:
            s = t.connect(source=address(7, i % 4))
            s.sendall(t.head("PUT", "Transfer-Encoding: chunked\r\n").encode())
            conns.append(s)
        except OSError:
            pass
    peak = before or 0
    begin = time.monotonic()
    for s in conns:
        s.setblocking(False)
    # Each connection sends what the server takes, up to 15 chunks.
    left = {s: 15 * len(chunk) for s in conns}
    sent = {s: 0 for s in conns}
    while time.monotonic() - begin < 8 and any(left.values()):
        for s in conns:
            if left[s] == 0:
                continue
            try:
                offset = sent[s] % len(chunk)
                n = s.send(chunk[offset:offset + left[s]])
                sent[s] += n
                left[s] -= n
            except (BlockingIOError, ssl.SSLWantWriteError, ssl.SSLWantReadError):
                pass
            except OSError:
                left[s] = 0
        peak = max(peak, t.rss() or 0)
        time.sleep(0.01)
    time.sleep(1.0)
    peak = max(peak, t.rss() or 0)
    taken = sum(sent.values())
    for s in conns:
        s.close()
    time.sleep(1.0)
    print(f"  {len(conns)} connections wrote {taken / 2**20:.0f} MiB in all; memory {before} -> peak {peak} -> "
          f"{t.rss()} MiB")


@kind("""
  idle      500 connections that each send half a head and wait: the
            server's memory before, with them and after (--pid), and per
            connection;""")
def idle(t):
    print("500 connections, each with half a head sent (resident memory of the server):")
    before = t.rss()
    conns = []
    for i in range(500):
        try:
            s = t.connect(timeout=5.0, source=address(8, i % 10))
            s.sendall(f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\n".encode())
            conns.append(s)
        except (OSError, ssl.SSLError):
            break
    time.sleep(1.0)
    held = t.rss()
    for s in conns:
        s.close()
    time.sleep(2.0)
    after = t.rss()
    if before is not None:
        print(f"  {len(conns)} connections: memory {before} -> {held} -> {after} MiB, "
              f"{(held - before) * 1024 / max(1, len(conns)):.0f} KiB per connection")
