// The Playback program itself, started as a user starts it: in the folder of
// an installation (its pages in "htm", its settings file beside them), with
// the lock folder that every copy of one account shares.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/HostileNeighbours.h"
#include "tests/support/HttpClient.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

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
  Copy(const Installation& installation, const std::string& runtime, const std::string& output,
       const std::string& start = "")
      : m_output(output) {
    const char* binary = std::getenv("KZR_PLAYBACK_BINARY");
    EXPECT_NE(binary, nullptr);
    if (binary == nullptr) return;
    const std::string folder = start.empty() ? installation.folder : start;
    const std::string registry = installation.folder + "/registry.ini";
    m_pid = fork();
    if (m_pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(126);
      setenv("KZR_REGISTRY_FILE", registry.c_str(), 1);
      setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
      if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(output.c_str(), "w", stdout) ||
          dup2(STDOUT_FILENO, STDERR_FILENO) < 0) {
        _exit(126);
      }
      execl(binary, binary, static_cast<char*>(nullptr));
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

std::vector<std::string> LockFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
  return files;
}

}  // namespace

TEST_F(PlaybackProgramTest, TwoInstallationsRunSideBySide) {
  const Installation a(top, "a"), b(top, "b");
  Copy first(a, runtime.Path(), Output("a")), second(b, runtime.Path(), Output("b"));
  ASSERT_TRUE(first.Started()) << first.Output();
  ASSERT_TRUE(second.Started()) << second.Output();
  for (const Installation* installation : {&a, &b}) {
    EXPECT_EQ(kzr::test::HttpGet(installation->port, "/KZRPlayback/PlaybackHome.htm").status, 200);
  }
  EXPECT_EQ(LockFiles(runtime.Path()).size(), 2u);
  EXPECT_EQ(first.Stop(), 0) << first.Output();
  EXPECT_EQ(second.Stop(), 0) << second.Output();
}

TEST_F(PlaybackProgramTest, ASecondStartOfOneInstallationIsRefusedAndSaysWhereTheFirstRuns) {
  const Installation a(top, "a");
  std::filesystem::create_directory_symlink(a.folder, top.File("same-as-a"));
  Copy first(a, runtime.Path(), Output("first"));
  ASSERT_TRUE(first.Started()) << first.Output();
  // Started in the same folder, or through a link to it.
  for (const std::string& start : {a.folder, top.File("same-as-a")}) {
    Copy second(a, runtime.Path(), Output("second"), start);
    EXPECT_EQ(second.Exit(), 1) << start << "\n" << second.Output();
    EXPECT_EQ(second.Output(), std::string(kRefused) + "\nIt runs for the folder " + a.folder + " as process " +
                                   std::to_string(first.Pid()) + ", at " + a.Home() + "\n");
  }
  EXPECT_EQ(kzr::test::HttpGet(a.port, "/KZRPlayback/PlaybackHome.htm").status, 200);
  EXPECT_EQ(first.Stop(), 0) << first.Output();
}

TEST_F(PlaybackProgramTest, ACopyThatWasKilledBlocksNoStart) {
  const Installation a(top, "a");
  Copy first(a, runtime.Path(), Output("first"));
  ASSERT_TRUE(first.Started()) << first.Output();
  first.Kill();
  // Its lock file stays, and still names it.
  const std::vector<std::string> locks = LockFiles(runtime.Path());
  ASSERT_EQ(locks.size(), 1u);
  EXPECT_NE(ReadFile(locks[0]).find("pid=" + std::to_string(first.Pid()) + "\n"), std::string::npos);
  Copy next(a, runtime.Path(), Output("next"));
  ASSERT_TRUE(next.Started()) << next.Output();
  EXPECT_EQ(ReadFile(locks[0]), "pid=" + std::to_string(next.Pid()) + "\nhome=" + a.Home() + "\n");
  EXPECT_EQ(next.Stop(), 0) << next.Output();
}

// Beside clients that try to keep it from its other clients, every kind at
// once (tests/support/HostileNeighbours.h), the program answers a page and
// a small POST whose body comes after its head within a few seconds, not
// after the 10 s that the hostile requests may take; over HTTP, and over
// HTTPS with logins (the page client logs in, the hostile ones do not).
class PlaybackHostileTest : public PlaybackProgramTest {
 protected:
  void Run(const std::string& settings, bool tls, const std::string& credentials) {
    const Installation a(top, "a", settings);
    Copy copy(a, runtime.Path(), Output("a"));
    ASSERT_TRUE(copy.Started()) << copy.Output();
    kzr::test::NeighbourTarget target;
    target.port = a.port;
    target.tls = tls;
    target.page = "/KZRPlayback/PlaybackHome.htm";
    target.post = "/KZRPlayback/RecordedSessionDetails";
    target.credentials = credentials;
    kzr::test::ExpectAnsweredBesideHostileNeighbours(target, copy.Pid());
    EXPECT_EQ(copy.Stop(), 0) << copy.Output();
  }
};

TEST_F(PlaybackHostileTest, OverHttp) { Run("", false, ""); }

TEST_F(PlaybackHostileTest, OverHttpsWithLogins) {
  const TempDir keys("kzr-hostile-keys");
  Run(kzr::test::HttpsWithLogins(keys), true, "admin:secret");
}
