/*
 * Builds one HTML page about a server session: first a table of performance shares per subsystem
 * and device, then a plain listing of the configuration. Write drives it and must run first, since
 * it converts the three stored times that the statements bind as parameters. The performance
 * methods count samples per status through ShareCells and, on the way, fill the device lists in
 * m_lists. WriteConfiguration reads those lists again for network cards, array controllers, SCSI
 * adapters and IDE controllers, so the performance pass has to come before it. Database errors and
 * unexpected nulls become ReportError and end the report, while a missing storage table only
 * counts as having no rows.
 */
#include "tools/reporting/HtmlReport.h"

#include <langinfo.h>
#include <locale.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "tools/common/DateForms.h"
#include "tools/common/HtmlText.h"
#include "tools/reporting/RunContext.h"
#include "tools/reporting/StorageTables.h"
#include "tools/reporting/TextProcedures.h"

namespace kzr::tools::reporting {

using kzr::db::Param;

namespace {

const std::string kNbsp = "&nbsp;";
// Zero or a negative count gives an empty string.
std::string Nbsp(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += kNbsp;
  return out;
}

// Closes one table cell and opens the next. ShareCells puts it before each share, and SubsystemRow
// cuts exactly its length off again, so both must use this same constant.
const char* const kShareSeparator = "</font></td><td><font face = Verdana size=2>";

// A stored whole number, for a statement's parameter or a test.
std::optional<int64_t> WholeNumber(const std::optional<std::string>& value) {
  // Null and empty text are both "no number"; callers that must tell them apart look at the value
  // again, as Rows::Whole does.
  if (!value || value->empty()) return std::nullopt;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  const long long n = std::strtoll(value->c_str(), &end, 10);
  // The whole text has to be consumed: "12" gives 12, while "12.0", "12 " and "C1" give nothing. A
  // number beyond the range of long long is refused through errno.
  if (errno != 0 || end == value->c_str() || *end != '\0') return std::nullopt;
  return n;
}

// A stored number compared with 0 (or -1); a null or non-number is unequal
// to anything.
bool Equals(const std::optional<std::string>& value, double n) {
  // Compares by numeric value, not by text, so both "0" and "0.0" equal 0. Empty text is treated
  // like null and does not count as 0.
  if (!value || value->empty()) return false;
  char* end = nullptr;
  const double d = std::strtod(value->c_str(), &end);
  return end != value->c_str() && *end == '\0' && d == n;
}

// A stored key, bound as a number when it is one.
Param KeyParam(const std::optional<std::string>& value) {
  // Null stays a null parameter, "7" and "007" are both bound as the number 7, and text such as
  // "A" or an empty string is bound as it is. In standard SQL a comparison with a null parameter
  // matches no row.
  if (!value) return Param::Null();
  if (const auto n = WholeNumber(value)) return Param(*n);
  return Param(*value);
}

// Converts a time of the context to the form the statements are given. The what text only names
// the value in the error message.
std::string Sortable(const std::string& text, const char* what) {
  const std::optional<std::string> sortable = SortableDate(text);
  if (!sortable) throw ReportError(std::string("The ") + what + " \"" + text + "\" is not a date and time");
  return *sortable;
}

}  // namespace

// Gives the percentage of count in total, rounded to two decimals. The zero test also keeps an
// empty sample range from dividing by zero: its shares are 0.
double Share(int64_t count, int64_t total) {
  if (count == 0 || total == 0) return 0.0;
  // The scaled value is the percentage in hundredths. 1 of 3 gives 3333.33, rounded to 3333 and
  // returned as 33.33; 1 of 800 gives 12.5, which goes to the even 12 and returns 0.12.
  const double scaled = static_cast<double>(count) * 100.0 / static_cast<double>(total) * 100.0;
  return std::nearbyint(scaled) / 100.0;  // the default rounding: halfway to even
}

std::string FormatShare(double share, char decimalSeparator) {
  // Goes back to whole hundredths first, because a share such as 33.33 has no exact binary form
  // and cutting off its digits could lose one hundredth.
  const long long hundredths = std::llround(share * 100.0);
  std::string text = std::to_string(hundredths / 100);
  const long long fraction = hundredths % 100;
  if (fraction != 0) {
    text += decimalSeparator;
    // The tens digit is written even when it is 0, so that 5 hundredths become "05" and not "5".
    text += static_cast<char>('0' + fraction / 10);
    if (fraction % 10 != 0) text += static_cast<char>('0' + fraction % 10);
  }
  return text;
}

// Takes the first non-empty variable in the POSIX order of precedence, and falls back to "." when
// none is set or the named locale is not installed.
char UserDecimalSeparator() {
  const char* name = nullptr;
  for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
    const char* v = std::getenv(var);
    if (v != nullptr && *v != '\0') {
      name = v;
      break;
    }
  }
  if (name == nullptr) return '.';
  // A separate locale object is loaded for the query, so the locale of the process, on which
  // strtod depends, stays unchanged.
  locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return '.';
  const char* radix = nl_langinfo_l(RADIXCHAR, loc);
  // Only a radix of exactly one byte fits the char result; a longer one gives ".". The byte is
  // copied before freelocale, since the text may belong to the locale object.
  const char separator = radix != nullptr && radix[0] != '\0' && radix[1] == '\0' ? radix[0] : '.';
  freelocale(loc);
  return separator;
}

