#pragma once
// The one fork of the product's programs: a child begins with none of this
// process's signal handlers. Every signal is blocked in the forking thread
// from before the fork until the child has put every disposition back to
// its default (the parent gets its own mask back at once), so that no
// handler of this process (the export's removal of its temporary file, a
// terminal put back) runs in the child, however early a signal comes
// there. An ignored signal and the mask outlast exec too, so a program
// started from the child would otherwise inherit what this process chose
// for itself (SIGPIPE ignored, the stop signals blocked).
#include <sys/types.h>

#include <string>
#include <vector>

namespace kzr::service {

enum class ChildSignals {
  kUnblocked,    // the child then blocks nothing, as when a shell starts a program
  kKeptBlocked,  // the child keeps every signal blocked (it only forks again and ends)
};

// fork(2), the child's signals as above: every disposition at its default,
// and blocked or not as `signals` says. Returns as fork(2) does, errno
// included.
pid_t ForkWithDefaultSignals(ChildSignals signals = ChildSignals::kUnblocked);

// The argument vector that execvp takes for `args`: pointers into them,
// ended by a null. Made before a fork, so that the child allocates nothing.
std::vector<char*> ExecArguments(const std::vector<std::string>& args);

// Runs the program `args` names (found on PATH, no shell) in a child of
// ForkWithDefaultSignals, without waiting for it: the child's process id,
// or -1 as fork(2) fails. A program that cannot be run ends its child with
// status 127.
pid_t ForkAndRun(const std::vector<std::string>& args);

}  // namespace kzr::service
