// The run's checks before anything is written: session, dates, output
// choice and the file names, each with its message, icon and focus.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/db/Db.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/reporting/ReportFileName.h"
#include "tools/reporting/tests/run/RunTestSupport.h"

using namespace kzr::tools;
using namespace kzr::tools::reporting;
using kzr::test::At;
using kzr::test::SessionChoices;

namespace {

// Gives the report run choices that it must turn down, and checks the outcome, the field that gets
// the focus and the single message shown. RunWith() starts a run whose HTML step fails the test if
// it is ever reached, and OnlyMessage() checks the recorded box and returns its text. Because
// OnlyMessage() wants exactly one box, tests with several cases clear the list before each. The
// file name rules are also tested directly, with no run around them. No test here stores a row, as
// the checks come before the report is written.
class RunChecksTest : public ::testing::Test {
 protected:
  RunChecksTest() : db(kzr::db::Connection::Create()), strings(ReportRunStrings(), Language::kEnglish) {}

  // The table is built per call so that a test can choose the language; expected texts in English
  // come from the member `strings`.
  RunResult RunWith(const ReportChoices& choices, Language language = Language::kEnglish) {
    StringTable table(ReportRunStrings(), language);
    ReportRun run(*db, table, view);
    // FAIL() may be used here because the lambda returns void. It marks the test as failed if a
    // run gets past the checks.
    run.SetHtmlStep([](RunContext&) { FAIL() << "the HTML summary ran"; });
    return run.Run(choices);
  }

  // The one message a refused run showed.
  std::string OnlyMessage(MessageIcon icon) {
    // EXPECT is used since the ASSERT macros need a function that returns void. The early return
    // below then keeps back() from being called on an empty list.
    EXPECT_EQ(messages.Boxes().shown.size(), 1u);
    if (messages.Boxes().shown.empty()) return "";
    const RecordedMessageBoxes::Shown& shown = messages.Boxes().shown.back();
    EXPECT_EQ(shown.title, "Sumora");
    EXPECT_EQ(shown.icon, icon);
    EXPECT_EQ(shown.buttons, MessageButtons::kOk);
    return shown.text;
  }

