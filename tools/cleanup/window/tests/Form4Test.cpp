// The cleanup window offscreen, over sessions the service's server object
// recorded: listing, deleting, refusing, help and version windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "tools/cleanup/window/Form4.h"
#include "tools/cleanup/window/PurgeonStrings.h"
#include "tools/common/Messages.h"
#include "tools/common/qt/tests/support/OffscreenWindow.h"

namespace kzr::test {
namespace {

using namespace kzr::tools;
using namespace kzr::tools::cleanup;

// Drives the window by calling its command methods directly, against sessions recorded in the test
// database. Message boxes are recorded and answered by ScopedRecordedMessages, and the end of the
// program becomes an exception.
class Form4Test : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Qt needs an application object before the first widget is made.
    kzr::tools::test::Application();
    // Throwing makes EndProgram leave the command at once, as a real end would, so a test can
    // expect it and go on.
    m_previousEnd = SetProgramEndHandler([](int) { throw std::runtime_error("program ended"); });
  }
  void TearDown() override {
    // Put back so that later tests do not inherit the throwing handler.
    SetProgramEndHandler(m_previousEnd);
    ServerTest::TearDown();
  }
  // One session from `start` with several samples, so that a delete of part
  // of its range shows.
  void Record(uint32_t start) {
    // A new server object for each call gives each session its own configuration time, equal to
    // start.
    auto server = MakeServer("KZRTEST0001", "testsrv", "srv-window", 1, 1);
    m_now = start;
    Run(*server, m_now);
    for (int i = 1; i <= 3; ++i) {
      // The value differs for each sample and each start, so every run finds new data on the
      // simulated device.
      ASSERT_TRUE(ServerEnvironment::Sim().SetOctets("testsrv", ServerDevice::kNewDataOid,
                                                     std::to_string(start) + "-" + std::to_string(i)));
      m_now = server->GetNextSample();
      Run(*server, m_now);
    }
  }
  // Rows of a table under the configuration time of the session from `start`.
  static int RowsFrom(const std::string& table, uint32_t start) {
    // Works because the first run at start stamps the session's rows with that time.
    return Count(table, "Cfg_Time = '" + Sortable(start) + "'");
  }
  static Form4::Connect Connector() {
    // Opens a fresh connection at every call, as Load expects when it is run again.
    return [](kzr::db::Error&) { return DbFixture::Connect(DbFixture::kOwnDsn); };
  }
  // Goes into the screenshot names, so that runs on different engines do not overwrite each
  // other's pictures.
  std::string EngineName() const {
    return ServerEnvironment::Db().GetEngine() == Engine::kSqlite ? "sqlite" : "postgres";
  }
  std::function<void(int)> m_previousEnd;
};

// Deletes the older of two sessions, then the remaining one, and compares row counts by
// configuration time to show that only the chosen session is touched.
TEST_F(Form4Test, DeletesTheChosenSessionAndListsTheOther) {
  Record(kStart);
  // Two hours later, so the two sessions have different configuration times and can be counted
  // apart.
  Record(kStart + 7200);
  const StringTable strings(PurgeonStrings(), Language::kEnglish);
  Form4 window(strings, Connector());
  ASSERT_TRUE(window.Load());
  ASSERT_EQ(window.cbServerName->count(), 1);
  EXPECT_EQ(window.cbServerName->itemText(0), "SRV-WINDOW");
  ASSERT_EQ(window.lstSessions->count(), 2);
  EXPECT_EQ(window.lstSessions->currentRow(), 1);  // the latest
  EXPECT_TRUE(window.lstSessions->item(0)->text().contains(" TO "));
  EXPECT_TRUE(window.cmdDelete->isEnabled());
  EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, "purgeon-main-" + EngineName()).empty());

  // Taken before the delete as the exact number to compare with afterwards; three samples give at
  // least three rows.
  const int keptMetrics = RowsFrom("Server_Metrics", kStart + 7200);
  ASSERT_GE(RowsFrom("Server_Metrics", kStart), 3);
  ASSERT_GE(keptMetrics, 3);

  ScopedRecordedMessages messages;
  messages.Boxes().Answer(MessageAnswer::kYes);
  // Load selected the latest session, so the older one has to be chosen explicitly.
  window.lstSessions->setCurrentRow(0);
  const std::string kept = S(window.lstSessions->item(1)->text());
  window.cmdDelete_Click();
  // One box asks for confirmation and one reports the result; a refusal or error would change the
  // second.
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_NE(messages.Boxes().shown[0].text.find("You have selected to delete"), std::string::npos);
  EXPECT_EQ(messages.Boxes().shown[1].text, "The selected session has been deleted.");
  ASSERT_EQ(window.lstSessions->count(), 1);
  EXPECT_EQ(S(window.lstSessions->item(0)->text()), kept);
  EXPECT_EQ(Count("Recorded_Session"), 1);
  // Every sample of the deleted session is gone, every one of the other kept.
  EXPECT_EQ(RowsFrom("Server_Metrics", kStart), 0);
  EXPECT_EQ(RowsFrom("Server_Metrics", kStart + 7200), keptMetrics);
  EXPECT_FALSE(window.ProgressBar->isVisible());

  // Deleting the last one leaves an empty list and Delete disabled.
  messages.Boxes().Answer(MessageAnswer::kYes);
  // No row is chosen here, since the reload after the first delete already selected the only one
  // left.
  window.cmdDelete_Click();
  EXPECT_EQ(window.lstSessions->count(), 0);
  EXPECT_FALSE(window.cmdDelete->isEnabled());
  EXPECT_EQ(Count("Recorded_Session"), 0);
  EXPECT_EQ(Count("Server_Metrics"), 0);
}

