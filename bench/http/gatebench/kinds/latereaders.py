"""Clients that begin reading their answer late."""

import errno
import socket
import ssl
import threading
import time

from ..neighbours import Hostile
from ..registry import kind
from ..target import answer_whole


def late_reader(t, delay, out, lock):
    """A client that asks for --script with "Connection: close" and begins
    reading `delay` s later, as fast as it comes: how its answer ended and
    the bytes it received."""
    request = f"GET {t.script} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Connection: close\r\n\r\n".encode()
    data, how = b"", "no connection"
    try:
        s = t.connect(timeout=15.0, source=t.source)
        s.sendall(request)
        time.sleep(delay)
        s.settimeout(15.0)
        how = "closed short"
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
        s.close()
    except ConnectionResetError:
        how = "reset"
    except socket.timeout:
        how = "timed out"
    except (OSError, ssl.SSLError) as e:
        how = "reset" if getattr(e, "errno", None) == errno.ECONNRESET else "cut"
    with lock:
        out.append(("whole" if answer_whole(data) else how, len(data)))


def late_readers(t, delay, n):
    """`n` late readers at once: one line of how they ended."""
    out, lock = [], threading.Lock()
    threads = [threading.Thread(target=late_reader, args=(t, delay, out, lock), daemon=True) for _ in range(n)]
    for th in threads:
        th.start()
    for th in threads:
        th.join(timeout=delay + 60)
    counts = {}
    for how, _ in out:
        counts[how] = counts.get(how, 0) + 1
    cut = sorted(got for how, got in out if how != "whole")
    shown = ", ".join(f"{how} {k}" for how, k in sorted(counts.items()) if how != "whole") or "none"
    after = (f" after {cut[0]:,} to {cut[-1]:,} bytes (median {cut[len(cut) // 2]:,})" if cut else "")
    return f"read {delay:.1f} s late: {len(cut)} of {len(out)} cut ({shown}){after}; {counts.get('whole', 0)} whole"


@kind("""
  latereaders 40 clients at a time (--from) that ask for --script with
            "Connection: close" and begin reading 1.0, 1.3, 1.6 and 2.0 s
            later, beside 10 addresses x 52 heads sent a byte every 0.5 s (a
            full gate), and first with no crowd at 2.0 s: how many were cut
            (reset, or closed short) and after how many bytes;""")
def latereaders(t, delays=(1.0, 1.3, 1.6, 2.0), n=40, heads=520, addresses=10):
    """Late readers of --script (from --from) beside a gate full of heads
    sent a byte every 0.5 s; first, with no crowd, at the longest delay."""
    print(f"latereaders: {n} clients at a time asking {t.script} with \"Connection: close\", reading late:")
    print(f"  with no crowd, {late_readers(t, delays[-1], n)}")
    h = Hostile(t)
    h.spawn("slowheads", 500, heads, addresses)
    time.sleep(3.0)
    for delay in delays:
        print(f"  beside {addresses} addresses x {heads // addresses} heads a byte every 0.5 s, "
              f"{late_readers(t, delay, n)}")
    h.stop()
    h.report("the heads")
