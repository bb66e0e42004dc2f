// Runs of the report on sessions that the service itself recorded: the CSV
// extracts of two sessions as golden files in both languages, and a run
// that writes both files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/support/TestEnv.h"
#include "tools/common/DateForms.h"
#include "tools/common/Messages.h"
#include "tools/reporting/ReportRun.h"
#include "tools/reporting/ReportStrings.h"
#include "tools/reporting/tests/run/RunTestSupport.h"
#include "tools/reporting/tests/support/RecordedSessions.h"

namespace kzr::test {
namespace {

using namespace kzr::tools;
using namespace kzr::tools::reporting;

std::string GoldenPath(const std::string& name) { return SourceDir() + "/tools/reporting/tests/golden/" + name; }

// The golden file's text; with KZR_UPDATE_GOLDEN=1 (SQLite run) the file is
// written from `text` first.
std::string Golden(const std::string& name, const std::string& text) {
  // Only the SQLite run writes the file, so the runs on other engines are still compared with it
  // and must give the same text. The temporary stream is closed at the end of its statement,
  // before the file is read back.
  if (kzr::test::UpdateGolden() && CurrentEngine() == Engine::kSqlite) {
    std::ofstream(GoldenPath(name), std::ios::binary) << text;
  }
  return ReadFile(GoldenPath(name));
}

// The program's table as far as the run needs it: the run's entries and
// the summary's.
std::vector<StringEntry> RunAndSummaryStrings() {
  std::vector<StringEntry> entries = ReportRunStrings();
  // begin() and end() come from two calls, so HtmlReportStrings() has to return the same container
  // each time.
  entries.insert(entries.end(), HtmlReportStrings().begin(), HtmlReportStrings().end());
  return entries;
}

// Tests record a session against a simulated server, turn it into the window's choices and run the
// report on it. Section tables are emptied before each test, so an extract holds just what its own
// test recorded.
class RunGoldenTest : public RecordingTest {
 protected:
  void SetUp() override {
    RecordingTest::SetUp();
    ClearSectionTables(*Connect());
  }

  // The window's choices for the whole of `s`, as the window lists it in
  // `language`.
  static ReportChoices Choices(const RecordedSession& s, Language language) {
    // The recorded times are dereferenced unchecked, so they have to be in a form that
    // ParseDateTime accepts.
    const DateTimeValue start = *ParseDateTime(s.start), end = *ParseDateTime(s.end);
    ReportChoices c;
    c.SessionSelected = true;
    c.ServerName = s.serverName;
    // The choices carry the name in capitals: "fixedsrv" becomes "FIXEDSRV", which the extract's
    // heading then shows.
    for (char& ch : c.ServerName) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c.ServerId = s.serverId;
    c.CfgTime = s.cfgTime;
    c.SessionStartDate = ShortDateText(start, language);
    // The time ends in a blank, as it does in SessionChoices.
    c.SessionStartTime = LongTimeText(start, language) + " ";
    c.SessionEnd = end;
    c.Start = start;
    c.End = end;
    return c;
  }

  // The run's CSV file for `choices`; the run must complete.
  std::string RunCsv(ReportChoices choices, Language language, const std::string& name) {
    const StringTable strings(RunAndSummaryStrings(), language);
    auto db = Connect();
    RecordingView view;
    ReportRun run(*db, strings, view);
    choices.Csv = true;
    choices.CsvFileName = dir.File(name);
    ScopedRecordedMessages messages;
    const RunResult result = run.Run(choices);
    EXPECT_EQ(result.Outcome, RunOutcome::kCompleted);
    EXPECT_EQ(messages.Boxes().shown.size(), 1u);
    // The size check above does not stop the test, so back() is guarded against an empty list.
    if (!messages.Boxes().shown.empty()) {
      EXPECT_EQ(messages.Boxes().shown.back().text, strings.Get(208) + choices.CsvFileName);
    }
    return ReadFile(choices.CsvFileName);
  }