// The rows of one statement, read one after the other.
struct HtmlReport::Rows {
  // Owned by this object, so the recordset goes away with the loop or block that holds the Rows.
  // It stays null in the empty result that Query returns for a missing storage table.
  std::unique_ptr<kzr::db::Recordset> rs;

  bool AtEnd() const {
    // Starting with true makes a null or closed recordset look like one without rows. Next and
    // Value use rs without a test, so call them only after AtEnd has returned false.
    bool eof = true;
    if (rs && rs->IsOpen()) Check(rs->IsEOF(eof));
    return eof;
  }
  void Next() { Check(rs->MoveNext()); }
  // Turns a failed database call into a ReportError, with the description appended when there is
  // one.
  static void Check(const kzr::db::Error& e) {
    if (e.Failed()) throw ReportError(e.message + (e.description.empty() ? "" : ": " + e.description));
  }
  std::optional<std::string> Value(int column) const {
    std::optional<std::string> v;
    Check(rs->GetValue(column, v));
    return v;
  }
  // A value the report writes or converts: a null ends the report.
  std::string Text(int column) const {
    std::optional<std::string> v = Value(column);
    if (!v) throw ReportError("Invalid use of Null");
    return *v;
  }
  // A value written joined to a fixed text: a null writes nothing.
  std::string TextOrEmpty(int column) const { return Value(column).value_or(""); }
  // Reads a column that must hold a whole number. On failure the column is read again to choose
  // the message: null gives "Invalid use of Null", while empty or other text gives "Type
  // mismatch".
  int64_t Whole(int column) const {
    const std::optional<int64_t> n = WholeNumber(Value(column));
    if (!n) throw ReportError(Value(column) ? "Type mismatch" : "Invalid use of Null");
    return *n;
  }
};

HtmlReport::HtmlReport(kzr::db::Connection& db, const StringTable& strings, const ReportContext& context,
                       ReportOutput& out, char decimalSeparator)
    : m_db(db), m_strings(strings), m_context(context), m_out(out), m_decimalSeparator(decimalSeparator) {}

// Runs a statement and returns its rows. The table argument names the table the statement reads
// and permits it to be absent; without it, a missing table ends the report like other errors.
HtmlReport::Rows HtmlReport::Query(const std::string& sql, const std::vector<Param>& params, const char* table) {
  Rows rows;
  const kzr::db::Error e = m_db.Execute(sql, params, &rows.rs);
  if (e.Failed()) {
    // Both tests are needed: the table must belong to the storage family and the error must say
    // that it is missing. The empty Rows then lets the caller's loop end at once.
    if (table != nullptr && IsStorageFamilyTable(table) && IsMissingTable(e)) return Rows{};
    throw ReportError(e.description.empty() ? e.message : e.description);
  }
  return rows;
}

// Puts the server id and configuration time first, then the extra values in the given order.
// Statements used with it must therefore begin their conditions with Server_Id and Cfg_Time and
// place further markers in the same order.
std::vector<Param> HtmlReport::Session(std::initializer_list<Param> more) const {
  std::vector<Param> params{Param(m_context.ServerId), Param(m_cfgTime)};
  params.insert(params.end(), more.begin(), more.end());
  return params;
}

// Returns three table cells with the shares of the samples whose status column is 1, 2 and 3. The
// where text is either empty or starts with " And ", as it is joined straight into the condition.
std::string HtmlReport::ShareCells(const std::string& table, const std::string& where, const std::vector<Param>& params,
                                   const std::string& statusColumn) {
  int64_t counts[3] = {0, 0, 0};
  const std::string sql = "Select Count(*) From " + table + " Where Server_Id = ? And Sample_Time Between ? And ?" +
                          where + " And " + statusColumn + " = ?";
  for (int k = 1; k <= 3; ++k) {
    // Parameters are bound by position: server and range first, then those of the where text, and
    // the status last, just as the markers stand in the statement.
    std::vector<Param> all = {Param(m_context.ServerId), Param(m_rangeStart), Param(m_rangeEnd)};
    all.insert(all.end(), params.begin(), params.end());
    all.emplace_back(static_cast<int32_t>(k));
    Rows rows = Query(sql, all, table.c_str());
    // When Query returns the empty result for a missing storage table, the count stays 0 and the
    // row shows 0 in its three cells.
    if (!rows.AtEnd()) counts[k - 1] = rows.Whole(0);
  }
  // Samples with a null status or one outside 1 to 3 are not part of the total. Counts of 6, 3 and
  // 1 give 60, 30 and 10; three equal counts give 33.33 each, so the sum need not be exactly 100.
  const int64_t total = counts[0] + counts[1] + counts[2];
  std::string cells;
  for (int64_t c : counts) cells += kShareSeparator + FormatShare(Share(c, total), m_decimalSeparator);
  return cells;
}

