"""Failed logins with long user names."""

import base64
import ssl
import threading
import time

from ..crowds import in_threads
from ..neighbours import beside
from ..registry import crowd, kind
from ..target import address, read_statuses, statuses


def failed_logins(t, first, n):
    """`n` page requests, each with a login that fails: the user names of 5,400
    bytes numbered from `first` on, so that each is new."""
    return b"".join(f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\nAuthorization: Basic ".encode() +
                    base64.b64encode(b"%015d" % k + b"u" * 5385 + b":guess") + b"\r\n\r\n"
                    for k in range(first, first + n))


@kind("""
  longnames 10,000 failed logins (needs logins) with user names of 5,400
            bytes, 100 on a connection: the time, the answers, and the
            server's memory before and after;""")
def longnames(t):
    if not t.user:
        print("long user names: needs logins (--user)")
        return
    before = t.rss()
    start = time.monotonic()
    answers = {}
    for c in range(100):
        s = t.connect(timeout=30.0)
        s.sendall(failed_logins(t, c * 100, 100))
        data = b""
        while len(statuses(data)) < 100:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        for status in statuses(data):
            answers[status] = answers.get(status, 0) + 1
        s.close()
    took = time.monotonic() - start
    time.sleep(1.0)
    shown = ", ".join(f"{status} x{n}" for status, n in sorted(answers.items()))
    print(f"10,000 failed logins with 5,400-byte user names in {took:.1f} s: {shown}" +
          (f"; memory {before} -> {t.rss()} MiB" if before else ""))


@kind("""
  loginflood (needs logins) 64 connections from one address (127.0.15.1)
            pipelining failed logins with a new user name of 5,400 bytes
            each, 10 at a time, beside the page client (which logs in) for
            20 s: what they were answered, the server's memory and CPU
            (--pid), and what its log grew by (--log);""")
def loginflood(t):
    if not t.user:
        print("failed logins with new long names: needs logins (--user)")
        return
    beside(t, "64 connections of one address pipelining failed logins with new 5,400-byte user names",
           lambda h: h.spawn("loginflood", 64, 1), seconds=20.0)


def long_name_stream(h):
    """For `hostile`: failed logins with new long user names, 10 at a time on
    one connection, as fast as they are answered."""
    n = 0
    while not h.done.is_set():
        try:
            s = h.t.connect(timeout=10.0)
            while not h.done.is_set():
                n += 10
                s.sendall(failed_logins(h.t, n - 9, 10))
                for status in statuses(read_statuses(s, 10)):
                    h.add("long user name", status)
        except (OSError, ssl.SSLError):
            pass


@crowd("loginflood")
def loginflood_crowd(t, c, n=64, addresses=1):
    """`n` connections from `addresses` addresses (127.0.15.x) that pipeline
    failed logins, 10 at a time, each with a new user name of 5,400 bytes,
    and read the answers; each opened again once the server ends it."""
    lock = threading.Lock()
    names = [0]

    def flood(i, stop):
        while not stop.is_set():
            try:
                s = t.connect(timeout=15.0, source=address(15, i % addresses))
            except (OSError, ssl.SSLError):
                with lock:
                    c.count("failed login", "no connection")
                stop.wait(0.1)
                continue
            try:
                while not stop.is_set():
                    with lock:
                        first = names[0]
                        names[0] += 10
                    s.sendall(failed_logins(t, first, 10))
                    data = read_statuses(s, 10)
                    with lock:
                        for status in statuses(data):
                            c.count("failed login", status)
            except (OSError, ssl.SSLError):
                with lock:
                    c.count("failed login", "connection ended")
            s.close()

    in_threads(c, n, flood)
