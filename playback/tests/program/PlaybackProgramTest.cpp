// The Playback program itself, started as a user starts it: in the folder of
// an installation (its pages in "htm", its settings file beside them), which
// holds its one-copy lock, whatever runtime folder the environment names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HostileNeighbours.h"
#include "tests/support/HttpClient.h"
#include "tests/support/RawClient.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

using kzr::test::HttpPost;
using kzr::test::ReadFile;
using kzr::test::TempDir;
using kzr::test::WaitExit;
using kzr::test::WaitFor;

namespace {

const char kRefused[] = "Another instance is already running. Press any key to continue.";

// An installation's playback folder: the staged pages as "htm" and a
// settings file with a port of its own (and `settings` besides).
struct Installation {
  Installation(const TempDir& top, const std::string& name, const std::string& settings = "")
      : folder(std::filesystem::canonical(top.Path()).string() + "/" + name), port(kzr::test::FreeTcpPort()) {
    std::filesystem::create_directories(folder);
    const char* pages = std::getenv("KZR_PLAYBACK_PAGES");
    EXPECT_NE(pages, nullptr);
    if (pages != nullptr) std::filesystem::create_directory_symlink(pages, folder + "/htm");
    kzr::test::WriteFile(folder + "/registry.ini",
                         "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                         "HttpAddress=127.0.0.1\nOpenBrowser=0\nPlaybackHttpPort=" +
                             std::to_string(port) + "\n" + settings);
  }
  std::string Home() const { return "http://127.0.0.1:" + std::to_string(port) + "/KZRPlayback/PlaybackHome.htm"; }
  std::string folder;
  int port;
};

// One start of the program in `start` (the installation's folder, or another
// name of it), its output in a file; killed when the test leaves it running.
class Copy {
 public:
  // With `files`, under a hard (and soft) open-file limit of that many;
  // `args` on its command line.
  Copy(const Installation& installation, const std::string& runtime, const std::string& output,
       const std::string& start = "", rlim_t files = 0, const std::vector<std::string>& args = {})
      : m_output(output) {
    const char* binary = std::getenv("KZR_PLAYBACK_BINARY");
    EXPECT_NE(binary, nullptr);
    if (binary == nullptr) return;
    const std::string folder = start.empty() ? installation.folder : start;
    const std::string registry = installation.folder + "/registry.ini";
    std::vector<char*> argv = {const_cast<char*>(binary)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      setenv("KZR_REGISTRY_FILE", registry.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      const rlimit limit{files, files};
      if (files != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(125);
      if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(output.c_str(), "w", stdout) ||
          dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
        _exit(126);
      }
      execv(binary, argv.data());
      _exit(127);
    }
  }
  ~Copy() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;

  pid_t Pid() const { return m_pid; }
  std::string Output() const { return ReadFile(m_output); }
  // Whether it printed its banner (with slack for a busy machine).
  bool Started() const {
    return WaitFor([this] { return Output().find("Home Page URL is ") != std::string::npos; }, 60);
  }
  // Its exit status once it ends by itself (-1 when it does not).
  int Exit() {
    const int status = WaitExit(m_pid, 60);
    m_ended = status >= 0;
    return status;
  }
  int Stop() {
    kill(m_pid, SIGTERM);
    return Exit();
  }
  void Kill() {
    kill(m_pid, SIGKILL);
    m_ended = WaitExit(m_pid, 60) >= 0;
  }

 private:
  std::string m_output;
  pid_t m_pid = -1;
  bool m_ended = false;
};

class PlaybackProgramTest : public ::testing::Test {
 protected:
  TempDir top{"kzr-playback-program"};
  TempDir runtime{"kzr-playback-runtime"};
  std::string Output(const std::string& name) const { return top.File(name + ".out"); }
};

// A "Vm..." line of a process's status, in KiB (-1 when there is none):
// "VmHWM:" is the most it has held in memory so far.
long StatusKiB(pid_t pid, const std::string& field) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

// The sample session of the tests cut at its first sample: what comes
// before, and the rest.
struct SampleSession {
  SampleSession() {
    const std::string whole = ReadFile(kzr::test::SourceDir() + "/playback/tests/data/session.xml");
    const size_t first = whole.find("   <Sample>");
    head = whole.substr(0, first);
    samples = whole.substr(first, whole.find("\r\n</Metrics>") - first);
    tail = whole.substr(first + samples.size());
  }
  std::string head, samples, tail;
};

// A file of `text`, then a hole of `hole` bytes (read as NULs, kept on no
// disk), then `after`.
void WriteWithHole(const std::string& path, const std::string& text, off_t hole, const std::string& after) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  EXPECT_GE(lseek(fd, hole, SEEK_CUR), 0);
  EXPECT_EQ(write(fd, after.data(), after.size()), static_cast<ssize_t>(after.size()));
  close(fd);
}

// A request and how long its answer took.
struct Timed {
  kzr::test::HttpAnswer answer;
  double seconds;
};
Timed TimedPost(int port, const std::string& tag, const std::string& body) {
  const auto start = std::chrono::steady_clock::now();
  kzr::test::HttpAnswer answer = HttpPost(port, "/kzrplayback/" + tag, body);
  return {answer, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
}

std::vector<std::string> LockFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == ".lock") files.push_back(entry.path().string());
  }
  return files;
}

// What the holder of a lock file wrote about itself, in the file beside it.
std::string HolderFile(const std::string& lock) {
  return std::filesystem::path(lock).replace_extension(".holder").string();
}

}  // namespace

