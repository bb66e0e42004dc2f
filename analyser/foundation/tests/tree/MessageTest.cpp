#include <gtest/gtest.h>

#include <string>

#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/tests/tree/TreeTestEnv.h"
#include "tests/support/DbFixture.h"

namespace {

using kzr::test::DbFixture;

// The number stands between the two tagged parts and not inside either, so 90999 reads as "Status
// Not Known (90999)" once the tags are taken away.
std::string StandIn(const std::string& number) {
  return "<!=EGOT_Status_Not_Known=KZRMSG>Status Not Known (<!/EGOT_Status_Not_Known>" + number +
         "<!=EGOT_Parenthesis_End=KZRMSG>)<!/EGOT_Parenthesis_End>";
}

class MessageTest : public ::testing::Test {
 protected:
  // Runs once before the first test, so each row is inserted a single time. Execute and Close give
  // a result that tests as true on an error, hence the checks for false.
  static void SetUpTestSuite() {
    treetest::Database().Activate();
    auto c = DbFixture::Connect(DbFixture::kOwnDsn);
    // Test-only numbers, outside every family's range.
    ASSERT_FALSE(c->Execute("INSERT INTO Analysis_Message (Message_Id, Message) VALUES "
                            "(90001, 'Bus utilisation is high; it''s a bottleneck.')"));
    ASSERT_FALSE(c->Execute("INSERT INTO Action_Message (Message_Id, Message) VALUES "
                            "(90001, 'Move a card to another bus.')"));
    ASSERT_FALSE(c->Execute("INSERT INTO Analysis_Message (Message_Id, Message) VALUES "
                            "(90002, '')"));
    EXPECT_FALSE(c->Close());
  }
  void SetUp() override {
    treetest::Database().Activate();
    treetest::UseDataSource(DbFixture::kOwnDsn);
  }
  // Restores the source even when the test that switches to the unreachable one ends early on a
  // failure.
  void TearDown() override { treetest::UseDataSource(DbFixture::kOwnDsn); }
};

TEST_F(MessageTest, TextsComeFromTheMessageTables) {
  GenericObject node("Bus");
  node.SetStatusMessages(3, 90001, 90001);
  EXPECT_EQ(node.GetAnalysisMessage(), "Bus utilisation is high; it's a bottleneck.");
  EXPECT_EQ(node.GetActionMessage(), "Move a card to another bus.");

  node.SetStatusMessage(0, 9999);  // the shared row of base.sql
  EXPECT_EQ(node.GetAnalysisMessage(), "The configuration is not loaded.");
  EXPECT_EQ(node.GetActionMessage(), "");  // the plain form sets no action message
}

TEST_F(MessageTest, NumbersWithoutTextGiveTheStandInOrNothing) {
  GenericObject node("Bus");
  // No message has been set yet, so the number shown is the 0 a new node starts with.
  EXPECT_EQ(node.GetAnalysisMessage(), StandIn("0"));
  EXPECT_EQ(node.GetActionMessage(), "");

  node.SetStatusMessages(2, 90999, 90999);  // no rows
  EXPECT_EQ(node.GetAnalysisMessage(), StandIn("90999"));
  EXPECT_EQ(node.GetActionMessage(), "");

  node.SetStatusMessage(2, 90002);  // a row with an empty text
  EXPECT_EQ(node.GetAnalysisMessage(), StandIn("90002"));

  node.SetStatusMessage(2, -7);
  EXPECT_EQ(node.GetAnalysisMessage(), StandIn("-7"));
}

TEST_F(MessageTest, AnUnreachableDatabaseGivesTheStandIn) {
  treetest::UseDataSource(DbFixture::kUnreachableDsn);
  GenericObject node("Bus");
  node.SetStatusMessages(3, 90001, 90001);
  EXPECT_EQ(node.GetAnalysisMessage(), StandIn("90001"));
  EXPECT_EQ(node.GetActionMessage(), "");
}

// Each installation loads one language's rows; the files of both must run.
TEST_F(MessageTest, TheTreeRowsOfEachLanguageLoad) {
  // Both scripts run against the same database in turn, so the second has to load over whatever
  // rows the first left there.
  for (const char* language : {"en", "ja"}) {
    EXPECT_EQ(
        kzr::test::LoadScript(DbFixture::kOwnDsn, kzr::test::SourceDir() + "/data/lang/" + language + "/tree.sql"), "");
  }
}

}  // namespace
