#include "tools/export/SessionExtraction.h"

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/text/AsciiText.h"
#include "tools/common/DateForms.h"
#include "tools/common/Messages.h"
#include "tools/export/MetricNodes.h"
#include "tools/export/MetricsTables.h"
#include "tools/export/RecordedFileWriter.h"

namespace kzr::tools::exporter {
namespace {

// Values of the current row by name ("" for a null or a missing column).
std::string Field(const kzr::db::Recordset& rs, const std::string& name) {
  std::optional<std::string> v;
  static_cast<void>(rs.GetValue(name, v));  // a missing column reads as ""
  return v.value_or("");
}

// The conditions every statement of the export shares. Times are written
// in the sortable form, which both engines compare with their time columns;
// the server id is bound.
struct SessionKey {
  std::string serverId;
  std::string cfgTime, rangeStart, rangeEnd;  // sortable
  std::string Where(bool withRange) const {
    std::string w = " Where Server_Id = ? And Cfg_Time = '" + cfgTime + "'";
    if (withRange) w += " and Sample_Time between '" + rangeStart + "' And '" + rangeEnd + "'";
    return w;
  }
};

// Runs a query; nullptr when it failed.
std::unique_ptr<kzr::db::Recordset> Query(kzr::db::Connection& db, const std::string& sql, const SessionKey& key) {
  std::unique_ptr<kzr::db::Recordset> rs;
  kzr::db::Error err = db.Execute(sql, {kzr::db::Param(key.serverId)}, &rs);
  if (err.Failed() || !rs) return nullptr;
  return rs;
}

bool AtEnd(const kzr::db::Recordset& rs) {
  bool eof = true;
  if (rs.IsEOF(eof)) return true;  // a closed record set has no rows to read
  return eof;
}

// The one text of a configuration query, from its last row; nothing when
// there is no row (or the query failed).
std::optional<std::string> LastRowText(kzr::db::Connection& db, const std::string& sql, const SessionKey& key,
                                       const std::string& column) {
  std::unique_ptr<kzr::db::Recordset> rs = Query(db, sql, key);
  if (!rs || AtEnd(*rs)) return std::nullopt;
  std::string text;
  while (!AtEnd(*rs)) {
    text = Field(*rs, column);
    if (rs->MoveNext()) break;
  }
  return text;
}

struct DeviceCursor {
  const MetricsTable* table = nullptr;
  std::unique_ptr<kzr::db::Recordset> rows;
  StatisticsTable statistics;
};

const MetricsTable& DeviceTable(const std::string& name) {
  for (const MetricsTable& table : DeviceMetricsTables()) {
    if (table.table == name) return table;
  }
  throw std::logic_error("no metrics table " + name);
}

}  // namespace

std::string CompletionMessage(const ExportState& state, double seconds) {
  const long e = std::lround(seconds);
  const long m = e / 60, s = e % 60;
  std::string text = state.Strings.Get(153) + "\n" + state.Strings.Get(154);
  if (m > 0) text += std::to_string(m) + state.Strings.Get(151);
  return text + std::to_string(s) + state.Strings.Get(152);
}

void ExtractSession(ExportState& state, kzr::db::Connection& db, const ProgressReport& progress) {
  const auto started = std::chrono::steady_clock::now();
  state.MetricsOk = true;

  SessionKey key;
  key.serverId = state.SelServerId;
  const std::optional<std::string> cfg = SortableDate(state.SelCfgTime);
  const std::optional<std::string> start = SortableDate(state.RangeStart);
  const std::optional<std::string> end = SortableDate(state.RangeEnd);
  if (!cfg || !start || !end) {
    // Not a date: nothing can match, and no such text goes into a statement.
    ReportFatalError(state, 107, state.Strings.Get(158) + "\n" + state.Strings.Get(159), false);
    state.MetricsOk = false;
    return;
  }
  key.cfgTime = *cfg;
  key.rangeStart = *start;
  key.rangeEnd = *end;

  // The four header pieces, complete before the file is opened.
  state.SessionInfoText = BuildSessionInfoText(state);
  std::optional<std::string> tree =
      LastRowText(db, "Select Cfg_Tree from Cfg_Tree" + key.Where(false), key, "Cfg_Tree");
  if (!tree) {
    state.FatalError = true;
    ReportFatalError(state, 100, state.Strings.Get(155), true);
  }
  state.ConfigurationText = BuildConfigurationText(*tree);
  std::optional<std::string> analysis =
      LastRowText(db, "Select Static_Analysis from Server_Cfg" + key.Where(false), key, "Static_Analysis");
  if (!analysis) {
    state.FatalError = true;
    ReportFatalError(state, 100, state.Strings.Get(156), true);
  }
  state.StaticAnalysisText = BuildStaticAnalysisText(*analysis);

  // The server-level keys come from this export's inventory alone.
  std::map<std::string, std::string> serverKeys;
  std::unique_ptr<kzr::db::Recordset> inventory = Query(
      db, "Select Node_Seq, Node_Id, Node_Name, Cfg_Text from Node_Cfg" + key.Where(false) + " Order by Node_Seq", key);
  if (!inventory || AtEnd(*inventory)) {
    state.FatalError = true;
    ReportFatalError(state, 101, state.Strings.Get(157), true);
  }
  std::vector<std::string> nodes;
  for (; !AtEnd(*inventory); static_cast<void>(inventory->MoveNext())) {  // a failed move is the end
    const std::string seq = Field(*inventory, "Node_Seq"), id = Field(*inventory, "Node_Id");
    for (const MetricsTable& node : ServerLevelNodes()) {
      if (kzr::text::UpperCase(id) == node.inventoryId) serverKeys[node.inventoryId] = seq;
    }
    nodes.push_back(InventoryNodeText(seq, id, Field(*inventory, "Node_Name"), Field(*inventory, "Cfg_Text")));
  }
  state.InventoryText = BuildInventoryText(nodes);

  // The metrics: the node counts that size the statistics tables, then the
  // result sets, each read once in time order.
  const std::string rangeClause = key.Where(true) + " Order by Sample_Time";
  std::map<std::string, DeviceCursor> cursors;
  for (const std::string& name : DeviceTablesCountOrder()) {
    const MetricsTable& table = DeviceTable(name);
    std::unique_ptr<kzr::db::Recordset> count =
        Query(db, "Select Count(Distinct(Node_Seq)) from " + name + key.Where(true), key);
    if (!count) {
      state.FatalError = true;
      ReportFatalError(state, 104, "Failed to open table " + name, true);
      return;
    }
    std::optional<std::string> n;
    if (!AtEnd(*count)) static_cast<void>(count->GetValue(0, n));  // none reads as no samples
    DeviceCursor& cursor = cursors[name];
    cursor.table = &table;
    cursor.statistics.Size(static_cast<int32_t>(std::atol(n.value_or("0").c_str())) * table.CountersPerNode());
  }
  StatisticsTable serverStatistics;
  serverStatistics.Size(21);
  std::unique_ptr<kzr::db::Recordset> samples = Query(db, "Select * From Server_Metrics " + rangeClause, key);
  if (!samples) {
    state.FatalError = true;
    ReportFatalError(state, 104, "Failed to open table Server_Metrics", true);
    return;
  }
  for (const std::string& name : DeviceTablesOpenOrder()) {
    DeviceCursor& cursor = cursors[name];
    cursor.rows = Query(
        db, "Select Node_Seq, " + cursor.table->ColumnList() + ", Sample_Time from " + name + " " + rangeClause, key);
    if (!cursor.rows) {
      state.FatalError = true;
      ReportFatalError(state, 104, "Failed to open table " + name, true);
      return;
    }
  }
  int32_t sampleCount = 0;
  static_cast<void>(samples->RecordCount(sampleCount));  // the query ran: the count is there
  if (sampleCount == 0) {
    ReportFatalError(state, 107, state.Strings.Get(158) + "\n" + state.Strings.Get(159), false);
    state.MetricsOk = false;
    return;
  }

  if (!OpenXmlFile(state)) {
    state.MetricsOk = false;
    return;
  }
  state.MetricsText = std::string("<Metrics>") + kCrLf;
  WriteXmlLine(state);
  if (progress) progress(0, sampleCount);
  int number = 0;
  for (; !AtEnd(*samples); static_cast<void>(samples->MoveNext())) {  // a failed move is the end
    if (progress) progress(++number, sampleCount);
    const std::string sampleTime = Field(*samples, "Sample_Time");
    state.SampleKey = SortableDate(sampleTime).value_or(sampleTime);
    state.CurrentTable = "Server_Metrics";
    BeginSample(state, FormatDate(sampleTime));
    for (const MetricsTable& node : ServerLevelNodes()) {
      WriteNode(state, serverKeys[node.inventoryId], node.ColumnList(), node.LabelList(), *samples, serverStatistics);
    }
    for (const MetricsTable& table : DeviceMetricsTables()) {
      DeviceCursor& d = cursors[table.table];
      state.CurrentTable = table.table;
      // Rows come in time order: a row older than this sample had no sample
      // of its own and is passed over; a later one waits for its sample.
      for (; !AtEnd(*d.rows); static_cast<void>(d.rows->MoveNext())) {  // a failed move is the end
        const std::string rowTime = Field(*d.rows, "Sample_Time");
        const std::string rowKey = SortableDate(rowTime).value_or(rowTime);
        if (rowKey > state.SampleKey) break;
        if (rowKey < state.SampleKey) continue;
        WriteNode(state, Field(*d.rows, "Node_Seq"), d.table->ColumnList(), d.table->LabelList(), *d.rows,
                  d.statistics);
      }
    }
    EndSample(state);
    WriteXmlLine(state);
  }
  state.MetricsText = std::string(kCrLf) + "</Metrics>" + kCrLf;
  WriteXmlLine(state);
  if (progress) progress(0, -1);
  CloseXmlFile(state);

  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ShowMessage(CompletionMessage(state, seconds), state.AppTitle, MessageIcon::kInformation);
}

}  // namespace kzr::tools::exporter