// The first cell is passed with its font and cell still open, because the separator at the start
// of the shares closes them. The row end has to close the last cell.
void HtmlReport::DeviceRow(const std::string& firstCell, const std::string& table, const std::string& where,
                           const std::vector<Param>& params, const std::string& statusColumn, const char* rowEnd) {
  m_out.WriteLine(firstCell + ShareCells(table, where, params, statusColumn) + rowEnd);
}

// Writes the row of a whole subsystem, counted in Server_Metrics without a device condition.
void HtmlReport::SubsystemRow(const std::string& firstText, const std::string& statusColumn) {
  // The first text already ends with the separator: the first share follows.
  const std::string cells = ShareCells("Server_Metrics", "", {}, statusColumn);
  m_out.WriteLine(firstText + cells.substr(std::string(kShareSeparator).size()) + "</font></td></tr>");
}

void HtmlReport::CPUPerformance() {
  SubsystemRow("<tr><td><font face = Verdana size=2>Processors</font></td><td><font face = Verdana size=2>",
               "Processor_Performance");
}

void HtmlReport::MemoryPerformance() { SubsystemRow(S(140), "Memory_Performance"); }

void HtmlReport::NICPerformance() {
  SubsystemRow(S(141), "NIC_Performance");
  // Starting from an empty list keeps the cards of an earlier run out of the listing that
  // WriteNetwork makes from it.
  m_lists.nics.clear();
  for (Rows rows = Query("Select NIC_Id, PCI_Slot, Model_Name From NIC_Cfg Where Server_Id = ? And Cfg_Time = ? "
                         "Order By NIC_Id",
                         Session());
       !rows.AtEnd(); rows.Next()) {
    // The id must be a whole number and the model must not be null, or the report ends here. The
    // slot may be null and is kept as stored text for WriteNetwork to judge.
    m_lists.nics.push_back({rows.Whole(0), rows.Value(1), TrimTAG(rows.Text(2))});
  }
  for (const NicEntry& nic : m_lists.nics) {
    DeviceRow("<tr><td><font face = Verdana size=2>&nbsp;&nbsp;&nbsp;" + HtmlText(nic.model), "NIC_Metrics",
              " And NIC_Id = ?", {Param(nic.id)}, "NIC_Performance");
    const std::vector<Param> params = Session({Param(nic.id)});
    for (Rows ports = Query("Select Port_Id From NIC_Port_Cfg Where Server_Id = ? And Cfg_Time = ? And NIC_Id = ? "
                            "Order By Port_Id",
                            params);
         !ports.AtEnd(); ports.Next()) {
      const std::string port = ports.Text(0);
      // The port marker comes before the card marker in this condition, and the parameters follow
      // that order.
      DeviceRow("<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;<font face = Verdana size=2>" + S(142) +
                    HtmlText(port),
                "NIC_Port_Metrics", " And Port_Id = ? And NIC_Id = ?", {KeyParam(port), Param(nic.id)},
                "Port_Performance");
    }
  }
}

void HtmlReport::StoragePerformance() { SubsystemRow(S(143), "Storage_Performance"); }

