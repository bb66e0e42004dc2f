#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "platform/display/Display.h"
#include "platform/service/Fork.h"
#include "platform/service/Service.h"
#include "tests/support/TestEnv.h"

using kzr::service::ForkAndRun;
using kzr::service::RunProgram;
using kzr::service::RunProgramFor;
using kzr::service::RunProgramQuietly;
using kzr::service::StartProgram;

TEST(RunProgramTest, GivesTheExitStatusAndTakesArgumentsLiterally) {
  EXPECT_EQ(RunProgram({"sh", "-c", "exit 3"}), 3);
  EXPECT_EQ(RunProgram({"true"}), 0);
  // No shell between: a ";" in an argument is text.
  kzr::test::TempDir dir;
  const std::string file = dir.File("x; touch injected");
  EXPECT_EQ(RunProgram({"touch", file}), 0);
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists("injected"));
  EXPECT_FALSE(std::filesystem::exists(dir.File("injected")));
}

TEST(RunProgramTest, FailsWithoutAProgram) {
  EXPECT_EQ(RunProgram({}), -1);
  EXPECT_EQ(RunProgram({""}), -1);
  EXPECT_EQ(RunProgram({"/nonexistent/program"}), 127);
}

// Its input and output on /dev/null, in a session of its own; a program
// that cannot be started is told apart from one that failed.
TEST(RunProgramTest, RunsQuietlyAndSaysWhyAProgramDidNotStart) {
  std::string notStarted;
  EXPECT_EQ(RunProgramQuietly({"sh", "-c",
                               "for fd in 0 1 2; do [ \"$(readlink /proc/$$/fd/$fd)\" = /dev/null ] || exit 1; done; "
                               "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] || exit 2; echo said; exit 3"},
                              &notStarted),
            3);
  EXPECT_EQ(notStarted, "");
  EXPECT_EQ(RunProgramQuietly({"/nonexistent/program"}, &notStarted), -1);
  EXPECT_EQ(notStarted, std::strerror(ENOENT));
  EXPECT_EQ(RunProgramQuietly({}, &notStarted), -1);
  EXPECT_NE(notStarted, "");
}

