// What a window program answers before it makes its application, run in
// children as the program's main runs it, all at once, against displays
// that the test serves itself: an X server that lets clients in (at its
// abstract socket and TCP port 6000 + its number) or refuses them, a Wayland
// compositor that answers a round trip, and listeners that are no display:
// one that closes each connection, one that says nothing, one that never
// takes a connection.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/DisplayServers.h"
#include "tests/support/TestEnv.h"
#include "tools/common/qt/ToolApplication.h"

using namespace kzr::tools;
using kzr::test::FakeDisplay;
using kzr::test::ReadFile;
using kzr::test::TempDir;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// AnswerWithoutWindow in a child with `env` changed and `args` after the
// program's name, its standard error in `errFile`.
pid_t StartAnswer(const Environment& env, const std::vector<std::string>& args, const std::string& errFile) {
  // Each case needs its own process, because the environment belongs to the whole process and the
  // answer may block until its time bound.
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      // A name mapped to nothing is removed from the environment, which differs from setting it to
      // an empty text.
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    // Standard output is thrown away, so the help and version cases show only their status. Status
    // 126 marks a failed redirection; no case expects it, so it fails the comparison.
    if (std::freopen(errFile.c_str(), "w", stderr) == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr)
      _exit(126);
    std::vector<std::string> words{"Tool"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of words, so words must not grow or change after this
    // loop.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const ProgramUsage usage{"Tool", "shows a window.", {"Tool version 1"}};
    const std::optional<int> status = AnswerWithoutWindow(static_cast<int>(words.size()), argv.data(), usage);
    // _exit does not flush the stdio buffers, and standard error now goes to a file, so an
    // unflushed sentence could be lost.
    std::fflush(stderr);
    // 100 stands for no answer, meaning the window would open, since AnswerWithoutWindow itself
    // returns 0, 1 or 2. _exit keeps the child from running the parent's exit handlers or going on
    // with the tests.
    _exit(status ? *status : 100);
  }
  return pid;
}

// The frame that AnswerWithoutWindow prints around its reasons. The wording must match its format
// string exactly, because the test compares whole outputs.
std::string Sentence(const std::string& reasons) {
  return "Tool: no display: " + reasons + ": the window needs one; start it in a desktop session, or over ssh -X\n";
}
std::string NoServer(const std::string& names) { return Sentence("no server answers at " + names); }

}  // namespace

