#pragma once
// Signals blocked on the calling thread for a scope: the thread's own mask
// comes back as the guard ends.
#include <pthread.h>
#include <signal.h>

namespace kzr::service {

class SignalsBlocked {
 public:
  // Blocks `signals` besides those the thread blocks already.
  explicit SignalsBlocked(const sigset_t& signals) { pthread_sigmask(SIG_BLOCK, &signals, &m_previous); }
  ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t m_previous;
};

}  // namespace kzr::service