  TempDir dir;
};

// Two sessions in two languages give four golden files. Recording happens once, before the loops,
// so both languages are written from the same rows.
TEST_F(RunGoldenTest, ExtractsOfRecordedSessionsAreTheGoldenFiles) {
  // Three samples; processor 0 is 99 % busy in the second.
  const RecordedSession fixed = Record(kFixedServer, "fixed,srv", {{}, {{kCpuBusyOid0, 99}}, {}});
  const RecordedSession fixed2 = Record(kFixedServer2, "fixedsrv2", {{}, {}});
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    const std::string suffix = language == Language::kJapanese ? "-ja.csv" : "-en.csv";
    for (const RecordedSession* s : {&fixed, &fixed2}) {
      SCOPED_TRACE(s->serverName + suffix);
      // The file is named after the server's constant, as the recorded name of the first session
      // has a comma in it.
      const std::string name = std::string(s == &fixed ? kFixedServer : kFixedServer2) + suffix;
      const std::string written = RunCsv(Choices(*s, language), language, name);
      EXPECT_EQ(written, Golden(name, written));
    }
  }
}

// Of three samples the range starts exactly at the second, which must still be written, so the
// lower bound is inclusive.
TEST_F(RunGoldenTest, ARangeInsideTheSessionKeepsItsSamplesOnly) {
  const RecordedSession s = Record(kFixedServer, "fixedsrv", {{}, {}, {}});
  ASSERT_EQ(s.sampleTimes.size(), 3u);
  ReportChoices choices = Choices(s, Language::kEnglish);
  choices.Start = *ParseDateTime(s.sampleTimes[1]);
  choices.End = *ParseDateTime(s.sampleTimes[1]);
  choices.End.second += 1;  // one second on: the bounds differ
  const std::string written = RunCsv(choices, Language::kEnglish, "middle.csv");
  // A row starts with its sample's time and a comma. Searching with the line break in front
  // matches rows only, not a time within a heading line such as "Data Starting : ...".
  const std::string middle = GeneralDateText(*ParseDateTime(s.sampleTimes[1]), Language::kEnglish) + ",";
  const std::string first = GeneralDateText(*ParseDateTime(s.sampleTimes[0]), Language::kEnglish) + ",";
  EXPECT_NE(written.find("\r\n" + middle), std::string::npos) << written;
  EXPECT_EQ(written.find("\r\n" + first), std::string::npos) << written;
}

TEST_F(RunGoldenTest, ARunWritesTheSummaryThenTheExtract) {
  const RecordedSession s = Record(kFixedServer, "fixedsrv", {{}, {}});
  const StringTable strings(RunAndSummaryStrings(), Language::kEnglish);
  auto db = Connect();
  RecordingView view;
  // No HTML step is set here, so the run's own summary is written, unlike in RunFilesTest.
  ReportRun run(*db, strings, view);
  ReportChoices choices = Choices(s, Language::kEnglish);
  choices.Html = choices.Csv = true;
  // Both names are given without an extension; the messages and files checked below have .html and
  // .csv added.
  choices.HtmlFileName = dir.File("summary");
  choices.CsvFileName = dir.File("data");
  ScopedRecordedMessages messages;
  ASSERT_EQ(run.Run(choices).Outcome, RunOutcome::kCompleted);
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, strings.Get(166) + dir.File("summary.html"));
  EXPECT_EQ(messages.Boxes().shown[1].text, strings.Get(208) + dir.File("data.csv"));
  const std::string page = ReadFile(dir.File("summary.html"));
  EXPECT_EQ(page.rfind("<html>", 0), 0u) << page.substr(0, 200);
  EXPECT_NE(page.find("</body></html>"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.File("data.csv")).rfind("Server Name : FIXEDSRV\r\n", 0), 0u);
  // The summary reports 5, 15, 15 and 100; the repeated 15 is expected. The second "busy" starts
  // the CSV part, after the bar of the first was hidden.
  EXPECT_EQ(view.events,
            (std::vector<std::string>{"busy", "show 0..100", "5", "15", "15", "100", "default", "hide", "busy",
                                      "show 0..100", "5", "busy", "15", "30", "50", "100", "default", "hide"}));
}

}  // namespace
}  // namespace kzr::test