// Writes a row for each array controller, followed by its drive arrays and then its SCSI buses.
// The controller list is kept for WriteArrayControllers. Each table may be missing by itself,
// which leaves out only its rows.
void HtmlReport::RAPerformance() {
  m_lists.arrayControllers.clear();
  for (Rows rows = Query("Select Cntlr_Id, PCI_Slot, Model_Name From Rampart_Array_Cfg Where Server_Id = ? And "
                         "Cfg_Time = ? Order By Cntlr_Id",
                         Session(), "Rampart_Array_Cfg");
       !rows.AtEnd(); rows.Next()) {
    // Here the id stays optional text and is bound through KeyParam, so a controller key that is
    // not a number works too.
    m_lists.arrayControllers.push_back({rows.Value(0), TrimTAG(rows.Text(2)), rows.Value(1)});
  }
  for (const ArrayControllerEntry& c : m_lists.arrayControllers) {
    const Param id = KeyParam(c.id);
    DeviceRow("<tr><td><font face = Verdana size=2>" + HtmlText(c.model), "Rampart_Array_Metrics", " And Cntlr_Id = ?",
              {id}, "Cntlr_Performance");
    const std::vector<Param> params = Session({id});
    for (Rows arrays = Query("Select Drive_Array From RA_Drive_Array_Cfg Where Server_Id = ? And Cfg_Time = ? And "
                             "Cntlr_Id = ? Order By Drive_Array",
                             params, "RA_Drive_Array_Cfg");
         !arrays.AtEnd(); arrays.Next()) {
      // The array name is bound as text even if it consists of digits, unlike the bus and
      // controller keys, which go through KeyParam.
      const std::string array = arrays.Text(0);
      // The one row that opens a font after its end.
      DeviceRow(S(144) + HtmlText(array), "RA_Drive_Array_Metrics", " And Cntlr_Id = ? And Drive_Array = ?",
                {id, Param(array)}, "Array_Performance", "</font></td></tr><font face = Verdana size=2>");
    }
    for (Rows buses = Query("Select SCSI_Bus, Model_Name From RA_SCSI_Bus_Cfg Where Server_Id = ? And Cfg_Time = ? "
                            "And Cntlr_Id = ? Order By SCSI_Bus",
                            params, "RA_SCSI_Bus_Cfg");
         !buses.AtEnd(); buses.Next()) {
      // The tags are removed before the lookup, so the translation gets the bare text; HtmlText is
      // applied last, to the text that is really shown.
      const std::string label = TranslateValueSCSI(m_strings, TrimTAG(buses.Text(1)));
      DeviceRow("<tr><td>&nbsp;&nbsp;&nbsp;<font face = Verdana size=2>" + HtmlText(label), "RA_SCSI_Bus_Metrics",
                " And Cntlr_Id = ? And SCSI_Bus = ?", {id, KeyParam(buses.Value(0))}, "Bus_Performance");
    }
  }
}

// Works like RAPerformance without the drive arrays, and keeps the adapters for WriteScsiAdapters.
// The adapter id must be a whole number.
void HtmlReport::SCSIPerformance() {
  m_lists.scsiAdapters.clear();
  for (Rows rows = Query("Select Cntlr_Id, PCI_Slot, Model_Name From SCSI_Adapter_Cfg Where Server_Id = ? And "
                         "Cfg_Time = ? Order By Cntlr_Id",
                         Session(), "SCSI_Adapter_Cfg");
       !rows.AtEnd(); rows.Next()) {
    m_lists.scsiAdapters.push_back({rows.Whole(0), rows.Value(1), TrimTAG(rows.Text(2))});
  }
  for (const ScsiAdapterEntry& a : m_lists.scsiAdapters) {
    DeviceRow("<tr><td><font face = Verdana size=2>" + HtmlText(a.model), "SCSI_Adapter_Metrics", " And Cntlr_Id = ?",
              {Param(a.id)}, "Adapter_Performance");
    const std::vector<Param> params = Session({Param(a.id)});
    for (Rows buses = Query("Select SCSI_Bus, Model_Name From SCSI_Bus_Cfg Where Server_Id = ? And Cfg_Time = ? "
                            "And Cntlr_Id = ? Order By SCSI_Bus",
                            params, "SCSI_Bus_Cfg");
         !buses.AtEnd(); buses.Next()) {
      const std::string label = TranslateValueSCSI(m_strings, TrimTAG(buses.Text(1)));
      // The bus stands before the controller in this condition, the reverse of the array
      // controllers' one, so the parameters are swapped as well.
      DeviceRow("<tr><td>&nbsp;&nbsp;&nbsp;&nbsp;<font face = Verdana size=2>" + HtmlText(label), "SCSI_Bus_Metrics",
                " And SCSI_Bus = ? And Cntlr_Id = ?", {KeyParam(buses.Value(0)), Param(a.id)}, "Bus_Performance");
    }
  }
}

// Keeps the controllers for WriteIdeControllers. The configuration query passes no table name, so
// a missing IDE_Controller_Cfg ends the report.
void HtmlReport::IDEPerformance() {
  m_lists.ideControllers.clear();
  for (Rows rows = Query("Select Cntlr_Id, Model_Name From IDE_Controller_Cfg Where Server_Id = ? And Cfg_Time = ? "
                         "Order By Cntlr_Id",
                         Session());
       !rows.AtEnd(); rows.Next()) {
    m_lists.ideControllers.push_back({rows.Whole(0), TrimTAG(rows.Text(1))});
  }
  for (const IdeControllerEntry& c : m_lists.ideControllers) {
    DeviceRow("<tr><td><font face = Verdana size=2>&nbsp;&nbsp;&nbsp;&nbsp;" + HtmlText(c.model),
              "IDE_Controller_Metrics", " And Cntlr_Id = ?", {Param(c.id)}, "Controller_Performance");
  }
}

