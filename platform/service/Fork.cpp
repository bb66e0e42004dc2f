#include "platform/service/Fork.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kzr::service {
namespace {

// In the child, before fork returns there (async-signal-safe calls only).
// Every disposition goes back to its default while nothing can be
// delivered (a signal that came meanwhile and is ignored by default is
// dropped then), and only then is the mask lifted.
void PutSignalsBack(ChildSignals signals) {
  struct sigaction byDefault;
  std::memset(&byDefault, 0, sizeof byDefault);
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  // SIGKILL, SIGSTOP and the C library's own signals refuse; they are at
  // their defaults anyway.
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &byDefault, nullptr);
  if (signals == ChildSignals::kKeptBlocked) return;
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

pid_t ForkWithDefaultSignals(ChildSignals signals) {
  // Not SignalsBlocked: its end would give the child the parent's mask.
  sigset_t every;
  sigset_t previous;
  sigfillset(&every);
  pthread_sigmask(SIG_BLOCK, &every, &previous);
  const pid_t pid = fork();
  if (pid == 0) {
    PutSignalsBack(signals);
    return 0;
  }
  const int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

std::vector<char*> ExecArguments(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

pid_t ForkAndRun(const std::vector<std::string>& args) {
  std::vector<char*> argv = ExecArguments(args);
  const pid_t pid = ForkWithDefaultSignals();
  if (pid == 0) {
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

}  // namespace kzr::service
