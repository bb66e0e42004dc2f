// What every test program does before its tests run: a write to a socket
// or pipe whose other end has gone fails with EPIPE rather than ending the
// program. Servers under test close on their clients, and clients on their
// servers, at moments a busy machine moves; a test must fail with a
// message there, never end with the signal. A handler that does nothing
// rather than SIG_IGN: an ignored signal outlasts exec and a handler does
// not, so the programs that tests start begin with SIGPIPE at its default,
// as from a shell.
#include <signal.h>

namespace {

void Unheeded(int) {}

struct WritesToAClosedEndFail {
  WritesToAClosedEndFail() {
    struct sigaction action {};
    action.sa_handler = &Unheeded;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
  }
} g_writesToAClosedEndFail;

}  // namespace
