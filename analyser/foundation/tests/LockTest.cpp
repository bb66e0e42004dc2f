#include "analyser/foundation/Lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {
// Runs `f` on another thread and returns its result.
template <typename F>
auto OnOtherThread(F f) {
  return std::async(std::launch::async, f).get();
}

// Waits (bounded) until `cond` holds.
template <typename C>
bool WaitFor(C cond) {
  for (int i = 0; i < 2000 && !cond(); ++i) std::this_thread::sleep_for(1ms);
  return cond();
}
}  // namespace

TEST(Lock, TryLockFromAnotherThreadFailsWhileHeld) {
  Lock lock;
  ASSERT_TRUE(lock.TryLock());
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));
  EXPECT_FALSE(lock.TryLock());  // does not nest, also for the owner
  lock.Release();
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = lock.TryLock();
    if (ok) lock.Release();
    return ok;
  }));
}

TEST(Lock, AcquireNestsForTheOwner) {
  Lock lock;
  ASSERT_TRUE(lock.Acquire());
  ASSERT_TRUE(lock.Acquire());
  lock.Release();
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));  // still held once
  lock.Release();
  EXPECT_TRUE(OnOtherThread([&] {
    bool ok = lock.TryLock();
    if (ok) lock.Release();
    return ok;
  }));
}

TEST(Lock, WaiterKeepsTheMarkAndBlocksClose) {
  Lock lock;
  ASSERT_TRUE(lock.Acquire());  // thread A (this one)

  std::atomic<bool> bHasIt{false};
  std::promise<void> letBGo;
  std::thread b([&] {
    EXPECT_TRUE(lock.Acquire());
    bHasIt = true;
    letBGo.get_future().wait();
    lock.Release();
  });
  // Give B time to start waiting; while it waits, Close is refused.
  ASSERT_TRUE(WaitFor([&] { return lock.WaiterCount() == 1; }));
  EXPECT_FALSE(bHasIt);
  EXPECT_FALSE(lock.Close());
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));  // thread C backs off

  lock.Release();
  // Right after A's release, before or after B takes over, C still fails.
  EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));
  ASSERT_TRUE(WaitFor([&] { return bHasIt.load(); }));

  // Once B holds it and nobody waits, Close succeeds and refuses everything.
  EXPECT_TRUE(lock.Close());
  letBGo.set_value();
  b.join();
  EXPECT_FALSE(lock.Acquire());
  EXPECT_FALSE(lock.TryLock());
}

TEST(Lock, ExcludesUnderContention) {
  Lock lock;
  int counter = 0;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        bool held = (t % 2 == 0) ? lock.Acquire() : lock.TryLock();
        if (!held) continue;
        if (inside.fetch_add(1) != 0) overlap = true;
        ++counter;
        inside.fetch_sub(1);
        lock.Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(overlap);
  EXPECT_GE(counter, 4 * 2000);  // every Acquire got through
  EXPECT_TRUE(lock.TryLock());   // and the mark was cleared at the end
  lock.Release();
}

TEST(LockHolder, ReleasesOnScopeExitAndReportsClosed) {
  Lock lock;
  {
    LockHolder hold(lock);
    EXPECT_TRUE(hold.Held());
    EXPECT_FALSE(OnOtherThread([&] { return lock.TryLock(); }));
  }
  EXPECT_TRUE(lock.Close());
  LockHolder closed(lock);
  EXPECT_FALSE(closed.Held());
}
