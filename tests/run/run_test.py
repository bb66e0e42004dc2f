#!/usr/bin/env python3
"""scripts/run as a new user runs it: the demo agent's samples, and a second
run while the first one is running.

Runs scripts/run with the build under test (--build), in a folder and on
ports of its own, at a 3 s sample interval.
"""
import os
import pathlib
import signal
import socket
import sqlite3
import subprocess
import tempfile
import time
import unittest
import urllib.request

SOURCE = pathlib.Path(os.environ.get("KZR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ["KZR_BUILD_DIR"])
RUN = SOURCE / "scripts" / "run"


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


if __name__ == "__main__":
    unittest.main(verbosity=2)
