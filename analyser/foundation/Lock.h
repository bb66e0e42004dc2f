#pragma once
// The service's mutual-exclusion type: a re-entrant lock with a non-blocking
// attempt that also backs off while another thread waits, a waiter count, and
// a closed state that refuses every later attempt so that the guarded object
// can be retired safely.
#include <cstdint>
#include <mutex>
#include <thread>

class Lock {
 public:
  Lock() = default;
  ~Lock() = default;
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

  // Never waits for another thread: true (and held) when neither closed nor
  // marked; false at once otherwise, also for the owner.
  bool TryLock();
  // False when closed; otherwise waits until the caller holds the lock. Nests
  // for the owning thread; each Acquire is matched by one Release.
  bool Acquire();
  // Gives up one hold of the caller.
  void Release();
  // Closes the lock when no Acquire is waiting; returns whether it is closed.
  bool Close();
  // Number of Acquire calls waiting now (for diagnostics and tests).
  int32_t WaiterCount();

 private:
  std::mutex m_Guard;           // protects the fields below, held briefly
  std::recursive_mutex m_Main;  // the mutual exclusion itself
  bool m_bLocked = false;       // held, or an Acquire has started to wait
  int32_t m_iWaiters = 0;       // Acquire calls not yet holding m_Main
  bool m_bClosed = false;       // no further TryLock or Acquire succeeds
  int32_t m_iDepth = 0;         // holds of the owning thread
};

// Holds a Lock for one scope (Acquire on construction, Release on exit).
class LockHolder {
 public:
  explicit LockHolder(Lock& lock) : m_Lock(lock), m_bHeld(lock.Acquire()) {}
  ~LockHolder() {
    if (m_bHeld) m_Lock.Release();
  }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // False when the lock was closed and nothing is held.
  bool Held() const { return m_bHeld; }

 private:
  Lock& m_Lock;
  bool m_bHeld;
};
