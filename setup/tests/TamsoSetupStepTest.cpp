// The Tamso set-up step as a program: its exit code is the set-up's answer.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/tamsosetup/TamsoSetup.h"
#include "tests/support/TestEnv.h"

namespace {

// Returns the program's exit code, -2 when the variable naming the program is not set, or -1 when
// a signal ended it.
int RunStep(const std::vector<std::string>& args) {
  const char* program = std::getenv("KZR_TAMSO_SETUP_STEP");
  if (program == nullptr) return -2;
  std::vector<char*> argv{const_cast<char*>(program)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(program, argv.data());
    // Reached only if execv failed. _exit leaves out the exit handlers and buffered output that
    // the child copied from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(TamsoSetupStep, ExitCodeIsTheSetUpsAnswerWhateverTheArguments) {
  const TamsoWizardBlock block{500, 0, 0, 0, 0};
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--help", "x"}}) {
    // Fresh for each round, so the port read below was written by this run.
    kzr::test::ScopedRegistry reg("");
    EXPECT_EQ(RunStep(args), kTamsoSetupOk);
    EXPECT_EQ(kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, "software\\Orvan\\Brenmar Performance Analyzer", "HttpPort"),
              "2381");
    // The failing set-up: the program passes its code on unchanged.
    setenv("KZR_REGISTRY_FILE", (reg.Path() + "/below-a-file.ini").c_str(), 1);
    // Uses the same block as the program, and the child inherits the changed environment, so both
    // calls meet the same failure.
    const int direct = TamsoSetupSetupFromWizard(&block);
    EXPECT_EQ(direct, kTamsoSetupSettingsNotWritten);
    EXPECT_EQ(RunStep(args), direct);
  }
}