TEST(StartProgramTest, StartsWithoutWaiting) {
  kzr::test::TempDir dir;
  const std::string gate = dir.File("gate");
  const std::string done = dir.File("done");
  // The program waits for a file that only this test creates after
  // StartProgram has returned, so StartProgram cannot have waited for it.
  ASSERT_TRUE(StartProgram({"sh", "-c", "while [ ! -e \"$1\" ]; do sleep 0.05; done; touch \"$2\"", "sh", gate, done}));
  kzr::test::WriteFile(gate, "");
  for (int i = 0; i < 600 && !std::filesystem::exists(done); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(std::filesystem::exists(done));
}

TEST(StartProgramTest, ReportsAProgramThatCannotStart) {
  EXPECT_FALSE(StartProgram({}));
  EXPECT_FALSE(StartProgram({"/nonexistent/program"}));
}

TEST(RunProgramTest, ABoundedRunGivesTheStatusOrKillsAProgramThatDoesNotEnd) {
  EXPECT_EQ(RunProgramFor({"sh", "-c", "exit 5"}, 60000), 5);
  EXPECT_EQ(RunProgramFor({}, 60000), -1);
  kzr::test::TempDir dir;
  const std::string marker = dir.File("after-sleep");
  // The shell alone is killed: its sleep, left to end on its own, holds
  // none of the test's output open, which CTest would wait for.
  EXPECT_EQ(RunProgramFor({"sh", "-c", "sleep 30 </dev/null >/dev/null 2>&1; touch \"$1\"", "sh", marker}, 200), -1);
  EXPECT_FALSE(std::filesystem::exists(marker));
}

namespace {

// A program run in a child of the one fork of the product, waited for: its
// exit status, or -1.
int ForkThenRun(const std::vector<std::string>& args) {
  const pid_t pid = ForkAndRun(args);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// This process ignores SIGPIPE and blocks the stop signals (the web layer and
// the service dispatcher do both); each way of starting a program gives the
// program every signal at its default and none blocked, as a shell would.
TEST(ProgramSignalsTest, EveryStartedProgramBeginsWithNoSignalIgnoredOrBlocked) {
  struct Start {
    const char* name;
    std::function<bool(const std::vector<std::string>&)> start;
  };
  const Start starts[] = {
      {"RunProgram", [](const std::vector<std::string>& args) { return RunProgram(args) == 0; }},
      {"RunProgramFor", [](const std::vector<std::string>& args) { return RunProgramFor(args, 60000) == 0; }},
      {"StartProgram", [](const std::vector<std::string>& args) { return StartProgram(args); }},
      {"RunProgramQuietly",
       [](const std::vector<std::string>& args) {
         std::string notStarted;
         return RunProgramQuietly(args, &notStarted) == 0;
       }},
      {"ForkAndRun", [](const std::vector<std::string>& args) { return ForkThenRun(args) == 0; }},
  };

  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previousPipe {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previousPipe), 0);
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  sigset_t previousMask;
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask), 0);

  kzr::test::TempDir dir;
  for (const Start& start : starts) {
    SCOPED_TRACE(start.name);
    const std::string file = dir.File(start.name);
    // grep reads its own status; the shell only puts its output in the file.
    // (No ASSERT here: the signals are put back below whatever happens.)
    if (!start.start({"sh", "-c", "exec grep -E '^Sig(Ign|Blk):' /proc/self/status > \"$1\"", "sh", file})) {
      ADD_FAILURE() << "not started";
      continue;
    }
    // StartProgram does not wait: the two lines come when they come.
    std::string status = kzr::test::ReadFile(file);
    for (int i = 0; i < 600 && std::count(status.begin(), status.end(), '\n') < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      status = kzr::test::ReadFile(file);
    }
    EXPECT_EQ(status, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
  }

  pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  sigaction(SIGPIPE, &previousPipe, nullptr);
}

namespace {

// The pipe that the handler below writes its process id into, and whether
// the children of fork raise its signal as soon as they begin.
int g_handlerPipe = -1;
std::atomic<bool> g_raiseInChild{false};

void WriteOwnPid(int) {
  const pid_t pid = getpid();
  (void)!write(g_handlerPipe, &pid, sizeof pid);
}

// Runs in every child of fork before fork returns there: a signal that comes
// to the child first thing, as one sent to it at once would.
void RaiseInChild() {
  if (g_raiseInChild.load()) raise(SIGURG);
}

}  // namespace

// A handler of this process never runs in a child of any of its forks
// (the process runner's, and the display question's, whose child runs
// without exec), however early a signal comes there: SIGURG, raised in each
// child before fork returns to it, finds it with every signal blocked, and
// is dropped with its default disposition (ignore) before the child
// unblocks anything.
TEST(ProgramSignalsTest, NoHandlerOfTheParentRunsInAChild) {
  static const int registered = pthread_atfork(nullptr, nullptr, &RaiseInChild);
  ASSERT_EQ(registered, 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
  g_handlerPipe = fds[1];
  struct sigaction handler {};
  handler.sa_handler = &WriteOwnPid;
  sigemptyset(&handler.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGURG, &handler, &previous), 0);

  kzr::test::TempDir dir;
  const std::string marker = dir.File("started");
  g_raiseInChild = true;
  std::string notStarted;
  const int ran = RunProgram({"true"});
  const int bounded = RunProgramFor({"true"}, 60000);
  const bool started = StartProgram({"touch", marker});
  const int quietly = RunProgramQuietly({"true"}, &notStarted);
  const int forked = ForkThenRun({"true"});
  // A Wayland display that is not there: its child asks, and ends.
  const kzr::test::ScopedEnv socket("WAYLAND_SOCKET", nullptr);
  const std::vector<kzr::display::Answer> asked =
      kzr::display::AskDisplays({{kzr::display::Protocol::kWayland, dir.File("no-display")}}, std::chrono::seconds(60));
  g_raiseInChild = false;
  for (int i = 0; i < 600 && !std::filesystem::exists(marker); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sigaction(SIGURG, &previous, nullptr);

  EXPECT_EQ(ran, 0);
  EXPECT_EQ(bounded, 0);
  EXPECT_TRUE(started);
  EXPECT_TRUE(std::filesystem::exists(marker));
  EXPECT_EQ(quietly, 0) << notStarted;
  EXPECT_EQ(forked, 0);
  EXPECT_EQ(asked.size(), 1u);
  for (const kzr::display::Answer& answer : asked) {
    EXPECT_EQ(answer.kind, kzr::display::Answer::kNoServer) << answer.detail;
  }
  std::vector<pid_t> ranIn;
  pid_t pid = 0;
  while (read(fds[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) ranIn.push_back(pid);
  EXPECT_TRUE(ranIn.empty()) << "the parent's handler ran in " << ranIn.size() << " children";
  close(fds[0]);
  close(fds[1]);
  g_handlerPipe = -1;
}
