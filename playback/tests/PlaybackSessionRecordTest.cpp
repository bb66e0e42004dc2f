/*
 * Checks the in-memory side of a playback session: the values a new session and a new record start
 * with, look-ups by key and by id, and the static lock. The look-up test builds its records
 * through one helper, and the lock test starts a second thread to see exclusion. No recorded file
 * is read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "playback/lib/PlaybackSession.h"

namespace {

// Sets only the fields that the look-up test searches by or compares; the others keep their
// initial values.
std::unique_ptr<InventoryRecord> Record(const std::string& key, const std::string& id, const std::string& name) {
  auto record = std::make_unique<InventoryRecord>();
  record->SetKey(key);
  record->SetNodeId(id);
  record->SetNodeName(name);
  return record;
}

TEST(PlaybackSessionRecord, NewSessionIsEmpty) {
  PlaybackSession session;
  EXPECT_EQ(session.GetFileUrl(), "");
  EXPECT_EQ(session.GetServerName(), "");
  EXPECT_EQ(session.GetSampleTime(), "");
  EXPECT_EQ(session.GetError(), "");
  EXPECT_EQ(session.GetStaticAnalysis(), "");
  EXPECT_TRUE(session.GetConfigurationLines().empty());
  EXPECT_EQ(session.GetRecordCount(), 0u);
  EXPECT_EQ(session.GetPlayMode(), 0);
  EXPECT_EQ(session.GetFirstSampleOffset(), -1);
  EXPECT_EQ(session.FindNodeByKey(""), nullptr);
  EXPECT_EQ(session.FindNodeById("SERVER"), nullptr);
}

TEST(PlaybackSessionRecord, NewRecordHasNoSampleValues) {
  InventoryRecord record;
  EXPECT_EQ(record.GetStatus(), -1);
  EXPECT_EQ(record.GetTStatus(), -1);
  EXPECT_EQ(record.GetAnalysis(), "");
  EXPECT_EQ(record.GetGraph(), "");
}

TEST(PlaybackSessionRecord, LookUpsTakeTheFirstExactMatch) {
  PlaybackSession session;
  session.AddRecord(Record("0", "SERVER", "first"));
  session.AddRecord(Record("1", "CPU", "cpu"));
  // Repeats the key and id of the first record, so a look-up that took the last match would return
  // "second".
  session.AddRecord(Record("0", "SERVER", "second"));
  session.AddRecord(Record("10", "cpu0", "proc"));
  struct Case {
    const char* key;
    const char* name;  // null: none
  } byKey[] = {{"0", "first"},  {"1", "cpu"},    {"10", "proc"}, {"", nullptr},
               {"00", nullptr}, {"1 ", nullptr}, {" 1", nullptr}};
  for (const Case& c : byKey) {
    InventoryRecord* r = session.FindNodeByKey(c.key);
    if (c.name == nullptr) {
      EXPECT_EQ(r, nullptr) << c.key;
    } else {
      ASSERT_NE(r, nullptr) << c.key;
      EXPECT_EQ(r->GetNodeName(), c.name) << c.key;
    }
  }
  struct IdCase {
    const char* id;
    const char* name;
  } byId[] = {{"SERVER", "first"}, {"CPU", "cpu"},    {"cpu0", "proc"}, {"server", nullptr},
              {"Cpu", nullptr},    {"CPU0", nullptr}, {"CP", nullptr}};
  // Neither a difference in case nor a partial match may count: "CPU0" must not find "cpu0", nor
  // "CP" find "CPU".
  for (const IdCase& c : byId) {
    InventoryRecord* r = session.FindNodeById(c.id);
    if (c.name == nullptr) {
      EXPECT_EQ(r, nullptr) << c.id;
    } else {
      ASSERT_NE(r, nullptr) << c.id;
      EXPECT_EQ(r->GetNodeName(), c.name) << c.id;
    }
  }
  // Ids with a NUL byte compare over their whole length.
  session.AddRecord(Record("5", std::string("A\0B", 3), "nul"));
  EXPECT_EQ(session.FindNodeById("A"), nullptr);
  // The explicit length 3 keeps the bytes after the NUL; a plain literal would stop at "A".
  ASSERT_NE(session.FindNodeById(std::string("A\0B", 3)), nullptr);
}

TEST(PlaybackLock, IsRecursiveAndExcludesOtherThreads) {
  EXPECT_FALSE(PlaybackLock::HeldByThisThread());
  PlaybackSession::EnterCS();
  PlaybackSession::EnterCS();
  EXPECT_TRUE(PlaybackLock::HeldByThisThread());
  std::atomic<bool> entered{false};
  std::thread other([&] {
    PlaybackLockHolder hold;
    entered = true;
  });
  // Two enters need two leaves: this one takes the depth from 2 to 1, so the other thread must
  // still wait.
  PlaybackSession::LeaveCS();
  EXPECT_TRUE(PlaybackLock::HeldByThisThread());
  EXPECT_FALSE(entered.load());  // still held once
  PlaybackSession::LeaveCS();
  // The join makes the check of entered certain, as the thread sets it before it ends.
  other.join();
  EXPECT_TRUE(entered.load());
  EXPECT_FALSE(PlaybackLock::HeldByThisThread());
}

}  // namespace
