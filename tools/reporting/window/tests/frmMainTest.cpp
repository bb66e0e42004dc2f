// The reporting window offscreen, over sessions the service's server object
// recorded: server and session lists, the pickers held to the session, the
// outputs, Browse, Cancel, the start-up refusals, the help and version
// windows in both languages.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "analyser/engine/tests/server/ServerTestSupport.h"
#include "platform/instance/SingleInstance.h"
#include "tools/common/Messages.h"
#include "tools/common/qt/tests/support/OffscreenWindow.h"
#include "tools/reporting/tests/run/RunTestSupport.h"
#include "tools/reporting/window/HelpWindows.h"
#include "tools/reporting/window/SumoraStrings.h"
#include "tools/reporting/window/WindowRun.h"
#include "tools/reporting/window/frmMain.h"

namespace kzr::test {
namespace {

using kzr::instance::SingleInstance;
using namespace kzr::tools;
using namespace kzr::tools::reporting;

// Thrown by the handler that SetUp installs in place of the real program end. It unwinds out of
// Load or cmdCancel_Click back into the test, so code after the ending call does not run, and
// `status` carries the exit code.
struct ProgramEnded : std::runtime_error {
  explicit ProgramEnded(int code) : std::runtime_error("program ended"), status(code) {}
  int status;
};

// The tests record sessions through the server object, reshape the rows with SQL where a case
// needs it, and then open a window on the same database. gtest builds a new fixture object for
// each test, so the folder and the address file are not shared between tests.
class SumoraWindowTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    kzr::tools::test::Application();
    // An exception replaces the end of the process, which would take the rest of the test run with
    // it. The handler that was there before is kept for TearDown.
    m_previousEnd = SetProgramEndHandler([](int status) { throw ProgramEnded(status); });
    // The browser is a script that notes each address it is given.
    m_urls = m_dir.File("urls.txt");
    // The script appends with >>, one line per call, so the addresses of several clicks collect in
    // the order in which the calls wrote them. It notes the first argument only.
    const std::string script = m_dir.File("browser");
    WriteFile(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + m_urls + "\"\n");
    // The file is written as plain text, and the owner's execute permission is what lets it be
    // started as a command.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    // The setting is added after the text already in the registry file. Rewriting with this line
    // alone would drop what the file held before.
    m_registry->Rewrite(ReadFile(m_registry->Path()) + "BrowserCommand=" + script + "\n");
  }
  void TearDown() override {
    // The throwing handler goes out before the base class cleans up. Left in place, it would still
    // be there for the next test, whose SetUp would then save it as the previous one.
    SetProgramEndHandler(m_previousEnd);
    ServerTest::TearDown();
  }
  // One session of the shared test server, recorded by the service's own
  // server object: a configuration load and `samples` stored samples.
  void Record(const std::string& name, uint32_t start, int samples = 1) {
    // The first Run, at `start`, loads the configuration; each later Run happens at the time the
    // server itself names as its next sample. Two calls 7200 apart therefore give two sessions,
    // with the clock in m_now moved along by hand.
    auto server = MakeServer("KZRTEST0001", "testsrv", name, 1, 1);
    m_now = start;
    Run(*server, m_now);
    for (int i = 0; i < samples; ++i) {
      // Each sample gets a different value: with samples = 3 these are start, start + 1 and start
      // + 2. A failed ASSERT here leaves Record only, and the calling test goes on, so the first
      // failure reported is the one to read.
      ASSERT_TRUE(ServerEnvironment::Sim().SetOctets("testsrv", ServerDevice::kNewDataOid, std::to_string(start + i)));
      m_now = server->GetNextSample();
      Run(*server, m_now);
    }
  }
  // Gives the session of `cfgTime` the bounds the test needs.
  static void SetBounds(const std::string& cfgTime, const std::string& start, const std::string& end) {
    // `cfgTime` has to be a text that CfgTimes returned, because the row is found by equality. An
    // UPDATE that matches no row changes nothing, and the session would keep its recorded bounds.
    Own("UPDATE Recorded_Session SET Session_Start = '" + start + "', Session_End = '" + end + "' WHERE Cfg_Time = '" +
        cfgTime + "'");
  }
  static std::vector<std::string> CfgTimes() {
    // The ascending order is what lets tests call cfg[0] the earlier session and cfg[1] the later
    // one.
    return OwnRows("SELECT Cfg_Time FROM Recorded_Session ORDER BY Cfg_Time");
  }
  static frmMain::Connect Connector() {
    // Each call opens a further connection to the database that the fixture fills, and the window
    // takes ownership of it. `error` stays untouched, so this connector suits the tests where the
    // opening is not in question.
    return [](kzr::db::Error&) { return DbFixture::Connect(DbFixture::kOwnDsn); };
  }
  static std::string Engine() {
    // Goes into the screenshot names, so that the runs for the two engines do not write over each
    // other's pictures.
    return ServerEnvironment::Db().GetEngine() == kzr::test::Engine::kSqlite ? "sqlite" : "postgres";
  }
  // The addresses the browser was given, once `count` have come.
  std::vector<std::string> Urls(size_t count) const {
    // The browser script is a process of its own and may write after the click has returned, hence
    // the polling: 200 rounds of 50 ms, about 10 seconds at most. On running out of time it
    // returns what has come, so callers must check the size before indexing.
    std::vector<std::string> lines;
    for (int i = 0; i < 200; ++i) {
      // The whole file is read again in each round, so lines from the round before have to go or
      // they would be counted twice.
      lines.clear();
      std::istringstream in(ReadFile(m_urls));
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return lines;
  }

  TempDir m_dir;
  std::string m_urls;
  std::function<void(int)> m_previousEnd;
};

// Gives the row texts in list order, so that one comparison checks the count, the order and the
// wording together.
QStringList Items(const QListWidget& list) {
  QStringList items;
  for (int i = 0; i < list.count(); ++i) items << list.item(i)->text();
  return items;
}

TEST_F(SumoraWindowTest, ListsServersByStoredNameAndChoosesTheLatestSession) {
  Record("srv-report", kStart);
  Record("srv-report", kStart + 7200);
  // The first session's configuration recorded the server under another name.
  const std::vector<std::string> cfg = CfgTimes();
  ASSERT_EQ(cfg.size(), 2u);
  // Only the name changes and the server id stays. The list must therefore show two entries for
  // one id, and the new name also tests the order, since it is expected first.
  Own("UPDATE Server_Cfg SET Server_Name = 'aardvark' WHERE Cfg_Time = '" + cfg[0] + "'");
  // Fixed bounds make the expected texts independent of the recording times. The second session
  // also crosses a day, so its start and end dates differ.
  SetBounds(cfg[0], "2023-11-14 10:30:00", "2023-11-14 11:45:10");
  SetBounds(cfg[1], "2023-11-15 13:05:09", "2023-11-16 09:00:00");

  const StringTable strings(SumoraStrings(), Language::kEnglish);
  frmMain window(strings, Connector());
  ASSERT_TRUE(window.Load());
  ASSERT_EQ(window.cbServerName->count(), 2);
  EXPECT_EQ(window.cbServerName->itemText(0), "AARDVARK");
  EXPECT_EQ(window.cbServerName->itemText(1), "SRV-REPORT");
  EXPECT_EQ(window.cbServerName->currentIndex(), 0);
  // Both names carry the one id, so either lists both sessions.
  EXPECT_EQ(Items(*window.lstSessions), QStringList({"11/14/2023 10:30:00 AM  TO  11/14/2023 11:45:10 AM",
                                                     "11/15/2023 1:05:09 PM  TO  11/16/2023 9:00:00 AM"}));
  // The sessions are listed from earliest to latest, so the latest one, which Load chooses, is the
  // last row.
  EXPECT_EQ(window.lstSessions->currentRow(), 1);
  // Compares the first 19 characters, the length of "2023-11-14 10:30:00", so whatever follows the
  // seconds in either text does not count.
  EXPECT_EQ(window.ChosenSession()->cfgTime.substr(0, 19), cfg[1].substr(0, 19));
  EXPECT_EQ(window.dtStartDate->date(), QDate(2023, 11, 15));
  EXPECT_EQ(window.dtStartTime->time(), QTime(13, 5, 9));
  EXPECT_EQ(window.dtEndDate->date(), QDate(2023, 11, 16));
  EXPECT_EQ(window.dtEndTime->time(), QTime(9, 0, 0));
  EXPECT_EQ(window.SessionStartDate, "11/15/2023");
  EXPECT_EQ(window.SessionStartTime, "1:05:09 PM");
  EXPECT_EQ(window.dtStartTime->text(), "1:05:09 PM");
  window.cbServerName_Click(1);
  EXPECT_EQ(window.ChosenServerId(), "KZRTEST0001");
  EXPECT_EQ(window.lstSessions->count(), 2);
  EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, "sumora-main-en-" + Engine()).empty());

  // Choosing the earlier session sets the pickers to its bounds.
  window.lstSessions->setCurrentRow(0);
  EXPECT_EQ(window.dtStartDate->date(), QDate(2023, 11, 14));
  EXPECT_EQ(window.dtEndTime->time(), QTime(11, 45, 10));
  // The limits must move along with the values. Under the previous session's minimum, 15 November,
  // a picker could not take the 14th at all.
  EXPECT_EQ(window.dtEndDate->maximumDate(), QDate(2023, 11, 14));
}

