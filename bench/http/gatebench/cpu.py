"""The server's CPU time, from /proc: the whole process's, its gate loops'
and its busiest thread's."""

import os
import time
from pathlib import Path


HZ = os.sysconf("SC_CLK_TCK")


def cpu_seconds(stat):
    """The user and system CPU seconds in a /proc stat file."""
    text = Path(stat).read_text()
    fields = text[text.rindex(")") + 2:].split()
    return (int(fields[11]) + int(fields[12])) / HZ


def threads_of(pid):
    """{thread id: (name, CPU seconds)} of the process's threads."""
    found = {}
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            found[int(task.name)] = ((task / "comm").read_text().strip(), cpu_seconds(task / "stat"))
        except (OSError, ValueError, IndexError):
            pass
    return found


def gate_threads(pid):
    """The threads of the gate's loops: those named gate-loop; in a server
    whose threads have no names, the one waiting in epoll_wait (looked at
    while the server is at rest). Their ids and what they are."""
    try:
        named = {tid for tid, (name, _) in threads_of(pid).items() if name == "gate-loop"}
        if named:
            return named, "gate-loop threads"
        waiting = set()
        for task in Path(f"/proc/{pid}/task").iterdir():
            try:
                if "epoll" in (task / "wchan").read_text():
                    waiting.add(int(task.name))
            except (OSError, ValueError):
                pass
        return waiting, "threads in epoll_wait (no gate-loop thread)"
    except OSError:
        return set(), "gate threads (none found)"


class ServerCpu:
    """The server's CPU time from now on: the whole process's, its gate
    threads' and its busiest thread's."""

    def __init__(self, t):
        self.t = t
        self.start = time.monotonic()
        try:
            self.process = cpu_seconds(f"/proc/{t.pid}/stat")
            self.threads = threads_of(t.pid)
        except OSError:
            self.process, self.threads = None, {}

    def since(self):
        took = time.monotonic() - self.start
        try:
            process = cpu_seconds(f"/proc/{self.t.pid}/stat") - self.process
            now = threads_of(self.t.pid)
        except (OSError, TypeError):
            return f"CPU over {took:.1f} s: the server is gone"
        used = {tid: (name, cpu - self.threads.get(tid, (name, 0.0))[1]) for tid, (name, cpu) in now.items()}
        ids, what = self.t.gate
        gate = sum(used[tid][1] for tid in ids if tid in used)
        tid, (name, most) = max(used.items(), key=lambda item: item[1][1], default=(0, ("-", 0.0)))
        return (f"CPU over {took:.1f} s: the process {process:.2f} s, its {len(ids)} {what} {gate:.2f} s, "
                f"the busiest thread ({name} {tid}) {most:.2f} s")
