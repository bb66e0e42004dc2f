"""Answers written whole that wait in the server's socket while the gate
fills."""

import select
import ssl
import subprocess
import time

from ..crowds import PeerState, ended_how
from ..neighbours import Hostile
from ..registry import kind
from ..target import address, answer_whole, read_answer
from .fullgate import full_gate


def send_queues(t):
    """The bytes in the server's send queue of each of its connections, by
    the client's end ("address:port"), as `ss` shows them."""
    out = subprocess.run(["ss", "-Htn", "state", "established", f"( sport = :{t.port} )"],
                         capture_output=True, text=True).stdout
    queues = {}
    for line in out.splitlines():
        fields = line.split()  # Recv-Q Send-Q local peer
        if len(fields) >= 4:
            queues[fields[3]] = int(fields[1])
    return queues


def in_socket(t, socks):
    """How many of `socks` have bytes of their answer in the server's send queue."""
    queues = send_queues(t)
    ends = []
    for s in socks:
        try:
            ends.append("%s:%d" % s.getsockname())
        except OSError:
            pass
    return sum(1 for end in ends if queues.get(end, 0) > 0)


@kind("""
  lateanswer 105 keep-alive connections (127.0.20.1 and .2) with a receive
            buffer of 2 KiB ask for --held (16 to 64 KiB, so that, written
            whole, it waits in the server's socket) and read nothing; then
            520 idle holders and 60 clients that connect, ask and close (as
            in fullgate) fill the gate and ask for room. Each reads its
            answer 3 s after asking and is watched 6 s more, idle: how many
            the server gave up, closed or reset, before or after the read,
            and how many idle holders it dropped meanwhile;""")
def lateanswer(t, n=105, rcvbuf=2048, wait=3.0, watch=6.0):
    """`n` keep-alive connections (127.0.20.1 and .2) with a small receive
    buffer ask for --held and read nothing, so that the answer, written
    whole, waits in the server's socket; then 520 idle holders and 60
    clients that connect, ask and close fill the gate and ask for room. Each
    reads its answer whole `wait` s after asking, and is watched `watch` s
    more, idle: how many of them the server gave up, cleanly or with a
    reset, and how many idle holders it dropped meanwhile."""
    request = f"GET {t.held} HTTP/1.1\r\nHost: {t.authority}\r\n{t.credentials}\r\n".encode()
    late, failed = [], 0
    for i in range(n):
        try:
            s = t.connect(timeout=10.0, rcvbuf=rcvbuf, source=address(20, i % 2))
            s.sendall(request)
            late.append(s)
        except (OSError, ssl.SSLError):
            failed += 1
    asked = time.monotonic()
    time.sleep(0.5)
    waiting = in_socket(t, late)
    h = Hostile(t)
    full_gate(h)
    time.sleep(max(0.0, wait - (time.monotonic() - asked)))
    still = in_socket(t, late)
    # Given up while its answer waits: the server's end has closed (its FIN
    # behind the answer) or is gone.
    peer = PeerState()
    gone = sum(1 for s in late if peer(s) != PeerState.ESTABLISHED)
    ends = {}  # how -> [seconds after the read (negative: before it)]
    whole = 0
    read_at = time.monotonic()
    kept = {}
    for s in late:
        try:
            data = read_answer(s, 10.0)
        except ConnectionResetError:
            ends.setdefault("reset", []).append(asked - read_at)
            continue
        except (OSError, ssl.SSLError):
            data = b""
        if answer_whole(data):
            whole += 1
            s.setblocking(False)
            kept[s.fileno()] = s
        else:
            ends.setdefault("closed", []).append(asked - read_at)
    read = time.monotonic() - read_at
    watched = select.poll()
    for fd in kept:
        watched.register(fd, select.POLLRDHUP)
    end = time.monotonic() + watch
    while kept and time.monotonic() < end:
        for fd, ev in watched.poll(max(1, int((end - time.monotonic()) * 1000))):
            s = kept.pop(fd, None)
            if s is None:
                continue
            watched.unregister(fd)
            ends.setdefault(ended_how(s, ev), []).append(time.monotonic() - read_at)
    h.stop()
    for s in late:
        s.close()
    given = sum(len(v) for v in ends.values())
    before = sum(1 for v in ends.values() for x in v if x < 0)
    shown = ", ".join(f"{how} {len(v)}" for how, v in sorted(ends.items())) or "none"
    print(f"lateanswer: {len(late)} keep-alive connections asked {t.held} (receive buffer {rcvbuf} B) and read it "
          f"whole {wait:.1f} s later ({whole} whole, reading took {read:.1f} s); in the server's socket: "
          f"{waiting} of them 0.5 s after asking, {still} just before the read, when the server had ended {gone}; "
          f"beside 520 idle holders and 60 clients that connect, ask and close:")
    print(f"  given up {given} of {len(late)} ({shown}; {before} before the read), kept idle {len(kept)} for "
          f"{watch:.0f} s after the read; {failed} connects failed")
    for line in h.lines:
        print(f"  {line}")