TEST_F(SumoraWindowTest, DatePickersStayInsideTheSessionTimePickersAreFree) {
  Record("srv-report", kStart);
  // A session that starts and ends at midnight lists its dates alone.
  SetBounds(CfgTimes()[0], "2023-11-14 00:00:00", "2023-11-16 00:00:00");
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    const StringTable strings(SumoraStrings(), language);
    frmMain window(strings, Connector());
    ASSERT_TRUE(window.Load());
    const bool en = language == Language::kEnglish;
    EXPECT_EQ(Items(*window.lstSessions),
              QStringList({en ? "11/14/2023  TO  11/16/2023" : "2023/11/14  から  2023/11/16"}));
    EXPECT_EQ(window.SessionStartDate, en ? "11/14/2023" : "2023/11/14");
    // This text is the same in both languages, although the Japanese picker shows the same time as
    // 0:00:00. Code that reads SessionStartTime must not expect the picker's format.
    EXPECT_EQ(window.SessionStartTime, "12:00:00 AM");
    EXPECT_EQ(window.SessionEndTime, QTime(0, 0));
    EXPECT_EQ(window.dtStartTime->time(), QTime(0, 0));
    EXPECT_EQ(window.dtStartTime->text(), en ? "12:00:00 AM" : "0:00:00");
    for (QDateEdit* picker : {window.dtStartDate, window.dtEndDate}) {
      EXPECT_EQ(picker->minimumDate(), QDate(2023, 11, 14));
      EXPECT_EQ(picker->maximumDate(), QDate(2023, 11, 16));
      // One day before the session is pulled up to its first day, the 14th, and below one day
      // after it is pulled back to the 16th. The picker corrects the date without a message.
      picker->setDate(QDate(2023, 11, 13));
      EXPECT_EQ(picker->date(), QDate(2023, 11, 14));
      picker->setDate(QDate(2023, 11, 17));
      EXPECT_EQ(picker->date(), QDate(2023, 11, 16));
    }
    for (QTimeEdit* picker : {window.dtStartTime, window.dtEndTime}) {
      // The time pickers have no limits taken from the session. Both date pickers now stand on the
      // 16th, so 23:59:59 gives a moment after the session's end at 0:00 that day, and the pickers
      // accept it.
      picker->setTime(QTime(23, 59, 59));
      EXPECT_EQ(picker->time(), QTime(23, 59, 59));
      picker->setTime(QTime(0, 0, 1));
      EXPECT_EQ(picker->time(), QTime(0, 0, 1));
    }
    const std::string shot = std::string("sumora-main-") + (en ? "en" : "ja") + "-midnight-" + Engine();
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, shot).empty());
  }
}