// Covers the ways in which nothing is deleted: a session whose end is too recent, and No as the
// answer to either question.
TEST_F(Form4Test, RefusesASessionStillBeingLoggedAndKeepsIt) {
  Record(kStart);
  auto db = DbFixture::Connect(DbFixture::kOwnDsn);
  // Done before Load so that the listed end equals the stored one; a change after listing would be
  // reported as a session that moved on instead.
  Own("UPDATE Recorded_Session SET Session_End = " + db->GetDialect().NowPlusSeconds(-5));
  const StringTable strings(PurgeonStrings(), Language::kEnglish);
  Form4 window(strings, Connector());
  ASSERT_TRUE(window.Load());
  ScopedRecordedMessages messages;
  messages.Boxes().Answer(MessageAnswer::kYes);
  window.cmdDelete_Click();
  // The confirmation still comes first, because the idle check runs only after Yes.
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[1].text,
            "The selected session cannot be deleted at this time.\nCheck to be sure that this session is not in the "
            "process of logging data. Try again later.");
  EXPECT_EQ(window.lstSessions->count(), 1);
  EXPECT_EQ(Count("Recorded_Session"), 1);
  EXPECT_GT(Count("Server_Metrics"), 0);

  // Answering No to the confirmation and to Cancel changes nothing.
  messages.Boxes().Answer(MessageAnswer::kNo);
  window.cmdDelete_Click();
  messages.Boxes().Answer(MessageAnswer::kNo);
  window.cmdCancel_Click();
  // Two boxes from the refusal, then one question each for Delete and Cancel: a No leads to no
  // further message.
  EXPECT_EQ(messages.Boxes().shown.size(), 4u);
  EXPECT_EQ(Count("Recorded_Session"), 1);
}