// Runs in four stages: open the listeners, describe the cases, start a child for each case and
// collect them, then compare. The children overlap, so the run lasts about as long as the slowest
// case instead of the sum of the waits.
TEST(AnswerWithoutWindow, OpensTheWindowOnlyWhereADisplayLetsItIn) {
  TempDir runtime("kzr-display-runtime");
  // The test's own X displays, and a number that no server answers: taken
  // for a moment, so that no one else serves it either.
  FakeDisplay x(FakeDisplay::kXLetsIn), refusing(FakeDisplay::kXRefuses, "No protocol specified\x1b]0;x\x07"),
      closing(FakeDisplay::kCloses), silent(FakeDisplay::kSilent), never(FakeDisplay::kNeverTakes);
  // Starting from the process id makes it likely that test runs side by side begin at different
  // numbers: process 12345 starts at 3000 + 345 = 3345.
  const int first = 3000 + getpid() % 2000;
  const int xNumber = x.ListenAsDisplay(first);
  const int refusingNumber = refusing.ListenAsDisplay(xNumber + 1);
  const int closingNumber = closing.ListenAsDisplay(refusingNumber + 1);
  const int silentNumber = silent.ListenAsDisplay(closingNumber + 1);
  const int neverNumber = never.ListenAsDisplay(silentNumber + 1);
  int noneNumber = -1;
  {
    FakeDisplay none(FakeDisplay::kCloses);
    noneNumber = none.ListenAsDisplay(neverNumber + 1);
  }
  // Checked before the names are built, as a negative number would give a text such as ":-1".
  for (int number : {xNumber, refusingNumber, closingNumber, silentNumber, neverNumber, noneNumber}) {
    ASSERT_GE(number, 0) << "no free display number";
  }
  const std::string x1 = ":" + std::to_string(xNumber), none = ":" + std::to_string(noneNumber);
  const std::string refused = ":" + std::to_string(refusingNumber);
  const std::string closed = "127.0.0.1:" + std::to_string(closingNumber);
  const std::string quiet = ":" + std::to_string(silentNumber);
  const std::string unreachable = "127.0.0.1:" + std::to_string(neverNumber);
  FakeDisplay wayland(FakeDisplay::kWaylandAnswers), waylandQuiet(FakeDisplay::kSilent);
  // Wayland names without a slash are looked up in XDG_RUNTIME_DIR, which the base environment
  // points at this folder.
  ASSERT_TRUE(wayland.ListenLocal(runtime.File("kzr-wayland"), false));
  ASSERT_TRUE(waylandQuiet.ListenLocal(runtime.File("kzr-quiet"), false));
  for (FakeDisplay* each : {&x, &refusing, &closing, &silent, &never, &wayland, &waylandQuiet}) {
    ASSERT_TRUE(each->Serve());
  }

  // The base of each child's environment. The variables that could name a real display are
  // removed, and XAUTHORITY names a file that this test does not create, so the desktop or cookies
  // of whoever runs the test do not affect the result.
  const Environment clean{{"DISPLAY", std::nullopt},
                          {"WAYLAND_DISPLAY", std::nullopt},
                          {"WAYLAND_SOCKET", std::nullopt},
                          {"QT_QPA_PLATFORM", std::nullopt},
                          {"XAUTHORITY", runtime.File("no-cookie")},
                          {"XDG_RUNTIME_DIR", runtime.Path()}};
  struct Case {
    const char* what;
    Environment env;
    std::vector<std::string> args;
    int status;       // -1: the window opens
    std::string err;  // standard error
  } cases[] = {
      {"an X server's local socket", {{"DISPLAY", x1}}, {}, -1, ""},
      {"with a screen", {{"DISPLAY", x1 + ".0"}}, {}, -1, ""},
      {"by Qt's -display", {}, {"-display", x1}, -1, ""},
      {"by --display, over a DISPLAY that no server answers", {{"DISPLAY", none}}, {"--display", x1}, -1, ""},
      {"over TCP", {{"DISPLAY", "127.0.0.1" + x1}}, {}, -1, ""},
      {"over TCP, named so", {{"DISPLAY", "tcp/127.0.0.1" + x1}}, {}, -1, ""},
      {"a Wayland compositor", {{"WAYLAND_DISPLAY", "kzr-wayland"}}, {}, -1, ""},
      {"a Wayland compositor by its path", {{"WAYLAND_DISPLAY", runtime.File("kzr-wayland")}}, {}, -1, ""},
      {"one of two answers", {{"DISPLAY", none}, {"WAYLAND_DISPLAY", "kzr-wayland"}}, {}, -1, ""},
      {"one of two answers, the other never", {{"DISPLAY", quiet}, {"WAYLAND_DISPLAY", "kzr-wayland"}}, {}, -1, ""},
      {"Wayland, then X, of which X answers",
       {{"DISPLAY", x1}, {"WAYLAND_DISPLAY", "kzr-gone"}, {"QT_QPA_PLATFORM", "wayland;xcb"}},
       {},
       -1,
       ""},
      {"a platform that needs no display", {{"DISPLAY", none}, {"QT_QPA_PLATFORM", "offscreen"}}, {}, -1, ""},
      {"the same by -platform", {{"DISPLAY", quiet}}, {"-platform", "minimal"}, -1, ""},
      {"no display",
       {},
       {},
       1,
       "Tool: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window needs one; start it in a desktop "
       "session, or over ssh -X\n"},
      {"an X display that no server answers", {{"DISPLAY", none}}, {}, 1, NoServer(none + " (DISPLAY)")},
      {"the same by -display", {}, {"-display", none}, 1, NoServer(none + " (-display)")},
      {"the last -display counts", {}, {"-display", x1, "-display", none}, 1, NoServer(none + " (-display)")},
      {"the local socket only", {{"DISPLAY", "unix/" + none}}, {}, 1, NoServer("unix/" + none + " (DISPLAY)")},
      {"a TCP port that nothing listens on",
       {{"DISPLAY", "127.0.0.1" + none}},
       {},
       1,
       NoServer("127.0.0.1" + none + " (DISPLAY)")},
      {"a listener that takes the connection and closes it (ssh -X without its X server)",
       {{"DISPLAY", closed}},
       {},
       1,
       Sentence(closed + " (DISPLAY) took the connection and closed it without answering as a display")},
      {"a listener that says nothing",
       {{"DISPLAY", quiet}},
       {},
       1,
       Sentence(quiet + " (DISPLAY) did not answer within 10 s")},
      {"an address that never takes the connection",
       {{"DISPLAY", unreachable}},
       {},
       1,
       Sentence(unreachable + " (DISPLAY) did not answer within 10 s")},
      {"an X server that refuses the account, with its reason as plain text",
       {{"DISPLAY", refused}},
       {},
       1,
       Sentence(refused + " (DISPLAY) refused this program (\"No protocol specified\\x1b]0;x\\x07\")")},
      {"a screen that the server has not",
       {{"DISPLAY", x1 + ".3"}},
       {},
       1,
       Sentence(x1 + ".3 (DISPLAY) has no screen 3")},
      {"no X display's name", {{"DISPLAY", "nowhere"}}, {}, 1, Sentence("nowhere (DISPLAY) is no display's name")},
      {"a name with control bytes",
       {{"DISPLAY", "\x1b]0;x\x07"}},
       {},
       1,
       Sentence("\\x1b]0;x\\x07 (DISPLAY) is no display's name")},
      {"neither of two",
       {{"DISPLAY", none}, {"WAYLAND_DISPLAY", "kzr-gone"}},
       {},
       1,
       NoServer(none + " (DISPLAY) or kzr-gone (WAYLAND_DISPLAY)")},
      {"neither of two, each for its reason",
       {{"DISPLAY", closed}, {"WAYLAND_DISPLAY", "kzr-quiet"}},
       {},
       1,
       Sentence(closed + " (DISPLAY) took the connection and closed it without answering as a display; kzr-quiet "
                         "(WAYLAND_DISPLAY) did not answer within 10 s")},
      {"xcb asked for", {{"DISPLAY", none}, {"QT_QPA_PLATFORM", "xcb"}}, {}, 1, NoServer(none + " (DISPLAY)")},
      {"Wayland asked for, by its default name",
       {{"QT_QPA_PLATFORM", "wayland"}},
       {},
       1,
       NoServer("wayland-0 (WAYLAND_DISPLAY)")},
      {"help with a display that says nothing", {{"DISPLAY", quiet}}, {"--help"}, 0, ""},
      {"the version so", {{"DISPLAY", quiet}}, {"--version"}, 0, ""},
  };
  // Every case at once, each in a child: the ones that wait take the bound
  // (10 s), with room for a busy machine.
  struct Running {
    pid_t pid;
    std::string err;
    // -2 means not collected yet. It has to differ from -1, which stands for an opened window, and
    // from exit codes, which are not negative.
    int status = -2;
    std::chrono::steady_clock::duration took{};
  };
  std::vector<Running> running;
  const auto start = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    Environment env = clean;
    for (const auto& [name, value] : c.env) env[name] = value;
    // The index comes from the reference's place in the array, so the loop has to bind by
    // reference; a copy would give a meaningless difference.
    const std::string err = runtime.File("err-" + std::to_string(&c - cases));
    running.push_back({StartAnswer(env, c.args, err), err});
  }
  // Stops when all are collected or after 60 s, so a child that hangs cannot block the test.
  for (size_t left = running.size(); left > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(60);) {
    for (Running& each : running) {
      int status = 0;
      // WNOHANG returns 0 while a child still runs. Collected children are skipped first, as a
      // second waitpid on the same child would fail.
      if (each.status != -2 || waitpid(each.pid, &status, WNOHANG) != each.pid) continue;
      // A child ended by a signal gets 128 plus its number, as shells report it: an abort (6)
      // gives 134 and so matches no case.
      const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      each.status = code == 100 ? -1 : code;
      each.took = std::chrono::steady_clock::now() - start;
      --left;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // running was filled in the order of cases, so one index serves both.
    Running& each = running[static_cast<size_t>(&c - cases)];
    if (each.status == -2) {
      // The kill comes before the blocking waitpid, which would otherwise wait as long as the
      // child hangs.
      kill(each.pid, SIGKILL);
      waitpid(each.pid, nullptr, 0);
      ADD_FAILURE() << "still waiting after 60 s";
      continue;
    }
    // 25 s is the 10 s bound plus 15 s for a busy machine; an exit is noticed in steps of about 50
    // ms.
    EXPECT_LT(each.took, std::chrono::seconds(25));
    EXPECT_EQ(each.status, c.status) << ReadFile(each.err);
    EXPECT_EQ(ReadFile(each.err), c.err);
  }
}
