/*
 * Carries one click of OK from the window's choices to finished files. Run settles the shared
 * values in the one RunContext, tests the range, the output choice and both file names, and then
 * writes the HTML summary followed by the CSV extract. A refusal shows its message and returns
 * before the view is set busy or a file is created. Exceptions from the steps inside the try block
 * end in ErrorStep, which restores the view and abandons the output. The context's HtmlChoice
 * tells that step which file was being written.
 */
#include "tools/reporting/ReportRun.h"

#include <optional>

#include "platform/db/Db.h"
#include "tools/common/Messages.h"
#include "tools/common/ToolSettings.h"
#include "tools/reporting/HtmlReport.h"
#include "tools/reporting/ReportFileName.h"

namespace kzr::tools::reporting {

namespace {

// Packs the date into one number that sorts by time: 2024, 3, 5 gives 20240305. TimeKey does the
// same, so 14:05:09 gives 140509.
int DateKey(const DateTimeValue& v) { return (v.year * 100 + v.month) * 100 + v.day; }
int TimeKey(const DateTimeValue& v) { return (v.hour * 100 + v.minute) * 100 + v.second; }

DateTimeValue ReadDate(const std::string& text) {
  std::optional<DateTimeValue> v = ParseDatePart(text);
  if (!v) throw RunError(RunError::Kind::kOther, "Type mismatch: \"" + text + "\" is not a date");
  return *v;
}

DateTimeValue ReadTime(const std::string& text) {
  std::optional<DateTimeValue> v = ParseTimePart(text);
  if (!v) throw RunError(RunError::Kind::kOther, "Type mismatch: \"" + text + "\" is not a time");
  return *v;
}

// An unreadable text throws instead of returning an empty value, so the run ends in the error step
// before a query can use it.
std::string Sortable(const std::string& display) {
  std::optional<std::string> v = SortableDate(display);
  if (!v) throw RunError(RunError::Kind::kOther, "Type mismatch: \"" + display + "\" is not a date");
  return *v;
}

// 121, a line end, 128 and 129: the characters a file name may not hold.
std::string InvalidNameMessage(const StringTable& s) { return s.Get(121) + "\r\n" + s.Get(128) + s.Get(129); }

// The display form of a run's date-time values ("yyyy/mm/dd hh:mm:ss AM").
std::string RangeText(const DateTimeValue& v) { return FormatDate(SortableDate(v)); }

}  // namespace

// The library's own HTML writer is the step until SetHtmlStep replaces it.
ReportRun::ReportRun(kzr::db::Connection& db, const StringTable& strings, RunView& view)
    : m_context(db, strings, view), m_html(WriteHtmlSummary) {}

void ReportRun::SetHtmlStep(HtmlReportStep step) { m_html = std::move(step); }

RunResult ReportRun::Run(const ReportChoices& choices) {
  RunContext& c = m_context;
  const StringTable& s = c.Strings;
  const std::string title = s.Get(103);
  // Needs no cleanup of the view, because the refusals come before the busy pointer and the
  // progress bar are switched on.
  const auto refuse = [&](int id, RunFocus focus, MessageIcon icon = MessageIcon::kCritical) {
    ShowMessage(s.Get(id), title, icon);
    return RunResult{RunOutcome::kRefused, focus};
  };
  // Ends the run when the user answers the replace question without Yes. If that happens at the
  // CSV file, an HTML file finished earlier in the same run stays in place.
  const auto kept = [&] {
    c.View.HideProgress();
    c.View.SetBusy(false);
    return RunResult{RunOutcome::kNotReplaced, RunFocus::kUnchanged};
  };

  if (!choices.SessionSelected) return refuse(105, RunFocus::kServerName, MessageIcon::kInformation);

  try {
    // The values the steps share, and the session's bounds for the checks.
    c.ServerId = choices.ServerId;
    c.ServerName = choices.ServerName;
    c.CfgTime = FormatDate(choices.CfgTime);
    c.RangeStart = RangeText(choices.Start);
    c.RangeEnd = RangeText(choices.End);
    // The sortable forms are read back from the display texts just settled, so both forms of a
    // value describe the same moment. The display forms must therefore be set first.
    c.CfgTimeSql = Sortable(c.CfgTime);
    c.RangeStartSql = Sortable(c.RangeStart);
    c.RangeEndSql = Sortable(c.RangeEnd);
    c.StartText = ShortDateText(choices.Start, s.GetLanguage()) + " " + LongTimeText(choices.Start, s.GetLanguage());
    c.EndText = ShortDateText(choices.End, s.GetLanguage()) + " " + LongTimeText(choices.End, s.GetLanguage());
    const DateTimeValue sessionFirstDay = ReadDate(choices.SessionStartDate);
    const DateTimeValue sessionStartTime = ReadTime(TrimBlanks(choices.SessionStartTime));
    const DateTimeValue& sessionEnd = choices.SessionEnd;
    c.SessionStartText = choices.SessionStartDate + " " + TrimBlanks(choices.SessionStartTime);

    // Date checks: the pickers keep the dates inside the session's days, so
    // only the times on its first and last day need testing.
    const DateTimeValue& start = choices.Start;
    const DateTimeValue& end = choices.End;
    // Compares the settled texts, which go down to the second; a range of no length is refused
    // before the session's bounds are looked at.
    if (c.RangeStart == c.RangeEnd) return refuse(106, RunFocus::kStartDate);
    // With a session starting at 08:30:00, a start of 08:15:00 on that day compares 81500 with
    // 83000 and is refused; 08:30:00 itself passes.
    if (DateKey(start) == DateKey(sessionFirstDay) && TimeKey(start) < TimeKey(sessionStartTime)) {
      return refuse(107, RunFocus::kUnchanged);
    }
    // The session's last second is still allowed: for an end of 17:00:00, 170000 passes and 170001
    // is refused.
    if (DateKey(end) == DateKey(sessionEnd) && TimeKey(end) > TimeKey(sessionEnd))
      return refuse(108, RunFocus::kEndTime);
    if (DateKey(end) == DateKey(sessionFirstDay) && TimeKey(end) < TimeKey(sessionStartTime)) {
      return refuse(109, RunFocus::kEndTime);
    }
    // The times count only when both days are equal, so a range from 22:00 to 06:00 on the next
    // day passes.
    if (DateKey(end) < DateKey(start) || (DateKey(end) == DateKey(start) && TimeKey(end) < TimeKey(start))) {
      return refuse(110, RunFocus::kEndTime);
    }

    c.HtmlChoice = choices.Html ? "HTM" : "None";
    c.CsvChoice = choices.Csv ? "CSV" : "None";
    if (!choices.Html && !choices.Csv) return refuse(111, RunFocus::kHtmlChoice, MessageIcon::kInformation);

    // Both names are checked before either file is written.
    const auto checkName = [&](const std::string& typed, ReportFileKind kind,
                               std::string& path) -> std::optional<RunResult> {
      const RunFocus focus = kind == ReportFileKind::kHtml ? RunFocus::kHtmlFileName : RunFocus::kCsvFileName;
      const FileNameCheck check = CheckReportFileName(typed, kind);
      // The path in the context is replaced only when the name passes; a refused name leaves it as
      // it was.
      if (check.MessageId == 0) {
        path = check.Path;
        return std::nullopt;
      }
      // This message is put together from three entries, so it cannot go through refuse, which
      // shows a single one.
      if (check.MessageId == 121) {
        ShowMessage(InvalidNameMessage(s), title, MessageIcon::kCritical);
        return RunResult{RunOutcome::kRefused, focus};
      }
      return refuse(
          check.MessageId, focus,
          check.MessageId == 112 || check.MessageId == 122 ? MessageIcon::kInformation : MessageIcon::kCritical);
    };
    if (choices.Html) {
      if (std::optional<RunResult> r = checkName(choices.HtmlFileName, ReportFileKind::kHtml, c.HtmlPath)) return *r;
    }
    if (choices.Csv) {
      if (std::optional<RunResult> r = checkName(choices.CsvFileName, ReportFileKind::kCsv, c.CsvPath)) return *r;
    }

    if (choices.Html) {
      c.View.SetBusy(true);
      // The question must come before Create, so that answering No leaves the existing file
      // untouched.
      if (!ConfirmReplace(c, c.HtmlPath)) return kept();
      c.Output.Create(c.HtmlPath);
      c.View.ShowProgress(0, 100);
      // The step is empty only when SetHtmlStep was given an empty function.
      if (!m_html) throw RunError(RunError::Kind::kOther, "The HTML summary report is not available");
      m_html(c);
      c.View.SetProgress(100);
      ShowMessage(s.Get(166) + c.HtmlPath, title, MessageIcon::kInformation);
      // From here the error step takes the CSV box as the one to name, so a failure in the extract
      // is not reported under the HTML file's name.
      c.HtmlChoice = "None";
      c.Output.Close();
      c.View.SetBusy(false);
      c.View.HideProgress();
    }
    if (choices.Csv) {
      // The extract asks its own replace question and creates its own file, which is why neither
      // is done here as it is for HTML.
      if (!WriteCsvExtract(c)) return kept();
      c.View.SetProgress(100);
      ShowMessage(s.Get(208) + c.CsvPath, title, MessageIcon::kInformation);
      c.Output.Close();
      c.View.SetBusy(false);
      c.View.HideProgress();
    }
    return RunResult{RunOutcome::kCompleted, RunFocus::kUnchanged};
  } catch (const RunError& error) {
    // RunError alone brings a kind that selects a message and focus; the other two handlers pass
    // kOther, which shows their text as it is.
    return ErrorStep(choices, error.GetKind(), error.what());
  } catch (const kzr::db::Error& error) {
    return ErrorStep(choices, RunError::Kind::kOther, error.description.empty() ? error.message : error.description);
  } catch (const std::exception& error) {
    return ErrorStep(choices, RunError::Kind::kOther, error.what());
  }
}

RunResult ReportRun::ErrorStep(const ReportChoices& choices, RunError::Kind kind, const std::string& description) {
  RunContext& c = m_context;
  const StringTable& s = c.Strings;
  // The message of the error's kind names the box of the file being
  // written, as the user typed it.
  const bool htmlFile = c.HtmlChoice == "HTM";
  const std::string& box = htmlFile ? choices.HtmlFileName : choices.CsvFileName;
  c.View.HideProgress();
  // The description stays as the text for kOther; the other kinds replace it with a message from
  // the string table.
  std::string text = description;
  RunFocus focus = RunFocus::kUnchanged;
  switch (kind) {
    case RunError::Kind::kDiskFull: text = s.Get(211); break;
    case RunError::Kind::kPermissionDenied: text = s.Get(212) + box + s.Get(213); break;
    // The one kind that moves the focus, to the file-name box whose folder could not be found.
    case RunError::Kind::kPathNotFound:
      text = s.Get(214) + box + s.Get(215);
      focus = htmlFile ? RunFocus::kHtmlFileName : RunFocus::kCsvFileName;
      break;
    case RunError::Kind::kBadFileName: text = InvalidNameMessage(s); break;
    case RunError::Kind::kOther: break;
  }
  ShowMessage(text, s.Get(103), MessageIcon::kCritical);
  c.View.SetBusy(false);
  // Closed at once; what was written stays in the file.
  c.Output.Abandon();
  return RunResult{RunOutcome::kFailed, focus};
}

bool ConfirmReplace(RunContext& context, const std::string& path) {
  switch (ExistingEntry(path)) {
    case PathEntry::kNone: return true;
    case PathEntry::kFolder:
      // A folder is never replaced; creating a file there is refused as a
      // file that may not be written.
      throw RunError(RunError::Kind::kPermissionDenied, path + " is a folder");
    case PathEntry::kOther: break;
  }
  const StringTable& s = context.Strings;
  // An answer other than Yes counts as keeping the entry.
  return ShowMessage(s.Get(130) + path + s.Get(131), s.Get(103), MessageIcon::kQuestion, MessageButtons::kYesNo) ==
         MessageAnswer::kYes;
}

}  // namespace kzr::tools::reporting
