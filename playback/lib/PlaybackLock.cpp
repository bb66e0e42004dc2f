#include "playback/lib/PlaybackLock.h"

#include <mutex>

namespace {

// Built on first use, so it is valid whenever a request or playback thread
// can take it; sessions join their threads before the process ends.
std::recursive_mutex& TheLock() {
  static std::recursive_mutex lock;
  return lock;
}

thread_local int t_iDepth = 0;

}  // namespace

void PlaybackLock::Enter() {
  TheLock().lock();
  ++t_iDepth;
}

void PlaybackLock::Leave() {
  --t_iDepth;
  TheLock().unlock();
}

bool PlaybackLock::HeldByThisThread() { return t_iDepth > 0; }
