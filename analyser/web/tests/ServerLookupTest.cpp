// Finding a monitored server and holding it for one request, against real
// server objects in the process-wide manager, one of them held by another
// thread as a worker would hold it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "analyser/engine/ServerDevice.h"
#include "analyser/engine/ServerManager.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/web/tests/WebTestDb.h"
#include "tests/support/TestEnv.h"

namespace {

// Many short attempts: enough for any release in this test to be seen.
const ServerLookupTiming kPatient{100000, std::chrono::milliseconds(1)};

class ServerLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WebTestDb().Activate();
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + m_install.Path() +
        "\n");
    ASSERT_EQ(GetServerManager()->Count(), 0);
    m_a = Add("SER-A", 11);
    m_b = Add("SER-B", 12);
  }
  void TearDown() override {
    while (GetServerManager()->Count() > 0) {
      ServerPtr s = GetServerManager()->GetServer(0);
      GetServerManager()->RemoveByKey(s->GetKey());
    }
  }
  static ServerPtr Add(const std::string& key, int32_t deviceKey) {
    auto s = std::make_shared<ServerDevice>(key);
    s->SetDeviceKey(deviceKey);
    s->SetName("name-" + key);
    GetServerManager()->AddServer(s);
    return s;
  }

  // Holds `server` on another thread, as a worker's run does, until released.
  class Worker {
   public:
    explicit Worker(ServerPtr server) : m_server(std::move(server)) {
      std::future<bool> held = m_took.get_future();
      m_thread = std::thread([this] {
        m_took.set_value(m_server->TryLock());
        m_release.get_future().wait();
        m_server->Unlock();
      });
      m_held = held.get();
    }
    ~Worker() {
      Release();
      m_thread.join();
    }
    bool Held() const { return m_held; }
    void Release() {
      if (!m_released.exchange(true)) m_release.set_value();
    }

   private:
    ServerPtr m_server;
    std::promise<bool> m_took;
    std::promise<void> m_release;
    std::atomic<bool> m_released{false};
    bool m_held = false;
    std::thread m_thread;
  };

  kzr::test::TempDir m_install{"kzr-web-lookup"};
  std::unique_ptr<kzr::test::ScopedRegistry> m_registry;
  ServerPtr m_a, m_b;
};

TEST_F(ServerLookupTest, FindsAndHoldsTheServer) {
  {
    HeldServer held(AcquireServerByKey("SER-B"));
    ASSERT_TRUE(held);
    EXPECT_EQ(held.Ptr(), m_b);
    // Held: nobody else gets it now.
    EXPECT_FALSE(m_b->TryLock());
    EXPECT_TRUE(m_a->TryLock());
    m_a->Unlock();
  }
  // Released at the end of the scope.
  ASSERT_TRUE(m_b->TryLock());
  m_b->Unlock();

  ServerPtr byDevice = AcquireServerByDeviceKey(11);
  ASSERT_EQ(byDevice, m_a);
  byDevice->Unlock();
}

TEST_F(ServerLookupTest, MissingServerIsNullAtOnce) {
  // Exact match only; a missing server is not retried (300 x 100 ms would
  // make this test last half a minute).
  const char* keys[] = {"ser-a", "SER-A ", "SER", "", "SER-C"};
  for (const char* key : keys) EXPECT_EQ(AcquireServerByKey(key), nullptr) << key;
  EXPECT_EQ(AcquireServerByDeviceKey(13), nullptr);
  EXPECT_EQ(AcquireServerByDeviceKey(-1), nullptr);
}

TEST_F(ServerLookupTest, WaitsForAWorkerThenHoldsTheServer) {
  Worker worker(m_a);
  ASSERT_TRUE(worker.Held());
  // The request thread finds the server once the worker lets go, and holds
  // it: nobody else gets it meanwhile. It gives it back itself (a lock is
  // released by the thread that holds it).
  std::future<std::pair<ServerPtr, bool>> found = std::async(std::launch::async, [this] {
    ServerPtr server = AcquireServerByKey("SER-A", kPatient);
    if (!server) return std::make_pair(server, false);
    const bool othersRefused = !std::async(std::launch::async, [this] { return m_a->TryLock(); }).get();
    server->Unlock();
    return std::make_pair(server, othersRefused);
  });
  // The other server stays reachable meanwhile: the list lock is not kept.
  ServerPtr other = AcquireServerByKey("SER-B", kPatient);
  ASSERT_EQ(other, m_b);
  other->Unlock();
  worker.Release();
  const auto [server, othersRefused] = found.get();
  ASSERT_EQ(server, m_a);
  EXPECT_TRUE(othersRefused);
}

TEST_F(ServerLookupTest, GivesUpAfterTheLastAttempt) {
  Worker worker(m_b);
  ASSERT_TRUE(worker.Held());
  EXPECT_EQ(AcquireServerByKey("SER-B", ServerLookupTiming{5, std::chrono::milliseconds(1)}), nullptr);
  EXPECT_EQ(AcquireServerByDeviceKey(12, ServerLookupTiming{3, std::chrono::milliseconds(1)}), nullptr);
  // The process-wide timing is what the handlers use.
  const ServerLookupTiming saved = GetServerLookupTiming();
  EXPECT_EQ(saved.attempts, 300);
  EXPECT_EQ(saved.delay, std::chrono::milliseconds(100));
  SetServerLookupTiming({2, std::chrono::milliseconds(1)});
  EXPECT_EQ(AcquireServerByKey("SER-B"), nullptr);
  SetServerLookupTiming(saved);
  worker.Release();
}

TEST_F(ServerLookupTest, ServerRemovedWhileWaitingIsNotReturned) {
  Worker worker(m_a);
  ASSERT_TRUE(worker.Held());
  std::future<ServerPtr> found = std::async(std::launch::async, [] { return AcquireServerByKey("SER-A", kPatient); });
  // Taken out of the list (as the Disconnect clean-up does) while held.
  ASSERT_TRUE(GetServerManager()->RemoveByKey("SER-A"));
  EXPECT_EQ(found.get(), nullptr);
  worker.Release();
}

TEST_F(ServerLookupTest, FirstOfTwoEqualKeys) {
  ServerPtr twin = Add("SER-A", 21);
  ServerPtr first = AcquireServerByKey("SER-A");
  ASSERT_EQ(first, m_a);
  first->Unlock();
  ServerPtr second = AcquireServerByDeviceKey(21);
  ASSERT_EQ(second, twin);
  second->Unlock();
}

}  // namespace
