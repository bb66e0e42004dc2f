"""Range requests, each checked against the whole file."""

import ssl
import threading
import time

from ..cpu import ServerCpu
from ..registry import kind
from ..target import STATUS, address, header, read_all


def range_cases(t):
    """The Range cases: (what, path, the file's bytes, Range value, the
    status, the first byte and the length of the part, or None for the
    whole file)."""
    big = fetch(t, t.big)
    small = fetch(t, t.script)
    cases = []
    for path, whole in ((t.big, big), (t.script, small)):
        n = len(whole)
        cases += [
            (f"{path}: the last 100 bytes and 100 past the end", path, whole, f"bytes={n - 10}-{n + 99}", "206",
             n - 10, 10),
            (f"{path}: from its end on", path, whole, f"bytes={n}-{n + 100}", "416", None, None),
            (f"{path}: two ranges", path, whole, "bytes=0-9,20-29", "200", 0, n),
            (f"{path}: the first 1000 bytes", path, whole, "bytes=0-999", "206", 0, 1000),
            (f"{path}: the last 5 bytes", path, whole, "bytes=-5", "206", n - 5, 5),
            (f"{path}: another unit", path, whole, "items=0-5", "200", 0, n),
            (f"{path}: a last byte before the first", path, whole, "bytes=5-1", "200", 0, n),
            (f"{path}: a range, br accepted", path, whole, "bytes=10-19\r\nAccept-Encoding: br", "206", 10, 10),
        ]
    return cases


def fetch(t, path):
    """The whole file, as it stands."""
    s = t.connect(timeout=30.0)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Connection: close\r\n\r\n".encode())
    data, _, _ = read_all(s, 30.0)
    s.close()
    return data[data.find(b"\r\n\r\n") + 4:]


def ask_range(t, path, value):
    """One ranged request: its head and body."""
    s = t.connect(timeout=30.0)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Range: {value}\r\n"
              "Connection: close\r\n\r\n".encode())
    data, _, _ = read_all(s, 30.0)
    s.close()
    end = data.find(b"\r\n\r\n")
    return data[:end + 2].decode("latin-1"), data[end + 4:]


def range_right(head, body, whole, status, first, length):
    """Whether an answer is the one RFC 9110 section 14 asks."""
    got = (STATUS.match(head.encode()) or [None, b"-"])[1]
    got = got.decode() if isinstance(got, bytes) else got
    if got != status or header(head, "Content-Encoding"):
        return False
    if status == "416":
        return header(head, "Content-Range") == f"bytes */{len(whole)}"
    if status == "200":
        return body == whole and not header(head, "Content-Range")
    return (header(head, "Content-Range") == f"bytes {first}-{first + length - 1}/{len(whole)}" and
            body == whole[first:first + length])


@kind("""
  ranges    a table of Range requests of --big (a file over 64 KiB, written
            from the file) and --script (a smaller one, from memory), each
            checked against the whole file: the status, Content-Range and
            length, and whether the bytes are the file's; then 16
            connections asking single ranges of --big for 8 s: answers a
            second and the server's CPU per answer;""")
def ranges(t):
    print(f"ranges of {t.big} and {t.script} (each checked against the whole file):")
    for what, path, whole, value, status, first, length in range_cases(t):
        head, body = ask_range(t, path, value)
        ok = range_right(head, body, whole, status, first, length)
        print(f"  {what:60} {head.splitlines()[0] if head else '-':28} Content-Range "
              f"{header(head, 'Content-Range') or '-':28} {len(body):,} bytes; "
              f"{'right' if ok else 'WRONG (expected ' + status + ')'}")
    cpu = ServerCpu(t) if t.pid else None
    answered = [0]
    stop = threading.Event()
    size = len(fetch(t, t.big))

    def ask():
        s = None
        k = 0
        while not stop.is_set():
            try:
                if s is None:
                    s = t.connect(timeout=10.0, source=address(18, 0))
                first = (k * 7919) % max(1, size - 4096)
                k += 1
                s.sendall(f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}"
                          f"Range: bytes={first}-{first + 4095}\r\n\r\n".encode())
                data = b""
                while b"\r\n\r\n" not in data or len(data) < data.find(b"\r\n\r\n") + 4 + 4096:
                    chunk = s.recv(65536)
                    if not chunk:
                        raise OSError("closed")
                    data += chunk
                answered[0] += 1
                if b"connection: close" in data.lower():
                    s.close()
                    s = None
            except (OSError, ssl.SSLError):
                if s is not None:
                    s.close()
                s = None

    threads = [threading.Thread(target=ask, daemon=True) for _ in range(16)]
    start = time.monotonic()
    for th in threads:
        th.start()
    time.sleep(8.0)
    stop.set()
    for th in threads:
        th.join(timeout=20)
    took = time.monotonic() - start
    print(f"16 connections asking ranges of 4 KiB of {t.big}: {answered[0]:,} answers in {took:.1f} s, "
          f"{answered[0] / took:,.0f} a second" + (f"; {cpu.since()}" if cpu else ""))


def range_asker(h):
    """For `hostile`: ranges of the large file and of the script, again and
    again, each checked."""
    cases = range_cases(h.t)
    while not h.done.is_set():
        for what, path, whole, value, status, first, length in cases:
            if h.done.is_set():
                break
            try:
                head, body = ask_range(h.t, path, value)
            except (OSError, ssl.SSLError):
                continue
            h.add("ranges", "right" if range_right(head, body, whole, status, first, length) else f"WRONG: {what}")
