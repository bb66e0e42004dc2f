"""Hostile neighbours: clients that try to hold the server, on threads here or
in processes of their own, and the page client that measures what is left
for everyone else meanwhile."""

import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

from . import PROGRAM
from .cpu import ServerCpu
from .target import read_all, statuses


def spawn(t, kind, *params):
    """This program in a process of its own, running `kind` (a crowd, or the
    page client) with the figures given; it reports on its standard output
    as one line of JSON."""
    command = [sys.executable, str(PROGRAM), "--crowd", ",".join([kind, *map(str, params)]),
               "--url", t.url, "--post", t.post, "--page", t.page, "--big", t.big, "--script", t.script,
               "--pipeline", str(t.pipeline), "--from", t.source, "--user", t.user, "--page-wait", str(t.page_wait)]
    return subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)


class Hostile:
    """Clients that try to hold the server, each kind on threads of its own
    (or in a process of its own: spawn), until stop() is called."""

    def __init__(self, t):
        self.t = t
        self.done = threading.Event()
        self.threads = []
        self.crowds = []
        self.lines = []
        self.counts = {}  # (kind, what it got) -> how many times
        self.lock = threading.Lock()

    def add(self, kind, got, n=1):
        """Counts `n` more of `kind` that got `got` (a status, or how it ended)."""
        with self.lock:
            self.counts[(kind, got)] = self.counts.get((kind, got), 0) + n

    def count(self, kind, data):
        """Counts the answers in `data` (None: the connection ended without one)."""
        for status in (statuses(data) if data else []) or ["closed"]:
            self.add(kind, status)

    def start(self, fn, *args):
        th = threading.Thread(target=fn, args=args, daemon=True)
        th.start()
        self.threads.append(th)

    def spawn(self, kind, *params):
        """Runs the crowd `kind` (registry.CROWDS) in a process of its own, which
        ends when its standard input closes and then reports."""
        self.crowds.append(spawn(self.t, kind, *params))

    def stop(self):
        self.done.set()
        for p in self.crowds:
            p.stdin.close()
            p.stdin = None
        for th in self.threads:
            th.join(timeout=20)
        for p in self.crowds:
            try:
                out, _ = p.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
                out, _ = p.communicate()
            try:
                report = json.loads(out.strip().splitlines()[-1])
            except (ValueError, IndexError):
                report = {"counts": [], "lines": [f"a crowd ended without a report (status {p.returncode})"]}
            for kind, status, n in report["counts"]:
                self.add(kind, status, n)
            self.lines += report["lines"]

    def report(self, whose):
        """Says what `whose` got, and the crowds' own lines."""
        shown = ", ".join(f"{kind} {status} x{n}" for (kind, status), n in sorted(self.counts.items()))
        print(f"  {whose} got: {shown or '-'}")
        for line in self.lines:
            print(f"  {line}")

    def renew(self, kind, n, first, every, source=""):
        """`n` plain TCP connections (from `source`) that each send `first`
        and then wait; each that the server ends is counted as `kind` and
        opened again, looked at every `every` s."""
        conns = {}
        while not self.done.is_set():
            for i in range(n):
                s = conns.get(i)
                if s is not None and select.select([s], [], [], 0)[0]:
                    s.close()
                    conns.pop(i)
                    self.count(kind, None)
                    s = None
                if s is None:
                    try:
                        s = socket.create_connection((self.t.host, self.t.port), timeout=5.0,
                                                     source_address=(source, 0) if source else None)
                        s.sendall(first)
                        conns[i] = s
                    except OSError:
                        pass
            self.done.wait(every)
        for s in conns.values():
            s.close()


# The small POST's body, sent 50 ms after its head (post_head).
POST_BODY = b"device_key=1"


def post_head(t):
    """The head of the page client's small POST."""
    return (f"POST {t.post} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Origin: {t.origin}\r\n"
            f"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: {len(POST_BODY)}\r\n"
            "Connection: close\r\n\r\n").encode()


def page_ask(t):
    """The page client's request for the page."""
    return f"GET {t.page} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}Connection: close\r\n\r\n".encode()


def small_post(t):
    """A POST of 12 bytes whose body comes 50 ms after its head: its status,
    the time from its head to its answer and the time its connection took
    (TCP, and TLS over HTTPS)."""
    begun = time.monotonic()
    s = t.connect(timeout=t.page_wait, source=t.source)
    start = time.monotonic()
    s.sendall(post_head(t))
    time.sleep(0.05)
    s.sendall(POST_BODY)
    data, first, closed = read_all(s, t.page_wait, idle=0.5)
    s.close()
    return (statuses(data)[:1] or ["-"])[0], time.monotonic() - start, start - begun