TEST_F(SumoraWindowTest, AServerWithoutSessionsDisablesThePickers) {
  Record("srv-report", kStart);
  Record("srv-report", kStart + 7200);
  const std::vector<std::string> cfg = CfgTimes();
  // A new id as well as a new name makes this a separate server. Had the id stayed, the entry
  // would still list the other session, as two names with one id do.
  Own("UPDATE Server_Cfg SET Server_Name = 'aardvark', Server_Id = 'KZRTEST0002' WHERE Cfg_Time = '" + cfg[0] + "'");
  // Only the session row goes. The configuration row stays, and it is what keeps the server in the
  // list with nothing to choose under it.
  Own("DELETE FROM Recorded_Session WHERE Cfg_Time = '" + cfg[0] + "'");
  const StringTable strings(SumoraStrings(), Language::kEnglish);
  frmMain window(strings, Connector());
  ASSERT_TRUE(window.Load());
  ASSERT_EQ(window.cbServerName->currentText(), "AARDVARK");
  EXPECT_EQ(window.lstSessions->count(), 0);
  EXPECT_EQ(window.ChosenSession(), nullptr);
  // The type is spelled out because a plain braced list of QDateEdit* and QTimeEdit* has no single
  // element type for the compiler to deduce.
  for (QWidget* picker :
       std::initializer_list<QWidget*>{window.dtStartDate, window.dtStartTime, window.dtEndDate, window.dtEndTime}) {
    EXPECT_FALSE(picker->isEnabled());
  }
  window.cbServerName_Click(1);
  EXPECT_EQ(window.lstSessions->count(), 1);
  EXPECT_NE(window.ChosenSession(), nullptr);
  for (QWidget* picker :
       std::initializer_list<QWidget*>{window.dtStartDate, window.dtStartTime, window.dtEndDate, window.dtEndTime}) {
    EXPECT_TRUE(picker->isEnabled());
  }
  // Going back checks the other direction: pickers enabled for one server must be disabled again
  // when a server without sessions is chosen.
  window.cbServerName_Click(0);
  EXPECT_FALSE(window.dtEndTime->isEnabled());
}

