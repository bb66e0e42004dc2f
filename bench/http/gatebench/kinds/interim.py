"""A "100 Continue" behind a large answer read slowly."""

import re
import ssl
import time

from ..registry import kind
from ..target import read_all


@kind("""
  interim   a GET of a large file (--big) and a POST that waits for "100
            Continue" behind it, read slowly through a small receive
            buffer, 20 times: whether "100 Continue" came whole before the
            POST's answer and that answer was whole;""")
def interim(t):
    print(f"GET {t.big} read slowly, with a POST waiting for 100 Continue behind it (20 times):")
    whole = cut = missing = damaged = 0
    for _ in range(20):
        try:
            s = t.connect(rcvbuf=4096)
        except OSError:
            continue
        get = f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}\r\n"
        post = (f"POST {t.post} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Origin: {t.origin}\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 12\r\n"
                "Expect: 100-continue\r\n\r\n")
        s.sendall((get + post).encode())
        data = b""
        # The first answer, slowly.
        s.settimeout(10.0)
        try:
            while True:
                end = data.find(b"\r\n\r\n")
                if end >= 0:
                    length = re.search(rb"\r\ncontent-length: *(\d+)", data[:end + 2], re.I)
                    if length and len(data) >= end + 4 + int(length.group(1)):
                        rest = data[end + 4 + int(length.group(1)):]
                        break
                data += s.recv(1024)
                time.sleep(0.002)
            tail, _, _ = read_all(s, 2.0, idle=0.5)
            rest += tail
            s.sendall(b"device_key=1")
            more, _, _ = read_all(s, 5.0, idle=1.0)
            rest += more
        except (OSError, ssl.SSLError):
            rest = b""
        s.close()
        told = b"HTTP/1.1 100 Continue\r\n\r\n"
        if rest.startswith(told):
            whole += 1
            if not re.match(rb"HTTP/1\.1 \d{3} ", rest[len(told):]):
                damaged += 1
        elif rest.startswith(b"HTTP/1.1 1"):
            cut += 1
            damaged += 1
        else:
            missing += 1
            if not re.match(rb"HTTP/1\.1 \d{3} ", rest):
                damaged += 1
    print(f"  100 Continue whole {whole}, cut {cut}, missing {missing}; answers to the POST damaged: {damaged}")
