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

namespace kzr::service {

enum class ChildSignals {
  kUnblocked,    // the child then blocks nothing, as when a shell starts a program
  kKeptBlocked,  // the child keeps every signal blocked (it only forks again and ends)
};

// fork(2), the child's signals as above: every disposition at its default,
// and blocked or not as `signals` says. Returns as fork(2) does, errno
// included.
pid_t ForkWithDefaultSignals(ChildSignals signals = ChildSignals::kUnblocked);

}  // namespace kzr::service