TEST_F(SumoraWindowTest, OutputChoiceBrowseAndCancel) {
  Record("srv-report", kStart);
  const StringTable strings(SumoraStrings(), Language::kEnglish);
  frmMain window(strings, Connector());
  ASSERT_TRUE(window.Load());
  // The window must be shown first. A child of a hidden window counts as not visible, so the
  // progress bar check below would pass even for a bar that was left on.
  window.show();
  window.activateWindow();
  // At start both outputs are off, their boxes and buttons disabled.
  EXPECT_FALSE(window.opHTM->isChecked());
  EXPECT_FALSE(window.opCSV->isChecked());
  EXPECT_FALSE(window.ProgressBar1->isVisible());
  struct Output {
    QCheckBox* box;
    QLineEdit* name;
    QPushButton* browse;
    QString filter;
  };
  std::vector<QString> filters;
  std::vector<QString> folders;
  QString chosen;
  // Stands in for the file dialog: it notes what it was asked and returns `chosen`, which is
  // captured by reference so the steps below can change the answer between clicks. An empty string
  // is the cancelled dialog.
  window.SetFileDialog([&](QWidget*, const QString& folder, const QString& filter) {
    folders.push_back(folder);
    filters.push_back(filter);
    return chosen;
  });
  const QString summary = Q(m_dir.File("summary"));
  // Both outputs go through the same steps: box on, a file chosen, a dialog cancelled, box off.
  // That makes two dialog calls for each, and `folders` is not cleared in between, so the check
  // after the loop sees all four.
  for (const Output& o :
       {Output{window.opHTM, window.txtFileNameHTM, window.cmdBrowse, "HTML File (*.html)"},
        Output{window.opCSV, window.txtFileNameCSV, window.cmdBrowse1, "Comma Separated Values File (*.csv)"}}) {
    EXPECT_FALSE(o.name->isEnabled());
    EXPECT_FALSE(o.browse->isEnabled());
    o.box->click();
    EXPECT_TRUE(o.name->isEnabled());
    EXPECT_TRUE(o.browse->isEnabled());
    EXPECT_EQ(window.focusWidget(), o.name);
    filters.clear();
    chosen = summary;
    o.browse->click();
    ASSERT_EQ(filters.size(), 1u);
    EXPECT_EQ(filters[0], o.filter);
    // Browse puts in the path exactly as it was chosen; no file ending is added at this point.
    EXPECT_EQ(o.name->text(), summary);
    chosen.clear();  // a cancelled dialog keeps the name
    o.browse->click();
    EXPECT_EQ(o.name->text(), summary);
    // Unchecking keeps the text.
    o.box->click();
    EXPECT_FALSE(o.name->isEnabled());
    EXPECT_FALSE(o.browse->isEnabled());
    EXPECT_EQ(o.name->text(), summary);
  }
  // The dialogs start in the home folder, then in the folder of the file
  // chosen last (for either output), never in the program's folder.
  ASSERT_EQ(folders.size(), 4u);
  EXPECT_EQ(folders[0], QDir::homePath());
  // folders[2] is the telling one: it belongs to the other output and follows a cancelled dialog.
  // The remembered file is thus shared by both Browse buttons, and a cancel does not clear it.
  for (size_t i = 1; i < folders.size(); ++i) EXPECT_EQ(folders[i], Q(m_dir.Path())) << i;
  // A folder that has gone since: the home folder again.
  window.opHTM->click();
  // The folder "gone" is not created, yet the choice itself is taken. Only the next dialog, the
  // sixth call, has to notice that the folder is missing and start in the home folder.
  chosen = Q(m_dir.File("gone/summary"));
  window.cmdBrowse->click();
  chosen.clear();
  window.cmdBrowse->click();
  ASSERT_EQ(folders.size(), 6u);
  EXPECT_EQ(folders[5], QDir::homePath());
  window.opHTM->click();

  ScopedRecordedMessages messages;
  // Answering No must leave the window open and put the focus on the session list, while Yes
  // further down hides the window before the program ends with status 0.
  messages.Boxes().Answer(MessageAnswer::kNo);
  window.cmdCancel->click();
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Are you sure you want to exit now?");
  EXPECT_EQ(messages.Boxes().shown[0].title, "Sumora");
  EXPECT_EQ(messages.Boxes().shown[0].buttons, MessageButtons::kYesNo);
  EXPECT_EQ(window.focusWidget(), window.lstSessions);
  EXPECT_TRUE(window.isVisible());
  messages.Boxes().Answer(MessageAnswer::kYes);
  try {
    // The handler is called directly and not through the button, because it throws here and Qt
    // does not support exceptions passing through its signal delivery.
    window.cmdCancel_Click();
    ADD_FAILURE() << "the program did not end";
  } catch (const ProgramEnded& end) {
    EXPECT_EQ(end.status, 0);
  }
  EXPECT_FALSE(window.isVisible());
}