// Writes its rows directly while reading the adapters and keeps no list, which is why
// WriteFibreChannel queries the same table again.
void HtmlReport::HBAPerformance() {
  for (Rows rows = Query("Select Cntlr_Id, Model_Name From FC_HBA_Cfg Where Server_Id = ? And Cfg_Time = ? "
                         "Order By Cntlr_Id",
                         Session(), "FC_HBA_Cfg");
       !rows.AtEnd(); rows.Next()) {
    DeviceRow("<tr><td><font face = Verdana size=2>" + HtmlText(TrimTAG(rows.Text(1))), "FC_HBA_Metrics",
              " And Cntlr_Id = ?", {KeyParam(rows.Value(0))}, "HBA_Performance");
  }
}

void HtmlReport::PCIPerformance() {
  SubsystemRow("<tr><td><font face = Verdana size=2>Host Buses</font></td><td><font face = Verdana size=2>",
               "PCI_Performance");
  for (Rows rows = Query("Select Bus_Number, Bus_Name From PCI_Bus_Cfg Where Server_Id = ? And Cfg_Time = ? "
                         "Order By Bus_Number",
                         Session());
       !rows.AtEnd(); rows.Next()) {
    const std::string label = TranslateValuePCI(m_strings, TrimTAG(rows.Text(1)));
    // The bus number from the column Bus_Number is matched against PCI_Bus_Number, the name the
    // metrics table uses for it.
    DeviceRow("<tr><td><font face = Verdana size=2>&nbsp;&nbsp;&nbsp;" + HtmlText(label), "PCI_Bus_Metrics",
              " And PCI_Bus_Number = ?", {KeyParam(rows.Value(0))}, "Bus_Performance");
  }
}

// Writes the complete page in order. An error in the middle throws and leaves the lines written so
// far in the output, without the closing tags.
void HtmlReport::Write(const ReportHeading& heading, const std::function<void(int)>& progress) {
  // The times are converted before the first line is written, so a bad time ends the report with
  // no output. Session and ShareCells bind these members, hence no query may run earlier.
  m_cfgTime = Sortable(m_context.CfgTime, "configuration time");
  m_rangeStart = Sortable(m_context.RangeStart, "range start");
  m_rangeEnd = Sortable(m_context.RangeEnd, "range end");

  m_out.WriteLine("<html>");
  m_out.WriteLine(S(132));
  // The page is UTF-8, whatever the language.
  m_out.WriteLine("<head> <meta charset=\"utf-8\"> </head>");
  m_out.WriteLine("<body>");
  m_out.WriteLine("<font face = Verdana size=3><b>");
  m_out.WriteLine(S(133) + HtmlText(heading.ServerName));
  m_out.WriteLine(S(134) + HtmlText(heading.StartText) + S(135) + HtmlText(heading.EndText));
  m_out.WriteLine("</b></font><br><br>");
  m_out.WriteLine("<table width = 550 border=1>");
  m_out.WriteLine("<tr><td>");
  for (int id : {136, 137, 138, 139}) m_out.WriteLine(S(id));

  // The calls set the order of the table's rows and also fill m_lists, so they must stay ahead of
  // WriteConfiguration.
  CPUPerformance();
  MemoryPerformance();
  NICPerformance();
  StoragePerformance();
  RAPerformance();
  SCSIPerformance();
  IDEPerformance();
  HBAPerformance();
  PCIPerformance();

  m_out.WriteLine(S(145) + HtmlText(m_context.SessionStartText) + "</font></b><br>");
  WriteConfiguration(progress);
  m_out.WriteLine("");
  m_out.WriteLine("</body></html>");
}

// Lists the configuration in page order and reports progress between the storage sections. The
// callback may be empty, so it is tested before each call.
void HtmlReport::WriteConfiguration(const std::function<void(int)>& progress) {
  for (Rows rows = Query("Select Server_Model From Server_Cfg Where Server_Id = ? And Cfg_Time = ?", Session());
       !rows.AtEnd(); rows.Next()) {
    // The model as stored: its tags are not removed here.
    m_out.WriteLine(S(146) + HtmlText(rows.Text(0)) + "<font face = Verdana size=2><br>");
  }

  Rows processors = Query("Select Description From Processor_Cfg Where Server_Id = ? And Cfg_Time = ? "
                          "Order By Processor_Id",
                          Session());
  // The heading line is written only if there is at least one processor, so the first row is
  // tested before the loop; memory and host buses do the same.
  if (!processors.AtEnd()) m_out.WriteLine(S(147));
  for (; !processors.AtEnd(); processors.Next()) {
    m_out.WriteLine(Nbsp(4) + HtmlText(TrimTAG(processors.Text(0))) + "<br>");
  }

  Rows memory = Query("Select Total_Memory_MB From Server_Cfg Where Server_Id = ? And Cfg_Time = ?", Session());
  if (!memory.AtEnd()) m_out.WriteLine(S(148));
  for (; !memory.AtEnd(); memory.Next()) {
    // The size is written as stored, without conversion; a null size ends the report.
    m_out.WriteLine(Nbsp(4) + S(149) + HtmlText(memory.Text(0)) + "&nbsp; MB" + "<br>");
  }

  WriteNetwork();
  m_out.WriteLine(S(154));
  if (progress) progress(5);
  WriteArrayControllers();
  if (progress) progress(15);
  WriteScsiAdapters();
  if (progress) progress(15);
  WriteIdeControllers();
  WriteFibreChannel();
  WriteHostBuses();
}

