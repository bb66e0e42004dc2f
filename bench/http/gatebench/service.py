"""The service started here, for the kinds that need it under their own
limits or network."""

import copy
import os
import shutil
import subprocess
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

from . import ROOT
from .cpu import gate_threads

BIG_FILE = 2 * 2**20  # the large file the kinds that start the service write
# A hard open-file limit the service refuses to start under on any machine:
# what it keeps for the recording alone takes more.
TOO_FEW_FILES = 64
NEEDS = "it needs an open-file limit of "


class Refused(RuntimeError):
    """The service would not start under its open-file limit; `line` is
    what it said."""

    def __init__(self, line):
        super().__init__(f"the service refused this hard open-file limit: {line}")
        self.line = line


class Service:
    """The service started by scripts/run (--build) in a folder of its own,
    on --url's port (which must be free) with its agent on --agent-port,
    under an open-file limit when one is given (prlimit, soft and hard);
    with a file of 2 MiB, big.bin, beside its pages. Refused when it ends
    saying that the limit leaves its web server no room."""

    def __init__(self, t, folder, limit=0):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        command = [str(ROOT / "scripts/run"), "--build", t.build, "--folder", str(self.folder),
                   "--http-port", str(t.port), "--port", str(t.agent_port)]
        if limit:
            command = ["prlimit", f"--nofile={limit}:{limit}", *command]
        self.out = self.folder / "run.out"
        self.err = self.folder / "run.err"
        with open(self.out, "w") as out, open(self.err, "w") as err:
            self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd=ROOT)
        deadline = time.monotonic() + 180
        while "Stop with Ctrl-C" not in self.out.read_text():
            if self.process.poll() is not None or time.monotonic() > deadline:
                said = self.stop()
                refusal = next((line for line in said.splitlines() if NEEDS in line), "")
                if refusal:
                    raise Refused(refusal)
                raise RuntimeError(f"the service did not start: {self.err.read_text()[-400:]!r}")
            time.sleep(0.5)
        found = subprocess.run(["pgrep", "-P", str(self.process.pid), "-x", "kzr"], capture_output=True, text=True)
        self.pid = int(found.stdout.split()[0]) if found.stdout.split() else 0
        self.htm = self.folder / "install/htm"
        (self.htm / "big.bin").write_bytes(os.urandom(BIG_FILE))
        self.big = t.page.rsplit("/", 1)[0] + "/big.bin"

    def said(self):
        """What it said of its connections as it started: the "KZR: at most"
        line of its standard error (none when its limit leaves it every
        slot) and its log's "Open files:" line."""
        said = [line for line in self.err.read_text(errors="replace").splitlines() if line.startswith("KZR: at most")]
        logged = self.log("Open files:")
        return (said[0] if said else "no \"KZR: at most\" line"), (logged[0] if logged else "no \"Open files:\" line")

    def log(self, start):
        """The lines of its log that start (past the time) with `start`."""
        try:
            text = (self.folder / "install/VDXLog.txt").read_text(errors="replace")
        except OSError:
            return []
        return [line.split(": ", 1)[1] for line in text.splitlines()
                if ": " in line and line.split(": ", 1)[1].startswith(start)]

    def stop(self):
        """Stops it as the service manager would (SIGTERM to scripts/run);
        its standard error."""
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=90)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.err.read_text(errors="replace")


def least_limit(t, folder):
    """The least hard open-file limit the service starts with here (it
    depends on the machine's cores), and the line that says it: the service
    started in `folder` under TOO_FEW_FILES, and the figure read from the
    line it refuses to start with."""
    try:
        Service(t, folder, TOO_FEW_FILES).stop()
    except Refused as refused:
        return int(refused.line.split(NEEDS, 1)[1].split()[0]), refused.line
    raise RuntimeError(f"the service started under a hard open-file limit of {TOO_FEW_FILES}")


@contextmanager
def serving(t, folder, limit):
    """The service started in `folder` under the open-file limit `limit`
    (Service) for the block, and a copy of `t` aimed at it (its process,
    big.bin, its gate's threads); stopped at the block's end, after which
    its `gate` is what it said of its gate as it stopped (gate_at_stop).
    Refused (before the block) when the service refuses the limit."""
    service = Service(t, folder, limit)
    try:
        held = copy.copy(t)
        held.pid, held.big = service.pid, service.big
        held.gate = gate_threads(service.pid)
        yield service, held
    finally:
        service.gate = gate_at_stop(service.stop())


def gate_at_stop(stopped):
    """What the service said of its gate as it stopped (what its connections
    held at most, given up and turned away), from its standard error; or ''."""
    return next((line.strip() for line in stopped.splitlines() if "connections held at most" in line), "")


def own_folder(t, name):
    """A folder for a service started here: under --folder, or a new one
    under /tmp (removed at the end: cleanup())."""
    base = Path(t.folder) if t.folder else Path(tempfile.mkdtemp(prefix="kzr-gate-"))
    return base, base / name


def cleanup(t, base):
    if not t.folder:
        shutil.rmtree(base, ignore_errors=True)
