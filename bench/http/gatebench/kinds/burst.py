"""A client that reads a burst and then nothing, beside a gate full of
readers that move, and a newcomer meanwhile."""

import fcntl
import os
import select
import ssl
import sys
import termios
import threading
import time

from ..cpu import ServerCpu
from ..crowds import ENDED, PeerState, ended_how
from ..neighbours import Hostile, page
from ..registry import kind
from ..target import address


def newcomer_pages(t, asks, out):
    """`asks` pages from --from, one after another, each on a fresh
    connection: [status, seconds to the answer or the end, how an
    unanswered one ended, seconds from the first ask to its own] each."""
    begin = time.monotonic()
    for _ in range(asks):
        asked = time.monotonic()
        ends = []
        try:
            status, took, _ = page(t, ends)
        except (OSError, ssl.SSLError):
            status, took, ends = "-", time.monotonic() - asked, ["not connected"]
        if status == "-" and not ends:
            ends = ["timed out"]
        out.append([status, took, ends[0] if status == "-" else "", asked - begin])


def burst_run(t, source, taken, asks, watch=90.0):
    """One client from `source` that asks for the large file, reads `taken`
    bytes of it (in one read once its receive queue holds that many, or as
    they come), then nothing more, its socket looked at every 10 ms (its
    receive queue, FIONREAD; its end, POLLRDHUP and POLLERR; the state of
    the server's end, sock_diag, whose close the client cannot see behind
    the answer it has not read). From its read, a newcomer asks `asks`
    pages (newcomer_pages). What came of both, in words."""
    s = t.tcp(15.0, 0, source)
    s.sendall(f"GET {t.big} HTTP/1.1\r\nHost: {t.authority}\r\n\r\n".encode())
    start = time.monotonic()
    s.setblocking(False)
    poll = select.poll()
    poll.register(s, select.POLLRDHUP)
    peer = PeerState()
    queued = bytearray(4)
    got = 0
    reads = []  # (bytes read, bytes its receive queue held) of each read
    size = last = grew = read_at = ended = None
    how = ""
    pages = []
    asker = None
    while time.monotonic() - (read_at or start) < watch:
        now = time.monotonic()
        events = poll.poll(0)
        if events and events[0][1] & ENDED:
            ended, how = now, ended_how(s, events[0][1])
            break
        if read_at and peer(s) != PeerState.ESTABLISHED:
            # Its reset may be on its way: the client's word, when it comes.
            events = poll.poll(100)
            ended = now
            how = (ended_how(s, events[0][1]) if events and events[0][1] & ENDED else
                   "closed by the server behind the answer left unread: its end no longer established")
            break
        fcntl.ioctl(s.fileno(), termios.FIONREAD, queued)
        size = int.from_bytes(queued, sys.byteorder)
        if last is None or size > last:
            grew = now
        last = size
        if read_at is None and size and (size >= taken - got or now - grew >= 0.2):
            try:
                piece = len(s.recv(min(size, taken - got)))
                got += piece
                reads.append((piece, size))
            except OSError:
                pass
            if got >= taken:
                read_at = time.monotonic()
                # What is left in the queue is where it grows from now on.
                fcntl.ioctl(s.fileno(), termios.FIONREAD, queued)
                last = int.from_bytes(queued, sys.byteorder)
                asker = threading.Thread(target=newcomer_pages, args=(t, asks, pages), daemon=True)
                asker.start()
        time.sleep(0.01)
    s.close()
    if asker:
        asker.join(timeout=asks * (t.page_wait + 5))
    if read_at is None:
        said = (f"ended ({how}) {ended - start:.2f} s after asking, having read {got:,} bytes" if ended else
                f"read {got:,} bytes in {watch:.0f} s, not {taken:,}")
        return [f"the burst client {said}"]
    pieces = ", then ".join(f"{piece:,} of {size:,}" for piece, size in reads)
    lines = [f"the burst client read {got:,} bytes {read_at - start:.2f} s after asking, in {len(reads)} "
             f"read{'s' if len(reads) > 1 else ''} ({pieces} bytes in its receive queue); the last byte reached its "
             f"socket {grew - start:.2f} s after asking ({grew - read_at:+.2f} s from the read; {last:,} bytes unread)"]
    if ended:
        lines.append(f"its connection ended ({how}) {ended - grew:.2f} s after the last byte reached its socket "
                     f"({ended - read_at:.2f} s after it read)")
    else:
        lines.append(f"its connection had not ended {watch:.0f} s after it read")
    answered = [took for status, took, _, _ in pages if status == "200"]
    unanswered = [(end, took, at) for status, took, end, at in pages if status == "-"]
    other = [status for status, _, _, _ in pages if status not in ("200", "-")]
    text = (f"the newcomer ({t.source or 'the default address'}), {asks} pages one after another from the read: "
            f"{len(answered)} answered 200" + (f" (and {', '.join(other)})" if other else ""))
    if answered:
        text += f", the slowest {max(answered):.2f} s, median {sorted(answered)[len(answered) // 2]:.3f} s"
    for how in sorted({end for end, _, _ in unanswered}):
        ends = [(took, at) for end, took, at in unanswered if end == how]
        text += (f"; {len(ends)} {how} after {', '.join(f'{took:.2f}' for took, _ in ends)} s (asked "
                 f"{', '.join(f'{at:.1f}' for _, at in ends)} s after the read)")
    lines.append(text if pages else "the newcomer asked nothing")
    return lines


