/*
 * Writes the configuration and measurements recorded for one server as a comma-separated text
 * file. A fixed table describes the sections in the order they take in the file. Each entry yields
 * its own statement and parameters, and the rows that come back are formatted cell by cell, with
 * the position of a column linking the statement, the value and its format. The server, the times,
 * the output and the progress display come from the run context. Database failures leave as a
 * RunError, while a false result means only that the replacing of an existing file was not agreed
 * to.
 */
#include "tools/reporting/CsvExtract.h"

#include <charconv>
#include <cmath>
#include <memory>
#include <optional>

#include "platform/db/Db.h"
#include "tools/common/NumberText.h"
#include "tools/reporting/StorageTables.h"
#include "tools/reporting/ReportRun.h"
#include "tools/reporting/StorageTables.h"
#include "tools/reporting/TextProcedures.h"

namespace kzr::tools::reporting {

namespace {

using Cell = CsvSection::Cell;

// Message for a null where a line cannot do without a value: in its first column or in a column
// whose tag is to be trimmed.
const char* const kNullText = "Invalid use of Null";

// One section as the table of sections lists it; `prefix` qualifies the key
// columns where the statement joins two tables.
CsvSection Section(int title, int header, std::string from, bool range, std::string order,
                   std::vector<CsvSection::Column> columns, std::string prefix = {}) {
  // `title` and `header` are numbers in the string table, and a title of 0 means that the section
  // has no title line. `range` chooses between samples within the run's time range and rows of its
  // one configuration time.
  return CsvSection{title, header, std::move(from), range, std::move(order), std::move(columns), std::move(prefix)};
}

}  // namespace

// The order here is the order in the file, and WriteCsvExtract ties its progress steps to
// positions 0, 2 and 6, so an entry inserted near the top shifts them. The column list decides
// both what is selected and how it is written; it has to match the header text of the section. The
// first column must hold a value in every row, as a null there stops the extract.
const std::vector<CsvSection>& CsvSections() {
  // Short forms that keep the table readable: N is reformatted as a number, T as a date and time,
  // S is written as stored, and G has its tag trimmed.
  constexpr Cell N = Cell::kNumber, T = Cell::kTime, S = Cell::kText, G = Cell::kTagged;
  // Built at the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<CsvSection> kSections = {
      Section(0, 171, "Server_Metrics", true, "Sample_Time",
              {{"Sample_Time", T},
               {"Server_Performance", N},
               {"Processor_Performance", N},
               {"Average_Processor_Busy", N},
               {"Interrupts_Per_Sec", N},
               {"Processor_Queue_Length", N},
               {"Context_Switches_Per_Sec", N},
               {"Memory_Performance", N},
               {"Hard_Page_Fault_Pct", N},
               {"Pages_Input_Per_Sec", N},
               {"Page_Faults_Per_Sec", N},
               {"Page_Reads_Per_Sec", N},
               {"Available_KBytes", N},
               {"NIC_Performance", N},
               {"NIC_Bytes_Per_Sec", N},
               {"Storage_Performance", N},
               {"Storage_Transfers_Per_Sec", N},
               {"Storage_Bytes_Per_Sec", N},
               {"PCI_Performance", N},
               {"PCI_Bytes_Per_Sec", N}}),
      Section(172, 173, "Rampart_Array_Cfg", false, "Cntlr_Id", {{"Cntlr_Id", N}, {"Model_Name", G}, {"PCI_Slot", N}}),
      Section(0, 174, "Rampart_Array_Metrics", true, "Cntlr_Id, Sample_Time",
              {{"Cntlr_Id", N},
               {"Sample_Time", T},
               {"Cntlr_Performance", N},
               {"Transfers_Per_Sec", N},
               {"Bytes_Per_Sec", N},
               {"Sec_Per_Transfer", N},
               {"Cntlr_Queue", N},
               {"Cntlr_Queue_Pct", N}}),
      Section(175, 176, "RA_Logical_Drive_Cfg", false, "Cntlr_Id, OS_Physical_Disk",
              {{"Cntlr_Id", N}, {"Drive_Array", S}, {"Logical_Drive_Id", N}, {"OS_Physical_Disk", N}}),
      Section(0, 177, "RA_Logical_Drive_Metrics", true, "Cntlr_Id, Logical_Drive_Id, Sample_Time",
              {{"Cntlr_Id", N},
               {"Logical_Drive_Id", N},
               {"Sample_Time", T},
               {"Reads_Per_Sec", N},
               {"Writes_Per_Sec", N},
               {"Read_Bytes_Per_Sec", N},
               {"Write_Bytes_Per_Sec", N},
               {"Sec_Per_Read", N},
               {"Sec_Per_Write", N},
               {"Queue_Length", N}}),
      Section(178, 179, "RA_Drive_Cfg", false, "Cntlr_Id, Drive_Array, SCSI_Bus, SCSI_Id",
              {{"Cntlr_Id", N}, {"Drive_Array", S}, {"SCSI_Bus", N}, {"SCSI_Id", N}, {"Model_Name", G}}),
      Section(0, 180, "RA_Drive_Array_Metrics", true, "Cntlr_Id, Drive_Array, Sample_Time",
              {{"Cntlr_Id", N},
               {"Drive_Array", S},
               {"Sample_Time", T},
               {"Array_Performance", N},
               {"Disk_Reads_Per_Sec", N},
               {"Disk_Writes_Per_Sec", N},
               {"Disk_Read_Bytes_Per_Sec", N},
               {"Disk_Write_Bytes_Per_Sec", N},
               {"Disk_Sec_Per_Read", N},
               {"Disk_Sec_Per_Write", N},
               {"Disk_Queue_Length", N}}),
      Section(181, 182, "RA_SCSI_Bus_Cfg", false, "Cntlr_Id, SCSI_Bus",
              {{"Cntlr_Id", N}, {"SCSI_Bus", N}, {"Model_Name", Cell::kTaggedScsi}}),
      Section(0, 183, "RA_SCSI_Bus_Metrics", true, "Cntlr_Id, SCSI_Bus, Sample_Time",
              {{"Cntlr_Id", N},
               {"SCSI_Bus", N},
               {"Sample_Time", T},
               {"Bus_Performance", N},
               {"Transfers_Per_Sec", N},
               {"Bytes_Per_Sec", N},
               {"SCSI_Bus_Pct", N}}),
      Section(184, 185, "FC_HBA_Cfg", false, "Cntlr_Id", {{"Cntlr_Id", N}, {"PCI_Slot", N}, {"Model_Name", G}}),
      Section(0, 186, "FC_HBA_Metrics", true, "Cntlr_Id, Sample_Time",
              {{"Cntlr_Id", N},
               {"Sample_Time", T},
               {"HBA_Performance", N},
               {"Transfers_Per_Sec", N},
               {"Bytes_Per_Sec", N},
               {"Sec_Per_Transfer", N},
               {"HBA_Queue", N}}),
      // Each enclosure once per controller row of the same server and
      // configuration.
      Section(187, 188,
              "FC_Enclosure_Cfg e Inner Join FC_Cntlr_Cfg c On c.Storage_Id = e.Storage_Id And c.Server_Id = "
              "e.Server_Id And c.Cfg_Time = e.Cfg_Time",
              false, "e.Storage_Id, c.Cntlr_Slot",
              {{"e.Storage_Id", N}, {"e.Model_Name", G}, {"e.Name", G}, {"c.Cntlr_Slot", N}, {"c.Host_Cntlr", S}},
              "e."),
      Section(0, 189, "FC_Enclosure_Metrics", true, "Storage_Id, Sample_Time",
              {{"Storage_Id", N},
               {"Sample_Time", T},
               {"Transfers_Per_Sec", N},
               {"Bytes_Per_Sec", N},
               {"Sec_Per_Transfer", N},
               {"Enclosure_Queue", N}}),
      Section(190, 191, "SCSI_Adapter_Cfg", false, "Cntlr_Id", {{"Cntlr_Id", N}, {"PCI_Slot", N}, {"Model_Name", G}}),
      Section(0, 192, "SCSI_Adapter_Metrics", true, "Cntlr_Id, Sample_Time",
              {{"Cntlr_Id", N}, {"Sample_Time", T}, {"Transfers_Per_Sec", N}, {"Bytes_Per_Sec", N}}),
      Section(193, 194, "SCSI_Bus_Cfg", false, "Cntlr_Id, SCSI_Bus",
              {{"Cntlr_Id", N}, {"SCSI_Bus", N}, {"Model_Name", Cell::kTaggedScsi}}),
      Section(0, 195, "SCSI_Bus_Metrics", true, "Cntlr_Id, SCSI_Bus, Sample_Time",
              {{"Cntlr_Id", N},
               {"SCSI_Bus", N},
               {"Sample_Time", T},
               {"Bus_Performance", N},
               {"Transfers_Per_Sec", N},
               {"Bytes_Per_Sec", N},
               {"SCSI_Bus_Pct", N}}),
      Section(196, 197, "SCSI_Drive_Cfg", false, "Cntlr_Id, SCSI_Bus, Drive_Id",
              {{"Cntlr_Id", N}, {"SCSI_Bus", N}, {"Drive_Id", N}, {"Model_Name", G}}),
      Section(0, 198, "SCSI_Drive_Metrics", true, "Cntlr_Id, SCSI_Bus, Drive_Id, Sample_Time",
              {{"Cntlr_Id", N},
               {"SCSI_Bus", N},
               {"Drive_Id", N},
               {"Sample_Time", T},
               {"Drive_Performance", N},
               {"Reads_Per_Sec", N},
               {"Writes_Per_Sec", N},
               {"Read_Bytes_Per_Sec", N},
               {"Write_Bytes_Per_Sec", N},
               {"Sec_Per_Read", N},
               {"Sec_Per_Write", N},
               {"Queue_Length", N}}),
      // IDE controller models are written as stored, tags and all.
      Section(0, 296, "IDE_Controller_Cfg", false, "Cntlr_Id", {{"Cntlr_Id", N}, {"Model_Name", S}}),
      Section(0, 297, "IDE_Controller_Metrics", true, "Cntlr_Id, Sample_Time",
              {{"Cntlr_Id", N},
               {"Sample_Time", T},
               {"Transfers_Per_Sec", N},
               {"Bytes_Per_Sec", N},
               {"Sec_Per_Transfer", N},
               {"Queue_Length", N}}),
      Section(0, 298, "IDE_Channel_Cfg", false, "Cntlr_Id", {{"Cntlr_Id", N}, {"Channel_Id", N}}),
      Section(0, 299, "IDE_Channel_Metrics", true, "Cntlr_Id, Sample_Time",
              {{"Cntlr_Id", N}, {"Channel_Id", N}, {"Sample_Time", T}, {"Transfers_Per_Sec", N}, {"Bytes_Per_Sec", N}}),
      Section(0, 300, "ATA_Array_Cfg", false, "Cntlr_Id", {{"Cntlr_Id", N}, {"Drive_Array", N}}),
      Section(0, 301, "ATA_Array_Metrics", true, "Cntlr_Id, Sample_Time",
              {{"Cntlr_Id", N},
               {"Sample_Time", T},
               {"Reads_Per_Sec", N},
               {"Writes_Per_Sec", N},
               {"Read_Bytes_Per_Sec", N},
               {"Write_Bytes_Per_Sec", N},
               {"Sec_Per_Read", N},
               {"Sec_Per_Write", N}}),
      Section(199, 200, "PCI_Device_Cfg", false, "Bus_Number, Device_Number",
              {{"Bus_Number", N}, {"Device_Number", N}, {"Device_Name", Cell::kTaggedDevice}}),
      Section(0, 201, "PCI_Bus_Metrics", true, "PCI_Bus_Number, Sample_Time",
              {{"PCI_Bus_Number", N},
               {"Sample_Time", T},
               {"Bus_Performance", N},
               {"Bytes_Per_Sec", N},
               {"PCI_Bus_Utilization_Pct", N}}),
      Section(202, 203, "NIC_Cfg", false, "NIC_Id", {{"NIC_Id", N}, {"PCI_Slot", N}, {"Model_Name", G}}),
      Section(0, 204, "NIC_Metrics", true, "NIC_Id, Sample_Time",
              {{"NIC_Id", N},
               {"Sample_Time", T},
               {"NIC_Performance", N},
               {"Bytes_Sent_Per_Sec", N},
               {"Bytes_Received_Per_Sec", N}}),
      Section(205, 206, "NIC_Port_Cfg", false, "Port_Id, NIC_Id", {{"Port_Id", N}, {"NIC_Id", N}, {"Model_Name", G}}),
      Section(0, 207, "NIC_Port_Metrics", true, "Port_Id, NIC_Id, Sample_Time",
              {{"Port_Id", N},
               {"NIC_Id", N},
               {"Sample_Time", T},
               {"Port_Performance", N},
               {"Bytes_Sent_Per_Sec", N},
               {"Bytes_Received_Per_Sec", N},
               {"Send_Utilization", N},
               {"Receive_Utilization", N}}),
  };
  return kSections;
}

