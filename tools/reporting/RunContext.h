#pragma once
// What the steps of one report run share: the settled choices (server,
// session, range, paths), the one open output file, the database
// connection, the string table and the window's progress and pointer. The
// run sets it; the HTML summary and the CSV extract read it and write to its
// output file.
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "tools/common/StringTable.h"

namespace kzr::db {
class Connection;
}

namespace kzr::tools::reporting {

// The window's share of a run besides the message boxes (which go through
// tools/common's Messages()): the progress bar and the mouse pointer.
class RunView {
 public:
  virtual ~RunView() = default;
  // Shows the progress bar with its range (the run uses 0..100).
  virtual void ShowProgress(int minimum, int maximum) = 0;
  virtual void SetProgress(int value) = 0;
  virtual void HideProgress() = 0;
  // The hourglass pointer while true, the default pointer when false.
  virtual void SetBusy(bool busy) = 0;
};

// A view that shows nothing (for a headless run).
class NoRunView : public RunView {
 public:
  void ShowProgress(int, int) override {}
  void SetProgress(int) override {}
  void HideProgress() override {}
  void SetBusy(bool) override {}
};

// A run-time error of a report step. The run's error step shows the
// message that belongs to its kind.
class RunError : public std::runtime_error {
 public:
  enum class Kind {
    kDiskFull,          // no space left on the file's device
    kPermissionDenied,  // the file may not be written (or the path is a folder)
    kPathNotFound,      // a folder of the path does not exist
    kBadFileName,       // the file system refuses the name
    kOther,             // anything else: the description is shown as it is
  };
  RunError(Kind kind, const std::string& description) : std::runtime_error(description), m_kind(kind) {}
  Kind GetKind() const { return m_kind; }
  // The kind of a failed file operation's errno.
  static RunError FromErrno(int error, const std::string& path);

 private:
  Kind m_kind;
};

// The one output file of a run: 8-bit text, every line ending with CR LF.
// Every failure throws RunError.
class ReportFile {
 public:
  ReportFile() = default;
  ~ReportFile();
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  // Creates the file anew (an existing file is emptied), closing any file
  // still open first.
  void Create(const std::string& path);
  bool IsOpen() const { return m_file != nullptr; }
  // The text alone.
  void Write(const std::string& text);
  // The text and CR LF.
  void WriteLine(const std::string& text = {});
  // Closes the file; a failure to write out what is buffered throws.
  void Close();
  // Closes without throwing (after an error).
  void Abandon() noexcept;

 private:
  std::FILE* m_file = nullptr;
  std::string m_path;
};

struct RunContext {
  RunContext(kzr::db::Connection& db, const StringTable& strings, RunView& view)
      : Db(db), Strings(strings), View(view) {}

  kzr::db::Connection& Db;
  const StringTable& Strings;
  RunView& View;

  std::string ServerId;    // the chosen server's Server_Id
  std::string ServerName;  // as the server list shows it
  // FormatDate's form ("yyyy/mm/dd hh:mm:ss AM"), for files and messages.
  std::string CfgTime, RangeStart, RangeEnd;
  // The same values in the sortable form 'YYYY-MM-DD HH:MM:SS', the only
  // form that goes into a statement.
  std::string CfgTimeSql, RangeStartSql, RangeEndSql;
  // The session's start as listed (date, blank, time), printed by the HTML
  // summary.
  std::string SessionStartText;
  // The range as the pickers show it (the language's short date, one blank
  // and the long time), for the summary's heading and the CSV head lines.
  std::string StartText, EndText;

  std::string HtmlChoice = "None";  // "HTM" while the HTML file is to be written
  std::string CsvChoice = "None";   // "CSV" when the CSV extract is to be written
  std::string HtmlPath, CsvPath;    // settled full paths
  ReportFile Output;                // the one open output file
};

}  // namespace kzr::tools::reporting