// Uses the cards collected by NICPerformance and queries only their ports. Without cards, not even
// the heading is written.
void HtmlReport::WriteNetwork() {
  if (m_lists.nics.empty()) return;
  m_out.WriteLine(S(150));
  for (const NicEntry& nic : m_lists.nics) {
    m_out.Write(Nbsp(4));
    // A stored 0 selects the text without a slot number. A null slot is not equal to 0, so it
    // takes the other branch and shows an empty slot, whereas the storage controllers leave the
    // slot out.
    if (Equals(nic.pciSlot, 0)) {
      // The first port line follows on the same line of the file.
      m_out.Write(S(151) + HtmlText(nic.model) + " <br>");
    } else {
      m_out.WriteLine(HtmlText(nic.model) + S(152) + HtmlText(nic.pciSlot.value_or("")) + " ) <br>");
    }
    const std::vector<Param> params = Session({Param(nic.id)});
    for (Rows ports = Query("Select Port_Id, Model_Name From NIC_Port_Cfg Where Server_Id = ? And Cfg_Time = ? And "
                            "NIC_Id = ? Order By Port_Id",
                            params);
         !ports.AtEnd(); ports.Next()) {
      m_out.WriteLine(Nbsp(8) + S(153) + HtmlText(ports.TextOrEmpty(0)) + ") &nbsp;&nbsp;" +
                      HtmlText(TrimTAG(ports.Text(1))) + " <br>");
    }
  }
}

// For each controller kept by RAPerformance, lists the drive arrays with their logical drives,
// then the SCSI buses with their physical drives.
void HtmlReport::WriteArrayControllers() {
  for (const ArrayControllerEntry& c : m_lists.arrayControllers) {
    m_out.WriteLine(Nbsp(4));
    m_out.Write(HtmlText(c.model));
    // The slot is shown only when it is stored and not 0.
    if (c.pciSlot && !Equals(c.pciSlot, 0)) m_out.Write(S(152) + HtmlText(*c.pciSlot) + ") ");
    m_out.WriteLine("<br>");
    const std::vector<Param> params = Session({KeyParam(c.id)});
    for (Rows arrays = Query("Select Drive_Array From RA_Drive_Array_Cfg Where Server_Id = ? And Cfg_Time = ? And "
                             "Cntlr_Id = ? Order By Drive_Array",
                             params, "RA_Drive_Array_Cfg");
         !arrays.AtEnd(); arrays.Next()) {
      const std::optional<std::string> array = arrays.Value(0);
      m_out.WriteLine(Nbsp(8) + S(155) + HtmlText(array.value_or("")) + "<br>");
      // The statement asks for the array before the controller, so they are passed in that order.
      // A null array is bound as null.
      const std::vector<Param> drives = Session({array ? Param(*array) : Param::Null(), KeyParam(c.id)});
      for (Rows logical = Query("Select Logical_Drive_Id, OS_Physical_Disk From RA_Logical_Drive_Cfg Where "
                                "Server_Id = ? And Cfg_Time = ? And Drive_Array = ? And Cntlr_Id = ? "
                                "Order By Logical_Drive_Id",
                                drives, "RA_Logical_Drive_Cfg");
           !logical.AtEnd(); logical.Next()) {
        m_out.Write(Nbsp(12) + S(156) + HtmlText(logical.TextOrEmpty(0)));
        // A stored -1 selects a fixed text in place of a disk number. Null does not equal -1, so
        // it reaches Text in the other branch and ends the report.
        if (Equals(logical.Value(1), -1)) {
          m_out.Write(S(157) + ")");
        } else {
          m_out.WriteLine(S(158) + HtmlText(logical.Text(1)));
          m_out.Write(")");
        }
        m_out.WriteLine("<br>");
      }
    }
    for (Rows buses = Query("Select SCSI_Bus, Model_Name From RA_SCSI_Bus_Cfg Where Server_Id = ? And Cfg_Time = ? "
                            "And Cntlr_Id = ? Order By SCSI_Bus",
                            params, "RA_SCSI_Bus_Cfg");
         !buses.AtEnd(); buses.Next()) {
      m_out.WriteLine(Nbsp(4) + HtmlText(TranslateValueSCSI(m_strings, TrimTAG(buses.Text(1)))) + "<br>");
      const std::vector<Param> onBus = Session({KeyParam(buses.Value(0)), KeyParam(c.id)});
      for (Rows drives = Query("Select SCSI_Bus, SCSI_Id, Model_Name, Drive_Array From RA_Drive_Cfg Where "
                               "Server_Id = ? And Cfg_Time = ? And SCSI_Bus = ? And Cntlr_Id = ? Order By SCSI_Bus",
                               onBus, "RA_Drive_Cfg");
           !drives.AtEnd(); drives.Next()) {
        m_out.Write(Nbsp(8) + S(159) + HtmlText(drives.Text(0)) + "," + "ID:" + HtmlText(drives.Text(1)) + kNbsp +
                    HtmlText(TrimTAG(drives.Text(2))) + kNbsp);
        const std::string array = drives.Text(3);
        // A stored "-" selects the text without an array name; other values are written as the
        // name of the drive's array.
        if (array == "-") {
          m_out.Write(S(160));
        } else {
          m_out.Write(S(161) + HtmlText(array) + ")");
        }
        m_out.WriteLine("<br>");
      }
    }
  }
}