def page(t, ends=None):
    """The page: its status, the time from its request to its whole answer
    and the time its connection took (with `ends`, how an unanswered one
    ended: read_all)."""
    begun = time.monotonic()
    s = t.connect(timeout=t.page_wait, source=t.source)
    start = time.monotonic()
    s.sendall(page_ask(t))
    data, first, closed = read_all(s, t.page_wait, ends=ends)
    s.close()
    return (statuses(data)[:1] or ["-"])[0], time.monotonic() - start, start - begun


def page_client(t, milliseconds):
    """The page and the small POST, every 0.5 s for that long: [status, time
    to the answer, time to connect] of each."""
    pages, posts = [], []
    begin = time.monotonic()
    while time.monotonic() - begin < milliseconds / 1000:
        for fn, out in ((page, pages), (small_post, posts)):
            asked = time.monotonic()
            try:
                out.append(list(fn(t)))
            except (OSError, ssl.SSLError):
                out.append(["error", time.monotonic() - asked, 0.0])
        time.sleep(0.5)
    return pages, posts


def beside(t, label, setup, seconds=12.0, quiet=0.0, warm=0.0):
    """Runs the hostile clients that `setup` starts, asks for the page and the
    small POST every 0.5 s meanwhile, and reports. With `quiet` (and --pid),
    first the server's CPU time over that many seconds with only the hostile
    clients; with `warm`, the page client starts that long after them (2 s
    by default, 1 s without a crowd of its own process)."""
    h = Hostile(t)
    before = t.rss()
    peak = [before or 0]
    logged = log_size(t)
    files_before = t.files()
    peak_files = [files_before or 0]
    setup(h)
    time.sleep(warm or (2.0 if h.crowds else 1.0))
    notes = []
    if quiet and t.pid:
        cpu = ServerCpu(t)
        time.sleep(quiet)
        notes.append(f"  with only these clients, {cpu.since()}")
    sampling = threading.Event()

    def sample():
        while not sampling.wait(0.1):
            peak[0] = max(peak[0], t.rss() or 0)
            peak_files[0] = max(peak_files[0], t.files() or 0)

    sampler = threading.Thread(target=sample, daemon=True)
    if t.pid:
        sampler.start()
    cpu = ServerCpu(t) if t.pid else None
    # The page client in a process of its own: the hostile threads here
    # take turns with each other, never with it.
    client = spawn(t, "pages", int(seconds * 1000))
    try:
        out, _ = client.communicate(timeout=seconds + 120)
        pages, posts = json.loads(out.strip().splitlines()[-1])
    except (subprocess.TimeoutExpired, ValueError, IndexError):
        client.kill()
        client.communicate()
        pages, posts = [], []
    if cpu:
        notes.append(f"  beside the page client, {cpu.since()}")
    if logged is not None:
        notes.append(f"  the server's log grew by {log_size(t) - logged:,} bytes in {seconds:.0f} s")
    h.stop()
    sampling.set()
    time.sleep(2.0)
    after = t.rss()

    def summary(results):
        if not results:
            return "the page client gave no figures"
        bad = [status for status, _, _ in results if status != "200"]
        times = sorted(took for _, took, _ in results)
        connects = sorted(connect for _, _, connect in results)
        return (f"{len(results)} asked, slowest {times[-1]:.2f} s, median {times[len(times) // 2]:.3f} s, "
                f"not 200: {','.join(bad) if bad else 'none'}; connecting slowest {connects[-1]:.2f} s, "
                f"median {connects[len(connects) // 2]:.3f} s")

    print(f"{label}:")
    print(f"  page:       {summary(pages)}")
    print(f"  small POST: {summary(posts)}")
    h.report("the others")
    if before is not None:
        print(f"  memory {before} -> peak {peak[0]} -> {after} MiB")
    if files_before is not None:
        print(f"  descriptors {files_before} -> peak {peak_files[0]} -> {t.files()} (open-file limit "
              f"{t.file_limit()})")
    for line in notes:
        print(line)


def log_size(t):
    """The size of the server's log file (--log), or None."""
    try:
        return os.path.getsize(t.log) if t.log else None
    except OSError:
        return None
