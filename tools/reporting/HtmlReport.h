#pragma once
// The HTML summary report of one recorded session: the heading, the status
// table (the share of samples in each status per subsystem and device, for a
// time range of the session) and the hardware configuration of the session.
// It reads the recorded tables of the own database and writes the page
// through a ReportOutput; the report run creates the file and handles the
// errors, the window shows the progress.
//
//   HtmlReport report(db, strings, context, output);  // strings: HtmlReportStrings()
//   report.Write(heading, [&](int value) { bar.setValue(value); });
//
// Every text that comes from the database or from the window is written
// escaped (HtmlText), after its message tags are removed where the layout
// says so; the string table's texts are the page's own markup.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/common/StringTable.h"

namespace kzr::tools::reporting {

// A failure that ends the report: a failed statement, a null where a text is
// needed, a value that cannot be converted, a failed write. what() is the
// description the error step shows.
class ReportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the report's text goes. A failed write throws (ReportError or an
// error of the output's own).
class ReportOutput {
 public:
  virtual ~ReportOutput() = default;
  // The text alone.
  virtual void Write(const std::string& text) = 0;
  // The text and a line end (CR LF).
  void WriteLine(const std::string& text) { Write(text + "\r\n"); }
};

// What the report run settles before the report is written.
struct ReportContext {
  std::string ServerId;    // Server_Id of the chosen server
  std::string CfgTime;     // the session's Cfg_Time, in FormatDate's form
  std::string RangeStart;  // the range's ends, in FormatDate's form, both included
  std::string RangeEnd;
  std::string SessionStartText;  // shown as the time of the configuration
};

// The heading as the window shows the choice.
struct ReportHeading {
  std::string ServerName;  // the chosen server's name
  // The range as the pickers show it: date, one blank, time of day, in the
  // display forms of the user's language.
  std::string StartText;
  std::string EndText;
};

// Devices that the summaries list and the configuration section walks, each
// in the order of its identifier. Stored values stay texts (nullopt: null);
// model texts have their message tags removed and are not escaped yet.
struct NicEntry {
  int64_t id = 0;
  std::optional<std::string> pciSlot;
  std::string model;
};
struct ArrayControllerEntry {
  std::optional<std::string> id;
  std::string model;
  std::optional<std::string> pciSlot;
};
struct ScsiAdapterEntry {
  int64_t id = 0;
  std::optional<std::string> pciSlot;
  std::string model;
};
struct IdeControllerEntry {
  int64_t id = 0;
  std::string model;
};
struct DeviceLists {
  std::vector<NicEntry> nics;
  std::vector<ArrayControllerEntry> arrayControllers;
  std::vector<ScsiAdapterEntry> scsiAdapters;
  std::vector<IdeControllerEntry> ideControllers;
};

// The share of one status in a row: R(count * 100 / total * 100) / 100,
// halfway values to the even neighbour; 0 when count or total is 0.
double Share(int64_t count, int64_t total);
// The share as plain decimal text: no trailing zeros, no separator for a
// whole number ("0", "50", "12.5", "33.33" with '.').
std::string FormatShare(double share, char decimalSeparator);
// The decimal separator of the user's number settings (LC_ALL, then
// LC_NUMERIC, then LANG); '.' when the locale is unknown.
char UserDecimalSeparator();

struct RunContext;

// The report run's HTML step: the summary of the run's settled context
// (server, session, range, the pickers' texts) written to its output file,
// the progress shown through its view. The table must hold
// HtmlReportStrings()' entries.
void WriteHtmlSummary(RunContext& context);

class HtmlReport {
 public:
  HtmlReport(kzr::db::Connection& db, const StringTable& strings, const ReportContext& context, ReportOutput& out,
             char decimalSeparator = UserDecimalSeparator());

  // The whole page, from "<html>" to "</body></html>". `progress` takes the
  // values 5, 15 and 15 as the configuration section goes on. Throws
  // ReportError (or the output's error); what was written stays written.
  void Write(const ReportHeading& heading, const std::function<void(int)>& progress = {});

  // The nine summaries, each writing its rows of the status table; the
  // listing ones fill their device list anew.
  void CPUPerformance();
  void MemoryPerformance();
  void NICPerformance();
  void StoragePerformance();
  void RAPerformance();
  void SCSIPerformance();
  void IDEPerformance();
  void HBAPerformance();
  void PCIPerformance();

  const DeviceLists& Lists() const { return m_lists; }

 private:
  struct Rows;
  // One statement's rows; a failed statement throws ReportError. The tables
  // of storage families that a database may not have yet read as empty.
  Rows Query(const std::string& sql, const std::vector<kzr::db::Param>& params, const char* table = nullptr);
  // The server and configuration time, then `more`: the first values of
  // every configuration query.
  std::vector<kzr::db::Param> Session(std::initializer_list<kzr::db::Param> more = {}) const;
  // The three share cells (each after its separator) of the rows of `table`
  // that the server, the range and `where` (with `params`) pick: one count
  // per status 1, 2 and 3 of `statusColumn`.
  std::string ShareCells(const std::string& table, const std::string& where, const std::vector<kzr::db::Param>& params,
                         const std::string& statusColumn);
  // One line of the status table: the first cell, the shares, the row end.
  void DeviceRow(const std::string& firstCell, const std::string& table, const std::string& where,
                 const std::vector<kzr::db::Param>& params, const std::string& statusColumn,
                 const char* rowEnd = "</font></td></tr>");
  // A subsystem's row: the first text ends with the separator already.
  void SubsystemRow(const std::string& firstText, const std::string& statusColumn);

  void WriteConfiguration(const std::function<void(int)>& progress);
  void WriteNetwork();
  void WriteArrayControllers();
  void WriteScsiAdapters();
  void WriteIdeControllers();
  void WriteFibreChannel();
  void WriteHostBuses();

  std::string S(int id) const { return m_strings.Get(id); }

  kzr::db::Connection& m_db;
  const StringTable& m_strings;
  ReportContext m_context;
  ReportOutput& m_out;
  char m_decimalSeparator;
  std::string m_cfgTime, m_rangeStart, m_rangeEnd;  // sortable forms
  DeviceLists m_lists;
};

}  // namespace kzr::tools::reporting