// Uses the adapters kept by SCSIPerformance and lists their buses and the drives on each bus. A
// missing bus or drive table just leaves that level empty.
void HtmlReport::WriteScsiAdapters() {
  for (const ScsiAdapterEntry& a : m_lists.scsiAdapters) {
    m_out.Write(HtmlText(a.model));
    if (a.pciSlot && !Equals(a.pciSlot, 0)) m_out.Write(S(152) + HtmlText(*a.pciSlot) + ") ");
    m_out.WriteLine("<br>");
    const std::vector<Param> params = Session({Param(a.id)});
    for (Rows buses = Query("Select SCSI_Bus, Model_Name From SCSI_Bus_Cfg Where Server_Id = ? And Cfg_Time = ? "
                            "And Cntlr_Id = ? Order By SCSI_Bus",
                            params, "SCSI_Bus_Cfg");
         !buses.AtEnd(); buses.Next()) {
      m_out.WriteLine(Nbsp(4) + HtmlText(TranslateValueSCSI(m_strings, TrimTAG(buses.Text(1)))) + " <br>");
      const std::vector<Param> onBus = Session({KeyParam(buses.Value(0)), Param(a.id)});
      for (Rows drives = Query("Select SCSI_Bus, Drive_Id, Drive_MB, Model_Name From SCSI_Drive_Cfg Where "
                               "Server_Id = ? And Cfg_Time = ? And SCSI_Bus = ? And Cntlr_Id = ? Order By SCSI_Bus",
                               onBus, "SCSI_Drive_Cfg");
           !drives.AtEnd(); drives.Next()) {
        // The four values go through Text, so a null in one of them ends the report rather than
        // leaving a gap.
        m_out.WriteLine(Nbsp(8) + S(159) + HtmlText(drives.Text(0)) + "," + "ID:" + HtmlText(drives.Text(1)) +
                        ",&nbsp;" + HtmlText(drives.Text(2)) + "MB &nbsp;" + S(162) +
                        HtmlText(TrimTAG(drives.Text(3))) + "<br>");
      }
    }
  }
}

// Uses the controllers kept by IDEPerformance and lists their channels and the disks on each.
// These queries name no table, so a missing one is an error.
void HtmlReport::WriteIdeControllers() {
  for (const IdeControllerEntry& c : m_lists.ideControllers) {
    m_out.WriteLine(Nbsp(4) + HtmlText(c.model) + "<br>");
    const std::vector<Param> params = Session({Param(c.id)});
    for (Rows channels = Query("Select Channel_Id From IDE_Channel_Cfg Where Server_Id = ? And Cfg_Time = ? And "
                               "Cntlr_Id = ? Order By Channel_Id",
                               params);
         !channels.AtEnd(); channels.Next()) {
      const std::string channel = channels.Text(0);
      // No line end: a channel without disks runs into what follows.
      m_out.Write(Nbsp(4) + "Channel : " + HtmlText(channel));
      // The channel precedes the controller, as in the disk statement's condition.
      const std::vector<Param> onChannel = Session({KeyParam(channel), Param(c.id)});
      for (Rows disks = Query("Select Drive_Id, Drive_MB, Model_Name From ATA_Disk_Cfg Where Server_Id = ? And "
                              "Cfg_Time = ? And Channel_Id = ? And Cntlr_Id = ? Order By Cntlr_Id",
                              onChannel);
           !disks.AtEnd(); disks.Next()) {
        m_out.WriteLine(Nbsp(8) + "ID:" + HtmlText(disks.Text(0)) + ",&nbsp;" + HtmlText(disks.Text(1)) + "MB, &nbsp;" +
                        S(162) + HtmlText(TrimTAG(disks.Text(2))) + "<br>");
      }
    }
  }
}

