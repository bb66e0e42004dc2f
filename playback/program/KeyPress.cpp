#include "playback/program/KeyPress.h"

#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// The terminal as it was, for a signal that ends the wait.
int g_terminal = -1;
struct termios g_before;

// The signals that end the program while it waits.
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};

void PutBackAndEnd(int number) {
  tcsetattr(g_terminal, TCSANOW, &g_before);
  // The signal again, with its own action, once this handler returns.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(number, &fallback, nullptr);
  raise(number);
}

}  // namespace

void WaitForOneKey(int fd) {
  char key;
  struct termios before;
  if (tcgetattr(fd, &before) != 0) {
    while (read(fd, &key, 1) < 0 && errno == EINTR) {
    }
    return;
  }
  g_terminal = fd;
  g_before = before;
  // Only over the default action: a signal inherited as ignored (SIGHUP
  // under nohup) stays so.
  struct sigaction handler {};
  handler.sa_handler = PutBackAndEnd;
  sigemptyset(&handler.sa_mask);
  for (int number : kEndSignals) sigaddset(&handler.sa_mask, number);
  constexpr size_t kCount = sizeof kEndSignals / sizeof kEndSignals[0];
  struct sigaction previous[kCount];
  bool replaced[kCount] = {};
  for (size_t i = 0; i < kCount; ++i) {
    replaced[i] = sigaction(kEndSignals[i], nullptr, &previous[i]) == 0 && previous[i].sa_handler == SIG_DFL &&
                  sigaction(kEndSignals[i], &handler, nullptr) == 0;
  }
  struct termios oneKey = before;
  oneKey.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  oneKey.c_cc[VMIN] = 1;
  oneKey.c_cc[VTIME] = 0;
  const bool set = tcsetattr(fd, TCSANOW, &oneKey) == 0;
  while (read(fd, &key, 1) < 0 && errno == EINTR) {
  }
  if (set && tcsetattr(fd, TCSAFLUSH, &before) != 0) {
    std::fprintf(stderr, "The terminal's settings could not be put back: %s\n", std::strerror(errno));
  }
  for (size_t i = 0; i < kCount; ++i) {
    if (replaced[i]) sigaction(kEndSignals[i], &previous[i], nullptr);
  }
}
