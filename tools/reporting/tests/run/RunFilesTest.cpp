// The run's output files: the question before an existing entry is
// replaced, the order of the two files, the completion messages and the
// error step's messages.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/reporting/tests/run/RunTestSupport.h"

using namespace kzr::tools;
using namespace kzr::tools::reporting;
using kzr::test::DbFixture;
using kzr::test::ReadFile;
using kzr::test::SessionChoices;
using kzr::test::WriteFile;

namespace {

// The calls a successful HTML part makes on the view. "html" is pushed by the fixture's own step,
// so its place shows that the step runs after the bar appears and before it reaches 100. Success
// ends with "default" then "hide"; the tests of refused and failed runs expect these two the other
// way round.
const std::vector<std::string> kHtmlEvents = {"busy", "show 0..100", "html", "100", "default", "hide"};
// The pointer is set to busy a second time after 5, so both "busy" entries belong to one CSV part.
const std::vector<std::string> kCsvEvents = {"busy", "show 0..100", "5",   "busy",    "15",
                                             "30",   "50",          "100", "default", "hide"};

class RunFilesTest : public ::testing::Test {
 protected:
  RunFilesTest()
      : db(DbFixture::Connect(DbFixture::kOwnDsn)),
        strings(ReportRunStrings(), Language::kEnglish),
        run(*db, strings, view) {
    // The step writes its line before it throws, so a failing HTML step still leaves "<html>" in
    // the file, which the error test below relies on.
    run.SetHtmlStep([this](RunContext& c) {
      view.events.push_back("html");
      c.Output.WriteLine("<html>");
      if (htmlError) std::rethrow_exception(htmlError);
    });
    // The CSV part reads these tables, so they have to exist, and they are emptied so that rows of
    // another test cannot get into the extract.
    kzr::test::ClearSectionTables(*db);
    choices = SessionChoices();
    htmlPath = dir.File("summary.htm");
    csvPath = dir.File("data.csv");
    choices.HtmlFileName = htmlPath;
    choices.CsvFileName = csvPath;
  }

  std::vector<std::string> Texts() {
    std::vector<std::string> out;
    for (const auto& shown : messages.Boxes().shown) out.push_back(shown.text);
    return out;
  }
  // The path stands between two table entries, exactly as it was given.
  std::string Question(const std::string& path) const { return strings.Get(130) + path + strings.Get(131); }
  // `a` is taken by value, so appending to it leaves the shared constants as they are.
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  // The order of these members matters: `run` is built from `db`, `strings` and `view`, so it has
  // to stay below them. It is then also destroyed before them.
  std::unique_ptr<kzr::db::Connection> db;
  StringTable strings;
  kzr::test::RecordingView view;
  ReportRun run;
  ScopedRecordedMessages messages;
  kzr::test::TempDir dir;
  ReportChoices choices;
  std::string htmlPath, csvPath;
  // Null lets the HTML step succeed; otherwise the step rethrows it on every run until it is
  // changed.
  std::exception_ptr htmlError;
};

TEST_F(RunFilesTest, BothFilesNewAreWrittenAndAnnouncedInTurn) {
  choices.Html = choices.Csv = true;
  const RunResult result = run.Run(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kCompleted);
  EXPECT_EQ(Texts(), (std::vector<std::string>{strings.Get(166) + htmlPath, strings.Get(208) + csvPath}));
  for (const auto& shown : messages.Boxes().shown) EXPECT_EQ(shown.icon, MessageIcon::kInformation);
  EXPECT_EQ(view.events, Join(kHtmlEvents, kCsvEvents));
  EXPECT_EQ(ReadFile(htmlPath), "<html>\r\n");
  // rfind with position 0 can only match at the start, so a result of 0 means that the text begins
  // with this heading.
  EXPECT_EQ(ReadFile(csvPath).rfind("Server Name : WEB01\r\nData Starting : 9/2/2003 10:00:00 PM\r\n", 0), 0u);
  EXPECT_EQ(run.Context().HtmlChoice, "None");
  EXPECT_FALSE(run.Context().Output.IsOpen());
}

// One No ends the whole run: the CSV part is not started although it was chosen too. The events
// have no "show", since the question comes before the progress bar appears.
TEST_F(RunFilesTest, AnExistingHtmlFileKeptMeansNeitherFileIsWritten) {
  choices.Html = choices.Csv = true;
  WriteFile(htmlPath, "old report");
  messages.Boxes().Answer(MessageAnswer::kNo);
  const RunResult result = run.Run(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kNotReplaced);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text, Question(htmlPath));
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kQuestion);
  EXPECT_EQ(messages.Boxes().shown[0].buttons, MessageButtons::kYesNo);
  EXPECT_EQ(view.events, (std::vector<std::string>{"busy", "hide", "default"}));
  EXPECT_EQ(ReadFile(htmlPath), "old report");
  EXPECT_FALSE(std::filesystem::exists(csvPath));
}