TEST_F(SumoraWindowTest, RunsAReportToAFileFromTheWindowsChoices) {
  Record("srv-report", kStart, 3);
  const std::vector<std::string> samples = OwnRows("SELECT Sample_Time FROM Server_Metrics ORDER BY Sample_Time");
  ASSERT_EQ(samples.size(), 3u);
  const StringTable strings(SumoraStrings(), Language::kEnglish);
  frmMain window(strings, Connector());
  ASSERT_TRUE(window.Load());
  window.cbServerName_Click(0);
  window.lstSessions->setCurrentRow(0);
  // The range starts at the second sample.
  QDate date;
  QTime time;
  // Splits the database's text into the date and the time that the two pickers take. The range
  // then differs from the session's own start, so the report's start line shows which of the two
  // was used.
  ASSERT_TRUE(ToQtDateTime(samples[1], date, time));
  window.dtStartDate->setDate(date);
  window.dtStartTime->setTime(time);
  window.opCSV->click();
  // The typed name has a space and no ending. The run is expected to keep the space and add ".csv"
  // itself, and the message must name the completed path.
  const std::string typed = m_dir.File("range run");
  window.txtFileNameCSV->setText(Q(typed));

  ScopedRecordedMessages messages;
  window.cmdOK->click();
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  const std::string path = typed + ".csv";
  EXPECT_EQ(messages.Boxes().shown[0].text, strings.Get(208) + path);
  EXPECT_EQ(messages.Boxes().shown[0].title, "Sumora");
  EXPECT_FALSE(window.ProgressBar1->isVisible());
  const std::string csv = ReadFile(path);
  EXPECT_NE(csv.find(strings.Get(167) + "SRV-REPORT\r\n"), std::string::npos) << csv.substr(0, 300);
  // The start line must carry the picked moment, written in the date and time form of the window's
  // language.
  EXPECT_NE(csv.find(strings.Get(168) + S(DateText(strings, date) + " " + TimeText(strings, time))), std::string::npos)
      << csv.substr(0, 300);
  EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, "sumora-main-after-run-" + Engine()).empty());

  // A check that fails moves the focus where the run says: no output chosen.
  window.opCSV->click();
  window.cmdOK->click();
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  // rfind with position 0 can match only at the very beginning, so this tests how the message
  // starts and leaves the rest of its text open.
  EXPECT_EQ(messages.Boxes().shown[1].text.rfind("You have not selected report format", 0), 0u);
  EXPECT_EQ(window.focusWidget(), window.opHTM);
}

