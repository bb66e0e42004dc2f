// What a window program answers before it makes its application, run in a
// child process as the program's main runs it, against displays that the
// test serves itself: an X server's socket (abstract, or TCP on port 6000 +
// its number) and a Wayland compositor's socket, each one that only listens.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/TestEnv.h"
#include "tools/common/qt/ToolApplication.h"

using namespace kzr::tools;
using kzr::test::ReadFile;
using kzr::test::TempDir;

namespace {

// A listening socket, closed with the object.
class Listener {
 public:
  Listener() = default;
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  void Close() {
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
  }
  // A local socket at `path`, or by the abstract name `path`.
  bool Local(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    return Listen(AF_UNIX, reinterpret_cast<const sockaddr*>(&address),
                  static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1)));
  }
  bool Tcp(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return Listen(AF_INET, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }

 private:
  bool Listen(int family, const sockaddr* address, socklen_t length) {
    m_fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd >= 0 && bind(m_fd, address, length) == 0 && listen(m_fd, 8) == 0) return true;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    return false;
  }
  int m_fd = -1;
};

using Environment = std::map<std::string, std::optional<std::string>>;

struct Answer {
  int status;  // -1: the window opens
  std::string err;
};

// AnswerWithoutWindow in a child with `env` changed and `args` after the
// program's name.
Answer RunAnswer(const Environment& env, const std::vector<std::string>& args, const std::string& errFile) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    if (std::freopen(errFile.c_str(), "w", stderr) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
      _exit(126);
    std::vector<std::string> words{"Tool"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const ProgramUsage usage{"Tool", "shows a window.", {"Tool version 1"}};
    const std::optional<int> status = AnswerWithoutWindow(static_cast<int>(words.size()), argv.data(), usage);
    std::fflush(stderr);
    _exit(status ? *status : 100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {code == 100 ? -1 : code, ReadFile(errFile)};
}

std::string NoServer(const std::string& names) {
  return "Tool: no display: no server answers at " + names +
         ": the window needs one; start it in a desktop session, or over ssh -X\n";
}

}  // namespace

TEST(AnswerWithoutWindow, OpensTheWindowOnlyWhereADisplayAnswers) {
  TempDir runtime("kzr-display-runtime");
  // An X display of the test's own, served by its abstract socket and its
  // TCP port, and the next number, which no server answers: both taken
  // for a moment, so that no one else serves it either.
  Listener xLocal, xTcp, noneLocal, noneTcp;
  int number = 3000 + getpid() % 2000;
  auto socketName = [](int n) { return "/tmp/.X11-unix/X" + std::to_string(n); };
  for (int tries = 0; !(xLocal.Local(socketName(number), true) && xTcp.Tcp(6000 + number) &&
                        noneLocal.Local(socketName(number + 1), true) && noneTcp.Tcp(6001 + number));
       ++tries, number += 2) {
    ASSERT_LT(tries, 100) << "no free display number";
    for (Listener* each : {&xLocal, &xTcp, &noneLocal, &noneTcp}) each->Close();
  }
  noneLocal.Close();
  noneTcp.Close();
  const std::string x = ":" + std::to_string(number);
  const std::string none = ":" + std::to_string(number + 1);
  Listener wayland;
  ASSERT_TRUE(wayland.Local(runtime.File("kzr-wayland"), false));

  const Environment clean{{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"WAYLAND_SOCKET", std::nullopt},
                          {"QT_QPA_PLATFORM", std::nullopt},
                          {"XDG_RUNTIME_DIR", runtime.Path()}};
  struct Case {
    const char* what;
    Environment env;
    std::vector<std::string> args;
    int status;       // -1: the window opens
    std::string err;  // standard error
  } cases[] = {
      {"an X server's local socket", {{"DISPLAY", x}}, {}, -1, ""},
      {"with a screen", {{"DISPLAY", x + ".0"}}, {}, -1, ""},
      {"by Qt's -display", {}, {"-display", x}, -1, ""},
      {"by --display, over a DISPLAY that no server answers", {{"DISPLAY", none}}, {"--display", x}, -1, ""},
      {"over TCP", {{"DISPLAY", "127.0.0.1" + x}}, {}, -1, ""},
      {"over TCP, named so", {{"DISPLAY", "tcp/127.0.0.1" + x}}, {}, -1, ""},
      {"a Wayland compositor", {{"WAYLAND_DISPLAY", "kzr-wayland"}}, {}, -1, ""},
      {"a Wayland compositor by its path", {{"WAYLAND_DISPLAY", runtime.File("kzr-wayland")}}, {}, -1, ""},
      {"one of two answers", {{"DISPLAY", none}, {"WAYLAND_DISPLAY", "kzr-wayland"}}, {}, -1, ""},
      {"Wayland, then X, of which X answers",
       {{"DISPLAY", x}, {"WAYLAND_DISPLAY", "kzr-gone"}, {"QT_QPA_PLATFORM", "wayland;xcb"}},
       {},
       -1,
       ""},
      {"a platform that needs no display", {{"DISPLAY", none}, {"QT_QPA_PLATFORM", "offscreen"}}, {}, -1, ""},
      {"the same by -platform", {{"DISPLAY", none}}, {"-platform", "minimal"}, -1, ""},
      {"no display",
       {},
       {},
       1,
       "Tool: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window needs one; start it in a desktop "
       "session, or over ssh -X\n"},
      {"an X display that no server answers", {{"DISPLAY", none}}, {}, 1, NoServer(none + " (DISPLAY)")},
      {"the same by -display", {}, {"-display", none}, 1, NoServer(none + " (-display)")},
      {"the last -display counts", {}, {"-display", x, "-display", none}, 1, NoServer(none + " (-display)")},
      {"the local socket only", {{"DISPLAY", "unix/" + none}}, {}, 1, NoServer("unix/" + none + " (DISPLAY)")},
      {"a TCP port that nothing listens on",
       {{"DISPLAY", "127.0.0.1" + none}},
       {},
       1,
       NoServer("127.0.0.1" + none + " (DISPLAY)")},
      {"no X display's name", {{"DISPLAY", "nowhere"}}, {}, 1, NoServer("nowhere (DISPLAY)")},
      {"a name with control bytes", {{"DISPLAY", "\x1b]0;x\x07"}}, {}, 1, NoServer("\\x1b]0;x\\x07 (DISPLAY)")},
      {"neither of two",
       {{"DISPLAY", none}, {"WAYLAND_DISPLAY", "kzr-gone"}},
       {},
       1,
       NoServer(none + " (DISPLAY) or kzr-gone (WAYLAND_DISPLAY)")},
      {"xcb asked for", {{"DISPLAY", none}, {"QT_QPA_PLATFORM", "xcb"}}, {}, 1, NoServer(none + " (DISPLAY)")},
      {"Wayland asked for, by its default name",
       {{"QT_QPA_PLATFORM", "wayland"}},
       {},
       1,
       NoServer("wayland-0 (WAYLAND_DISPLAY)")},
      {"help with a display that no server answers", {{"DISPLAY", none}}, {"--help"}, 0, ""},
      {"the version so", {{"DISPLAY", none}}, {"--version"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Environment env = clean;
    for (const auto& [name, value] : c.env) env[name] = value;
    const Answer answer = RunAnswer(env, c.args, runtime.File("err"));
    EXPECT_EQ(answer.status, c.status) << answer.err;
    EXPECT_EQ(answer.err, c.err);
  }
}