TEST_F(RunFilesTest, AnExistingCsvFileKeptLeavesTheHtmlFileCompleteAndSaysNothingMore) {
  choices.Html = choices.Csv = true;
  WriteFile(csvPath, "old,data");
  // Answers are used in the order in which boxes appear. Without this one the No below would go to
  // the completion message instead of the question about the CSV file.
  messages.Boxes().Answer(MessageAnswer::kOk);  // the HTML file's completion
  messages.Boxes().Answer(MessageAnswer::kNo);
  const RunResult result = run.Run(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kNotReplaced);
  EXPECT_EQ(Texts(), (std::vector<std::string>{strings.Get(166) + htmlPath, Question(csvPath)}));
  // The HTML part is complete, and the CSV part stops at its question before any "show".
  EXPECT_EQ(view.events, Join(kHtmlEvents, {"busy", "hide", "default"}));
  EXPECT_EQ(ReadFile(htmlPath), "<html>\r\n");
  EXPECT_EQ(ReadFile(csvPath), "old,data");
}

// The entry counts as existing even when it is a link whose target does not exist, a case that a
// check which follows links would report as absent.
TEST_F(RunFilesTest, EveryExistingEntryIsAskedAboutAndReplacedOnYes) {
  choices.Csv = true;
  WriteFile(dir.File("target.csv"), "target");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
  } cases[] = {
      {"a file", [](const std::string& p) { WriteFile(p, "old"); }},
      {"a read-only file",
       [](const std::string& p) {
         // The text is written first, because the mode set next would keep an ordinary user from
         // writing it.
         WriteFile(p, "old");
         ::chmod(p.c_str(), 0444);
       }},
      {"a link to a file", [&](const std::string& p) { std::filesystem::create_symlink(dir.File("target.csv"), p); }},
      {"a dangling link", [&](const std::string& p) { std::filesystem::create_symlink(dir.File("none.csv"), p); }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture's recorder is shared by all rounds, so it is emptied to make shown[0] this
    // round's question.
    messages.Boxes().shown.clear();
    // Each case gets a path of its own, entry1.csv to entry4.csv, so that no case finds what an
    // earlier one left.
    const std::string path = dir.File("entry" + std::to_string(++n) + ".csv");
    c.make(path);
    choices.CsvFileName = path;
    messages.Boxes().Answer(MessageAnswer::kYes);
    const RunResult result = run.Run(choices);
    ASSERT_GE(messages.Boxes().shown.size(), 1u);
    EXPECT_EQ(messages.Boxes().shown[0].text, Question(path));
    // Root may write a file whatever its mode bits say, so for root this case has to succeed like
    // the others.
    if (std::string(c.what) == "a read-only file" && ::geteuid() != 0) {
      // Not writable: the error step names the box.
      EXPECT_EQ(result.Outcome, RunOutcome::kFailed);
      EXPECT_EQ(messages.Boxes().shown.back().text, strings.Get(212) + path + strings.Get(213));
      continue;
    }
    EXPECT_EQ(result.Outcome, RunOutcome::kCompleted);
    EXPECT_EQ(ReadFile(path).rfind("Server Name : ", 0), 0u);
  }
}

// Opening a pipe for writing normally blocks until a reader opens the other end. There is no
// reader here, so a plain open would hang the test rather than fail it.
TEST_F(RunFilesTest, APipeAtThePathFailsInsteadOfWaitingForAReader) {
  choices.Csv = true;
  ASSERT_EQ(::mkfifo(csvPath.c_str(), 0600), 0);
  messages.Boxes().Answer(MessageAnswer::kYes);
  const RunResult result = run.Run(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kFailed);
  // The question comes first and the error second; the size is asserted because both are read by
  // index below.
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, Question(csvPath));
  EXPECT_EQ(messages.Boxes().shown[1].icon, MessageIcon::kCritical);
}