TEST_F(SumoraWindowTest, TheRunTakesTheWindowsChoices) {
  Record("srv-report", kStart);
  SetBounds(CfgTimes()[0], "2023-11-14 00:00:00", "2023-11-14 18:30:00");
  const StringTable strings(SumoraStrings(), Language::kEnglish);
  frmMain window(strings, Connector());
  ASSERT_TRUE(window.Load());
  // Only the end time is moved. Below, the range ends at 17:00:05 while SessionEnd keeps 18:30:00,
  // which shows that the choices carry the session's bounds and the picked range separately.
  window.dtEndTime->setTime(QTime(17, 0, 5));
  window.opHTM->click();
  window.txtFileNameHTM->setText("/tmp/a b.htm");
  const ReportChoices c = ChoicesOf(window);
  EXPECT_TRUE(c.SessionSelected);
  EXPECT_EQ(c.ServerName, "SRV-REPORT");
  EXPECT_EQ(c.ServerId, "KZRTEST0001");
  EXPECT_EQ(c.SessionStartDate, "11/14/2023");
  EXPECT_EQ(c.SessionStartTime, "12:00:00 AM");
  EXPECT_EQ(SortableDate(c.SessionEnd), "2023-11-14 18:30:00");
  EXPECT_EQ(SortableDate(c.Start), "2023-11-14 00:00:00");
  EXPECT_EQ(SortableDate(c.End), "2023-11-14 17:00:05");
  EXPECT_TRUE(c.Html);
  EXPECT_FALSE(c.Csv);
  EXPECT_EQ(c.HtmlFileName, "/tmp/a b.htm");
  // The runner can be replaced (the default is the run above).
  int runs = 0;
  // Adds 1 for a call with this window and 100 for a call with another one, so a total of exactly
  // 1 proves both a single call and the right argument.
  window.SetReportRunner([&](frmMain& w) { runs += &w == &window ? 1 : 100; });
  window.cmdOK->click();
  EXPECT_EQ(runs, 1);
}