  std::unique_ptr<kzr::db::Connection> db;
  StringTable strings;
  kzr::test::RecordingView view;
  ScopedRecordedMessages messages;
  kzr::test::TempDir dir;
};

// The missing session wins over the equal dates, which would give message 106, so its check has to
// come first.
TEST_F(RunChecksTest, NoSessionSelectedShowsOnlyItsMessage) {
  ReportChoices choices = SessionChoices();
  choices.SessionSelected = false;
  choices.Start = choices.End;  // would fail the date checks, which never run
  const RunResult result = RunWith(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kRefused);
  EXPECT_EQ(result.Focus, RunFocus::kServerName);
  EXPECT_EQ(OnlyMessage(MessageIcon::kInformation), strings.Get(105));
  EXPECT_TRUE(view.events.empty());
}

// The order shows where two checks apply: equal times outside the session give 106, not 107. Whole
// dates are compared, not clock times: 21:59 a day after the session's start passes, and an end at
// 23:00 on the 2nd is still before a start at 10:00 on the 3rd. An end on the first day before the
// session's start has its own message, 109, ahead of the general 110. Both session bounds are
// allowed; a single second past the end gives 108.
TEST_F(RunChecksTest, DateChecksShowTheFirstThatHolds) {
  struct Case {
    const char* what;
    DateTimeValue start, end;
    int message;  // 111: every date check passed (no output chosen)
    RunFocus focus;
  } cases[] = {
      {"start equals end, both outside the session", At(9, 1, 9, 0), At(9, 1, 9, 0), 106, RunFocus::kStartDate},
      {"start equals end inside", At(9, 3, 9, 0), At(9, 3, 9, 0), 106, RunFocus::kStartDate},
      {"start one minute before the session's start", At(9, 2, 21, 59), At(9, 3, 1, 0), 107, RunFocus::kUnchanged},
      {"the same start time on a later day", At(9, 3, 21, 59), At(9, 3, 23, 0), 111, RunFocus::kHtmlChoice},
      {"start at the session's start", At(9, 2, 22, 0), At(9, 4, 2, 0), 111, RunFocus::kHtmlChoice},
      {"end one minute after the session's end", At(9, 2, 22, 0), At(9, 4, 2, 1), 108, RunFocus::kEndTime},
      {"end one second after the session's end", At(9, 3, 0, 0), At(9, 4, 2, 0, 1), 108, RunFocus::kEndTime},
      {"end on the first day before the session's start", At(9, 2, 22, 0), At(9, 2, 21, 30), 109, RunFocus::kEndTime},
      {"end a day before the start, at a later time", At(9, 3, 10, 0), At(9, 2, 23, 0), 110, RunFocus::kEndTime},
      {"end on the start's day, earlier", At(9, 3, 10, 0), At(9, 3, 9, 59, 59), 110, RunFocus::kEndTime},
      {"end one second after the start", At(9, 3, 10, 0), At(9, 3, 10, 0, 1), 111, RunFocus::kHtmlChoice},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Boxes from the case before would make OnlyMessage() count more than one.
    messages.Boxes().shown.clear();
    ReportChoices choices = SessionChoices();
    choices.Start = c.start;
    choices.End = c.end;
    const RunResult result = RunWith(choices);
    EXPECT_EQ(result.Outcome, RunOutcome::kRefused);
    EXPECT_EQ(result.Focus, c.focus);
    // The missing output choice is a hint with the information icon, while a wrong date is shown
    // as critical.
    EXPECT_EQ(OnlyMessage(c.message == 111 ? MessageIcon::kInformation : MessageIcon::kCritical),
              strings.Get(c.message));
  }
  EXPECT_TRUE(view.events.empty());
}

TEST_F(RunChecksTest, ASessionListedWithoutATimeStartsAtMidnight) {
  ReportChoices choices = SessionChoices();
  choices.SessionStartDate = "9/2/2003";
  choices.SessionStartTime = "12:00:00 AM";
  // One second after midnight separates the readings of "12:00:00 AM": taken as noon, the session
  // would begin after this start and the run would stop at 107. Reaching 111 shows that it was
  // read as hour 0.
  choices.Start = At(9, 2, 0, 0, 1);
  const RunResult result = RunWith(choices);
  EXPECT_EQ(OnlyMessage(MessageIcon::kInformation), strings.Get(111));
  EXPECT_EQ(result.Focus, RunFocus::kHtmlChoice);
}

TEST_F(RunChecksTest, SettlesTheRangeInDisplayAndSortableForms) {
  StringTable table(ReportRunStrings(), Language::kJapanese);
  // The run is kept in a variable, not started through RunWith(), because its context is read
  // after it ends.
  ReportRun run(*db, table, view);
  ReportChoices choices = SessionChoices();
  choices.SessionStartDate = "2003/09/02";  // as the Japanese list shows it
  choices.SessionStartTime = "22:00:00";
  choices.Start = At(9, 3, 0, 0);
  choices.End = At(9, 3, 13, 5, 9);
  // No output is chosen, so the run is refused with 111; the range is already settled by then and
  // can be checked.
  run.Run(choices);
  const RunContext& c = run.Context();
  // Three forms of the same times are held. CfgTime and the range use a padded 12-hour clock even
  // in Japanese, the Sql fields use the sortable form that the stored rows have, and the Text
  // fields follow the user's language, where midnight is "0:00:00".
  EXPECT_EQ(c.CfgTime, "2003/09/02 09:59:30 PM");
  EXPECT_EQ(c.RangeStart, "2003/09/03 12:00:00 AM");
  EXPECT_EQ(c.RangeEnd, "2003/09/03 01:05:09 PM");
  EXPECT_EQ(c.CfgTimeSql, "2003-09-02 21:59:30");
  EXPECT_EQ(c.RangeStartSql, "2003-09-03 00:00:00");
  EXPECT_EQ(c.RangeEndSql, "2003-09-03 13:05:09");
  EXPECT_EQ(c.StartText, "2003/09/03 0:00:00");
  EXPECT_EQ(c.EndText, "2003/09/03 13:05:09");
  EXPECT_EQ(c.SessionStartText, "2003/09/02 22:00:00");
  // ASSERT stops the test here, so the next line cannot index an empty list.
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text, table.Get(111));
}

TEST_F(RunChecksTest, AStoredTimeThatIsNoDateGoesToTheErrorStep) {
  ReportChoices choices = SessionChoices();
  // A beginning that looks like a date is not enough: the whole text has to convert. The run then
  // ends as failed, with an error message, and not as refused like a wrong choice by the user.
  choices.CfgTime = "2003-09-02'; Drop Table Server_Cfg; --";
  const RunResult result = RunWith(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kFailed);
  const std::string text = OnlyMessage(MessageIcon::kCritical);
  EXPECT_NE(text.find("Type mismatch"), std::string::npos) << text;
}

