"""What the tests of the scripts share: a Ctrl-C sent at a moment of a
script's run, as a terminal sends it, and the processes that are left of it.

A script under test runs in a session of its own (start_new_session), so
that its session holds everything it starts.
"""
import os
import pathlib
import shutil
import signal
import time


def copy_checkout(source, checkout, *paths):
    """A checkout of its own at `checkout` that holds the files `paths` of
    the checkout `source` (relative to it), and what every script reads
    beside itself."""
    for path in (*paths, "scripts/lib/common.bash"):
        (checkout / path).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy2(source / path, checkout / path)


def session_processes(session):
    """The processes of the session or process group `session`, zombies
    aside (what still runs), each as (pid, command line)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = pathlib.Path("/proc", entry, "stat").read_text()
            command = pathlib.Path("/proc", entry, "cmdline").read_bytes().replace(b"\0", b" ")
        except OSError:
            continue
        state, _, group, own_session = stat[stat.rindex(")") + 2:].split()[:4]
        if state != "Z" and session in (int(group), int(own_session)):
            found.append((int(entry), command.decode(errors="replace").strip()))
    return found


def runs(process, program):
    """Whether a process of `process`'s session runs `program` (a path)."""
    wanted = os.path.realpath(program)
    for pid, _ in session_processes(process.pid):
        try:
            if os.readlink("/proc/%d/exe" % pid) == wanted:
                return True
        except OSError:
            pass
    return False


def interrupt_when(process, seen, what, seconds=180):
    """Sends SIGINT to `process`'s group, as a terminal's Ctrl-C does, as
    soon as `seen()` holds (looked at every 10 ms), and waits for its end;
    its standard output and error (text). Fails when the process ends
    first or the moment does not come within `seconds`; a process left
    running is killed with its group."""
    try:
        deadline = time.monotonic() + seconds
        while not seen():
            if process.poll() is not None:
                raise AssertionError("the script ended before " + what + ":\n" + "".join(process.communicate()))
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for " + what)
            time.sleep(0.01)
        os.killpg(process.pid, signal.SIGINT)
        return process.communicate(timeout=seconds)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