TEST_F(SumoraWindowTest, StartUpRefusals) {
  const StringTable strings(SumoraStrings(), Language::kEnglish);
  {
    // No server recorded: two lines, and the end.
    frmMain window(strings, Connector());
    ScopedRecordedMessages messages;
    EXPECT_THROW(window.Load(), ProgramEnded);
    ASSERT_EQ(messages.Boxes().shown.size(), 1u);
    EXPECT_EQ(messages.Boxes().shown[0].text,
              "This tool cannot be run because no logged data was found in the VDX database, \r\nPlease run VDX to "
              "monitor and log one or more servers before using this tool.");
    EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kInformation);
    EXPECT_EQ(messages.Boxes().shown[0].title, "Sumora");
  }
  {
    // A connection that fails: its description, and the end.
    frmMain window(strings, [](kzr::db::Error& error) {
      // The message box is expected to show the description alone; the error code passed beside it
      // does not appear in the text.
      error = kzr::db::Error::Make(kzr::db::kErrFail, "[08001] could not connect");
      return std::unique_ptr<kzr::db::Connection>();
    });
    ScopedRecordedMessages messages;
    EXPECT_THROW(window.Load(), ProgramEnded);
    ASSERT_EQ(messages.Boxes().shown.size(), 1u);
    EXPECT_EQ(messages.Boxes().shown[0].text, "[08001] could not connect");
    EXPECT_EQ(messages.Boxes().shown[0].title, "Sumora");
  }
  {
    // A second copy is refused with its message; the first keeps its lock.
    SingleInstance first("Sumora", m_dir.Path());
    ASSERT_EQ(first.Acquire(), SingleInstance::kAcquired);
    SingleInstance second("Sumora", m_dir.Path());
    ScopedRecordedMessages messages;
    EXPECT_EQ(RefuseSecondCopy(second, strings.Get(217), strings.Get(103), strings.GetLanguage()), 0);
    ASSERT_EQ(messages.Boxes().shown.size(), 1u);
    EXPECT_EQ(messages.Boxes().shown[0].text, "Reporting and data extract tool is already running!");
    EXPECT_TRUE(first.Held());
  }
}

TEST_F(SumoraWindowTest, WithoutItsSettingsFileItSaysSoAndGoesOn) {
  Record("srv-report", kStart);
  // The management folder names no settings file, and then none is set.
  std::filesystem::create_directories(m_dir.File("mgmt"));
  // Read once, before the loop. Each pass starts again from this text, so the folder setting of
  // the first case is gone in the second.
  const std::string base = ReadFile(m_registry->Path());
  for (const std::string& settings :
       {"[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nCurrentDir=" + m_dir.File("mgmt") + "\n",
        std::string()}) {
    m_registry->Rewrite(base + settings);
    for (const Language language : {Language::kEnglish, Language::kJapanese}) {
      SCOPED_TRACE(settings + (language == Language::kEnglish ? " en" : " ja"));
      const StringTable strings(SumoraStrings(), language);
      ScopedRecordedMessages messages;
      // OpenOwnDatabase needs the string table for its message, while a Connect takes only
      // `error`, so the lambda supplies the table. It holds a reference, and `strings` has to
      // outlive the window's Load.
      frmMain window(strings, [&strings](kzr::db::Error& error) { return OpenOwnDatabase(strings, error); });
      const bool embedded = ServerEnvironment::Db().GetEngine() == kzr::test::Engine::kSqlite;
      if (embedded) {
        // Empty settings on the embedded data source: the open succeeds.
        ASSERT_TRUE(window.Load());
        EXPECT_EQ(window.cbServerName->count(), 1);
      } else {
        kzr::db::Error error;
        // Called without Load, which would end the program if the open failed. Both outcomes are
        // accepted here; what counts is that the missing file was reported first.
        static_cast<void>(OpenOwnDatabase(strings, error));  // the server's logon decides
      }
      ASSERT_GE(messages.Boxes().shown.size(), 1u);
      EXPECT_EQ(messages.Boxes().shown[0].text, language == Language::kEnglish
                                                    ? "Failed to open Database.Props file"
                                                    : "Database.Propsファイルを開けませんでした");
      EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kCritical);
      EXPECT_EQ(messages.Boxes().shown[0].title, "Sumora");
      EXPECT_EQ(messages.Boxes().shown[0].buttons, MessageButtons::kOk);
      // The exact count is checked only where the open is known to succeed. For the other engine
      // the test asks for at least one message.
      if (embedded) {
        EXPECT_EQ(messages.Boxes().shown.size(), 1u);
      }
    }
  }
}