TEST_F(RunChecksTest, FileNameChecksSettleThePathOrRefuse) {
  const std::string sixty(60, 'r');
  // Message 0 means accepted, and only then is the path compared. Outer blanks are cut, a missing
  // ending is added, and a given one keeps its letter case. The check for a leading slash comes
  // early: "C\\Reports\\a.htm" gives 113, though its backslashes alone would give 121. The two
  // kinds share 113, 115 and 121 and have their own numbers for the rest. They also differ on a
  // blank after the dot: "data. htm" passes, "data. csv" gives 125.
  struct Case {
    ReportFileKind kind;
    std::string typed;
    int message;
    std::string path;
  } cases[] = {
      {ReportFileKind::kHtml, "/reports/summary", 0, "/reports/summary.html"},
      {ReportFileKind::kHtml, "  /reports/summary", 0, "/reports/summary.html"},
      {ReportFileKind::kHtml, "/reports/summary  ", 0, "/reports/summary.html"},
      {ReportFileKind::kHtml, "/reports/Summary.HTM", 0, "/reports/Summary.HTM"},
      {ReportFileKind::kHtml, "/reports/summary.html", 0, "/reports/summary.html"},
      {ReportFileKind::kHtml, "/reports/data. htm", 0, "/reports/data. htm"},
      {ReportFileKind::kHtml, "/summary.htm", 0, "/summary.htm"},
      {ReportFileKind::kHtml, "/re ports/a b.htm", 0, "/re ports/a b.htm"},
      {ReportFileKind::kHtml, "/reports/" + sixty + ".htm", 0, "/reports/" + sixty + ".htm"},
      {ReportFileKind::kHtml, "", 112, ""},
      {ReportFileKind::kHtml, "   ", 112, ""},
      {ReportFileKind::kHtml, "reports/a.htm", 113, ""},
      {ReportFileKind::kHtml, "1:\\Reports\\a.htm", 113, ""},
      {ReportFileKind::kHtml, "C:\\Reports\\a.htm", 113, ""},
      {ReportFileKind::kHtml, "C\\Reports\\a.htm", 113, ""},
      {ReportFileKind::kHtml, "//server/share/a.htm", 113, ""},
      {ReportFileKind::kHtml, "~/a.htm", 113, ""},
      {ReportFileKind::kHtml, "/reports//a.htm", 115, ""},
      {ReportFileKind::kHtml, "/reports/summary.txt", 118, ""},
      {ReportFileKind::kHtml, "/reports/my.report.htm", 118, ""},
      {ReportFileKind::kHtml, "/reports/.htm", 119, ""},
      {ReportFileKind::kHtml, "/reports/ .htm", 119, ""},
      {ReportFileKind::kHtml, "/reports/", 119, ""},
      {ReportFileKind::kHtml, "/", 119, ""},
      {ReportFileKind::kHtml, "/reports/ summary.htm", 120, ""},
      {ReportFileKind::kHtml, "/ reports/summary.htm", 120, ""},
      {ReportFileKind::kHtml, "/reports/sum*mary.htm", 121, ""},
      {ReportFileKind::kHtml, "/reports/sum\\mary.htm", 121, ""},
      {ReportFileKind::kHtml, "/reports/a:b.htm", 121, ""},
      {ReportFileKind::kHtml, "/rep|orts/summary.htm", 121, ""},
      {ReportFileKind::kHtml, "/re\"ports/summary.htm", 121, ""},
      {ReportFileKind::kCsv, "/out/run 1", 0, "/out/run 1.csv"},
      {ReportFileKind::kCsv, "/out/Data.CSV", 0, "/out/Data.CSV"},
      {ReportFileKind::kCsv, "", 122, ""},
      {ReportFileKind::kCsv, "out/a.csv", 113, ""},
      {ReportFileKind::kCsv, "/out///a.csv", 115, ""},
      {ReportFileKind::kCsv, "/out/data. csv", 125, ""},
      {ReportFileKind::kCsv, "/out/data.csv ", 0, "/out/data.csv"},
      {ReportFileKind::kCsv, "/out/data.htm", 125, ""},
      {ReportFileKind::kCsv, "/out/.csv", 126, ""},
      {ReportFileKind::kCsv, "/out/ data.csv", 127, ""},
      {ReportFileKind::kCsv, "/ out/data.csv", 127, ""},
      {ReportFileKind::kCsv, "/out/da?ta.csv", 121, ""},
      {ReportFileKind::kCsv, "/o<u>t/data.csv", 121, ""},
  };
  for (const Case& c : cases) {
    const FileNameCheck check = CheckReportFileName(c.typed, c.kind);
    EXPECT_EQ(check.MessageId, c.message) << "\"" << c.typed << "\"";
    if (c.message == 0) {
      EXPECT_EQ(check.Path, c.path) << "\"" << c.typed << "\"";
    }
  }
}