// Each case runs one output alone and checks the last box, the focus returned and the state left
// behind. `typed` is the text of the box, and the message has to repeat it with its leading
// blanks. Only the missing-folder cases, which include a file in a folder's place, move the focus
// to the box.
TEST_F(RunFilesTest, ErrorStepMessagesNameTheBoxAsTyped) {
  std::filesystem::create_directory(dir.File("folder.csv"));
  // On Linux /dev/full can be opened, but writes to it fail as on a full disk. The link serves two
  // cases: as the output itself, and as a non-folder in the middle of a path.
  std::filesystem::create_symlink("/dev/full", dir.File("full.csv"));
  // The name is 304 characters long without the slash, over the usual limit of 255 for one path
  // component.
  const std::string longName = "/" + std::string(300, 'n') + ".csv";
  struct Case {
    const char* what;
    bool html;
    std::string typed;
    // Queues a Yes for the full-disk case, whose link already exists and so is asked about before
    // it is opened.
    bool answerYes;
    std::string message;
    RunFocus focus;
  } cases[] = {
      {"a missing folder (CSV)", false, "  " + dir.File("missing/data.csv"), false,
       strings.Get(214) + "  " + dir.File("missing/data.csv") + strings.Get(215), RunFocus::kCsvFileName},
      {"a missing folder (HTML)", true, dir.File("missing/summary"), false,
       strings.Get(214) + dir.File("missing/summary") + strings.Get(215), RunFocus::kHtmlFileName},
      {"a file where a folder should be", false, dir.File("full.csv/data.csv"), false,
       strings.Get(214) + dir.File("full.csv/data.csv") + strings.Get(215), RunFocus::kCsvFileName},
      {"a folder at the path", false, dir.File("folder.csv"), false,
       strings.Get(212) + dir.File("folder.csv") + strings.Get(213), RunFocus::kUnchanged},
      {"a full disk", false, dir.File("full.csv"), true, strings.Get(211), RunFocus::kUnchanged},
      {"a name the file system refuses", false, dir.Path() + longName, false,
       strings.Get(121) + "\r\n" + strings.Get(128) + strings.Get(129), RunFocus::kUnchanged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    messages.Boxes().shown.clear();
    // Emptied so that the last event checked below comes from this run.
    view.events.clear();
    // A copy, so that a case's path and output choice do not carry over to the next case.
    ReportChoices these = choices;
    these.Html = c.html;
    these.Csv = !c.html;
    (c.html ? these.HtmlFileName : these.CsvFileName) = c.typed;
    if (c.answerYes) messages.Boxes().Answer(MessageAnswer::kYes);
    const RunResult result = run.Run(these);
    EXPECT_EQ(result.Outcome, RunOutcome::kFailed);
    EXPECT_EQ(result.Focus, c.focus);
    ASSERT_FALSE(messages.Boxes().shown.empty());
    // The last box is the error; in the full-disk case the question comes before it.
    EXPECT_EQ(messages.Boxes().shown.back().text, c.message);
    EXPECT_EQ(messages.Boxes().shown.back().icon, MessageIcon::kCritical);
    EXPECT_EQ(view.events.back(), "default");
    EXPECT_FALSE(run.Context().Output.IsOpen());
  }
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("folder.csv")));
}

TEST_F(RunFilesTest, AnErrorOfTheHtmlStepNamesTheHtmlBoxAndLeavesWhatWasWritten) {
  choices.Html = choices.Csv = true;
  // The leading blank has to appear in the message, yet the file is found at htmlPath without it:
  // the box's text and the path that is opened differ.
  choices.HtmlFileName = " " + htmlPath;
  htmlError = std::make_exception_ptr(RunError(RunError::Kind::kPermissionDenied, "denied"));
  RunResult result = run.Run(choices);
  EXPECT_EQ(result.Outcome, RunOutcome::kFailed);
  EXPECT_EQ(Texts(), (std::vector<std::string>{strings.Get(212) + " " + htmlPath + strings.Get(213)}));
  // The bar never reaches 100, and no CSV events follow, since the failure ends the run.
  EXPECT_EQ(view.events, (std::vector<std::string>{"busy", "show 0..100", "html", "hide", "default"}));
  EXPECT_EQ(ReadFile(htmlPath), "<html>\r\n");
  EXPECT_FALSE(std::filesystem::exists(csvPath));
  EXPECT_FALSE(run.Context().Output.IsOpen());

  // Any other error shows its own description.
  messages.Boxes().shown.clear();
  // The first run left its file behind, so this run asks about it before the step can fail again.
  messages.Boxes().Answer(MessageAnswer::kYes);
  htmlError = std::make_exception_ptr(std::runtime_error("Overflow"));
  result = run.Run(choices);
  EXPECT_EQ(Texts(), (std::vector<std::string>{Question(htmlPath), "Overflow"}));
  EXPECT_EQ(result.Focus, RunFocus::kUnchanged);
}

TEST_F(RunFilesTest, AFailedStatementOfTheCsvStepNamesTheCsvBox) {
  choices.Html = choices.Csv = true;
  // With the table out of the way, the statement that reads it fails in the middle of the extract,
  // after the HTML file is complete.
  kzr::test::Exec(*db, "ALTER TABLE NIC_Port_Metrics RENAME TO NIC_Port_Metrics_Away");
  const RunResult result = run.Run(choices);
  // Renamed back before any check, because a failed ASSERT leaves the test at once and would keep
  // the table away from later tests.
  kzr::test::Exec(*db, "ALTER TABLE NIC_Port_Metrics_Away RENAME TO NIC_Port_Metrics");
  EXPECT_EQ(result.Outcome, RunOutcome::kFailed);
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, strings.Get(166) + htmlPath);
  std::string text = messages.Boxes().shown[1].text;
  // Engines may report an unquoted name in another case, so the text is compared in lower case.
  // The cast matters because tolower is undefined for negative char values.
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(text.find("nic_port_metrics"), std::string::npos) << text;
  // What was written stays; the file is closed.
  EXPECT_EQ(ReadFile(csvPath).rfind("Server Name : WEB01\r\n", 0), 0u);
  EXPECT_FALSE(run.Context().Output.IsOpen());
}

}  // namespace
