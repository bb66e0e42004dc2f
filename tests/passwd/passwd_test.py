#!/usr/bin/env python3
"""scripts/passwd, the documented way to add a user to a password file and
to change a password, as an operator runs it: on a terminal (a pseudo
terminal here), the password asked twice; a mistake, or no terminal at
all, leaves the file as it was, byte for byte, with its mode, and nothing
beside it; a right entry changes that user's line alone, with a hash that
openssl checks. What the system refuses (a file that cannot be replaced, a
folder that cannot be synced) is said in the script's own sentence, with a
status that says whether the file was changed.
"""
import os
import pathlib
import pty
import select
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE = pathlib.Path(os.environ.get("KZR_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
PASSWD = SOURCE / "scripts" / "passwd"
# Beside the user that changes: other users, a comment, a line that is no
# user (kept as it is), a user twice, and a last line without its end.
BEFORE = (b"bob:$6$bobsalt$bobhash\n# the operators\nnot a user line\nadmin:$6$old$first\n"
          b"admin:$6$old$second\ncarol:$y$j9T$carolhash")


def on_terminal(args, entries, seconds=60):
    """Runs `args` on a terminal of its own, typing each entry once its
    prompt has come; its exit status and what it wrote there."""
    pid, fd = pty.fork()
    if pid == 0:
        os.execv(args[0], args)
    said = b""
    typed = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 1)
        if not ready:
            continue
        try:
            chunk = os.read(fd, 4096)
        except OSError:  # the program has ended
            break
        if not chunk:
            break
        said += chunk
        if typed < len(entries) and said.count(b": ") > typed:
            os.write(fd, entries[typed].encode() + b"\n")
            typed += 1
    os.close(fd)
    _, status = os.waitpid(pid, 0)
    return os.waitstatus_to_exitcode(status), said.decode(errors="replace")


def hash_of(password, line):
    """What openssl makes of `password` with the salt of `line`'s hash."""
    salt = line.split(b"$")[2].decode()
    return subprocess.run(["openssl", "passwd", "-6", "-salt", salt, "-stdin"], input=password + "\n",
                          capture_output=True, text=True, check=True).stdout.strip().encode()


class PasswdTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="kzr-passwd-")
        self.folder = pathlib.Path(self.tmp.name) / "folder"
        self.folder.mkdir()
        self.file = self.folder / "passwords"
        self.file.write_bytes(BEFORE)
        self.file.chmod(0o640)
        # Two links that lead to each other, beside the folder.
        self.loop = pathlib.Path(self.tmp.name) / "loop"
        self.loop.symlink_to("other")
        (pathlib.Path(self.tmp.name) / "other").symlink_to("loop")

    def tearDown(self):
        self.folder.chmod(0o700)
        if shutil.which("chattr"):
            subprocess.run(["chattr", "-i", str(self.file)], capture_output=True)
        self.tmp.cleanup()

    def as_this_account(self):
        """The command prefix that runs the script as this account, with
        the folder's and the file's permissions holding for it: as root,
        without the capabilities that pass over them."""
        if os.geteuid() != 0:
            return []
        setpriv = shutil.which("setpriv")
        if setpriv is None:
            self.skipTest("root without setpriv cannot be held to a folder's permissions")
        return [setpriv, "--inh-caps=-all", "--bounding-set=-dac_override,-dac_read_search", "--"]

    def as_it_was(self, what):
        self.assertEqual(self.file.read_bytes(), BEFORE, what)
        self.assertEqual(self.file.stat().st_mode & 0o777, 0o640, what)
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["passwords"], what)

    def test_a_mistake_or_no_terminal_leaves_the_file_as_it_was(self):
        user = [str(PASSWD), str(self.file), "admin"]
        for what, args, entries, said in (
                ("two entries that differ", user, ["secret one", "secret two"], "the two entries differ"),
                ("no entry", user, ["", ""], "the password is empty"),
                ("a password that openssl would cut", user, ["x" * 257] * 2,
                 "the password is longer than 256 bytes"),
                ("a user name with a colon", [str(PASSWD), str(self.file), "ad:min"], [],
                 "USER 'ad:min' holds a colon, which ends the name in the file"),
                ("a folder for the file", [str(PASSWD), str(self.folder), "admin"], [],
                 "FILE %s is no regular file (a folder or a device); give the password file, new or one to change"
                 % self.folder),
                ("a word missing", [str(PASSWD), str(self.file)], [],
                 "FILE and USER are needed, and no more (see --help)"),
                ("a link that leads round in a loop", [str(PASSWD), str(self.loop), "admin"], [],
                 "FILE %s is a link that leads round in a loop, or through too many links; give the password file, "
                 "new or one to change" % self.loop)):
            status, output = on_terminal(args, entries)
            self.assertEqual(status, 2, (what, output))
            self.assertIn("passwd: %s; nothing was changed\r\n" % said, output, what)
            self.as_it_was(what)
        # No terminal at all (a pipe, a script, cron): the password is never
        # read from standard input.
        r = subprocess.run(user, input="secret\nsecret\n", capture_output=True, text=True, timeout=60,
                           start_new_session=True)
        self.assertEqual((r.returncode, r.stdout, r.stderr), (
            2, "", "passwd: there is no terminal to ask the password on; run it in one; nothing was changed\n"))
        self.as_it_was("no terminal")

    def test_a_right_entry_changes_that_user_alone(self):
        status, output = on_terminal([str(PASSWD), str(self.file), "admin"], ["new secret", "new secret"])
        self.assertEqual(status, 0, output)
        self.assertIn("passwd: changed the password of admin in %s (it holds from the next login)" % self.file,
                      output)
        self.assertNotIn("new secret", output)  # never echoed
        lines = self.file.read_bytes().split(b"\n")
        # The first line of the user holds the new hash; the later one, which
        # would count instead, is gone; every other line is as it was.
        self.assertEqual(lines[:3] + lines[4:], BEFORE.split(b"\n")[:3] + [b"carol:$y$j9T$carolhash", b""])
        self.assertTrue(lines[3].startswith(b"admin:$6$"), lines[3])
        self.assertEqual(lines[3], b"admin:" + hash_of("new secret", lines[3]))
        self.assertEqual(self.file.stat().st_mode & 0o777, 0o640)

        # A user added: its line at the end; a new file is the account's alone.
        status, output = on_terminal([str(PASSWD), str(self.file), "dave"], ["pass word ", "pass word "])
        self.assertEqual(status, 0, output)
        self.assertIn("passwd: added the user dave to %s" % self.file, output)
        last = self.file.read_bytes().split(b"\n")[-2]
        self.assertEqual(last, b"dave:" + hash_of("pass word ", last))
        new = self.folder / "new" / "users"
        new.parent.mkdir()
        status, output = on_terminal([str(PASSWD), str(new), "admin"], ["secret", "secret"])
        self.assertEqual(status, 0, output)
        self.assertEqual(new.stat().st_mode & 0o777, 0o600)
        line = new.read_bytes().rstrip(b"\n")
        self.assertEqual(line, b"admin:" + hash_of("secret", line))
        self.assertEqual(sorted(p.name for p in new.parent.iterdir()), ["users"])


    def test_a_file_that_cannot_be_replaced_is_left_as_it_was(self):
        """An immutable file (chattr +i): the rename over it is refused; the
        script says so in its own words, with status 1, and removes the new
        file."""
        if os.geteuid() != 0 or shutil.which("chattr") is None:
            self.skipTest("needs root and chattr")
        if subprocess.run(["chattr", "+i", str(self.file)], capture_output=True).returncode != 0:
            self.skipTest("the file system takes no immutable flag")
        status, output = on_terminal([str(PASSWD), str(self.file), "admin"], ["new secret", "new secret"])
        subprocess.run(["chattr", "-i", str(self.file)], check=True)
        self.assertEqual(status, 1, output)
        self.assertIn("passwd: %s cannot be replaced by the new file (Operation not permitted); nothing was "
                      "changed\r\n" % self.file, output)
        self.assertNotIn("Errno", output)
        self.as_it_was("an immutable file")

    def test_what_this_account_may_not_do_is_status_1_before_the_password(self):
        """A file this account cannot read, a folder it cannot write: said
        before the password is asked, with status 1 (the file as it was),
        as the help and docs/SECURITY.md say."""
        for what, change, said in (
                ("a file it cannot read", lambda: self.file.chmod(0o000),
                 "FILE %s cannot be read by this account" % self.file),
                ("a folder it cannot write", lambda: self.folder.chmod(0o500),
                 "FILE %s: this account cannot write the folder %s, where the new file is made"
                 % (self.file, self.folder))):
            change()
            try:
                status, output = on_terminal([*self.as_this_account(), str(PASSWD), str(self.file), "admin"], [])
            finally:
                self.folder.chmod(0o700)
                self.file.chmod(0o640)
            self.assertEqual(status, 1, (what, output))
            self.assertEqual(output, "passwd: %s; nothing was changed\r\n" % said, what)
            self.as_it_was(what)

    def test_a_folder_that_cannot_be_synced_is_said_with_the_change(self):
        """A folder that this account may write and enter but not read (mode
        0300): the file is replaced, but the folder cannot be opened to be
        synced; the script says both, with status 3."""
        self.folder.chmod(0o300)
        status, output = on_terminal([*self.as_this_account(), str(PASSWD), str(self.file), "admin"],
                                     ["new secret", "new secret"])
        self.folder.chmod(0o700)
        self.assertEqual(status, 3, output)
        self.assertIn("passwd: changed the password of admin in %s, but its folder %s could not be synced (Permission "
                      "denied): a crash of the machine before the system writes the folder out may bring the old "
                      "file back\r\n" % (self.file, self.folder), output)
        self.assertNotIn("Traceback", output)
        line = self.file.read_bytes().split(b"\n")[3]
        self.assertEqual(line, b"admin:" + hash_of("new secret", line))
        self.assertEqual(sorted(p.name for p in self.folder.iterdir()), ["passwords"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