// Lists the host adapters first, then the enclosures with their logical drives. The two parts do
// not depend on each other, so a missing adapter table does not suppress the enclosures.
void HtmlReport::WriteFibreChannel() {
  for (Rows hbas = Query("Select Cntlr_Id, PCI_Slot, Model_Name From FC_HBA_Cfg Where Server_Id = ? And "
                         "Cfg_Time = ? Order By Cntlr_Id",
                         Session(), "FC_HBA_Cfg");
       !hbas.AtEnd(); hbas.Next()) {
    m_out.Write(HtmlText(TrimTAG(hbas.Text(2))));
    const std::optional<std::string> slot = hbas.Value(1);
    if (slot && !Equals(slot, 0)) m_out.Write(S(152) + HtmlText(*slot) + ") ");
    m_out.WriteLine("<br>");
  }
  for (Rows boxes = Query("Select Storage_Id, Model_Name From FC_Enclosure_Cfg Where Server_Id = ? And "
                          "Cfg_Time = ? Order By Storage_Id",
                          Session(), "FC_Enclosure_Cfg");
       !boxes.AtEnd(); boxes.Next()) {
    m_out.WriteLine(HtmlText(TrimTAG(boxes.Text(1))) + " <br>");
    const std::vector<Param> params = Session({KeyParam(boxes.Value(0))});
    for (Rows drives = Query("Select Logical_Drive_Id, OS_Physical_Disk From FC_Logical_Drive_Cfg Where "
                             "Server_Id = ? And Cfg_Time = ? And Storage_Id = ? Order By Logical_Drive_Id",
                             params, "FC_Logical_Drive_Cfg");
         !drives.AtEnd(); drives.Next()) {
      m_out.Write(Nbsp(4) + S(163) + HtmlText(drives.Text(0)));
      // Follows the same rule as the array controllers' logical drives: -1 selects the fixed text,
      // and a null disk number ends the report.
      if (Equals(drives.Value(1), -1)) {
        m_out.Write(S(157) + ")");
      } else {
        m_out.Write(S(158) + HtmlText(drives.Text(1)) + ")");
      }
      m_out.WriteLine("<br>");
    }
  }
}

void HtmlReport::WriteHostBuses() {
  Rows buses = Query("Select Bus_Number, Bus_Name From PCI_Bus_Cfg Where Server_Id = ? And Cfg_Time = ? "
                     "Order By Bus_Number",
                     Session());
  // The heading depends on the buses alone, so it appears even when none of them has a device.
  if (!buses.AtEnd()) m_out.WriteLine(S(164));
  for (; !buses.AtEnd(); buses.Next()) {
    const std::vector<Param> params = Session({KeyParam(buses.Value(0))});
    // The devices are queried before the bus name is written, because the name depends on whether
    // there is a first device.
    Rows devices = Query("Select PCI_Slot_Number, Device_Name From PCI_Device_Cfg Where Server_Id = ? And "
                         "Cfg_Time = ? And Bus_Number = ? Order By Bus_Number, PCI_Slot_Number",
                         params);
    if (devices.AtEnd()) continue;  // a bus without devices writes nothing, not even its name
    m_out.WriteLine("&nbsp;&nbsp;" + HtmlText(TranslateValuePCI(m_strings, TrimTAG(buses.Text(1)))) + "<br>");
    for (; !devices.AtEnd(); devices.Next()) {
      m_out.Write(Nbsp(4));
      const std::string name = HtmlText(TranslateValueDEV(m_strings, TrimTAG(devices.Text(1))));
      // Slot 0 gets a fixed text before the name and no number. Other slots are written after the
      // name, and a null slot ends the report there.
      if (Equals(devices.Value(0), 0)) {
        m_out.WriteLine(S(151) + name);
      } else {
        m_out.WriteLine(name);
        m_out.WriteLine(S(165) + HtmlText(devices.Text(0)));
        m_out.WriteLine(")");
      }
      m_out.WriteLine("<br>");
    }
  }
}

namespace {

// Lets the report write into the run's output file through the ReportOutput interface. It holds
// only a reference, so the file must outlive it.
class RunFileOutput : public ReportOutput {
 public:
  explicit RunFileOutput(ReportFile& file) : m_file(file) {}
  void Write(const std::string& text) override { m_file.Write(text); }

 private:
  ReportFile& m_file;
};

}  // namespace

// Produces the summary for one run from the values of its context. The report writes through the
// local output object, which therefore has to exist before the report and until Write returns.
void WriteHtmlSummary(RunContext& context) {
  // The fields are filled by position, so this order must match the declaration of ReportContext.
  const ReportContext report{context.ServerId, context.CfgTime, context.RangeStart, context.RangeEnd,
                             context.SessionStartText};
  RunFileOutput out(context.Output);
  // No decimal separator is passed, so the constructor's default applies.
  HtmlReport html(context.Db, context.Strings, report, out);
  // The callback holds the context by reference and forwards each progress value to its view.
  html.Write({context.ServerName, context.StartText, context.EndText},
             [&context](int value) { context.View.SetProgress(value); });
}

}  // namespace kzr::tools::reporting