TEST_F(PlaybackProgramTest, TwoInstallationsRunSideBySide) {
  const Installation a(top, "a"), b(top, "b");
  Copy first(a, runtime.Path(), Output("a")), second(b, runtime.Path(), Output("b"));
  ASSERT_TRUE(first.Started()) << first.Output();
  ASSERT_TRUE(second.Started()) << second.Output();
  for (const Installation* installation : {&a, &b}) {
    EXPECT_EQ(kzr::test::HttpGet(installation->port, "/KZRPlayback/PlaybackHome.htm").status, 200);
    // The folder's address and "/" lead to the home page.
    for (const char* folder : {"/", "/kzrplayback", "/KZRPlayback/"}) {
      httplib::Client client("127.0.0.1", installation->port);
      const httplib::Result res = client.Get(folder);
      ASSERT_TRUE(res) << folder;
      EXPECT_EQ(res->status, 302) << folder;
      EXPECT_EQ(res->get_header_value("Location"), "/KZRPlayback/PlaybackHome.htm") << folder;
    }
  }
  // Each lock in its installation, none in the runtime folder.
  EXPECT_EQ(LockFiles(a.folder), std::vector<std::string>{a.folder + "/._E6FC0BA6-9C64-4602-A701-894944D8F9BE_.lock"});
  EXPECT_EQ(LockFiles(b.folder), std::vector<std::string>{b.folder + "/._E6FC0BA6-9C64-4602-A701-894944D8F9BE_.lock"});
  EXPECT_EQ(LockFiles(runtime.Path()).size(), 0u);
  EXPECT_EQ(first.Stop(), 0) << first.Output();
  EXPECT_EQ(second.Stop(), 0) << second.Output();
}