TEST_F(RunChecksTest, ARefusedFileNameShowsItsMessageAndNothingIsWritten) {
  // When both outputs are wanted, a bad HTML name is reported first. The later cases pair a good
  // HTML name with a bad CSV name, and the focus must then go to the CSV field.
  struct Case {
    bool html, csv;
    std::string htmlName, csvName;
    int message;
    RunFocus focus;
  } cases[] = {
      {false, false, "", "", 111, RunFocus::kHtmlChoice},
      {true, false, "", "", 112, RunFocus::kHtmlFileName},
      {false, true, "", "", 122, RunFocus::kCsvFileName},
      {true, true, "reports/a.htm", "/x.csv", 113, RunFocus::kHtmlFileName},
      {true, true, "/a//b.htm", "/x.csv", 115, RunFocus::kHtmlFileName},
      {true, true, "/a/b.txt", "/x.csv", 118, RunFocus::kHtmlFileName},
      {true, true, "/a/.htm", "/x.csv", 119, RunFocus::kHtmlFileName},
      {true, true, "/a/ b.htm", "/x.csv", 120, RunFocus::kHtmlFileName},
      {true, true, "/a/b*.htm", "/x.csv", 121, RunFocus::kHtmlFileName},
      // The CSV name is checked before the HTML file is written.
      {true, true, "/a/b.htm", "x.csv", 113, RunFocus::kCsvFileName},
      {true, true, "/a/b.htm", "/a/b. csv", 125, RunFocus::kCsvFileName},
      {true, true, "/a/b.htm", "/a/ .csv", 126, RunFocus::kCsvFileName},
      {true, true, "/a/b.htm", "/a/ b.csv", 127, RunFocus::kCsvFileName},
      {false, true, "", "/a/b?.csv", 121, RunFocus::kCsvFileName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.htmlName + " | " + c.csvName);
    messages.Boxes().shown.clear();
    ReportChoices choices = SessionChoices();
    choices.Html = c.html;
    choices.Csv = c.csv;
    // Relative to the test's folder, so that nothing outside it is touched.
    const auto place = [&](const std::string& name) {
      // Only names that begin with a slash and go on after it move into the folder. "/a/b.htm"
      // becomes the folder's path plus "/a/b.htm", while "x.csv" and an empty name stay as typed,
      // or they would no longer fail for the reason under test.
      return name.size() > 1 && name[0] == '/' ? dir.Path() + name : name;
    };
    choices.HtmlFileName = place(c.htmlName);
    choices.CsvFileName = place(c.csvName);
    const RunResult result = RunWith(choices);
    EXPECT_EQ(result.Outcome, RunOutcome::kRefused);
    EXPECT_EQ(result.Focus, c.focus);
    // Nothing chosen or nothing typed is a hint; a name that was typed but is wrong is critical.
    const bool information = c.message == 111 || c.message == 112 || c.message == 122;
    // Message 121 is put together from three strings, with a line break before the list of
    // characters.
    const std::string expected =
        c.message == 121 ? strings.Get(121) + "\r\n" + strings.Get(128) + strings.Get(129) : strings.Get(c.message);
    EXPECT_EQ(OnlyMessage(information ? MessageIcon::kInformation : MessageIcon::kCritical), expected);
  }
  // The cases above build this text from the string table itself, so a wrong entry would go unseen
  // there. Here it is spelled out once.
  EXPECT_EQ(strings.Get(121) + "\r\n" + strings.Get(128) + strings.Get(129),
            "File name is invalid. File name cannot contain any of the following characters: \r\n"
            " \\ / : * ? < > | \"\"");
  EXPECT_TRUE(view.events.empty());
  // Even the cases with a good HTML name leave the folder empty, so both names must be checked
  // before the first file is made.
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

TEST_F(RunChecksTest, MessagesComeInTheUsersLanguage) {
  ReportChoices choices = SessionChoices();
  choices.Html = true;
  // A path with a drive letter lacks the leading slash and gets message 113, whose Japanese text
  // is written out below and not taken from the table.
  choices.HtmlFileName = "C:\\Reports\\a.htm";
  RunWith(choices, Language::kJapanese);
  EXPECT_EQ(OnlyMessage(MessageIcon::kCritical), "正しいドライブ文字を入力してください");
}

}  // namespace
