#pragma once
// The one process-wide recursive playback lock: it guards the session's file,
// document, records and texts against the page actions and the playback
// thread. A thread that holds it may take it again and releases it as often.
class PlaybackLock {
 public:
  static void Enter();
  static void Leave();
  // Whether the calling thread holds the lock now.
  static bool HeldByThisThread();
};

// Holds the playback lock for one scope.
class PlaybackLockHolder {
 public:
  PlaybackLockHolder() { PlaybackLock::Enter(); }
  ~PlaybackLockHolder() { PlaybackLock::Leave(); }
  PlaybackLockHolder(const PlaybackLockHolder&) = delete;
  PlaybackLockHolder& operator=(const PlaybackLockHolder&) = delete;
};
