#pragma once
// The report run of the reporting tool's OK button, without a window: the
// session and date checks, the output choice, the file-name checks that
// settle both paths, the question before an existing entry is replaced, the
// HTML summary and the CSV extract, and the completion and error steps with
// their messages. Message boxes go through tools/common's Messages(); the
// progress bar and the pointer through RunView.
#include <functional>
#include <string>
#include <vector>

#include "tools/common/DateForms.h"
#include "tools/common/StringTable.h"
#include "tools/reporting/RunContext.h"

namespace kzr::tools::reporting {

// The run's string entries (103, 105-131, 166-215, 296-301), English and
// Japanese under the same numbers. The program's table may join them with
// its own entries.
const std::vector<StringEntry>& ReportRunStrings();

// The window's choices at the click of OK.
struct ReportChoices {
  bool SessionSelected = false;  // a session entry is selected
  std::string ServerName;        // the server list's text
  std::string ServerId;          // the chosen server's Server_Id
  std::string CfgTime;           // the chosen session's Cfg_Time as read (any form FormatDate reads)
  // The chosen session's bounds as the window keeps them: the listed start
  // date and start time texts (the time may carry trailing blanks; an entry
  // without a time gives "12:00:00 AM"), and the end as a value.
  std::string SessionStartDate, SessionStartTime;
  DateTimeValue SessionEnd;
  // The four pickers: the date fields of Start/End are the date pickers'
  // values, their time fields the time pickers' values.
  DateTimeValue Start, End;
  bool Html = false, Csv = false;         // the two output check boxes
  std::string HtmlFileName, CsvFileName;  // the file-name boxes' texts as typed
};

// Where the window puts the focus when the run ends.
enum class RunFocus {
  kUnchanged,
  kServerName,    // the server list
  kStartDate,     // the start date picker
  kEndTime,       // the end time picker
  kHtmlChoice,    // the HTML check box
  kHtmlFileName,  // the HTML file-name box
  kCsvFileName,   // the CSV file-name box
};

enum class RunOutcome {
  kRefused,      // a check failed: its message was shown, nothing written
  kNotReplaced,  // the user kept an existing file; no further message
  kCompleted,    // every chosen file written and announced
  kFailed,       // the error step showed a run-time error
};

struct RunResult {
  RunOutcome Outcome = RunOutcome::kRefused;
  RunFocus Focus = RunFocus::kUnchanged;
};

// The HTML summary step: writes the summary to context.Output (already
// created) and advances context.View. Errors throw (RunError, or any
// std::exception whose text is shown).
using HtmlReportStep = std::function<void(RunContext& context)>;

class ReportRun {
 public:
  // `db` is the window's open connection; `strings` the program's table
  // (it must hold ReportRunStrings()' entries); `view` the window's
  // progress bar and pointer. All three outlive the object.
  ReportRun(kzr::db::Connection& db, const StringTable& strings, RunView& view);

  // Replaces the HTML summary step (tests; the default is the HTML report
  // writer of this library).
  void SetHtmlStep(HtmlReportStep step);

  // One click of OK.
  RunResult Run(const ReportChoices& choices);

  // The values the last run settled (paths, range texts).
  const RunContext& Context() const { return m_context; }

 private:
  RunResult ErrorStep(const ReportChoices& choices, RunError::Kind kind, const std::string& description);

  RunContext m_context;
  HtmlReportStep m_html;
};

// The CSV extract of the settled context: the question before an existing
// entry is replaced, the file, its head lines and its 31 sections. False
// when the user kept the existing file. Errors throw.
bool WriteCsvExtract(RunContext& context);

// The question before the run replaces an existing entry at `path` (any
// entry: a file, hidden or not, a link, a special file); true when there is
// none or the user answered Yes. A folder is refused (throws RunError).
bool ConfirmReplace(RunContext& context, const std::string& path);

}  // namespace kzr::tools::reporting
