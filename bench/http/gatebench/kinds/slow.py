"""Bodies sent a byte a second beside a page."""

import ssl
import threading
import time

from ..registry import kind
from ..target import address, exchange


@kind("""
  slow      70 connections sending a body a byte a second (chunked PUT,
            Content-Length: 100000, Expect: 100-continue with 10 bytes),
            one kind at a time, while a page is fetched on a fresh
            connection every 0.5 s: the slowest page;""")
def slow(t):
    print("70 slow bodies (a byte a second) and a page fetched every 0.5 s:")
    kinds = [
        ("chunked PUT", "PUT", "Transfer-Encoding: chunked\r\n", "64\r\n"),
        ("Content-Length: 100000", "POST", "Content-Length: 100000\r\n", ""),
        ("Expect, 10 bytes", "POST", "Content-Length: 10\r\nExpect: 100-continue\r\n", ""),
    ]
    for label, method, framing, start in kinds:
        conns = []
        for i in range(70):
            try:
                s = t.connect(source=address(9, i % 2))
                s.sendall((t.head(method, framing) + start).encode())
                conns.append(s)
            except OSError:
                pass
        done = threading.Event()

        def dribble():
            while not done.is_set():
                for s in conns:
                    try:
                        s.send(b"a")
                    except (OSError, ssl.SSLError):
                        pass
                done.wait(1.0)

        d = threading.Thread(target=dribble)
        d.start()
        time.sleep(0.5)
        times = []
        failed = 0
        begin = time.monotonic()
        while time.monotonic() - begin < 9:
            asked = time.monotonic()
            try:
                got, first, closed, took = exchange(t, t.page_request().replace("\r\n\r\n",
                                                                                 "\r\nConnection: close\r\n\r\n"),
                                                    limit=15.0)
                if got[:1] != ["200"]:
                    failed += 1
            except OSError:
                failed += 1
            times.append(time.monotonic() - asked)
            time.sleep(0.5)
        done.set()
        d.join()
        for s in conns:
            s.close()
        print(f"  {label:26} {len(conns)} connections: {len(times)} pages, slowest {max(times):.2f} s, "
              f"median {sorted(times)[len(times) // 2]:.3f} s, {failed} not 200")
        time.sleep(1.0)
