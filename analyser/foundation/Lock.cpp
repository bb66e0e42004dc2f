#include "analyser/foundation/Lock.h"

bool Lock::TryLock() {
  std::lock_guard<std::mutex> guard(m_Guard);
  if (m_bClosed || m_bLocked) return false;
  // Unmarked: nobody holds m_Main but possibly a Release on its way out of
  // it. Never wait for that under m_Guard: Acquire takes m_Guard while it
  // holds m_Main, so the one order between the two is m_Main before m_Guard.
  if (!m_Main.try_lock()) return false;
  m_bLocked = true;
  m_iDepth = 1;
  return true;
}

bool Lock::Acquire() {
  {
    std::lock_guard<std::mutex> guard(m_Guard);
    if (m_bClosed) return false;
    ++m_iWaiters;
    m_bLocked = true;  // from now on every TryLock fails
  }
  m_Main.lock();  // the owner enters again at once
  std::lock_guard<std::mutex> guard(m_Guard);
  m_bLocked = true;
  --m_iWaiters;
  ++m_iDepth;
  return true;
}

void Lock::Release() {
  {
    std::lock_guard<std::mutex> guard(m_Guard);
    if (m_iDepth > 0) --m_iDepth;
    // The mark stays for the next owner while somebody waits.
    if (m_iDepth == 0 && m_iWaiters == 0) m_bLocked = false;
  }
  m_Main.unlock();
}

bool Lock::Close() {
  std::lock_guard<std::mutex> guard(m_Guard);
  if (m_iWaiters == 0) m_bClosed = true;
  return m_bClosed;
}

int32_t Lock::WaiterCount() {
  std::lock_guard<std::mutex> guard(m_Guard);
  return m_iWaiters;
}
