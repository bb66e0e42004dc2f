/*
 * Loads each language's storage script into a test database and reads the texts back through
 * StorageSubsystem's own message lookup. One database serves the whole suite, and each test starts
 * with emptied tables and the data source pointed at it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "analyser/storage/StorageSubsystem.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::DbFixture;

// The storage node's analysis numbers must each have a text in both
// languages, and the rows must load on every engine.
class StorageMessageTest : public ::testing::Test {
 protected:
  // The static pointer owns the fixture from here until TearDownTestSuite deletes it.
  static void SetUpTestSuite() { s_db = DbFixture::Create(kzr::test::CurrentEngine()).release(); }
  static void TearDownTestSuite() {
    delete s_db;
    s_db = nullptr;
  }
  void SetUp() override {
    s_db->Activate();
    s_db->ClearTables();
    kzr::test::UseDataSource(DbFixture::kOwnDsn);
  }
  static DbFixture* s_db;
};

DbFixture* StorageMessageTest::s_db = nullptr;

TEST_F(StorageMessageTest, EveryAnalysisNumberHasATextInEachLanguage) {
  for (const char* language : {"en", "ja"}) {
    // Emptied for each language, so that an English text cannot hide a missing Japanese one.
    s_db->ClearTables();
    ASSERT_EQ(
        kzr::test::LoadScript(DbFixture::kOwnDsn, kzr::test::SourceDir() + "/data/lang/" + language + "/storage.sql"),
        "")
        << language;
    for (int32_t number :
         {StorageSubsystem::kMsgCollecting, StorageSubsystem::kMsgCollectingDisksNotMapped,
          StorageSubsystem::kMsgCollectingPerformanceUnknown, StorageSubsystem::kMsgCollectingBothUnknown,
          StorageSubsystem::kMsgNormal, StorageSubsystem::kMsgWarning, StorageSubsystem::kMsgBottleneck}) {
      StorageSubsystem storage;
      storage.SetStatusMessage(0, number);
      const std::string text = storage.GetAnalysisMessage();
      // A number without a text would show this fallback, which is not empty, so the check for
      // emptiness alone would miss it.
      EXPECT_EQ(text.find("Status Not Known"), std::string::npos) << language << " " << number;
      EXPECT_FALSE(text.empty());
    }
  }
  // The loop ends with the Japanese texts loaded, and the exact text below is English.
  s_db->ClearTables();
  ASSERT_EQ(kzr::test::LoadScript(DbFixture::kOwnDsn, kzr::test::SourceDir() + "/data/lang/en/storage.sql"), "");
  StorageSubsystem storage;
  storage.SetStatusMessage(1, StorageSubsystem::kMsgNormal);
  EXPECT_EQ(storage.GetAnalysisMessage(), "Storage performance is normal.");
}

}  // namespace
