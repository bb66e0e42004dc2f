"""The server under test and the plainest talk with it: its address, a
connection to it, a request sent and its answers read."""

import base64
import os
import re
import select
import socket
import ssl
import time
from pathlib import Path
from urllib.parse import urlparse


STATUS = re.compile(rb"HTTP/1\.[01] (\d{3}) ")


# The server's share of its connections per client address (its default).
SHARE = 64


def address(group, index):
    """One of the hostile machines: 127.0.<group>.<index + 1>. Each kind of
    client comes from addresses of its own, so that together they can take
    every slot of the server while each address stays within its share
    (only the clients that send one byte and then nothing hold theirs)."""
    return f"127.0.{group}.{index + 1}"


class Target:
    def __init__(self, url, post, page, pid, user="", big="", source="", pipeline=0, log="", script=""):
        self.url = url
        self.log = log
        self.script = script or page
        self.source = source
        self.pipeline = pipeline
        self.gate = (set(), "gate threads (no --pid)")
        self.user = user
        self.context = None
        u = urlparse(url)
        self.tls = u.scheme == "https"
        self.host = u.hostname
        self.port = u.port or (443 if self.tls else 80)
        self.origin = f"{u.scheme}://{u.hostname}:{self.port}"
        self.authority = f"{u.hostname}:{self.port}"
        self.post = post
        self.page = page
        self.pid = pid
        self.big = big or page
        self.credentials = (f"Authorization: Basic {base64.b64encode(user.encode()).decode()}\r\n"
                            if user else "")

    def tcp(self, timeout=15.0, rcvbuf=0, source=""):
        """A plain TCP connection to the server (with a receive buffer of
        `rcvbuf` bytes, 0 for the system's)."""
        if not rcvbuf:
            return socket.create_connection((self.host, self.port), timeout=timeout,
                                            source_address=(source, 0) if source else None)
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        s.settimeout(timeout)
        if source:
            s.bind((source, 0))
        s.connect((self.host, self.port))
        return s

    def connect(self, timeout=15.0, rcvbuf=0, source=""):
        s = self.tcp(timeout, rcvbuf, source)
        if self.tls:
            # One context for every connection: making one loads the
            # system's certificates, a cost on the client, not the server.
            if self.context is None:
                self.context = ssl.create_default_context()
                self.context.check_hostname = False
                self.context.verify_mode = ssl.CERT_NONE
            s = self.context.wrap_socket(s)
        return s

    def page_request(self):
        return f"GET {self.page} HTTP/1.1\r\nHost: {self.authority}\r\n\r\n"

    def head(self, method, framing, path=None):
        return (f"{method} {path or self.post} HTTP/1.1\r\nHost: {self.authority}\r\nOrigin: {self.origin}\r\n"
                f"Content-Type: application/x-www-form-urlencoded\r\n{framing}\r\n")

    def files(self):
        """The server's open descriptors, or None."""
        try:
            return len(os.listdir(f"/proc/{self.pid}/fd")) if self.pid else None
        except OSError:
            return None

    def file_limit(self):
        """The server's soft open-file limit, or None."""
        try:
            for line in Path(f"/proc/{self.pid}/limits").read_text().splitlines():
                if line.startswith("Max open files"):
                    return int(line.split()[3])
        except (OSError, ValueError, IndexError):
            pass
        return None

    def rss(self):
        if not self.pid:
            return None
        for line in Path(f"/proc/{self.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) // 1024
        return None


def read_all(s, limit, idle=2.0, ends=None):
    """Everything until the server closes, `limit` seconds pass, or nothing
    more comes for `idle` seconds after the first byte; the time of the
    first byte; whether it closed (with `ends`, a list, how: "reset" or
    "closed" added to it)."""
    start = time.monotonic()
    data = b""
    first = None
    closed = False
    while time.monotonic() - start < limit:
        wait = max(0.05, limit - (time.monotonic() - start))
        s.settimeout(wait if first is None else min(wait, idle))
        try:
            chunk = s.recv(65536)
        except (socket.timeout, ssl.SSLWantReadError):
            break
        except (ConnectionResetError, ssl.SSLError, OSError) as e:
            closed = True
            if ends is not None:
                ends.append("reset" if isinstance(e, ConnectionResetError) else "closed")
            break
        if not chunk:
            closed = True
            if ends is not None:
                ends.append("closed")
            break
        if first is None:
            first = time.monotonic() - start
        data += chunk
    return data, first, closed


def statuses(data):
    """The status of each answer in `data`, each read with its body's length."""
    found = []
    while True:
        m = STATUS.match(data)
        end = data.find(b"\r\n\r\n")
        if not m or end < 0:
            return found
        found.append(m.group(1).decode())
        length = re.search(rb"\r\ncontent-length: *(\d+)", data[:end + 2], re.I)
        data = data[end + 4 + (int(length.group(1)) if length else 0):]


def read_statuses(s, n):
    """What comes until it holds `n` answers (statuses); OSError when the
    connection closes first."""
    data = b""
    while len(statuses(data)) < n:
        chunk = s.recv(65536)
        if not chunk:
            raise OSError("closed")
        data += chunk
    return data


def exchange(t, request, limit=12.0):
    s = t.connect()
    start = time.monotonic()
    s.sendall(request.encode("latin-1") if isinstance(request, str) else request)
    data, first, closed = read_all(s, limit)
    took = time.monotonic() - start
    s.close()
    return statuses(data), first, closed, took


def read_answer(s, timeout=10.0):
    """One answer: its head and the body its Content-Length gives; what came
    when the connection ends first."""
    s.settimeout(timeout)
    data = b""
    while True:
        end = data.find(b"\r\n\r\n")
        if end >= 0:
            m = re.search(rb"\r\ncontent-length: *(\d+)", data[:end], re.I)
            if len(data) >= end + 4 + (int(m.group(1)) if m else 0):
                return data
        chunk = s.recv(65536)
        if not chunk:
            return data
        data += chunk


def answer_whole(data):
    """Whether `data` holds a whole answer (its head and the body its
    Content-Length gives)."""
    end = data.find(b"\r\n\r\n")
    if end < 0:
        return False
    m = re.search(rb"\r\ncontent-length: *(\d+)", data[:end + 2], re.I)
    return m is not None and len(data) - end - 4 >= int(m.group(1))


def closed(s):
    """Whether the server is ending a connection that it has nothing more to
    say on (an idle one): anything it sends now is its end."""
    return bool(select.select([s], [], [], 0)[0])


def header(head, name):
    m = re.search(rf"\r\n{name}: *([^\r]*)", head, re.I)
    return m.group(1) if m else ""