TEST_F(PlaybackProgramTest, ASecondStartOfOneInstallationIsRefusedAndSaysWhereTheFirstRuns) {
  struct Case {
    std::string name;
    std::string shown;  // how the refusal names the folder's last part
  } cases[] = {
      {"a", "a"},
      // A window title set, a colour, DEL and a C1 control (CSI): each
      // byte printed as plain text, never raw.
      {"pb\x1b]0;PWN\x07\x1b[31mred\x7f\xc2\x9b", "pb\\x1b]0;PWN\\x07\\x1b[31mred\\x7f\\xc2\\x9b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const Installation a(top, c.name);
    const std::string each = std::to_string(&c - cases);
    const std::string link = top.File("same-as-" + each);
    std::filesystem::create_directory_symlink(a.folder, link);
    Copy first(a, runtime.Path(), Output("first-" + each));
    ASSERT_TRUE(first.Started()) << first.Output();
    // Started in the same folder, or through a link to it.
    for (const std::string& start : {a.folder, link}) {
      Copy second(a, runtime.Path(), Output("second-" + each), start);
      EXPECT_EQ(second.Exit(), 1) << start << "\n" << second.Output();
      EXPECT_EQ(second.Output(), std::string(kRefused) + "\nIt runs for the folder " +
                                     std::filesystem::canonical(top.Path()).string() + "/" + c.shown + " as process " +
                                     std::to_string(first.Pid()) + ", at " + a.Home() + "\n");
    }
    EXPECT_EQ(kzr::test::HttpGet(a.port, "/KZRPlayback/PlaybackHome.htm").status, 200);
    EXPECT_EQ(first.Stop(), 0) << first.Output();
  }
}

namespace {

// A refused start on a terminal of its own (a pseudo-terminal), which the
// test drives as a user at the keyboard: what the program printed, and the
// terminal's settings as the program sees them.
class OnATerminal {
 public:
  OnATerminal(const Installation& installation, const std::string& runtime, const struct termios& settings) {
    const char* binary = std::getenv("KZR_PLAYBACK_BINARY");
    EXPECT_NE(binary, nullptr);
    struct termios start = settings;
    if (binary == nullptr || openpty(&m_master, &m_terminal, nullptr, &start, nullptr) != 0) return;
    const std::string registry = installation.folder + "/registry.ini";
    m_pid = fork();
    if (m_pid == 0) {
      close(m_master);
      if (setsid() < 0 || ioctl(m_terminal, TIOCSCTTY, 0) != 0 || chdir(installation.folder.c_str()) != 0) _exit(126);
      for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (dup2(m_terminal, fd) < 0) _exit(126);
      }
      setenv("KZR_REGISTRY_FILE", registry.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      execl(binary, binary, static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~OnATerminal() {
    if (m_pid > 0 && m_status < 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) close(m_master);
    if (m_terminal >= 0) close(m_terminal);
  }
  OnATerminal(const OnATerminal&) = delete;
  OnATerminal& operator=(const OnATerminal&) = delete;

  pid_t Pid() const { return m_pid; }
  struct termios Settings() const {
    struct termios now {};
    EXPECT_EQ(tcgetattr(m_terminal, &now), 0);
    return now;
  }
  // What the program wrote so far.
  const std::string& Output() {
    char buffer[4096];
    for (pollfd ready{m_master, POLLIN, 0}; poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0;) {
      const ssize_t n = read(m_master, buffer, sizeof buffer);
      if (n <= 0) break;
      m_output.append(buffer, static_cast<size_t>(n));
    }
    return m_output;
  }
  // Whether it waits for one key: the terminal reads no line and shows
  // nothing typed (60 s at most, for a busy machine).
  bool WaitsForAKey() {
    return WaitFor(
        [this] {
          Output();
          return (Settings().c_lflag & (ICANON | ECHO)) == 0;
        },
        60);
  }
  void Type(const std::string& keys) {
    EXPECT_EQ(write(m_master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  // Its exit status, 128 + the signal that ended it; -1 when it did not
  // end within `seconds`.
  int Exit(int seconds) {
    for (int i = 0; i < seconds * 20 && m_status < 0; ++i) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    Output();
    return m_status;
  }
  // The keys that are still for a reader of the terminal.
  int Unread() const {
    int count = -1;
    EXPECT_EQ(ioctl(m_terminal, FIONREAD, &count), 0);
    return count;
  }

 private:
  int m_master = -1;
  int m_terminal = -1;
  pid_t m_pid = -1;
  int m_status = -1;
  std::string m_output;
};

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && cfgetispeed(&a) == cfgetispeed(&b) &&
         cfgetospeed(&a) == cfgetospeed(&b);
}

}  // namespace

// A refused start on a terminal waits for one key, any key, without a line
// and without echo, and ends on it (no "x" shown, no wait for Enter); the
// terminal is put back as it was, also when SIGINT, SIGTERM or SIGHUP ends
// the program while it waits, and the rest of a key's sequence is not left
// to the shell.
TEST_F(PlaybackProgramTest, ARefusedStartOnATerminalEndsOnAnyKeyAndPutsTheTerminalBack) {
  const Installation a(top, "a");
  Copy first(a, runtime.Path(), Output("first"));
  ASSERT_TRUE(first.Started()) << first.Output();
  // A terminal set as a user might have it: a line at a time, with echo,
  // its own erase key, no flow control.
  struct termios settings {};
  cfmakeraw(&settings);
  settings.c_iflag = ICRNL | IUTF8;
  settings.c_oflag = OPOST | ONLCR;
  settings.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | IEXTEN;
  settings.c_cc[VERASE] = 0x08;
  settings.c_cc[VINTR] = 0x03;
  cfsetspeed(&settings, B38400);
  struct Case {
    const char* what;
    std::string keys;  // typed while it waits
    int signal;        // or sent to it
    int status;
  } cases[] = {
      {"a letter", "x", 0, 1},
      {"an arrow key", "\x1b[A", 0, 1},
      {"Ctrl-C", "\x03", 0, 128 + SIGINT},
      {"SIGINT", "", SIGINT, 128 + SIGINT},
      {"SIGTERM", "", SIGTERM, 128 + SIGTERM},
      {"SIGHUP", "", SIGHUP, 128 + SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OnATerminal second(a, runtime.Path(), settings);
    const struct termios before = second.Settings();
    ASSERT_TRUE(second.WaitsForAKey()) << second.Output();
    if (c.signal != 0) {
      kill(second.Pid(), c.signal);
    } else {
      second.Type(c.keys);
    }
    ASSERT_EQ(second.Exit(25), c.status) << second.Output();
    EXPECT_TRUE(SameSettings(second.Settings(), before));
    EXPECT_EQ(second.Unread(), 0);
    // Its two lines, and nothing typed shown after them.
    EXPECT_EQ(second.Output(), std::string(kRefused) + "\r\nIt runs for the folder " + a.folder + " as process " +
                                   std::to_string(first.Pid()) + ", at " + a.Home() + "\r\n");
  }
  EXPECT_EQ(first.Stop(), 0) << first.Output();
}

// --help and --version are answered on standard output, and any other
// argument, or a word after one, refused with status 2 in a line that names
// it, escaped (a long one cut, with its length and digest), before anything
// starts: no lock is taken and nothing listens.
TEST_F(PlaybackProgramTest, ItsCommandLineIsAnsweredBeforeAnythingStarts) {
  const Installation a(top, "a");
  const std::string usage = "Usage: Playback [--help | --version]\n";
  const std::string takes = ": Playback takes --help or --version, or no argument; nothing was started\n";
  const std::string refused = "\"" + takes;
  const std::string huge(131000, 'x');
  const std::string hugeShown = "\"" + std::string(64, 'x') + "\"... (131000 bytes, SHA-256 675606126866ae17)";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // all of it, or for the usage its first line
  };
  const Case cases[] = {
      {{"--help"}, 0, usage},
      {{"-h"}, 0, usage},
      {{"--version"}, 0, "Playback version 2.1\nQuendal Tool v2.1\n"},
      {{"bogus"}, 2, "Playback: unknown argument \"bogus" + refused},
      {{"--HELP"}, 2, "Playback: unknown argument \"--HELP" + refused},
      {{""}, 2, "Playback: unknown argument \"" + refused},
      {{"\x1b[2J\"a\\b\n"}, 2, "Playback: unknown argument \"\\x1b[2J\\x22a\\x5cb\\x0a" + refused},
      {{huge}, 2, "Playback: unknown argument " + hugeShown + takes},
      {{"--help", "extra"}, 2, "Playback: unknown argument \"extra\" after \"--help" + refused},
      {{"--version", "extra"}, 2, "Playback: unknown argument \"extra\" after \"--version" + refused},
      {{"-h", huge}, 2, "Playback: unknown argument " + hugeShown + " after \"-h" + refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front().substr(0, 20) + (c.arguments.size() > 1 ? " ..." : ""));
    Copy copy(a, runtime.Path(), Output("a"), "", 0, c.arguments);
    EXPECT_EQ(copy.Exit(), c.status) << copy.Output();
    const std::string output = copy.Output();
    if (c.output == usage) {
      EXPECT_EQ(output.rfind(usage, 0), 0u) << output;
      for (const char* said : {"-h, --help", "--version", "KZR_REGISTRY_FILE", "PlaybackHttpPort"}) {
        EXPECT_NE(output.find(said), std::string::npos) << said << "\n" << output;
      }
    } else {
      EXPECT_EQ(output, c.output);
    }
    EXPECT_EQ(LockFiles(a.folder).size(), 0u);
    EXPECT_EQ(httplib::Client("127.0.0.1", a.port).Get("/KZRPlayback/PlaybackHome.htm").error(),
              httplib::Error::Connection);
  }
}

// A stop signal and then another while it stops (a terminal's Ctrl-C, then
// a script's SIGTERM): it stops once, as it should, and ends with status 0.
TEST_F(PlaybackProgramTest, ASecondStopSignalWhileItStopsChangesNothing) {
  const Installation a(top, "a");
  Copy copy(a, runtime.Path(), Output("a"));
  ASSERT_TRUE(copy.Started()) << copy.Output();
  ASSERT_EQ(kill(copy.Pid(), SIGINT), 0);
  ASSERT_EQ(kill(copy.Pid(), SIGTERM), 0);
  EXPECT_EQ(copy.Exit(), 0) << copy.Output();
  const std::string output = copy.Output();
  const size_t stopped = output.find("HTTP server: stopped; ");
  EXPECT_NE(stopped, std::string::npos) << output;
  EXPECT_EQ(output.find("HTTP server: stopped; ", stopped + 1), std::string::npos) << output;
}

// SIGHUP (the terminal it runs on closed) ends it as SIGTERM does: its web
// server stopped, status 0.
TEST_F(PlaybackProgramTest, SighupEndsItAsSigtermDoes) {
  const Installation a(top, "a");
  Copy copy(a, runtime.Path(), Output("a"));
  ASSERT_TRUE(copy.Started()) << copy.Output();
  ASSERT_EQ(kill(copy.Pid(), SIGHUP), 0);
  EXPECT_EQ(copy.Exit(), 0) << copy.Output();
  EXPECT_NE(copy.Output().find("HTTP server: stopped; "), std::string::npos) << copy.Output();
}

TEST_F(PlaybackProgramTest, ACopyThatWasKilledBlocksNoStart) {
  const Installation a(top, "a");
  Copy first(a, runtime.Path(), Output("first"));
  ASSERT_TRUE(first.Started()) << first.Output();
  first.Kill();
  // Its lock file stays, and what it wrote still names it.
  const std::vector<std::string> locks = LockFiles(a.folder);
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_NE(ReadFile(HolderFile(locks[0])).find("pid=" + std::to_string(first.Pid()) + "\n"), std::string::npos);
  Copy next(a, runtime.Path(), Output("next"));
  ASSERT_TRUE(next.Started()) << next.Output();
  EXPECT_EQ(ReadFile(HolderFile(locks[0])), "pid=" + std::to_string(next.Pid()) + "\nhome=" + a.Home() + "\n");
  EXPECT_EQ(next.Stop(), 0) << next.Output();
}

// What cannot be a recorded file is refused at once, whatever it is: a pipe
// that no one writes, a device without an end, a line or a sample of 300
// MiB: /dev/zero must not grow the program without end, a pipe must not
// hold its request for good, and a line of 300 MiB must not be read into
// memory (the program grows by less than 200 MiB over all of them).
TEST_F(PlaybackProgramTest, WhatCannotBeARecordedFileIsRefusedAtOnceInBoundedMemory) {
  const Installation a(top, "a");
  const SampleSession session;
  const std::string pipe = top.File("pipe.xml");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const off_t big = off_t{300} << 20;
  const std::string line = top.File("one-line.xml");
  WriteWithHole(line, "", big, "\r\n");
  const std::string sample = top.File("big-sample.xml");
  WriteWithHole(sample, session.head + "   <Sample>\r\n      <SampleTime>12/14/2026 09:01:00 AM</SampleTime>\r\n", big,
                "\r\n   </Sample>\r\n" + session.samples + session.tail);
  const std::string tooLarge =
      "error='ERR_1009';\nsample_error   = 'The sample of 12/14/2026 9:1:0 in the recorded file holds more than 16 "
      "MiB, far beyond any recorded sample: it is refused, and nothing after it can be shown.';\nserver_id=0 ;";
  struct Case {
    std::string file;
    std::string details;  // the start of RecordedSessionDetails' answer
    std::string start;    // StartPlay's answer
  } cases[] = {
      {"/dev/zero", "error='ERR_1008';\n", "error='ERR_1008';\nserver_id=0 ;"},
      {pipe, "error='ERR_1008';\n", "error='ERR_1008';\nserver_id=0 ;"},
      {top.Path(), "error='ERR_1008';\n", "error='ERR_1008';\nserver_id=0 ;"},
      {line, "error='ERR_1009';\n", "error='ERR_1009';\nserver_id=0 ;"},
      {sample, "sampling_rate   = '5';\nshort_file_name   = \"big-sample.xml\";\n", tooLarge},
  };
  Copy copy(a, runtime.Path(), Output("a"));
  ASSERT_TRUE(copy.Started()) << copy.Output();
  const long before = StatusKiB(copy.Pid(), "VmHWM:");
  for (const Case& c : cases) {
    const std::string body = "FileURL=" + kzr::test::UrlEncode(c.file) + "&SampleRate=5";
    // Each within a bound that a busy machine keeps: they take milliseconds.
    const Timed details = TimedPost(a.port, "RecordedSessionDetails", body);
    EXPECT_EQ(details.answer.body.substr(0, c.details.size()), c.details) << c.file;
    EXPECT_LT(details.seconds, 20) << c.file;
    const Timed start = TimedPost(a.port, "StartPlay", body);
    EXPECT_EQ(start.answer.body, c.start) << c.file;
    EXPECT_LT(start.seconds, 20) << c.file;
  }
  // Ten reads of 16 MiB at most, each let go after it: the most the
  // program held grew by a few times that bound, room for the sanitizers'
  // own keeping of what was let go.
  const long grown = StatusKiB(copy.Pid(), "VmHWM:") - before;
  EXPECT_LT(grown, 200 * 1024) << "KiB";
  EXPECT_EQ(copy.Stop(), 0) << copy.Output();
}

// A term ends the program within seconds while a request reads a long file,
// and the request is told that the program is ending, not what its cut reads
// seemed to find in the file (not "ERR_1004" and "The recorded file ends
// early, after the sample of ...": the file ends with its end tags). Samples
// each with a line of 8 MiB (a hole: on no disk), 2,000 of them: 16 GiB,
// minutes of reading. A start whose range begins after the last of them,
// and ">" onto a whole sample after which as many follow that cannot be
// read.
TEST_F(PlaybackProgramTest, ATermEndsItWhileARequestReads) {
  const SampleSession session;
  const std::string ending =
      "error='ERR_2004';\nsample_error   = 'The Quendal Tool is ending: this request could not be finished.';\n";
  // `head` and `after` around the 2,000 long samples of time `time`.
  auto writeLong = [](const std::string& path, const std::string& head, const std::string& time,
                      const std::string& after) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    auto put = [fd](const std::string& text) {
      EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    };
    put(head);
    for (int i = 0; i < 2000; ++i) {
      put("   <Sample>\r\n      <SampleTime>" + time + "</SampleTime>\r\n");
      EXPECT_GE(lseek(fd, off_t{8} << 20, SEEK_CUR), 0);
      put("\r\n   </Sample>\r\n");
    }
    put(after);
    close(fd);
  };
  const size_t third = session.samples.find("   <Sample>", session.samples.find("   <Sample>", 10) + 10);
  struct Case {
    const char* name;
    std::string head, time, after;
    std::string start;   // StartPlay's body after the file
    const char* move;    // "" none: the start is the request that reads
    std::string answer;  // of the request that reads
  } cases[] = {
      {"a start after the last sample", session.head, "12/14/2026 09:01:00 AM", session.tail,
       "&SampleRate=5&StartDate=" + kzr::test::UrlEncode("12/14/2026 09:04:30 AM") +
           "&EndDate=" + kzr::test::UrlEncode("12/14/2026 09:05:00 AM"),
       "", ending + "server_id=0 ;"},
      // The long samples cannot be read: a NUL is no XML.
      {"\">\" onto a sample before samples that cannot be read", session.head + session.samples.substr(0, third),
       "12/14/2026 09:02:30 AM", session.samples.substr(third) + session.tail, "&SampleRate=5", ">",
       "refresh   = 2;\n" + ending},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "a" + std::to_string(n++);
    const Installation a(top, name);
    const std::string file = a.folder + "/long.xml";
    writeLong(file, c.head, c.time, c.after);
    Copy copy(a, runtime.Path(), Output(name));
    ASSERT_TRUE(copy.Started()) << copy.Output();
    const std::string body = "FileURL=" + kzr::test::UrlEncode(file) + c.start;
    if (c.move[0] != '\0') {
      ASSERT_EQ(HttpPost(a.port, "/kzrplayback/StartPlay", body).body, "server_id=1 ;") << c.name;
    }
    std::atomic<bool> answered{false};
    kzr::test::HttpAnswer answer;
    std::thread request([&] {
      answer = c.move[0] == '\0' ? HttpPost(a.port, "/kzrplayback/StartPlay", body)
                                 : HttpPost(a.port, "/kzrplayback/MenuPageDetails",
                                            "MoveAction=" + kzr::test::UrlEncode(c.move) + "&SampleRate=5");
      answered = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const bool reading = !answered;
    const auto signalled = std::chrono::steady_clock::now();
    const int status = copy.Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
    request.join();
    EXPECT_TRUE(reading) << c.name << ": the read ended before the term";
    EXPECT_EQ(status, 0) << c.name << "\n" << copy.Output();
    EXPECT_LT(seconds, 15) << c.name;
    EXPECT_EQ(answer.status, 200) << c.name;
    EXPECT_EQ(answer.body, c.answer) << c.name;
  }
}

// A port that another program holds: the refusal names the setting that
// chose it and the settings file it is in.
TEST_F(PlaybackProgramTest, APortInUseIsNamedWithItsSetting) {
  const Installation a(top, "a");
  const kzr::test::TakenPort taken(a.port);
  ASSERT_TRUE(taken.Held());
  Copy copy(a, runtime.Path(), Output("a"));
  EXPECT_EQ(copy.Exit(), 1) << copy.Output();
  EXPECT_EQ(copy.Output(), "HTTP server: cannot listen on 127.0.0.1:" + std::to_string(a.port) +
                               " (is the port in use?); the port is the setting PlaybackHttpPort (2382 when not set) "
                               "under [HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer] in " +
                               a.folder + "/registry.ini\n");
}

// A hard open-file limit too low for its web server's smallest gate beside
// what the program keeps (64): the start is refused, saying the limit it
// needs and where to set it; under that limit it starts, with the smallest
// gate.
TEST_F(PlaybackProgramTest, AnOpenFileLimitTooLowIsRefusedWithTheLimitItNeeds) {
  const Installation a(top, "a");
  std::string said;
  {
    Copy copy(a, runtime.Path(), Output("refused"), "", 64);
    EXPECT_EQ(copy.Exit(), 1) << copy.Output();
    said = copy.Output();
  }
  const std::string why =
      "HTTP server: the open-file limit of 64 (the hard limit) leaves the web server no room beside the 64 "
      "descriptors kept for the rest of the program: it needs an open-file limit of ";
  ASSERT_EQ(said.rfind(why, 0), 0u) << said;
  const unsigned long least = std::strtoul(said.c_str() + why.size(), nullptr, 10);
  const unsigned long held = least - 64 - 60;
  EXPECT_EQ(said, why + std::to_string(least) + " at least (" + std::to_string(held) +
                      " open at its start, those 64, and 60 for the web server at its smallest, 8 connections and 4 "
                      "request threads); the hard limit is LimitNOFILE in the systemd unit that starts the program, "
                      "or ulimit -Hn in the shell that starts it\n");
  Copy copy(a, runtime.Path(), Output("a"), "", least);
  ASSERT_TRUE(copy.Started()) << copy.Output();
  EXPECT_NE(copy.Output().find("HTTP server: at most 8 connections at once, not 512, 6 of one client address, not 64: "
                               "the open-file limit of " +
                               std::to_string(least) +
                               " (the hard limit) leaves no more beside the 64 descriptors "
                               "kept for the rest of the program (4 request threads, not 64)\n"),
            std::string::npos)
      << copy.Output();
  EXPECT_EQ(copy.Stop(), 0) << copy.Output();
}

// Whatever the open-file limit cuts of its web server, it says so, and only
// what it cuts: a share of one client address that the setting gives (4)
// and the smallest gate leaves whole, and the request threads alone, just
// below what the whole gate uses.
TEST_F(PlaybackProgramTest, SaysWhatTheOpenFileLimitCuts) {
  const Installation a(top, "a", "HttpConnectionsPerAddress=4\n");
  std::string said;
  {
    Copy copy(a, runtime.Path(), Output("refused"), "", 64);
    EXPECT_EQ(copy.Exit(), 1) << copy.Output();
    said = copy.Output();
  }
  const std::string needs = "it needs an open-file limit of ";
  const size_t at = said.find(needs);
  ASSERT_NE(at, std::string::npos) << said;
  const unsigned long least = std::strtoul(said.c_str() + at + needs.size(), nullptr, 10);
  const std::string kept =
      " (the hard limit) leaves no more beside the 64 descriptors kept for the rest of the program";
  const struct {
    unsigned long limit;
    std::string line;
  } cases[] = {
      {least, "HTTP server: at most 8 connections at once, not 512, 4 of one client address: the open-file limit of " +
                  std::to_string(least) + kept + " (4 request threads, not 64)\n"},
      // The whole gate: its own 16, 64 threads at 6, 512 connections at 2
      // and 128 that may wait; the smallest: 60. Six less, a thread less.
      {least - 60 + 16 + 64 * 6 + 512 * 2 + 128 - 1,
       "HTTP server: at most 63 request threads at once, not 64 (512 connections, 4 of one client address): the "
       "open-file limit of " +
           std::to_string(least - 60 + 16 + 64 * 6 + 512 * 2 + 128 - 1) + kept + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    Copy copy(a, runtime.Path(), Output("under-" + std::to_string(c.limit)), "", c.limit);
    ASSERT_TRUE(copy.Started()) << copy.Output();
    EXPECT_NE(copy.Output().find(c.line), std::string::npos) << copy.Output();
    EXPECT_EQ(copy.Stop(), 0) << copy.Output();
  }
}

// Its console says where it serves as the service's start-up line does: on
// a wildcard address, the scheme, that address and what it covers, with
// the machine's addresses, each of which answers.
TEST_F(PlaybackProgramTest, SaysWhereItServesAsTheServiceDoes) {
  const TempDir keys("kzr-playback-keys");
  const Installation a(top, "a", kzr::test::HttpsWithLogins(keys));
  std::string settings = ReadFile(a.folder + "/registry.ini");
  settings.replace(settings.find("HttpAddress=127.0.0.1"), 21, "HttpAddress=0.0.0.0");
  kzr::test::WriteFile(a.folder + "/registry.ini", settings);
  Copy copy(a, runtime.Path(), Output("a"));
  ASSERT_TRUE(copy.Started()) << copy.Output();
  const std::string said = "Quendal Tool Home Page URL is https://0.0.0.0:" + std::to_string(a.port) +
                           "/KZRPlayback/PlaybackHome.htm (every IPv4 address of this machine, now ";
  const std::string output = copy.Output();
  const size_t at = output.find(said);
  ASSERT_NE(at, std::string::npos) << output;
  const size_t end = output.find(")\n", at);
  ASSERT_NE(end, std::string::npos) << output;
  std::vector<std::string> addresses;
  std::stringstream list(output.substr(at + said.size(), end - at - said.size()));
  for (std::string address; std::getline(list, address, ',');) addresses.push_back(address.substr(address[0] == ' '));
  ASSERT_FALSE(addresses.empty()) << output;
  EXPECT_NE(std::find(addresses.begin(), addresses.end(), "127.0.0.1"), addresses.end()) << output;
  for (const std::string& address : addresses) {
    httplib::SSLClient client(address, a.port);
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(30);
    const httplib::Result res = client.Get("/KZRPlayback/PlaybackHome.htm");
    ASSERT_TRUE(res) << address;
    EXPECT_EQ(res->status, 401) << address;  // it answers, and asks for a login
  }
  EXPECT_EQ(copy.Stop(), 0) << copy.Output();
}

// What its web server refuses the program says on its standard error, in
// the words of the service's log, each text from a request escaped: a
// foreign host and origin, a failed login, a password file with a line
// that is not "user:hash", and one that is gone.
TEST_F(PlaybackProgramTest, WhatItsWebServerRefusesIsSaidOnItsStandardError) {
  const TempDir keys("kzr-playback-keys");
  const Installation a(top, "a", kzr::test::HttpsWithLogins(keys));
  const std::string users = keys.File("users");
  Copy copy(a, runtime.Path(), Output("a"));
  ASSERT_TRUE(copy.Started()) << copy.Output();
  const auto ask = [&](const std::string& method, const std::string& path, const std::string& user,
                       const std::string& password, const httplib::Headers& headers) {
    httplib::SSLClient client("127.0.0.1", a.port);
    client.enable_server_certificate_verification(false);
    client.set_connection_timeout(30);
    client.set_read_timeout(30);
    client.set_basic_auth(user, password);
    const httplib::Result res = method == "GET"
                                    ? client.Get(path, headers)
                                    : client.Post(path, headers, "FileURL=x", "application/x-www-form-urlencoded");
    return res ? res->status : -1;
  };
  const std::string page = "/KZRPlayback/PlaybackHome.htm";
  EXPECT_EQ(ask("GET", page, "admin", "secret", {{"Host", "evil.example"}}), 403);
  // A terminal's escape sequence in the path, decoded.
  EXPECT_EQ(ask("POST", "/KZRPlayback/Recorded%1b[2JSession", "admin", "secret", {{"Origin", "http://evil.example"}}),
            403);
  EXPECT_EQ(ask("GET", page, "\x1b[31mmallory", "guess", {}), 401);
  kzr::test::WriteFile(users, ReadFile(users) + "mallory\n");
  EXPECT_EQ(ask("GET", page, "admin", "secret", {}), 200);
  std::filesystem::remove(users);
  EXPECT_EQ(ask("GET", page, "admin", "secret", {}), 503);
  EXPECT_EQ(copy.Stop(), 0) << copy.Output();
  std::vector<std::string> lines;
  std::istringstream output(copy.Output());
  for (std::string line; std::getline(output, line);) {
    if (line.rfind("HTTP server: ", 0) == 0 && line.rfind("HTTP server: stopped", 0) != 0) lines.push_back(line);
  }
  const std::vector<std::string> expected = {
      "HTTP server: Refused GET /KZRPlayback/PlaybackHome.htm from 127.0.0.1: the host name evil.example is not "
      "this server's",
      "HTTP server: Refused POST /KZRPlayback/Recorded\\x1b[2JSession from 127.0.0.1: it comes from "
      "http://evil.example",
      "HTTP server: Failed login for user \"\\x1b[31mmallory\" from 127.0.0.1 (1 failure)",
      "HTTP server: Skipped line 2 of the password file " + users + ": not \"user:hash\"",
      "HTTP server: Cannot read the password file " + users +
          ": No such file or directory; every login is refused (503) until it can be read",
  };
  EXPECT_EQ(lines, expected) << copy.Output();
}

// A browser that cannot be opened is one line, after the banner, that says
// why, what to do and where the setting is that leaves it out, never the
// opener's own lines: without a desktop xdg-open is not even started (it
// would look for a text browser on the console); an opener that fails is
// told by its status; one that opens, or OpenBrowser=0, says nothing.
TEST_F(PlaybackProgramTest, ABrowserThatCannotOpenIsOneLineThatSaysWhatToDo) {
  // An xdg-open of the test's own, first on the path: it notes each call,
  // says seven lines of failure and ends with the status the test sets.
  const std::string bin = top.File("bin");
  kzr::test::WriteFile(bin + "/xdg-open",
                       "#!/bin/sh\nfor i in 1 2 3 4 5 6 7; do echo \"xdg-open: attempt $i failed\" >&2; done\n"
                       "echo \"$@\" >> \"$0.calls\"\nexit $(cat \"$0.status\")\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  const kzr::test::ScopedEnv path("PATH", (bin + ":" + std::getenv("PATH")).c_str());
  struct Case {
    const char* display;
    const char* wayland;
    int status;
    bool off;         // OpenBrowser=0
    std::string why;  // what the line says is wrong; "" for no line
    bool called;
  };
  const Case cases[] = {
      {nullptr, nullptr, 0, false, "there is no desktop here (neither DISPLAY nor WAYLAND_DISPLAY is set)", false},
      {":99", nullptr, 3, false, "xdg-open ended with status 3", true},
      {nullptr, "wayland-9", 4, false, "xdg-open ended with status 4", true},
      {":99", nullptr, 0, false, "", true},
      {":99", nullptr, 3, true, "", false},
  };
  for (const Case& c : cases) {
    const std::string each = std::to_string(&c - cases);
    SCOPED_TRACE(each);
    const kzr::test::ScopedEnv display("DISPLAY", c.display), wayland("WAYLAND_DISPLAY", c.wayland);
    kzr::test::WriteFile(bin + "/xdg-open.status", std::to_string(c.status) + "\n");
    std::filesystem::remove(bin + "/xdg-open.calls");
    const Installation a(top, "a" + each);
    std::string settings = ReadFile(a.folder + "/registry.ini");
    if (!c.off) settings.replace(settings.find("OpenBrowser=0\n"), 14, "");
    kzr::test::WriteFile(a.folder + "/registry.ini", settings);
    Copy copy(a, runtime.Path(), Output("a" + each));
    ASSERT_TRUE(copy.Started()) << copy.Output();
    const std::string banner =
        "The Quendal Tool is started. Do not close this window.\n\nQuendal Tool Home Page URL is " + a.Home() + "\n";
    const std::string line =
        c.why.empty() ? ""
                      : "No browser was opened: " + c.why +
                            "; open the address above in a browser; set OpenBrowser=0 to leave this out: the setting "
                            "OpenBrowser (on when not set) under "
                            "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer] in " +
                            a.folder + "/registry.ini\n";
    if (c.called) {
      EXPECT_TRUE(WaitFor([&] { return std::filesystem::exists(bin + "/xdg-open.calls"); }, 60));
      EXPECT_EQ(ReadFile(bin + "/xdg-open.calls"),
                "http://127.0.0.1:" + std::to_string(a.port) + "/KZRPlayback/playbackhome.htm\n");
    }
    // What the program says of the opener's end comes once it has ended.
    EXPECT_TRUE(WaitFor([&] { return copy.Output().size() >= banner.size() + line.size(); }, 60)) << copy.Output();
    if (line.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(copy.Output(), banner + line);
    EXPECT_EQ(copy.Stop(), 0);
    EXPECT_EQ(std::filesystem::exists(bin + "/xdg-open.calls"), c.called);
  }
}

// Beside clients that try to keep it from its other clients, every kind at
// once (tests/support/HostileNeighbours.h), the program answers a page and
// a small POST whose body comes after its head within a few seconds, not
// after the 10 s that the hostile requests may take; over HTTP, and over
// HTTPS with logins (the page client logs in, the hostile ones do not).
class PlaybackHostileTest : public PlaybackProgramTest {
 protected:
  static kzr::test::NeighbourTarget Target(const Installation& a, bool tls, const std::string& credentials) {
    kzr::test::NeighbourTarget target;
    target.port = a.port;
    target.tls = tls;
    target.page = "/KZRPlayback/PlaybackHome.htm";
    target.big = "/KZRPlayback/chart.umd.min.js";
    target.script = "/KZRPlayback/kzrstrings.js";
    target.post = "/KZRPlayback/RecordedSessionDetails";
    target.credentials = credentials;
    return target;
  }

  void Run(const std::string& settings, bool tls, const std::string& credentials) {
    const Installation a(top, "a", settings);
    Copy copy(a, runtime.Path(), Output("a"));
    ASSERT_TRUE(copy.Started()) << copy.Output();
    kzr::test::ExpectAnsweredBesideHostileNeighbours(Target(a, tls, credentials), copy.Pid(), [&] {
      EXPECT_EQ(copy.Stop(), 0) << copy.Output();
      return copy.Output();
    });
  }
};

TEST_F(PlaybackHostileTest, OverHttp) { Run("", false, ""); }

TEST_F(PlaybackHostileTest, OverHttpsWithLogins) {
  const TempDir keys("kzr-hostile-keys");
  Run(kzr::test::HttpsWithLogins(keys), true, "admin:secret");
}

// Under a hard open-file limit of `files`, which leaves its web server
// fewer connections (and one address a share of them alike), beside
// clients that ask for a large page and never read, as many as `crowd`
// makes of the connections and the share it says it takes (addresses, and
// clients of each, from 127.0.<group>.x), the program answers a page and a
// small POST of another address as though the crowd were not there; over
// HTTPS without logins, so that the crowd is answered the page and holds
// its connections.
class PlaybackBesideACrowd : public PlaybackHostileTest {
 protected:
  void Crowded(bool tls, rlim_t files, int group, const kzr::test::CrowdShape& crowd) {
    const TempDir keys("kzr-crowd-keys");
    std::string settings;
    if (tls) {
      ASSERT_TRUE(kzr::test::MakeCertificate(keys));
      settings = kzr::test::HttpsSettings(keys);
    }
    const Installation a(top, "a", settings);
    Copy copy(a, runtime.Path(), Output("a"), "", files);
    ASSERT_TRUE(copy.Started()) << copy.Output();
    size_t connections = 0;
    size_t share = 0;
    ASSERT_TRUE(kzr::test::SaidSmallerGate(copy.Output(), &connections, &share)) << copy.Output();
    const auto [addresses, perAddress] = crowd(connections, share);
    kzr::test::ExpectAnsweredBesideUnreadingCrowd(Target(a, tls, ""), group, addresses, perAddress, share, [&] {
      EXPECT_EQ(copy.Stop(), 0) << copy.Output();
      return copy.Output();
    });
  }
};

// Twice as many clients as the connections the program takes, each
// address within its share: together they hold every one of them.
TEST_F(PlaybackBesideACrowd, ANewcomerIsAnsweredOverHttp) { Crowded(false, 512, 21, kzr::test::TwiceTheGate); }

TEST_F(PlaybackBesideACrowd, ANewcomerIsAnsweredOverHttps) { Crowded(true, 512, 21, kzr::test::TwiceTheGate); }

// Under a hard limit of 256, clients of one address, 60 and more than the
// connections taken, hold its share, a small part of them, and no more.
TEST_F(PlaybackBesideACrowd, OneAddressHoldsASmallPartOfASmallGate) {
  Crowded(false, 256, 22, kzr::test::OneAddressPastTheGate);
}