// For SCSI_Bus_Cfg this gives "Select Cntlr_Id, SCSI_Bus, Model_Name From SCSI_Bus_Cfg Where
// Server_Id = ? And Cfg_Time = ? Order By Cntlr_Id, SCSI_Bus". Names come from the fixed table
// alone; the values of a run enter through the placeholders, which Params fills in the same order.
std::string CsvSection::Statement() const {
  std::string sql = "Select ";
  for (size_t i = 0; i < Columns.size(); ++i) sql += (i == 0 ? "" : ", ") + std::string(Columns[i].Name);
  // In the joined section both tables have a Server_Id and a Cfg_Time, so a bare name would be
  // ambiguous; the prefix "e." makes it e.Server_Id. For a single table the prefix is empty.
  sql += " From " + From + " Where " + KeyPrefix + "Server_Id = ?";
  // Both ends belong to the range: a sample taken exactly at the start or the end is included.
  sql += Range ? " And " + KeyPrefix + "Sample_Time >= ? And " + KeyPrefix + "Sample_Time <= ?"
               : " And " + KeyPrefix + "Cfg_Time = ?";
  return sql + " Order By " + Order;
}

// Must agree with Statement in number and order: server, start and end for a range, otherwise
// server and configuration time.
std::vector<kzr::db::Param> CsvSection::Params(const RunContext& context) const {
  // Times in the sortable form, the one form both engines compare with
  // their time columns.
  if (Range)
    return {kzr::db::Param(context.ServerId), kzr::db::Param(context.RangeStartSql),
            kzr::db::Param(context.RangeEndSql)};
  return {kzr::db::Param(context.ServerId), kzr::db::Param(context.CfgTimeSql)};
}

