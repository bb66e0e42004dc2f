#!/usr/bin/env python3
"""scripts/setup as a new user runs it: an installation in a new folder, the
service recording a simulated server on it, each tool started on it
(offscreen), and a second run on the same folder; scripts/setup and
scripts/add-server stopped by a Ctrl-C.

Runs scripts/setup with the build under test (--build). The tools run with
KZR_MESSAGE_BOXES=stderr, so that every message box they show is on their
standard error (answered with its first button).
"""
import fcntl
import os
import pathlib
import re
import shlex
import shutil
import signal
import socket
import sqlite3
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SOURCE = pathlib.Path(os.environ.get("KZR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
BUILD = pathlib.Path(os.environ["KZR_BUILD_DIR"])
sys.path.insert(0, str(SOURCE / "tests" / "support"))
from script_runs import copy_checkout, interrupt_when, runs, session_processes  # noqa: E402
SETUP = SOURCE / "scripts" / "setup"
ADD_SERVER = SOURCE / "scripts" / "add-server"
MANAGEMENT_TABLES = ("devices", "DB_DEVICEINFOEX", "IPADDRESS", "DEVICESNMPSETTINGS", "DC_SWINVENTORY")
# Agent objects that scripts/add-server reads.
SERIAL = "1.3.6.1.4.1.232.2.2.2.1.0"
MODEL = "1.3.6.1.4.1.232.2.2.4.2.0"
OS_NAME = "1.3.6.1.4.1.232.11.2.2.1.0"
# The installation's folder: characters that a shell, a URI or an ODBC
# settings file read as their own (";", "{" and "}" cannot stand in a
# connection string, and the set-up refuses them).
FOLDER = "inst #1?mode=rw&x=%41 'a'"
TOOLS = {
    "Sumora": BUILD / "tools" / "reporting" / "Sumora",
    "Pullita": BUILD / "tools" / "export" / "Pullita",
    "Purgeon": BUILD / "tools" / "cleanup" / "Purgeon",
}
# How long a started window program must keep running, with no message box.
SETTLE_SECONDS = 12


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


def stop(process, seconds=60):
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
        try:
            return process.wait(seconds)
        except subprocess.TimeoutExpired:
            process.kill()
    return process.wait()


class SetupScriptTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="kzr-setup-")
        cls.top = pathlib.Path(cls.tmp.name)
        cls.dir = cls.top / FOLDER
        cls.processes = []

    @classmethod
    def tearDownClass(cls):
        for p in cls.processes:
            stop(p)
        cls.tmp.cleanup()

    def setup(self, *args):
        return subprocess.run([str(SETUP), "--build", str(BUILD), str(self.dir), *args], cwd=SOURCE,
                              capture_output=True, text=True, timeout=300)

    def env(self, **extra):
        env = dict(os.environ)
        for line in (self.dir / "env").read_text().splitlines():
            name, value = line.removeprefix("export ").split("=", 1)
            env[name] = shlex.split(value)[0]  # quoted for the shell
        # Qt's runtime folder of this test alone (the tools' one-copy locks
        # lie in the installation).
        runtime = self.top / "runtime"
        runtime.mkdir(mode=0o700, exist_ok=True)
        env.update(XDG_RUNTIME_DIR=str(runtime), QT_QPA_PLATFORM="offscreen", KZR_MESSAGE_BOXES="stderr")
        env.update(extra)
        return env

    def own(self, sql):
        with sqlite3.connect(self.dir / "install" / "data" / "kzr.db", timeout=30) as c:
            return c.execute(sql).fetchall()

    def message(self, number):
        return self.own("SELECT Message FROM Analysis_Message WHERE Message_Id = %d" % number)[0][0]

    def start(self, command, name, **kwargs):
        out = open(self.top / (name + ".out"), "w+")
        p = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, start_new_session=True, **kwargs)
        p.out = out
        self.processes.append(p)
        return p

    @staticmethod
    def output(p):
        p.out.flush()
        return pathlib.Path(p.out.name).read_text(errors="replace")

    @staticmethod
    def boxes(output):
        """The message boxes among a tool's output lines (title: text)."""
        titles = ("Sumora: ", "Pullita: ", "Purgeon: ", "System Error Occurred: ")
        return [line for line in output.splitlines() if line.startswith(titles)]

    def settle(self, name, expect=None, command=None):
        """Starts a window program (by `command`, else itself) and lets it
        run for a while, or, with `expect`, until that text is in its output
        (and a while after); whether it still ran, and its output. The
        program that the process last ran is left in self.settled_program."""
        p = self.start(command or [str(TOOLS[name])], name, env=self.env(), cwd=self.top)
        if expect is not None:
            wait_for(lambda: p.poll() is not None or expect in self.output(p), 120, expect)
        deadline = time.monotonic() + SETTLE_SECONDS
        self.settled_program = None
        while time.monotonic() < deadline and p.poll() is None:
            try:
                self.settled_program = os.readlink("/proc/%d/exe" % p.pid)
            except OSError:
                pass
            time.sleep(0.5)
        running = p.poll() is None
        stop(p)
        return running, self.output(p)

    def add_server(self, *args, folder=None):
        return subprocess.run([str(ADD_SERVER), "--build", str(BUILD), str(folder or self.dir), *args], cwd=SOURCE,
                              capture_output=True, text=True, timeout=120)

    def management(self):
        """Every row of the management stand-in's server tables."""
        with sqlite3.connect(self.dir / "mgmt" / "mgmt.db", timeout=30) as c:
            return {t: sorted(c.execute("SELECT * FROM " + t).fetchall(), key=repr) for t in MANAGEMENT_TABLES}

    def add_servers(self, printed, ip, demo):
        """Registers the demo server and four more with scripts/add-server,
        as scripts/setup printed it, then tries what it must refuse. `demo`
        is the address of the demo agent that scripts/demo-agent serves."""
        beside = sorted(p.name for p in self.top.iterdir())
        command = next(line.strip() for line in printed.splitlines() if "NAME HOST[:PORT] COMMUNITY" in line)
        command = command.replace("NAME HOST[:PORT] COMMUNITY", "testsrv %s testsrv" % ip)
        # Pasted into a shell as it stands.
        added = subprocess.run(["bash", "-c", command], cwd=self.top, capture_output=True, text=True, timeout=120)
        self.assertEqual(added.returncode, 0, command + "\n" + added.stdout + added.stderr)
        for line in ("serial number  KZRTEST0001", "model          Brenmar  BX380 G3",
                     "system         Microsoft Windows Server 2003", "host agent     6.30.0.0",
                     "registered 'testsrv' (device 1, serial number KZRTEST0001, address %s)" % ip):
            self.assertIn(line, added.stdout)
        self.assertEqual(added.stderr, "")
        # Names are values, never statement text, and need not be file names.
        odd = "lab's rack1:web/../<b>&; DROP TABLE devices; --"
        second = self.add_server(odd, ip.replace("127.0.0.1", "localhost"), "second")
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("knows no single model 'Brenmar  ZZ999 G9'", second.stderr)
        # The service's rules: a name as wide as the name columns hold in
        # characters; a model key taken literally ("_" matches no "0" of
        # BX380G3); each byte of a broken character read as U+FFFD.
        accents = "é" * 128
        third = self.add_server(accents, ip, "likemodel")
        self.assertEqual(third.returncode, 0, third.stdout + third.stderr)
        self.assertIn("knows no single model 'Brenmar  BX38_G3'", third.stderr)
        fourth = self.add_server("cut", ip, "cutserial")
        self.assertEqual(fourth.returncode, 0, fourth.stdout + fourth.stderr)
        self.assertIn("serial number  KZR\ufffd\ufffd\n", fourth.stdout)
        # The simulated server of scripts/setup's hint, under a serial number
        # of its own, registered as printed (on another port).
        command = next(line.strip() for line in printed.splitlines() if " demo2 127.0.0.1:16162 testsrv" in line)
        fifth = subprocess.run(["bash", "-c", command.replace("127.0.0.1:16162", demo)], cwd=self.top,
                               capture_output=True, text=True, timeout=120)
        self.assertEqual(fifth.returncode, 0, fifth.stdout + fifth.stderr)
        self.assertIn("serial number  KZRDEMO0002\n", fifth.stdout)
        rows = self.management()
        guid = [r[1] for r in rows["devices"]]
        self.assertEqual(rows["devices"], [(1, guid[0], "testsrv", 1), (2, guid[1], odd, 1), (3, guid[2], accents, 1),
                                           (4, guid[3], "cut", 1), (5, guid[4], "demo2", 1)])
        self.assertEqual(len(set(guid)), 5)
        self.assertEqual(rows["DB_DEVICEINFOEX"][0][:3], (1, "KZRTEST0001", "Microsoft Windows Server 2003"))
        self.assertEqual(rows["DB_DEVICEINFOEX"][0][5], "Brenmar  BX380 G3")
        self.assertEqual(rows["DB_DEVICEINFOEX"][1:4], [
            (2, "KZRTEST0003", "Microsoft Windows 2000 Server", None, None, "Brenmar  ZZ999 G9"),
            (3, "KZRTEST0005", "Microsoft Windows Server 2003", None, None, "Brenmar  BX38_G3"),
            (4, "KZR\ufffd\ufffd", "Microsoft Windows Server 2003", None, None, "Brenmar  BX380 G3")])
        self.assertEqual(rows["DB_DEVICEINFOEX"][4][:2], (5, "KZRDEMO0002"))
        self.assertEqual(rows["IPADDRESS"], [(key, 0, ip, 2130706433) for key in (1, 2, 3, 4)] +
                         [(5, 0, demo, 2130706433)])
        self.assertEqual(rows["DEVICESNMPSETTINGS"], [(1, "testsrv"), (2, "second"), (3, "likemodel"),
                                                      (4, "cutserial"), (5, "testsrv")])
        self.assertEqual(rows["DC_SWINVENTORY"], [(1, "tvmghost.exe", "6.30.0.0"), (5, "tvmghost.exe", "6.30.0.0")])

        silent = "127.0.0.1:%d" % free_port(socket.SOCK_DGRAM)
        for args, status, said in (
                (("TestSrv", ip, "testsrv"), 2, "a server named 'testsrv' is registered already"),
                (("other", ip, "testsrv"), 1,
                 "the server with the serial number KZRTEST0001 is registered already as 'testsrv'"),
                (("other", silent, "testsrv"), 1, "the agent at %s did not answer" % silent),
                (("other", ip, "plan9"), 1, "reports the operating system 'Plan 9', which the service does not"),
                (("other", ip, "noserial"), 1, "reports no serial number"),
                (("other", "300.1.2.3", "testsrv"), 2, "'300.1.2.3' is not an IPv4 address"),
                (("other", "127.0.0.1:70000", "testsrv"), 2,
                 "the port 70000 of HOST[:PORT] '127.0.0.1:70000' is not a port: give 1 to 65535."),
                (("other", "127.0.0.1;touch x", "testsrv"), 2, "'127.0.0.1;touch x' is not an address"),
                (("other", "no-such-host.invalid", "testsrv"), 2, "'no-such-host.invalid' does not resolve"),
                (("é" * 256, ip, "testsrv"), 2, "the name is 256 characters long"),
                (("", ip, "testsrv"), 2, "is empty")):
            r = self.add_server(*args)
            self.assertEqual(r.returncode, status, (args, r.stdout, r.stderr))
            self.assertIn(said, r.stderr, args)
            self.assertIn("Nothing was changed.", r.stderr, args)
            self.assertEqual(self.management(), rows, args)
        # Nothing was made beside the installation (a path read as a URI
        # would have made an empty database where its "#" ends it).
        self.assertEqual(sorted(p.name for p in self.top.iterdir()), beside)

    def test_1_installation_service_tools_and_second_run(self):
        # The installation.
        first = self.setup("en")
        self.assertEqual(first.returncode, 0, first.stdout + first.stderr)
        self.assertIn("Installation ready in " + str(self.dir), first.stdout)
        for f in ("registry.ini", "mgmt/Config/Database.Props", "mgmt/mgmt.db", "odbc/odbc.ini",
                  "odbc/odbcinst.ini", "install/data/kzr.db", "install/htm/AdminHome.htm",
                  "playback/htm/PlaybackHome.htm", "env"):
            self.assertTrue((self.dir / f).exists(), f)
        registry = (self.dir / "registry.ini").read_text()
        for line in ("ExtensionBase=%s/install" % self.dir, "Language=en", "DestDir=%s/mgmt" % self.dir,
                     "CurrentDir=%s/mgmt" % self.dir):
            self.assertIn(line, registry)
        self.assertIn("[KZR_DB_V2]", (self.dir / "odbc" / "odbc.ini").read_text())
        messages = self.own("SELECT COUNT(*) FROM Analysis_Message")[0][0]
        self.assertGreater(messages, 0)
        self.assertEqual(self.message(9999), "The configuration is not loaded.")

        # The service on it, recording a simulated server (the demo agent,
        # samples every 3 s), as the printed commands start it.
        agent_port = free_port(socket.SOCK_DGRAM)
        http_port = free_port(socket.SOCK_STREAM)
        section = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
        self.assertIn(section, registry)
        registry = registry.replace(section, section + "HttpPort=%d\nOpenBrowser=0\nPlaybackHttpPort=%d\n" % (
            http_port, free_port(socket.SOCK_STREAM)))
        (self.dir / "registry.ini").write_text(registry)
        (self.dir / "install" / "VDXLog.txt").write_text("")
        agents = self.top / "agents"
        (agents / "cache").mkdir(parents=True)
        subprocess.run([str(SOURCE / "scripts" / "demo-agent"), str(agents / "data"), "--interval", "3"], check=True)
        # Beside it, under communities of their own: a server whose system
        # the service does not support, one without a serial number, and a
        # second supported one.
        for community, records in (
                ("plan9", [(SERIAL, "KZRTEST0009"), (MODEL, "Brenmar  BX380 G3"), (OS_NAME, "Plan 9")]),
                ("noserial", [(MODEL, "Brenmar  BX380 G3"), (OS_NAME, "Microsoft Windows Server 2003")]),
                ("second", [(SERIAL, "KZRTEST0003"), (MODEL, "Brenmar  ZZ999 G9"),
                            (OS_NAME, "Microsoft Windows 2000 Server")]),
                ("likemodel", [(SERIAL, "KZRTEST0005"), (MODEL, "Brenmar  BX38_G3"),
                               (OS_NAME, "Microsoft Windows Server 2003")]),
                ("cutserial", [(SERIAL, b"KZR\xe2\x82"), (MODEL, "Brenmar  BX380 G3"),
                               (OS_NAME, "Microsoft Windows Server 2003")])):
            (agents / "data" / (community + ".snmprec")).write_text("".join(
                "%s|4x|%s\n" % (oid, value.hex()) if isinstance(value, bytes) else "%s|4|%s\n" % (oid, value)
                for oid, value in records))
        user = ["--process-user=nobody", "--process-group=nogroup"] if os.getuid() == 0 else []
        if user:
            shutil.chown(agents / "cache", "nobody")
            os.chmod(self.top, 0o755)
            os.chmod(agents, 0o755)
        self.start(["snmpsimd", "--data-dir=%s" % (agents / "data"), "--cache-dir=%s" % (agents / "cache"),
                    "--agent-udpv4-endpoint=127.0.0.1:%d" % agent_port, "--logging-method=null", *user], "agent")
        ip = "127.0.0.1:%d" % agent_port
        demo_port = free_port(socket.SOCK_DGRAM)
        demo_agent = self.start([str(SOURCE / "scripts" / "demo-agent"), "--port", str(demo_port), "--serial",
                                 "KZRDEMO0002"], "demo-agent")
        wait_for(lambda: demo_agent.poll() is not None or "serving the demo server" in self.output(demo_agent), 60,
                 "the demo agent")
        self.assertIsNone(demo_agent.poll(), self.output(demo_agent))
        self.add_servers(first.stdout, ip, "127.0.0.1:%d" % demo_port)

        # The service offers the registered servers; the user puts the first
        # under monitoring in mode "Monitor & Log" on the modify page.
        service = self.start([str(BUILD / "analyser" / "kzr")], "service", env=self.env(), cwd=self.top)
        log = self.dir / "install" / "VDXLog.txt"
        base = "http://127.0.0.1:%d" % http_port

        def listed():
            if service.poll() is not None:
                raise AssertionError("the service ended:\n" + self.output(service) + log.read_text(errors="replace"))
            try:
                with urllib.request.urlopen(base + "/KZR/GetLicensedServerList?page_no=1&sort_column=1",
                                            timeout=10) as r:
                    answer = r.read().decode()
            except OSError:
                return None
            return answer if "total_servers= 5;" in answer else None
        answer = wait_for(listed, 120, "the registered servers on the monitored-server page")
        self.assertIn("new LicensedServer(1, 'KZRTEST0001', 'testsrv', '%s', 0, " % ip, answer)
        escaped = "lab\\'s rack1:web/../\\x3cb\\x3e\\x26; DROP TABLE devices; --"  # as the answers write texts
        self.assertIn("new LicensedServer(2, 'KZRTEST0003', '%s', '%s', 0, " % (escaped, ip), answer)
        # As registered: the service reads the rows that the same rules wrote.
        self.assertIn("new LicensedServer(3, 'KZRTEST0005', '%s', '%s', 0, " % ("é" * 128, ip), answer)
        self.assertIn("new LicensedServer(4, 'KZR\ufffd\ufffd', 'cut', '%s', 0, " % ip, answer)
        request = urllib.request.Request(
            base + "/KZR/GetModifyServerList", method="POST", headers={"Origin": base},
            data=b"sno=1&page_no=1&sort_column=1&sort_order=0&mode_of_operation=1&analysis_samples=5&bringonline=1")
        with urllib.request.urlopen(request, timeout=30) as r:
            self.assertIn("done = 'success';", r.read().decode())
        wait_for(lambda: service.poll() is not None or
                 self.own("SELECT COUNT(*) FROM Server_Metrics")[0][0] >= 2, 300, "two stored samples")
        self.assertIsNone(service.poll(), self.output(service) + log.read_text(errors="replace"))
        with urllib.request.urlopen(base + "/KZR/AdminHome.htm", timeout=10) as r:
            self.assertEqual(r.status, 200)
        self.assertEqual(stop(service, 120), 0, self.output(service))
        recorded = {t: self.own("SELECT COUNT(*) FROM " + t)[0][0]
                    for t in ("Recorded_Session", "Server_Cfg", "Server_Metrics", "Node_Cfg", "KZR_Monitored_Servers")}
        self.assertEqual(recorded["Recorded_Session"], 1, recorded)

        # Each tool starts on it, as the printed command of its script starts
        # it (the program of the build given, not one of build/run), and
        # shows no message.
        for name in TOOLS:
            command = next(line.strip() for line in first.stdout.splitlines()
                           if "/scripts/%s " % name.lower() in line)
            self.assertIn(" --build ", command)
            running, out = self.settle(name, command=shlex.split(command))
            self.assertTrue(running, name + " ended:\n" + out)
            self.assertEqual(self.boxes(out), [], name)
            self.assertEqual(self.settled_program, str(TOOLS[name].resolve()), name)
        playback = self.start([str(BUILD / "playback" / "Playback")], "playback", env=self.env(),
                              cwd=self.dir / "playback")
        playback_port = int(registry.rsplit("PlaybackHttpPort=", 1)[1].split()[0])
        url = "http://127.0.0.1:%d/KZRPlayback/PlaybackHome.htm" % playback_port

        def home():
            if playback.poll() is not None:
                raise AssertionError("Playback ended:\n" + self.output(playback))
            try:
                with urllib.request.urlopen(url, timeout=5) as r:
                    return r.status == 200
            except OSError:
                return False
        wait_for(home, 60, "Playback's home page")
        stop(playback)

        # Without its settings file, Sumora says so and goes on (the embedded
        # data source needs no logon); the other two end, as they must.
        props = self.dir / "mgmt" / "Config" / "Database.Props"
        props.rename(props.with_suffix(".away"))
        try:
            running, out = self.settle("Sumora", "Failed to open Database.Props file")
            self.assertTrue(running, out)
            self.assertEqual(self.boxes(out), ["Sumora: Failed to open Database.Props file"])
            for name, text in (("Pullita", "Failed to locate Database.Props file!"), ("Purgeon", "109")):
                running, out = self.settle(name, "Database.Props")
                self.assertFalse(running, name)
                self.assertIn(text, out, name)
        finally:
            props.with_suffix(".away").rename(props)

        # A second run repairs what is missing and keeps every recorded row;
        # the messages are reloaded, not doubled.
        odbc = self.dir / "odbc" / "odbc.ini"
        odbc.write_text(odbc.read_text().replace("[KZR_DB_V2]", "[KZR_DB_V2_LOST]"))
        (self.dir / "install" / "htm" / "AdminHome.htm").unlink()
        second = self.setup("en")
        self.assertEqual(second.returncode, 0, second.stdout + second.stderr)
        self.assertIn("[KZR_DB_V2]", odbc.read_text())
        self.assertTrue((self.dir / "install" / "htm" / "AdminHome.htm").exists())
        for table, rows in recorded.items():
            self.assertEqual(self.own("SELECT COUNT(*) FROM " + table)[0][0], rows, table)
        self.assertEqual(self.own("SELECT COUNT(*) FROM Analysis_Message")[0][0], messages)
        self.assertEqual(self.own("SELECT COUNT(*) FROM (SELECT Message_Id FROM Action_Message "
                                  "GROUP BY Message_Id HAVING COUNT(*) > 1)")[0][0], 0)
        self.assertIn("HttpPort=%d" % http_port, (self.dir / "registry.ini").read_text())

        # Once more, in the other language: the messages change, the rows stay.
        third = self.setup("ja")
        self.assertEqual(third.returncode, 0, third.stdout + third.stderr)
        self.assertIn("Language=ja", (self.dir / "registry.ini").read_text())
        self.assertEqual(self.own("SELECT COUNT(*) FROM Analysis_Message")[0][0], messages)
        self.assertEqual(self.message(9999), "構成がロードされていません。")
        for table, rows in recorded.items():
            self.assertEqual(self.own("SELECT COUNT(*) FROM " + table)[0][0], rows, table)

    def test_2_run_again_on_https_prints_what_is_served(self):
        """Run again on the installation once it serves HTTPS on every
        address: the addresses printed are https, at an address that the
        certificate names, and a client that checks the certificate
        against that address (curl --cacert) reaches the service there."""
        addresses = subprocess.run(["hostname", "-I"], capture_output=True, text=True).stdout.split()
        address = next((a for a in addresses if ":" not in a), "127.0.0.1")
        keys = self.top / "keys"
        keys.mkdir()
        cert, key, users = keys / "https.crt", keys / "https.key", keys / "passwords"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                        "-days", "2", "-subj", "/CN=kzr.invalid", "-addext",
                        "subjectAltName=DNS:kzr.invalid,IP:" + address, "-keyout", str(key), "-out", str(cert)],
                       check=True, capture_output=True)
        hashed = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input="secret\n", capture_output=True,
                                text=True, check=True).stdout.strip()
        users.write_text("admin:%s\n" % hashed)
        registry = (self.dir / "registry.ini").read_text()
        section = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
        (self.dir / "registry.ini").write_text(registry.replace(section, section + (
            "HttpAddress=0.0.0.0\nHttpsCertificate=%s\nHttpsKey=%s\nHttpPasswordFile=%s\n" % (cert, key, users))))
        http_port = int(re.search(r"^HttpPort=(\d+)", registry, re.M)[1])
        playback_port = int(re.search(r"^PlaybackHttpPort=(\d+)", registry, re.M)[1])
        again = self.setup()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        home = "https://%s:%d/KZR/AdminHome.htm" % (address, http_port)
        self.assertIn("(administration home:\n%s):" % home, again.stdout)
        self.assertIn("(home page:\nhttps://%s:%d/KZRPlayback/PlaybackHome.htm):" % (address, playback_port),
                      again.stdout)
        self.assertNotIn("http://", again.stdout)

        service = self.start([str(BUILD / "analyser" / "kzr")], "https-service", env=self.env(), cwd=self.top)
        checked = ssl.create_default_context(cafile=str(cert))

        def status():
            if service.poll() is not None:
                raise AssertionError("the service ended:\n" + self.output(service))
            try:
                urllib.request.urlopen(home, timeout=10, context=checked)
            except urllib.error.HTTPError as e:
                return e.code
            except OSError:
                return None
            return 200
        self.assertEqual(wait_for(status, 120, "the service over HTTPS"), 401)  # reached, asks for a login
        self.assertEqual(stop(service, 120), 0, self.output(service))

    def test_3_refusals_change_nothing(self):
        beside = [p.name for p in self.top.iterdir()]
        # A file where the folder should be, and a language without texts.
        afile = self.top / "a-file"
        afile.write_text("x")
        for args, said in (([str(afile), "en"], "is a file"), ([str(self.top / "new"), "fr"], "'fr'")):
            r = subprocess.run([str(SETUP), "--build", str(BUILD), *args], cwd=SOURCE, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
            self.assertIn(said, r.stderr)
        self.assertEqual(afile.read_text(), "x")
        self.assertFalse((self.top / "new").exists())
        # No folder at all: what is missing first, then the usage.
        r = subprocess.run([str(SETUP), "--build", str(BUILD)], cwd=SOURCE, capture_output=True, text=True, timeout=60)
        self.assertEqual((r.returncode, r.stdout), (2, ""))
        self.assertTrue(r.stderr.startswith("setup: DIR is missing: give the folder to make the installation in; "
                                            "nothing was made\n# Makes DIR a complete installation"), r.stderr)

        # What cannot be used is said in the set-up's own sentence, never in
        # the shell's or a command's words, and nothing is made: a build
        # folder that is not there (named relative to where the set-up was
        # started, as a user names it), a folder that cannot be made where
        # it should be (/proc, under a file), an option without its value.
        new = self.top / "new"
        for args, said in (
                (["--build", "nobuild", "new"],
                 "setup: the build folder %s does not exist or is no folder; give the folder in which the programs "
                 "were built, or leave --build out to build them in build/run; nothing was made" % (self.top / "nobuild")),
                (["--build", str(BUILD), "/proc/kzr-x/y"],
                 "setup: /proc/kzr-x/y cannot be made: /proc takes no new folder from this account; give a folder "
                 "under one you may write (such as your home folder); nothing was made"),
                (["--build", str(BUILD), str(afile / "x")],
                 "setup: %s cannot be made: %s is a file, not a folder; give a folder under one you may write (such "
                 "as your home folder); nothing was made" % (afile / "x", afile)),
                ([str(new), "--build"], "setup: --build needs a folder (see --help); nothing was made")):
            r = subprocess.run([str(SETUP), *args], cwd=self.top, capture_output=True, text=True, timeout=60)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", said + "\n"), args)
        self.assertFalse(new.exists())
        self.assertFalse(pathlib.Path("/proc/kzr-x").exists())
        self.assertEqual(sorted(p.name for p in self.top.iterdir()), sorted(["a-file"] + beside))

        # scripts/add-server on a folder that is missing or no installation.
        empty = self.top / "empty"
        empty.mkdir()
        for folder, said in ((self.top / "nowhere", "is not a folder"), (empty, "is not an installation"),
                             (afile, "is not a folder")):
            r = self.add_server("srv1", "127.0.0.1", "public", folder=folder)
            self.assertEqual(r.returncode, 2, r.stdout + r.stderr)
            self.assertIn(said, r.stderr)
            self.assertIn("Nothing was changed.", r.stderr)
        # --build anywhere among the words, as the window scripts take it:
        # the program of that build reads the rest.
        for words in (["--build", str(BUILD), str(empty), "srv1", "127.0.0.1", "public"],
                      [str(empty), "srv1", "--build", str(BUILD), "127.0.0.1", "public"],
                      [str(empty), "srv1", "127.0.0.1", "public", "--build", str(BUILD)]):
            r = subprocess.run([str(ADD_SERVER), *words], cwd=SOURCE, capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 2, words)
            self.assertIn("is not an installation", r.stderr, words)
        self.assertFalse((self.top / "nowhere").exists())
        self.assertEqual(list(empty.iterdir()), [])
        self.assertEqual(afile.read_text(), "x")

        # A wrong command line of scripts/add-server: a first line says what
        # is wrong (an option that it does not know, in the folder's place
        # too; a word missing or one too many), then the usage. The folder is
        # checked before the host is looked up (a name under .invalid never
        # resolves).
        usage = (SOURCE / "setup" / "addserver" / "Usage.txt").read_text()
        usage = usage[:usage.index("\n\n") + 1]
        installation = str(self.dir)
        nowhere = str(self.top / "nowhere")
        before = self.management()
        for words, said, with_usage in (
                (["--bogus", "srv9", "127.0.0.1", "public"], "the option --bogus is unknown.", True),
                ([installation, "srv9", "127.0.0.1", "public", "--verbose"], "the option --verbose is unknown.", True),
                ([installation, "srv9", "127.0.0.1"], "COMMUNITY is missing.", True),
                ([installation], "NAME, HOST[:PORT] and COMMUNITY are missing.", True),
                ([], "DIR, NAME, HOST[:PORT] and COMMUNITY are missing.", True),
                ([installation, "srv", "9", "127.0.0.1", "public"],
                 "'public' is one word too many (a name or a community with blanks is given in quotes).", True),
                ([nowhere, "srv9", "srv9.invalid", "public"],
                 nowhere + " is not a folder; give an installation made by scripts/setup DIR.", False)):
            r = subprocess.run([str(ADD_SERVER), "--build", str(BUILD), *words], cwd=SOURCE, capture_output=True,
                               text=True, timeout=120)
            expected = "add-server: " + said + " Nothing was changed.\n" + (usage if with_usage else "")
            self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", expected), words)
        self.assertEqual(self.management(), before)
        self.assertFalse((self.top / "nowhere").exists())

        # A build folder that holds no build: both scripts refuse it in the
        # set-up's own sentence before anything is made (named relative to
        # where they were started, said in full).
        nobuild = self.top / "nobuild"
        nobuild.mkdir()
        before = self.management()
        for script, words, missing in (
                (SETUP, ["--build", "nobuild", "new"], "analyser/kzr"),
                (ADD_SERVER, ["--build", "nobuild", str(self.dir), "srv1", "127.0.0.1", "public"],
                 "setup/kzr-add-server"),
                (ADD_SERVER, [str(self.dir), "srv1", "127.0.0.1", "public", "--build", "nobuild"],
                 "setup/kzr-add-server")):
            r = subprocess.run([str(script), *words], cwd=self.top, capture_output=True, text=True, timeout=60)
            said = ("%s: the build folder %s holds no build (%s is missing); give the folder in which the programs "
                    "were built, or leave --build out to build them in build/run; nothing was made\n"
                    % (script.name, nobuild, missing))
            self.assertEqual((r.returncode, r.stdout, r.stderr), (2, "", said), words)
        self.assertFalse(new.exists())
        self.assertEqual(list(nobuild.iterdir()), [])
        self.assertEqual(self.management(), before)

    def test_4_help_at_once(self):
        """--help is answered from the checkout alone: in a copy of the
        scripts and the help text, where nothing can be built, no build
        folder appears."""
        checkout = self.top / "checkout"
        copy_checkout(SOURCE, checkout, "scripts/setup", "scripts/add-server", "setup/addserver/Usage.txt")
        usage = (SOURCE / "setup" / "addserver" / "Usage.txt").read_text()
        for script, words, starts in (("setup", ["--help"], "# Makes DIR a complete installation"),
                                      ("add-server", ["--help"], usage),
                                      ("add-server", ["-h"], usage),
                                      ("add-server", ["--build", str(BUILD), "--help"], usage)):
            r = subprocess.run([str(checkout / "scripts" / script), *words], cwd=self.top, capture_output=True,
                               text=True, timeout=60)
            self.assertEqual((r.returncode, r.stderr), (0, ""), words)
            self.assertTrue(r.stdout.startswith(starts), (script, words, r.stdout))
        self.assertFalse((checkout / "build").exists())
        # The program's own help is that text.
        r = subprocess.run([str(BUILD / "setup" / "kzr-add-server"), "--help"], capture_output=True, text=True,
                           timeout=60)
        self.assertEqual((r.returncode, r.stdout), (0, usage))

    def test_5_window_scripts_answer_version_as_their_programs(self):
        """Each window script's --version is its program's own answer, with
        no display and no installation."""
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for name, program in TOOLS.items():
            own = subprocess.run([str(program), "--version"], capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual((own.returncode, own.stderr), (0, ""), name)
            self.assertNotEqual(own.stdout, "", name)
            r = subprocess.run([str(SOURCE / "scripts" / name.lower()), "--version", "--build", str(BUILD)],
                               cwd=self.top, capture_output=True, text=True, timeout=60, env=env)
            self.assertEqual((r.returncode, r.stdout, r.stderr), (0, own.stdout, ""), name)


class InterruptedSetupTest(unittest.TestCase):
    """A Ctrl-C (SIGINT to the script's process group, as a terminal sends
    it) during scripts/setup and scripts/add-server, sent as soon as the
    moment is seen: the script ends by it and says so, and nothing that it
    started runs on or is left half made or unsaid."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kzr-setup-interrupted-")
        self.top = pathlib.Path(self.tmp.name)
        self.temporary = self.top / "tmp"
        self.temporary.mkdir()
        self.dir = self.top / "inst"

    def tearDown(self):
        self.tmp.cleanup()

    def start(self, script, *words, out=subprocess.PIPE, err=subprocess.PIPE, cwd=SOURCE):
        return subprocess.Popen([str(script), *words], cwd=cwd, stdout=out, stderr=err, text=True,
                                start_new_session=True, env=dict(os.environ, TMPDIR=str(self.temporary)))

    def setup(self, folder):
        return subprocess.run([str(SETUP), "--build", str(BUILD), str(folder), "en"], cwd=SOURCE, capture_output=True,
                              text=True, timeout=300)

    def left_nothing(self, script, what):
        self.assertEqual(session_processes(script.pid), [], what)
        self.assertEqual(list(self.temporary.iterdir()), [], what)
        self.assertEqual([p for p in self.dir.rglob("*.new")], [], what)

    @staticmethod
    def rows(database):
        with sqlite3.connect(database, timeout=30) as c:
            tables = [t for (t,) in c.execute("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")]
            return {t: c.execute('SELECT COUNT(*) FROM "%s"' % t).fetchone()[0] for t in tables}

    def test_an_interrupted_setup_is_said_and_completed_by_the_next(self):
        lock = self.dir / "setup.lock"
        incomplete = "setup: interrupted (SIGINT); %s is incomplete: run scripts/setup on it again to complete it\n" % (
            self.dir)
        for moment, seen in (
                ("the folder taken", lambda run: lock.exists() and lock.read_text().startswith("incomplete")),
                ("kzr-setup install", lambda run: runs(run, BUILD / "setup" / "kzr-setup"))):
            run = self.start(SETUP, "--build", str(BUILD), str(self.dir), "en")
            out, err = interrupt_when(run, lambda: seen(run), moment)
            self.assertEqual((run.returncode, out), (-signal.SIGINT, ""), (moment, err))
            self.assertTrue(err.endswith(incomplete), (moment, err))
            self.left_nothing(run, moment)

        # The next set-up says so and completes it; the one after finds it
        # complete. It is then as whole as one made in one go.
        again = self.setup(self.dir)
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("setup: %s was left incomplete by a set-up that was interrupted or failed; this one completes "
                      "it\n" % self.dir, again.stderr)
        once_more = self.setup(self.dir)
        self.assertEqual((once_more.returncode, once_more.stderr), (0, ""), once_more.stdout)
        reference = self.top / "reference"
        made = self.setup(reference)
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        for database in ("install/data/kzr.db", "mgmt/mgmt.db"):
            self.assertEqual(self.rows(self.dir / database), self.rows(reference / database), database)

        # scripts/add-server while its program asks an agent that does not
        # answer (3 tries of 3 s): the program ends with it, and nothing was
        # registered.
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as silent:
            silent.bind(("127.0.0.1", 0))
            run = self.start(ADD_SERVER, "--build", str(BUILD), str(self.dir), "srv1",
                             "127.0.0.1:%d" % silent.getsockname()[1], "public")
            out, err = interrupt_when(run, lambda: runs(run, BUILD / "setup" / "kzr-add-server"), "kzr-add-server")
        self.assertEqual(run.returncode, -signal.SIGINT, out + err)
        self.assertTrue(err.endswith('add-server: interrupted (SIGINT); nothing was changed, unless a line above says '
                                     '"add-server: registered"\n'), err)
        self.assertNotIn("registered", out)
        self.left_nothing(run, "kzr-add-server")
        with sqlite3.connect(self.dir / "mgmt" / "mgmt.db", timeout=30) as c:
            self.assertEqual(c.execute("SELECT COUNT(*) FROM devices").fetchone()[0], 0)

    def test_add_server_says_it_waits_for_another_build_and_stops_there(self):
        """While another script builds in build/run (its lock held here),
        scripts/add-server says at once that it waits; a Ctrl-C then ends
        it, and nothing was built."""
        checkout = self.top / "checkout"
        copy_checkout(SOURCE, checkout, "scripts/add-server", "scripts/build-run")
        build = checkout / "build" / "run"
        build.mkdir(parents=True)
        said = self.top / "said"
        with open(build / "build.lock", "a") as lock, open(said, "w") as err:
            fcntl.flock(lock, fcntl.LOCK_EX)
            run = self.start(checkout / "scripts" / "add-server", str(self.dir), "srv1", "127.0.0.1", "public",
                             err=err, cwd=self.top)
            waiting = "add-server: another script is building in %s; waiting for it to end\n" % build
            out, _ = interrupt_when(run, lambda: said.read_text() == waiting, "the waiting line")
        self.assertEqual((run.returncode, out), (-signal.SIGINT, ""))
        self.assertEqual(said.read_text(), waiting + "add-server: interrupted (SIGINT); nothing was changed\n")
        self.left_nothing(run, "the wait")
        self.assertEqual([p.name for p in build.iterdir()], ["build.lock"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