// A delete statement that fails, of a metrics table or of a configuration
// table: its error is shown and the program ends; the session's row and the
// rows of the failing table and of the tables not reached stay, and a later
// delete removes them all.
TEST_F(Form4Test, AFailedDeleteShowsTheErrorEndsAndKeepsTheSession) {
  // Holds the tables in the order in which they are deleted, which lets the test tell cleared
  // tables from those not reached.
  std::vector<std::string> order = DeletedMetricsTables();
  order.insert(order.end(), DeletedConfigTables().begin(), DeletedConfigTables().end());
  const StringTable strings(PurgeonStrings(), Language::kEnglish);
  uint32_t start = kStart;
  // One table from each list, so the failure falls once among the metrics and once among the
  // configuration tables.
  for (const std::string failing : {"NIC_Port_Metrics", "Node_Cfg"}) {
    SCOPED_TRACE(failing);
    Record(start);
    std::map<std::string, int> before;
    for (const std::string& table : order) before[table] = RowsFrom(table, start);
    const auto at = std::find(order.begin(), order.end(), failing);
    ASSERT_NE(at, order.end());
    ASSERT_GT(before.at(failing), 0);
    ASSERT_GT(before.at("Server_Metrics"), 0);  // cleared before any failure
    ASSERT_GT(before.at("PCI_Device_Cfg"), 0);  // after either failing table

    // Made anew in each round, so the counts of shown boxes start from zero.
    ScopedRecordedMessages messages;
    {
      Form4 window(strings, Connector());
      ASSERT_TRUE(window.Load());
      // Shown so that the later visibility check proves that the failure closed the window.
      window.show();
      messages.Boxes().Answer(MessageAnswer::kYes);
      // Declared after the window and so destroyed before it; the deletes work again once this
      // block ends.
      FailingDeletes refuse(CurrentEngine(), failing, failing + " rows kept");
      // The exception comes from the end handler, reached through Fail.
      EXPECT_THROW(window.cmdDelete_Click(), std::runtime_error);
      EXPECT_FALSE(window.isVisible());
      EXPECT_FALSE(window.ProgressBar->isVisible());
    }
    ASSERT_EQ(messages.Boxes().shown.size(), 2u);
    EXPECT_NE(messages.Boxes().shown[1].text.find(failing + " rows kept"), std::string::npos)
        << messages.Boxes().shown[1].text;
    EXPECT_EQ(messages.Boxes().shown[1].title, "System Error Occurred");

    EXPECT_EQ(Count("Recorded_Session"), 1);
    for (auto it = order.begin(); it != order.end(); ++it) {
      // Tables before the failing one must be empty, while it and the later ones keep their
      // counts. With NIC_Port_Metrics failing, every configuration table is still full.
      EXPECT_EQ(RowsFrom(*it, start), it < at ? 0 : before.at(*it)) << *it;
    }

    // The next run of the program deletes the rest.
    Form4 again(strings, Connector());
    ASSERT_TRUE(again.Load());
    messages.Boxes().Answer(MessageAnswer::kYes);
    again.cmdDelete_Click();
    // Two boxes from the failed attempt and two from this one, so the final report has index 3.
    ASSERT_EQ(messages.Boxes().shown.size(), 4u);
    EXPECT_EQ(messages.Boxes().shown[3].text, "The selected session has been deleted.");
    EXPECT_EQ(Count("Recorded_Session"), 0);
    for (const std::string& table : order) EXPECT_EQ(RowsFrom(table, start), 0) << table;
    // Moves the next round to a new configuration time, two hours on.
    start += 7200;
  }
}

// Records nothing, so the server list is empty and Load tells the user before ending the program.
TEST_F(Form4Test, WithoutLoggedServersTheProgramEnds) {
  const StringTable strings(PurgeonStrings(), Language::kEnglish);
  Form4 window(strings, Connector());
  ScopedRecordedMessages messages;
  EXPECT_THROW(window.Load(), std::runtime_error);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this checks how the text
  // begins.
  EXPECT_EQ(messages.Boxes().shown[0].text.rfind("This tool cannot be run", 0), 0u);
}

// Opens all three windows in each language and saves a picture of each.
TEST_F(Form4Test, HelpAndVersionWindowsInBothLanguages) {
  Record(kStart);
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    // Declared before the window because the window's click handlers refer to it until they are
    // destroyed.
    const StringTable strings(PurgeonStrings(), language);
    const std::string suffix = language == Language::kEnglish ? "-en" : "-ja";
    Form4 window(strings, Connector());
    ASSERT_TRUE(window.Load());
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, "purgeon-window" + suffix + "-" + EngineName()).empty());
    window.ShowHelp();
    window.ShowHelp();  // brought to the front, not opened twice
    ASSERT_NE(window.Help(), nullptr);
    // The help window is a child of the main one, so a second instance would be counted here.
    EXPECT_EQ(window.findChildren<frmHelp*>().size(), 1);
    EXPECT_FALSE(
        kzr::tools::test::SaveScreenshot(*window.Help(), "purgeon-help" + suffix + "-" + EngineName()).empty());
    window.ShowVersion();
    // Compared with the table instead of a fixed text, so that one check serves both languages.
    EXPECT_EQ(window.Version()->windowTitle(), Q(strings.Get(503)));
    EXPECT_FALSE(
        kzr::tools::test::SaveScreenshot(*window.Version(), "purgeon-version" + suffix + "-" + EngineName()).empty());
  }
}

}  // namespace
}  // namespace kzr::test
