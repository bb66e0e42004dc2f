#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/service/Service.h"
#include "tests/support/TestEnv.h"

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
  EXPECT_EQ(RunProgramFor({"sh", "-c", "sleep 30; touch \"$1\"", "sh", marker}, 200), -1);
  EXPECT_FALSE(std::filesystem::exists(marker));
}