// Quotes a value only if it holds a comma, a quote or a line break; others pass unchanged. The
// text 5" disk, old becomes "5"" disk, old", so a reader takes it as one field.
std::string CsvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char ch : value) {
    // A quote inside the field is doubled, because a single one would end the field early.
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

// Turns a database value into the text of its cell, not yet quoted; callers pass the result
// through CsvField. Values that do not parse as a number or a time are written as stored, so odd
// data does not stop the extract.
std::string CsvValue(const std::optional<std::string>& value, Cell cell, const StringTable& strings) {
  const bool tagged = cell == Cell::kTagged || cell == Cell::kTaggedScsi || cell == Cell::kTaggedDevice;
  if (!value) {
    // Null is an error for the tagged kinds alone. For numbers, times and plain text it becomes an
    // empty field, seen as two commas in a row.
    if (tagged) throw RunError(RunError::Kind::kOther, kNullText);
    return "";
  }
  switch (cell) {
    case Cell::kNumber: {
      // Both engines' number texts in one form; a value that is not a
      // number is written as stored.
      double number = 0;
      const char* first = value->data();
      const char* last = first + value->size();
      // from_chars ignores the locale, so the decimal point is read the same everywhere.
      const auto [end, error] = std::from_chars(first, last, number);
      // The whole text has to be a number: for "12 KB" the parse stops after "12", and the value
      // is written as stored. The same goes for an empty text, a number too large for a double,
      // and "inf" or "nan", which parse but are not finite.
      return error == std::errc() && end == last && std::isfinite(number) ? FormatNumber(number) : *value;
    }
    case Cell::kTime: {
      // The date's form follows the language of the string table.
      const std::optional<DateTimeValue> time = ParseDateTime(*value);
      return time ? GeneralDateText(*time, strings.GetLanguage()) : *value;
    }
    case Cell::kText: return *value;
    case Cell::kTagged: return TrimTAG(*value);
    // The tag comes off first, so the translation sees the bare value; the device kind below works
    // the same way.
    case Cell::kTaggedScsi: return TranslateValueSCSI(strings, TrimTAG(*value));
    case Cell::kTaggedDevice: return TranslateValueDEV(strings, TrimTAG(*value));
  }
  // Reached only by a cell kind that the switch does not list.
  return *value;
}

namespace {

// The rows of a statement. `table` names the section's table: a storage
// family's table that the database does not have yet reads as no rows.
std::unique_ptr<kzr::db::Recordset> Query(RunContext& context, const std::string& sql,
                                          const std::vector<kzr::db::Param>& params, const std::string& table = {}) {
  // Has three ends: the rows, an empty set for a storage table that is missing, or a RunError.
  // Callers therefore get a pointer they can use without a check.
  std::unique_ptr<kzr::db::Recordset> rows;
  const kzr::db::Error error = context.Db.Execute(sql, params, &rows);
  // Both conditions count: a missing table outside the storage family is still an error, and so is
  // any other failure on a storage table.
  if (error.Failed() && IsStorageFamilyTable(table) && IsMissingTable(error)) {
    // With no columns and no rows, AtEnd is true at once and WriteSection writes nothing for this
    // section.
    return std::make_unique<kzr::db::Recordset>(std::vector<std::string>{},
                                                std::vector<std::vector<std::optional<std::string>>>{});
  }
  // The description is preferred, and the general message steps in when it is empty.
  if (error.Failed())
    throw RunError(RunError::Kind::kOther, error.description.empty() ? error.message : error.description);
  if (!rows) throw RunError(RunError::Kind::kOther, "The statement returned no rows: " + sql);
  return rows;
}

// A failed test for the end throws, so an error is not mistaken for the end of the rows and the
// file is not cut short unnoticed.
bool AtEnd(const kzr::db::Recordset& rows) {
  bool eof = true;
  const kzr::db::Error error = rows.IsEOF(eof);
  if (error.Failed()) throw RunError(RunError::Kind::kOther, error.message);
  return eof;
}

// Throws if the step fails; otherwise the loops could write the same row again.
void Next(kzr::db::Recordset& rows) {
  const kzr::db::Error error = rows.MoveNext();
  if (error.Failed()) throw RunError(RunError::Kind::kOther, error.message);
}

// An empty optional stands for a database null, which CsvValue treats differently from an empty
// text. `index` counts from 0 in the order of the Select list.
std::optional<std::string> Value(const kzr::db::Recordset& rows, int32_t index) {
  std::optional<std::string> value;
  const kzr::db::Error error = rows.GetValue(index, value);
  if (error.Failed()) throw RunError(RunError::Kind::kOther, error.message);
  return value;
}

// Writes the optional title, the header and one line per row. Rows are read one after the other,
// and each is written before the next is fetched.
void WriteSection(RunContext& context, const CsvSection& section) {
  std::unique_ptr<kzr::db::Recordset> rows = Query(context, section.Statement(), section.Params(context), section.From);
  // Tested before anything is written, so a section without rows leaves neither title nor header.
  // The test does not move the cursor, and the loop below still begins with the first row.
  if (AtEnd(*rows)) return;
  if (section.Title != 0) context.Output.WriteLine(context.Strings.Get(section.Title));
  context.Output.WriteLine(context.Strings.Get(section.Header));
  for (; !AtEnd(*rows); Next(*rows)) {
    std::string line;
    for (size_t i = 0; i < section.Columns.size(); ++i) {
      const std::optional<std::string> value = Value(*rows, static_cast<int32_t>(i));
      // A line cannot begin without its first value.
      if (i == 0 && !value) throw RunError(RunError::Kind::kOther, kNullText);
      if (i != 0) line += ",";
      // Quoting comes last, because formatting or translating a value may bring in a comma. The
      // separating commas are added outside of it.
      line += CsvField(CsvValue(value, section.Columns[i].Type, context.Strings));
    }
    // Written only when the whole row has been converted, so a null that stops the extract leaves
    // no half line.
    context.Output.WriteLine(line);
  }
}

}  // namespace

// Asks about an existing file, creates the new one, and then writes the head, the server model and
// all sections in table order. Returns false before anything is created if replacing is not agreed
// to; errors pass through to the caller as exceptions.
bool WriteCsvExtract(RunContext& context) {
  const StringTable& s = context.Strings;
  context.View.SetBusy(true);
  // Has to come before Create, so that a refusal leaves the existing file alone.
  if (!ConfirmReplace(context, context.CsvPath)) return false;
  context.Output.Create(context.CsvPath);
  context.View.ShowProgress(0, 100);
  context.View.SetProgress(5);

  // Each head line is one field.
  context.Output.WriteLine(CsvField(s.Get(167) + context.ServerName));
  context.Output.WriteLine(CsvField(s.Get(168) + context.StartText));
  context.Output.WriteLine(CsvField(s.Get(169) + context.EndText));
  context.Output.WriteLine();
  context.View.SetBusy(true);

  // Reads the model from the configuration that the run is about. No table name is passed, so a
  // missing table counts as an error here.
  std::unique_ptr<kzr::db::Recordset> models =
      Query(context, "Select Server_Model From Server_Cfg Where Server_Id = ? And Cfg_Time = ?",
            {kzr::db::Param(context.ServerId), kzr::db::Param(context.CfgTimeSql)});
  // No matching row means no model line, while a null model stops the extract because the value is
  // read as tagged.
  for (; !AtEnd(*models); Next(*models)) {
    // Label and value are quoted together and stay one field, even if the model name holds a
    // comma.
    context.Output.WriteLine(CsvField(s.Get(170) + CsvValue(Value(*models, 0), Cell::kTagged, s)));
  }

  const std::vector<CsvSection>& sections = CsvSections();
  for (size_t i = 0; i < sections.size(); ++i) {
    WriteSection(context, sections[i]);
    // Progress moves after the server's own samples, after the Rampart_Array_Metrics section at
    // position 2 and after RA_Drive_Array_Metrics at position 6. The remaining sections leave it
    // at 50.
    if (i == 0) context.View.SetProgress(15);
    if (i == 2) context.View.SetProgress(30);
    if (i == 6) context.View.SetProgress(50);
  }
  return true;
}

}  // namespace kzr::tools::reporting