@kind("""
  burst     (HTTP only) beside a gate full of readers that move (1,000
            clients from 8 addresses, 127.0.25.x, then 31 more addresses of
            one each, 127.0.26.x, that take the spare slots, which go to
            addresses that hold none; each reads --big at 4 KiB a second through a
            receive buffer of 8 KiB, so that what it reads leaves the
            server's socket as it reads, and is opened again when the server
            ends it), one client (127.0.27.1) that asks for --big, reads 128
            KiB of it (at once when its receive queue holds as much, else as
            it comes) and then nothing, its socket looked at every 10 ms:
            when the last byte reached it and when its connection ended
            (reset, or closed); from its read, a newcomer (--from) asks the
            page 40 times, one after another on fresh connections: how many
            were answered, the slowest, and how many were reset after their
            wait for a slot; 3 times, with the server's CPU (--pid);""")
def burst(t, runs=3, asks=40, taken=128 * 1024, readers=1000, addresses=8, spare=31, rate=4096, rcvbuf=8192):
    """Beside a gate full of readers that move (`readers` from `addresses`
    addresses, 127.0.25.x, then `spare` addresses, 127.0.26.x, one reader
    each, that take the spare slots, for addresses that hold none), each
    reading the large file at `rate` bytes a second through a receive
    buffer of `rcvbuf` bytes, `runs` times: a client that reads `taken`
    bytes of the large file at once and then nothing (burst_run, from
    127.0.27.1), and a newcomer's pages meanwhile; the server's CPU."""
    if t.tls:
        print("burst: HTTP only")
        return
    h = Hostile(t)
    # Through the system's receive buffer a reader this slow takes nothing
    # more for half a minute at a time on loopback (the window opens again
    # only once much of what the buffer holds is read), which the gate
    # rightly finds slow; through 8 KiB it takes more every few seconds.
    processes = 4
    for _ in range(processes):
        h.spawn("slowreaders", rate, 1, readers // processes, addresses, 25, rcvbuf)
    # The spare slots only once the crowd holds every other one.
    time.sleep(5.0)
    h.spawn("slowreaders", rate, 1, spare, spare, 26, rcvbuf)
    time.sleep(5.0)
    print(f"burst: beside {readers:,} readers of {t.big} from {addresses} addresses (127.0.25.x) and {spare} more "
          f"addresses of one each (127.0.26.x), each reading {rate:,} B/s through a receive buffer of {rcvbuf:,} "
          f"bytes and opened again when the server ends it, a client (127.0.27.1) that reads {taken // 1024} KiB "
          f"of {t.big} and then nothing:", flush=True)
    for run in range(runs):
        cpu = ServerCpu(t) if t.pid else None
        load = os.getloadavg()[0]
        lines = burst_run(t, address(27, 0), taken, asks)
        print(f"  run {run + 1} (load {load:.1f}): {lines[0]}")
        for line in lines[1:]:
            print(f"    {line}")
        if cpu:
            print(f"    {cpu.since()}")
        sys.stdout.flush()
        time.sleep(2.0)
    h.stop()
    h.report("the readers")
