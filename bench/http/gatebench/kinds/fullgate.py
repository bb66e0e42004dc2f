"""A gate full of idle keep-alive connections, with clients that connect, ask
and close, and one that sends its requests in two parts."""

import socket
import ssl
import threading
import time

from ..crowds import in_threads
from ..neighbours import beside
from ..rawtls import RawTls
from ..registry import crowd, kind
from ..target import address, closed, read_all, read_answer, statuses


def full_gate(h):
    """520 idle keep-alive connections, enough to take every slot, and 60
    clients that connect, ask and close in a loop."""
    h.spawn("holders", 520)
    h.spawn("askclose", 60)


@kind("""
  fullgate  520 idle keep-alive connections from 20 addresses, enough to
            take every slot, each opened again once the server drops it,
            and 60 clients that connect, ask and close in a loop (an
            answer they do not get is a connection accepted and then
            closed unanswered);""")
def fullgate(t):
    beside(t, "520 idle keep-alive connections taking every slot, and 60 clients that connect, ask and close "
              "in a loop", full_gate)


@kind("""
  inparts   the same, and a keep-alive client that sends each request in
            two parts 200 ms apart (over HTTPS each part half a record):
            whether a request whose first part went out was given up;""")
def inparts(t):
    beside(t, "a keep-alive client sending each request in two parts 200 ms apart (over HTTPS half a record "
              "each), beside 520 idle keep-alive connections and 60 that connect, ask and close",
           lambda h: (full_gate(h), h.spawn("inparts")))


@crowd("holders")
def holders_crowd(t, c, n=520, threads=16):
    """`n` connections from 20 addresses (127.0.3.x) that each ask for the
    page and then sit idle, each opened again once the server drops it."""
    request = t.page_request().encode()
    lock = threading.Lock()
    figures = {"opened": 0, "dropped": 0, "failed": 0}

    def hold(i, stop):
        conns = [None] * (n // threads + (1 if i < n % threads else 0))
        while not stop.is_set():
            for k, s in enumerate(conns):
                if stop.is_set():
                    break
                if s is not None and not closed(s):
                    continue
                what = "opened"
                if s is not None:
                    s.close()
                    with lock:
                        figures["dropped"] += 1
                try:
                    s = t.connect(timeout=10.0, source=address(3, (i + k * threads) % 20))
                    s.sendall(request)
                    if not statuses(read_answer(s)):
                        raise OSError("no answer")
                except (OSError, ssl.SSLError):
                    s, what = None, "failed"
                conns[k] = s
                with lock:
                    figures[what] += 1
            stop.wait(0.2)
        for s in conns:
            if s is not None:
                s.close()

    in_threads(c, threads, hold)
    took = time.monotonic() - c.begin
    c.lines.append(f"holders: {figures['opened']} opened in {took:.1f} s, {figures['dropped']} dropped by the "
                   f"server (idle, to make room), {figures['failed']} failed to connect or got no answer")


@crowd("askclose")
def askclose_crowd(t, c, n=60):
    """`n` clients from 6 addresses (127.0.4.x) that connect, ask for the page
    with "Connection: close" and read to the close, again and again: a
    connection accepted and closed without an answer counts as lost."""
    request = f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\nConnection: close\r\n\r\n".encode()
    lock = threading.Lock()

    def ask(i, stop):
        while not stop.is_set():
            try:
                s = t.connect(timeout=15.0, source=address(4, i % 6))
            except (OSError, ssl.SSLError):
                with lock:
                    c.count("ask and close", "no connection")
                continue
            try:
                s.sendall(request)
                data, _, _ = read_all(s, 15.0)
            except (OSError, ssl.SSLError):
                data = b""
            s.close()
            with lock:
                c.count("ask and close", (statuses(data)[:1] or ["lost"])[0])

    in_threads(c, n, ask)


@crowd("inparts")
def inparts_crowd(t, c):
    """A keep-alive client (127.0.5.1) that sends each request in two parts
    200 ms apart (over HTTPS each part half a record): a request whose first
    part went out and that got no answer counts as lost. When the server has
    dropped the connection between two requests, as an idle one may be, it
    connects again."""
    request = t.page_request().encode()
    s = tls = None
    reconnects = 0
    while True:
        if s is not None and closed(s):
            s.close()
            s = None
        if s is None:
            try:
                s = socket.create_connection((t.host, t.port), timeout=15.0, source_address=(address(5, 0), 0))
                tls = RawTls(s, 15.0) if t.tls else None
                reconnects += 1
            except (OSError, ssl.SSLError):
                s = None
                if c.wait(200) is None:
                    break
                continue
        wire = tls.seal(request) if tls else request
        try:
            s.sendall(wire[:len(wire) // 2])
        except OSError:
            s.close()
            s = None
            continue
        time.sleep(0.2)
        try:
            s.sendall(wire[len(wire) // 2:])
            data = tls.answer(15.0) if tls else read_answer(s, 15.0)
        except (OSError, ssl.SSLError, ConnectionError):
            data = b""
        c.count("request in two parts", (statuses(data)[:1] or ["lost"])[0])
        if not statuses(data):
            s.close()
            s = None
        if c.wait(300) is None:
            break
    c.lines.append(f"request in two parts: {reconnects} connections")
    if s is not None:
        s.close()