TEST_F(SumoraWindowTest, HelpAndVersionWindowsInBothLanguages) {
  Record("srv-report", kStart);
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    const StringTable strings(SumoraStrings(), language);
    const bool en = language == Language::kEnglish;
    const std::string suffix = std::string(en ? "-en-" : "-ja-") + Engine();
    frmMain window(strings, Connector());
    ASSERT_TRUE(window.Load());
    EXPECT_EQ(window.windowTitle(), " Sumora");
    // The Japanese layout differs in fixed steps: OK is 240 units wider (1335 against 1095), and
    // Cancel starts 240 units further left (7080 against 7320).
    EXPECT_EQ(window.cmdOK->width(), Twips(en ? 1095 : 1335));
    EXPECT_EQ(window.cmdCancel->x(), Twips(en ? 7320 : 7080));
    EXPECT_EQ(window.Label4->x(), Twips(en ? 480 : 360));
    EXPECT_EQ(window.LblHelp->font().pointSize(), en ? 8 : 9);
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(window, "sumora-window" + suffix).empty());

    window.LblHelp_Click();
    frmHelp* help = window.HelpWindow();
    ASSERT_NE(help, nullptr);
    window.LblHelp_Click();  // brought forward, not made again
    EXPECT_EQ(window.HelpWindow(), help);
    EXPECT_EQ(help->windowTitle(), "Sumora");
    EXPECT_EQ(help->Label1->text(), en ? "Data Reporting - Help" : "データ レポート - ヘルプ");
    EXPECT_EQ(help->Label1->font().bold(), !en);
    // Japanese: the two last help labels take the same font as the rest.
    EXPECT_EQ(help->Label7->font().family() == help->Label5->font().family(), !en);
    EXPECT_EQ(help->Label11->font().family(), help->Label7->font().family());
    // In Japanese the label starts 200 lower and is 200 shorter, so its lower edge stays put: 3600
    // + 975 and 3800 + 775 both give 4575. Label9 follows the same pattern, with 2655 in both
    // languages.
    EXPECT_EQ(help->Label5->geometry(), QRect(Twips(480), Twips(en ? 3600 : 3800), Twips(8175), Twips(en ? 975 : 775)));
    EXPECT_EQ(help->Label9->y(), Twips(en ? 1440 : 1640));
    EXPECT_EQ(help->Label9->height(), Twips(en ? 1215 : 1015));
    EXPECT_EQ(help->Label11->width(), Twips(en ? 2500 : 6000));
    EXPECT_EQ(help->Image1->toolTip(), Q(strings.Get(101)));
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(*help, "sumora-help" + suffix).empty());
    // Closed and opened again, it is laid out and centred anew.
    help->move(0, 0);
    help->cmdClose->click();
    // `help` is still read after the close, so closing may hide the window but must not destroy
    // it. After the reopening the test asks HelpWindow() again and does not rely on the old
    // pointer.
    EXPECT_FALSE(help->isVisible());
    window.LblHelp_Click();
    ASSERT_NE(window.HelpWindow(), nullptr);
    EXPECT_TRUE(window.HelpWindow()->isVisible());
    EXPECT_NE(window.HelpWindow()->pos(), QPoint(0, 0));

    window.LblVersion_Click();
    frmVersionInfo* version = window.VersionWindow();
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->windowTitle(), Q(strings.Get(235)));
    EXPECT_EQ(version->Label4->text(), en ? "Sumora version 2.1" : "Sumora バージョン 2.1");
    EXPECT_TRUE(version->Label6->font().underline());
    EXPECT_FALSE(kzr::tools::test::SaveScreenshot(*version, "sumora-version" + suffix).empty());

    // Both logos open the maker's page, the version link the product's.
    std::filesystem::remove(m_urls);
    window.Image1->onClick();
    // Each address is awaited before the next click. The calls are separate processes, and without
    // the wait their lines could land in a different order from the clicks.
    ASSERT_EQ(Urls(1).size(), 1u);
    window.HelpWindow()->Image1->onClick();
    ASSERT_EQ(Urls(2).size(), 2u);
    version->Label6->onClick();
    const std::vector<std::string> urls = Urls(3);
    ASSERT_EQ(urls.size(), 3u);
    EXPECT_EQ(urls[0], strings.Get(101));
    EXPECT_EQ(urls[1], strings.Get(101));
    EXPECT_EQ(urls[2], strings.Get(220));
    // Makes sure the two addresses really differ; if they were equal, the checks above could not
    // tell the version link from the logos.
    EXPECT_NE(urls[2], urls[0]);
  }
}

}  // namespace
}  // namespace kzr::test
