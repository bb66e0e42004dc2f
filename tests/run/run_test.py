#!/usr/bin/env python3
"""scripts/run as a new user runs it: the demo agent's samples, and a second
run while the first one is running; a run whose service cannot serve, and
one that waits for another's build; a Ctrl-C at several moments of a start;
the address printed; what scripts/run and scripts/playback refuse on their
command line; a step of scripts/setup-db that fails, a whole step that a
Ctrl-C does not cut, and a service that does not stop, killed after a
bound, under a TMPDIR that the simulated server's account cannot reach.

Runs scripts/run with the build under test (--build), in a folder and on
ports of its own, at a 3 s sample interval.
"""
import fcntl
import os
import pathlib
import shlex
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SOURCE = pathlib.Path(os.environ.get("KZR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
sys.path.insert(0, str(SOURCE / "tests" / "support"))
from script_runs import copy_checkout, interrupt_when, runs, session_processes  # noqa: E402
BUILD = pathlib.Path(os.environ["KZR_BUILD_DIR"])
RUN = SOURCE / "scripts" / "run"
PLAYBACK = SOURCE / "scripts" / "playback"
# What every script reads beside itself.
COMMON = pathlib.Path("scripts") / "lib" / "common.bash"


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(condition, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.5)
    raise AssertionError("timed out waiting for " + what)


def copy_scripts(checkout, *names):
    """A checkout of its own that holds the scripts `names` and what they
    read beside them."""
    copy_checkout(SOURCE, checkout, *("scripts/" + n for n in names))


class RunScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="kzr-run-")
        cls.folder = pathlib.Path(cls.dir.name) / "run"
        cls.agent_port = free_port(socket.SOCK_DGRAM)
        cls.http_port = free_port(socket.SOCK_STREAM)
        cls.out = open(pathlib.Path(cls.dir.name) / "first.out", "w+")
        cls.first = subprocess.Popen(
            [str(RUN), "--build", str(BUILD), "--folder", str(cls.folder), "--port", str(cls.agent_port),
             "--http-port", str(cls.http_port), "--interval", "3"],
            cwd=SOURCE, stdout=cls.out, stderr=subprocess.STDOUT, start_new_session=True)

    @classmethod
    def tearDownClass(cls):
        if cls.first.poll() is None:
            cls.first.send_signal(signal.SIGTERM)
            try:
                cls.first.wait(120)
            except subprocess.TimeoutExpired:
                os.killpg(cls.first.pid, signal.SIGKILL)
                cls.first.wait()
        cls.out.close()
        cls.dir.cleanup()

    def output(self):
        self.out.flush()
        return (pathlib.Path(self.dir.name) / "first.out").read_text(errors="replace")

    def metrics(self):
        db = self.folder / "install" / "data" / "kzr.db"
        if not db.exists():
            return []
        with sqlite3.connect(db, timeout=30) as c:
            return c.execute(
                "SELECT Sample_Time, Average_Processor_Busy, Context_Switches_Per_Sec, Available_KBytes, "
                "NIC_Bytes_Per_Sec FROM Server_Metrics ORDER BY Sample_Time").fetchall()

    def answers(self):
        url = "http://127.0.0.1:%d/KZR/AdminHome.htm" % self.http_port
        with urllib.request.urlopen(url, timeout=10) as r:
            return r.status

    def second_run(self, folder, http_port):
        return subprocess.run(
            [str(RUN), "--build", str(BUILD), "--folder", str(folder), "--port", str(self.agent_port),
             "--http-port", str(http_port), "--interval", "3"],
            cwd=SOURCE, capture_output=True, text=True, timeout=120)

    def test_1_demo_samples_change_and_a_second_run_leaves_the_first_intact(self):
        wait_for(lambda: "Service running" in self.output() or self.first.poll() is not None, 300,
                 "the banner")
        self.assertIsNone(self.first.poll(), self.output())
        # The banner comes once the service listens.
        self.assertEqual(self.answers(), 200)

        # Three samples, each with values of its own.
        rows = wait_for(lambda: len(self.metrics()) >= 3 and self.metrics(), 120, "three samples")
        values = [row[1:] for row in rows[:3]]
        self.assertEqual(len(set(values)), 3, values)

        # A second run from the same folder, and one from another folder on
        # the same port: each refuses, says why, and touches nothing.
        before = len(self.metrics())
        other = pathlib.Path(self.dir.name) / "other"
        for folder, expected in ((self.folder, "already running"), (other, "is in use")):
            second = self.second_run(folder, self.http_port)
            self.assertNotEqual(second.returncode, 0, second.stdout + second.stderr)
            self.assertIn(expected, second.stderr)
            self.assertIn("nothing was changed", second.stderr)
            self.assertNotIn("Service running", second.stdout)
        # The refused run made nothing: not its folder, not its lock file.
        self.assertFalse(other.exists())

        # The first service still runs, answers and stores its samples.
        self.assertIsNone(self.first.poll(), self.output())
        self.assertEqual(self.answers(), 200)
        wait_for(lambda: len(self.metrics()) > before, 60, "a sample after the second run")
        log = (self.folder / "install" / "VDXLog.txt").read_text(errors="replace")
        self.assertNotIn("Logging suspended", log)

        # Ctrl-C's signal stops the first run in order.
        self.first.send_signal(signal.SIGTERM)
        self.assertEqual(self.first.wait(120), 0, self.output())


class NotItsOwnServiceTest(unittest.TestCase):
    def test_a_run_whose_service_does_not_serve_says_so_with_its_last_lines(self):
        """Another program takes the port after the run has looked at it:
        the run's service cannot listen and ends; the run says no banner,
        though the port answers, and ends with status 1 and the service's
        last lines."""
        with tempfile.TemporaryDirectory(prefix="kzr-run-taken-") as tmp:
            folder = pathlib.Path(tmp) / "run"
            http_port = free_port(socket.SOCK_STREAM)
            with socket.socket() as other:
                other.bind(("127.0.0.1", http_port))  # not listening yet: the run's look passes
                run = subprocess.Popen(
                    [str(RUN), "--build", str(BUILD), "--folder", str(folder), "--port",
                     str(free_port(socket.SOCK_DGRAM)), "--http-port", str(http_port), "--interval", "3"],
                    cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
                try:
                    # Listening soon after the run's look, long before its
                    # service starts: the port answers while that service
                    # fails (the port is bound either way).
                    deadline = time.monotonic() + 120
                    while not folder.exists() and run.poll() is None and time.monotonic() < deadline:
                        time.sleep(0.02)
                    other.listen()
                    out, err = run.communicate(timeout=300)
                finally:
                    if run.poll() is None:
                        os.killpg(run.pid, signal.SIGKILL)
                        run.wait()
        self.assertEqual(run.returncode, 1, out + err)
        self.assertEqual(out, "")
        self.assertIn("run: the service did not serve on port %d; its last lines in %s/install/VDXLog.txt:\n"
                      % (http_port, folder), err)
        self.assertIn("cannot listen on 127.0.0.1:%d (is the port in use?)" % http_port,
                      err[err.index("its last lines"):])


class BuildUnderWayTest(unittest.TestCase):
    def test_a_run_waits_for_a_build_under_way_then_looks_at_the_ports(self):
        """While another script builds in build/run (its lock held here),
        a run that builds there waits and makes nothing; once that build
        and its start are done, the port it wants is the other run's, and
        it is refused before it builds or makes anything."""
        with tempfile.TemporaryDirectory(prefix="kzr-run-waits-") as tmp:
            top = pathlib.Path(tmp)
            checkout = top / "checkout"
            copy_scripts(checkout, "run", "build-run")
            build = checkout / "build" / "run"
            build.mkdir(parents=True)
            folder = top / "run"
            http_port = free_port(socket.SOCK_STREAM)
            with open(build / "build.lock", "a") as lock:
                fcntl.flock(lock, fcntl.LOCK_EX)
                run = subprocess.Popen(
                    [str(checkout / "scripts" / "run"), "--folder", str(folder), "--port",
                     str(free_port(socket.SOCK_DGRAM)), "--http-port", str(http_port)],
                    cwd=top, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
                try:
                    time.sleep(3)
                    self.assertIsNone(run.poll())
                    self.assertFalse(folder.exists())
                    with socket.socket() as other:
                        other.bind(("127.0.0.1", http_port))
                        other.listen()
                        fcntl.flock(lock, fcntl.LOCK_UN)
                        out, err = run.communicate(timeout=120)
                finally:
                    if run.poll() is None:
                        os.killpg(run.pid, signal.SIGKILL)
                        run.wait()
            self.assertEqual((run.returncode, out), (1, ""), err)
            self.assertEqual(err, "run: another script is building in %s, or another run starting from it; waiting "
                                  "for it to end\nrun: port %d is in use (is the service already running?); nothing "
                                  "was changed\n" % (build, http_port))
            self.assertFalse(folder.exists())
            self.assertEqual([p.name for p in build.iterdir()], ["build.lock"])


class InterruptedStartTest(unittest.TestCase):
    """A Ctrl-C (SIGINT to the run's process group, as a terminal sends it)
    at several moments of a start, each sent as soon as the moment is seen:
    the run ends by it and says so; nothing that it started runs on, nothing
    serves on its port, no temporary file is left (its TMPDIR is the test's
    own), and its folder holds nothing half made: a last run keeps the
    databases left or makes them anew, and serves."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kzr-run-interrupted-")
        self.top = pathlib.Path(self.tmp.name)
        self.top.chmod(0o755)  # the simulated server runs as nobody under root
        self.temporary = self.top / "tmp"
        self.temporary.mkdir(mode=0o755)
        self.folder = self.top / "run"
        self.http_port = free_port(socket.SOCK_STREAM)
        self.agent_port = free_port(socket.SOCK_DGRAM)

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, *words, script=RUN, cwd=SOURCE, folder=None):
        return subprocess.Popen(
            [str(script), *words, "--folder", str(folder or self.folder), "--port", str(self.agent_port), "--http-port",
             str(self.http_port), "--interval", "3"],
            cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
            env=dict(os.environ, TMPDIR=str(self.temporary)))

    def interrupt(self, run, moment, seen, folder=None):
        """A Ctrl-C once `seen()` holds, and all that must hold after it."""
        folder = folder or self.folder
        out, err = interrupt_when(run, seen, moment)
        self.assertEqual(run.returncode, -signal.SIGINT, (moment, out, err))
        self.assertIn("run: interrupted (SIGINT); what it had started is stopped and its temporary files are "
                      "removed\n", err, moment)
        self.assertNotIn("Service running", out, moment)
        self.assertNotIn("did not serve", err, moment)
        self.assertEqual(session_processes(run.pid), [], moment)
        self.assertEqual(list(self.temporary.iterdir()), [], moment)
        with socket.socket() as s:
            self.assertNotEqual(s.connect_ex(("127.0.0.1", self.http_port)), 0, moment)
        # Whole or not there: no database half loaded, no file half written.
        self.assertEqual([p for p in folder.rglob("*") if ".new" in p.name or p.name.startswith("sed")], [], moment)
        own = folder / "install" / "data" / "kzr.db"
        if own.exists():
            with sqlite3.connect(own, timeout=30) as c:
                self.assertGreater(c.execute("SELECT COUNT(*) FROM Analysis_Message").fetchone()[0], 0, moment)

    def test_a_ctrl_c_at_any_moment_of_a_start_stops_all_it_started(self):
        own = self.folder / "install" / "data" / "kzr.db"
        for moment, seen in (
                ("the run's folder made", lambda run: self.folder.exists()),
                ("the own database being loaded", lambda run: pathlib.Path(str(own) + ".new").exists()),
                ("the simulated server's folder made", lambda run: any(self.temporary.iterdir())),
                ("the service started", lambda run: runs(run, BUILD / "analyser" / "kzr"))):
            run = self.start("--build", str(BUILD))
            self.interrupt(run, moment, lambda: seen(run))
        # While another script builds in build/run: the wait for it ends too,
        # and nothing was made.
        checkout = self.top / "checkout"
        copy_scripts(checkout, "run", "build-run")
        (checkout / "build" / "run").mkdir(parents=True)
        waiting = self.top / "waiting"
        with open(checkout / "build" / "run" / "build.lock", "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = self.start(script=checkout / "scripts" / "run", cwd=self.top, folder=waiting)
            self.interrupt(run, "the wait for another build", lambda: (
                any("flock 8" in command for _, command in session_processes(run.pid))), waiting)
        self.assertFalse(waiting.exists())

        # The folder that the interrupted runs left is whole: a run that keeps
        # its databases serves.
        last = self.start("--build", str(BUILD), "--keep")
        try:
            out = ""
            deadline = time.monotonic() + 300
            while "Stop with Ctrl-C." not in out and last.poll() is None and time.monotonic() < deadline:
                out += last.stdout.readline()
            self.assertIn("Stop with Ctrl-C.", out)
            last.send_signal(signal.SIGTERM)
            rest, err = last.communicate(timeout=180)
        finally:
            if last.poll() is None:
                os.killpg(last.pid, signal.SIGKILL)
                last.wait()
        self.assertEqual(last.returncode, 0, out + rest + err)
        self.assertEqual(session_processes(last.pid), [])
        self.assertEqual(list(self.temporary.iterdir()), [])


class FailedStepTest(unittest.TestCase):
    def test_setup_db_stops_at_a_step_that_fails_and_leaves_the_databases(self):
        """A folder where a settings file goes: scripts/setup-db ends with
        its own sentence and status 1, says no "ready", and the databases
        and the settings are as they were, nothing left beside them."""
        with tempfile.TemporaryDirectory(prefix="kzr-setup-db-") as tmp:
            folder = pathlib.Path(tmp) / "run"
            setup_db = SOURCE / "scripts" / "setup-db"
            subprocess.run([str(setup_db), str(folder)], check=True, capture_output=True, timeout=120)
            (folder / "registry.ini").write_text((folder / "registry.ini").read_text() + "HttpPort=8381\n")
            for where in ("odbc/odbcinst.ini", "registry.ini"):
                before = {p: p.read_bytes() for p in folder.rglob("*") if p.is_file()}
                target = folder / where
                target.rename(folder / "away")
                target.mkdir()
                r = subprocess.run([str(setup_db), str(folder), "--force"], capture_output=True, text=True,
                                   timeout=120)
                target.rmdir()
                (folder / "away").rename(target)
                self.assertEqual((r.returncode, r.stdout), (1, ""), (where, r.stderr))
                self.assertIn("setup-db: %s is no file (a folder?); remove it or give another folder; the databases "
                              "and their settings are as they were\n" % target, r.stderr)
                self.assertEqual({p: p.read_bytes() for p in folder.rglob("*") if p.is_file()}, before, where)
            # Run again, the other lines of registry.ini stay (HTTPS settings,
            # a port).
            subprocess.run([str(setup_db), str(folder), "--force"], check=True, capture_output=True, timeout=120)
            self.assertIn("HttpPort=8381\n", (folder / "registry.ini").read_text())


class WholeStepTest(unittest.TestCase):
    """kzr_whole (scripts/lib/common.bash), in scripts of a checkout of
    their own: a Ctrl-C while it runs sqlite3, which sets its own SIGINT
    handler, does not cut the step (every row is there) and takes effect
    once it has ended; a function run under it ends at its first failing
    command, and the script with a line that names the step."""

    def test_a_whole_step_is_not_cut_and_its_failure_ends_the_script(self):
        with tempfile.TemporaryDirectory(prefix="kzr-whole-") as tmp:
            top = pathlib.Path(tmp)
            copy_checkout(SOURCE, top)
            database = top / "rows.db"
            for name, body in (
                    ("rows", "kzr_whole sqlite3 -bail %s <<SQL\nCREATE TABLE t (n);\nBEGIN;\n"
                             "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 3000000)\n"
                             "INSERT INTO t SELECT n FROM c;\nCOMMIT;\nSQL\ntouch %s/after\n" % (database, top)),
                    ("fails", "step() {\n  false\n  touch %s/after\n}\nkzr_whole step\ntouch %s/after\n"
                              % (top, top))):
                (top / "scripts" / name).write_text(
                    "#!/usr/bin/env bash\nset -euo pipefail\n. \"$(dirname \"$0\")/lib/common.bash\"\n"
                    "kzr_interruptible %s\nkzr_interrupted_said=\"said\"\n%s" % (name, body))
                (top / "scripts" / name).chmod(0o755)
            run = subprocess.Popen([str(top / "scripts" / "rows")], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   text=True, start_new_session=True)
            out, err = interrupt_when(run, lambda: runs(run, "/usr/bin/sqlite3"), "sqlite3")
            self.assertEqual((run.returncode, out, err), (-signal.SIGINT, "", "rows: interrupted (SIGINT); said\n"))
            with sqlite3.connect(database) as c:
                self.assertEqual(c.execute("SELECT COUNT(*) FROM t").fetchone()[0], 3000000)
            self.assertFalse((top / "after").exists())
            r = subprocess.run([str(top / "scripts" / "fails")], capture_output=True, text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout, r.stderr),
                             (1, "", "fails: stopped: a step failed (line 10: kzr_whole step, status 1); said\n"))
            self.assertFalse((top / "after").exists())


class SimulatorReasonTest(unittest.TestCase):
    def test_a_simulator_that_ends_is_said_with_its_reason(self):
        """A simulator that ends at its start (here one that says why and
        ends, first on PATH): scripts/demo-agent and scripts/run end with
        status 1 and its own reason; the run never says the service runs."""
        with tempfile.TemporaryDirectory(prefix="kzr-run-simulator-") as tmp:
            top = pathlib.Path(tmp)
            fake = top / "bin" / "snmpsimd"
            fake.parent.mkdir()
            reason = "ERROR: failed to create cache directory \"/x/cache\": [Errno 13] Permission denied: '/x'"
            fake.write_text("#!/bin/sh\necho 'Scanning for variation modules...'\necho %s\nexit 255\n"
                            % shlex.quote(reason))
            fake.chmod(0o755)
            env = dict(os.environ, PATH="%s:%s" % (fake.parent, os.environ["PATH"]), TMPDIR=str(top))
            port = free_port(socket.SOCK_DGRAM)
            said = "demo-agent: the simulator ended with status 255: %s\n" % reason
            for command, expected in (
                    ([str(SOURCE / "scripts" / "demo-agent"), "--port", str(port)], said),
                    ([str(RUN), "--build", str(BUILD), "--folder", str(top / "run"), "--port", str(port),
                      "--http-port", str(free_port(socket.SOCK_STREAM))],
                     said + "run: the simulated server did not serve on 127.0.0.1:%d (the line above says why); the "
                            "service was not started\n" % port)):
                r = subprocess.run(command, capture_output=True, text=True, timeout=120, env=env,
                                   start_new_session=True)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", expected), command[0])
            self.assertEqual(sorted(p.name for p in top.iterdir()), ["bin", "run"])


class StopBoundTest(unittest.TestCase):
    """scripts/run as root with a TMPDIR of mode 0700 (as libpam-tmpdir
    makes it), with a service that ignores SIGINT and SIGTERM: the run is
    ready only once the simulated server answers; at a Ctrl-C the service
    gets SIGKILL after the bound (or at once at a second Ctrl-C), the line
    says so, and nothing is left."""

    def test_a_service_that_does_not_stop_is_killed_and_said(self):
        if os.geteuid() != 0:
            self.skipTest("the simulated server runs as nobody under root alone")
        for ctrl_cs, said in ((1, "10 s after SIGTERM"), (2, "at a second SIGINT")):
            with tempfile.TemporaryDirectory(prefix="kzr-run-stop-") as tmp:
                top = pathlib.Path(tmp)
                top.chmod(0o700)
                build = top / "build"
                (build / "htm").mkdir(parents=True)
                (build / "htm" / "AdminHome.htm").write_text("home")
                (build / "analyser").mkdir()
                http_port = free_port(socket.SOCK_STREAM)
                service = build / "analyser" / "kzr"
                service.write_text("#!%s\nimport signal, sys, time\n"
                                   "signal.signal(signal.SIGINT, signal.SIG_IGN)\n"
                                   "signal.signal(signal.SIGTERM, signal.SIG_IGN)\n"
                                   "print('KZR: serving http://127.0.0.1:%d/KZR/', file=sys.stderr, flush=True)\n"
                                   "while True:\n    time.sleep(1)\n" % (sys.executable, http_port))
                service.chmod(0o755)
                temporary = top / "tmp"
                temporary.mkdir(mode=0o700)
                agent_port = free_port(socket.SOCK_DGRAM)
                run = subprocess.Popen(
                    [str(RUN), "--build", str(build), "--folder", str(top / "run"), "--port", str(agent_port),
                     "--http-port", str(http_port), "--interval", "3"],
                    cwd=SOURCE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True,
                    env=dict(os.environ, TMPDIR=str(temporary)))
                try:
                    out = ""
                    deadline = time.monotonic() + 180
                    while "Stop with Ctrl-C." not in out and run.poll() is None and time.monotonic() < deadline:
                        out += run.stdout.readline()
                    self.assertIn("Stop with Ctrl-C.", out, run.stderr.read() if run.poll() is not None else "")
                    # Ready: the simulated server answers.
                    get = subprocess.run(["snmpget", "-v2c", "-c", "testsrv", "-t", "2", "-r", "2",
                                          "127.0.0.1:%d" % agent_port, "1.3.6.1.4.1.232.2.2.2.1.0"],
                                         capture_output=True, text=True, timeout=60)
                    self.assertIn("KZRTEST0001", get.stdout, get.stderr)
                    for n in range(ctrl_cs):
                        if n:
                            time.sleep(1)
                        os.killpg(run.pid, signal.SIGINT)
                    rest, err = run.communicate(timeout=120)
                finally:
                    if run.poll() is None:
                        os.killpg(run.pid, signal.SIGKILL)
                        run.wait()
                self.assertNotEqual(run.returncode, 0, err)
                self.assertRegex(err, r"\nrun: kzr \(pid \d+\) was killed \(SIGKILL\) %s\n$" % said)
                self.assertEqual(session_processes(run.pid), [], said)
                self.assertEqual(list(temporary.iterdir()), [], said)


class ServedUrlTest(unittest.TestCase):
    """scripts/served-url, the one place where scripts/run, scripts/setup
    and scripts/playback make the address they print: the scheme and port
    served, and over HTTPS an address that the certificate names (real
    certificates, read by openssl)."""

    def test_the_address_printed_is_served_and_named(self):
        with tempfile.TemporaryDirectory(prefix="kzr-served-url-") as tmp:
            top = pathlib.Path(tmp)

            def certificate(names):
                path = top / (names.replace(":", "_").replace(",", "+") + ".crt")
                subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                                "-nodes", "-days", "2", "-subj", "/CN=kzr", "-addext", "subjectAltName=" + names,
                                "-keyout", str(top / "key.pem"), "-out", str(path)], check=True, capture_output=True)
                return path
            both = certificate("DNS:kzr.invalid,IP:127.0.0.1")
            name = certificate("DNS:*.wild.invalid,DNS:kzr.invalid")
            analyser = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
            for settings, expected in (
                    ("", "http://127.0.0.1:2381"),
                    ("HttpPort=8381\nHttpAddress=::1\n", "http://[::1]:8381"),
                    # Loopback named by the certificate; a wildcard's
                    # addresses include it.
                    ("HttpsCertificate=%s\n" % both, "https://127.0.0.1:2381"),
                    ("HttpAddress=0.0.0.0\nHttpsCertificate=%s\n" % both, "https://127.0.0.1:2381"),
                    # A wildcard whose certificate names no address of the
                    # machine: its first DNS name that is no pattern.
                    ("httpaddress = 0.0.0.0 \nHttpsCertificate=%s\n" % name, "https://kzr.invalid:2381"),
                    # One address, which the certificate does not name: that
                    # address all the same, the only one served.
                    ("HttpAddress=192.0.2.77\nHttpsCertificate=%s\n" % name, "https://192.0.2.77:2381"),
                    # A certificate that cannot be read: the address served.
                    ("HttpAddress=0.0.0.0\nHttpsCertificate=%s\n" % (top / "none.crt"), "https://127.0.0.1:2381"),
                    # Another section's values are not the analyser's.
                    ("[Other]\nHttpsCertificate=%s\nHttpPort=1\n" % both, "http://127.0.0.1:2381")):
                self.assertEqual(self.served(top, analyser + "Language=en\n" + settings), (0, expected + "\n", ""),
                                 settings)
            # The section as the programs find it: "/" read as "\", doubled
            # and trailing separators, blanks around it and a line's CR
            # dropped, letters in any case; a line that only begins with "["
            # starts no section.
            for header in ("[HKEY_LOCAL_MACHINE/software/Orvan/Brenmar Performance Analyzer]",
                           "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer\\]",
                           " [hkey_local_machine\\\\SOFTWARE//orvan\\brenmar performance analyzer/] \r"):
                settings = "[Other]\nHttpPort=1\n%s\n[not a section\nHttpPort=8381\n" % header
                self.assertEqual(self.served(top, settings), (0, "http://127.0.0.1:8381\n", ""), header)

    @staticmethod
    def served(top, settings):
        registry = top / "registry.ini"
        registry.write_text(settings)
        r = subprocess.run([str(SOURCE / "scripts" / "served-url"), str(registry), "HttpPort", "2381"],
                           capture_output=True, text=True, timeout=60)
        return r.returncode, r.stdout, r.stderr


class RefusalsTest(unittest.TestCase):
    """A wrong option or value is said in one line that names it, with
    status 2, before anything is built, made or removed: each script runs
    from a copy of itself in a checkout of its own, which must hold nothing
    else afterwards, on a folder that must not appear or change."""

    def refusals(self, script, cases, folder_words):
        with tempfile.TemporaryDirectory(prefix="kzr-refusals-") as tmp:
            top = pathlib.Path(tmp)
            checkout = top / "checkout"
            copy_scripts(checkout, script.name)
            kept = top / "kept"
            kept.mkdir()
            (kept / "registry.ini").write_text(
                "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nHttpPort=70000\n")
            new = top / "new"
            for words, folder, said in cases:
                folder = {"new": new, "kept": kept}[folder]
                r = subprocess.run([str(checkout / "scripts" / script.name), *words, *folder_words(folder)],
                                   cwd=top, capture_output=True, text=True, timeout=60)
                line = "%s: %s; nothing was changed\n" % (script.name, said.replace("FOLDER", str(folder)))
                self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", line), words)
                self.assertEqual(sorted(str(p.relative_to(checkout)) for p in checkout.rglob("*")),
                                 sorted(["scripts", "scripts/" + script.name, "scripts/lib", str(COMMON)]), words)
                self.assertFalse(new.exists(), words)
                self.assertEqual([p.name for p in kept.iterdir()], ["registry.ini"], words)
                self.assertIn("HttpPort=70000", (kept / "registry.ini").read_text(), words)

    def test_run_names_what_it_refuses(self):
        not_a_port = "is not a port (a number from 1 to 65535)"
        self.refusals(RUN, (
            (["--port", "70000"], "new", "--port 70000 " + not_a_port),
            (["--http-port", "70000"], "new", "--http-port 70000 " + not_a_port),
            (["--http-port", "0"], "new", "--http-port 0 " + not_a_port),
            (["--port", "161x"], "new", "--port 161x " + not_a_port),
            (["--port", "16161", "--http-port", "70000"], "kept", "--http-port 70000 " + not_a_port),
            (["--interval", "0"], "new", "--interval 0 is not a number of seconds (1 to 99999)"),
            (["--bogus"], "new", "unknown option --bogus (see --help)"),
            (["--http-port", "--keep"], "new", "--http-port needs a value (see --help)"),
            ([], "kept", "HttpPort=70000 in FOLDER/registry.ini is not a port (a number from 1 to 65535); "
                         "give --http-port N"),
        ), lambda folder: ["--folder", str(folder), "--build", str(BUILD)])
        # An option without its value at the end of the line.
        r = subprocess.run([str(RUN), "--build", str(BUILD), "--port"], capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stderr), (2, "run: --port needs a value (see --help); nothing was changed\n"))

    def test_run_refuses_a_build_folder_without_a_build(self):
        with tempfile.TemporaryDirectory(prefix="kzr-refusals-") as tmp:
            top = pathlib.Path(tmp)
            nobuild = top / "nobuild"
            nobuild.mkdir()
            folder = top / "run"
            for build, said in (
                    (nobuild, "the build folder %s holds no build (analyser/kzr is missing)" % nobuild),
                    (top / "none", "the build folder %s does not exist or is no folder" % (top / "none"))):
                r = subprocess.run([str(RUN), "--build", str(build), "--folder", str(folder), "--port",
                                    str(free_port(socket.SOCK_DGRAM)), "--http-port", str(free_port(socket.SOCK_STREAM))],
                                   cwd=top, capture_output=True, text=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (
                    2, "", "run: %s; give the folder in which the programs were built, or leave --build out to build "
                           "them in build/run; nothing was changed\n" % said))
                self.assertFalse(folder.exists())
                self.assertEqual(list(nobuild.iterdir()), [])

    def test_playback_names_what_it_refuses(self):
        self.refusals(PLAYBACK, (
            (["--http-port", "70000"], "new", "--http-port 70000 is not a port (a number from 1 to 65535)"),
            (["--http-port", "x"], "new", "--http-port x is not a port (a number from 1 to 65535)"),
            (["--http-port"], "new", "--http-port needs a value (see --help)"),
            (["--port", "8382"], "new", "unknown option --port (see --help)"),
            (["/nonexistent-kzr/session.xml"], "new", "the recorded file /nonexistent-kzr/session.xml is not there or cannot be read; "
                                            "give a recorded-session file (see --help)"),
        ), lambda folder: [])
        # --version: Playback's own answer.
        own = subprocess.run([str(BUILD / "playback" / "Playback"), "--version"], capture_output=True, text=True,
                             timeout=60)
        r = subprocess.run([str(PLAYBACK), "--version", "--build", str(BUILD)], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (0, own.stdout, ""))
        # Its help names the setting and the file.
        r = subprocess.run([str(PLAYBACK), "--help"], capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0)
        self.assertIn("--http-port N", r.stdout)
        self.assertIn("PlaybackHttpPort in\n#                  run/playback/registry.ini", r.stdout)
        # It serves where its settings say, not on a fixed address.
        self.assertIn("it serves on the address\n#     of its setting HttpAddress", r.stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
