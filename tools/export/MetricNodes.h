#pragma once
// The metric nodes of a sample: status, message tags, data and graph lines,
// with each counter's running statistics over the export.
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/common/NumberText.h"
#include "tools/export/ExportState.h"

namespace kzr::tools::exporter {

// One counter's state: its key (table.node.column), its statistics window
// (the last SelAnalysisSamples value texts) and its graph window (the last
// MaxGraphPoints value texts), oldest first.
struct CounterSlot {
  std::string key;
  std::deque<std::string> statistics;
  std::deque<std::string> graph;
};

// The counters of one metrics table for one export. Sized once before the
// sample loop: `Size(n)` gives n usable slots (and one that is never used).
class StatisticsTable {
 public:
  void Size(int32_t usable);
  void Clear();  // empties every slot, keeps the size
  int32_t UsableSlots() const { return m_slots.empty() ? 0 : static_cast<int32_t>(m_slots.size()) - 1; }
  std::vector<CounterSlot>& Slots() { return m_slots; }
  const std::vector<CounterSlot>& Slots() const { return m_slots; }

 private:
  std::vector<CounterSlot> m_slots;
};

// What the procedures of one node share: the current counter's statistics
// and the node's graph lines.
struct NodeScratch {
  double StatMin = 0, StatMax = 0, StatAvg = 0;
  double WindowPeak = 0;
  int ScalePower = 0;  // ScaleFactor = 10^ScalePower
  std::string GraphLines;
  double ScaleFactor() const;
};

// Number texts of the files (tools/common/NumberText.h).
using kzr::tools::FormatNumber;
using kzr::tools::ValueNumber;
// `value` rounded to `decimals` places, a half going to the even neighbour
// (decided on the shortest decimal text of the value, so 0.00125 is a half).
double RoundHalfEven(double value, int decimals);
// The power of ten that brings `peak` into (10, 100]; 0 (factor 1) below
// 0.00005 and above 10^11.
int ScaleValue(double peak);
// `value` × 10^power rounded to a whole number (a half to the even one).
int64_t ScalePoint(double value, int power);

// Statistics of a window: minimum, maximum, average to 4 places.
void ParseMinMaxAvg(const std::deque<std::string>& window, NodeScratch& scratch);
// The largest value of a window.
void ParseRange(const std::deque<std::string>& window, NodeScratch& scratch);

// Adds a value to the counter `counterKey`: takes the first empty slot for a
// new counter (fatal error 113 when none is left), updates the windows, the
// statistics and the graph lines.
void UpdateGraphField(const ExportState& state, const std::string& counterKey, const std::string& value,
                      StatisticsTable& table, NodeScratch& scratch);
// The tail of a data line: "'value','min','max','avg','scale',val)" CR LF.
std::string FindMinMaxAvgGphData(const ExportState& state, const std::string& value, const std::string& column,
                                 const std::string& nodeKey, StatisticsTable& table, NodeScratch& scratch);

// Appends the node of the row's current values to state.MetricsText.
// `columns` and `labels` are the table's lists joined by ", "; the labels
// "Status", "Analysis", "Action" and "TStatus" mark the status columns.
void WriteNode(ExportState& state, const std::string& nodeKey, const std::string& columns, const std::string& labels,
               const kzr::db::Recordset& row, StatisticsTable& table);

}  // namespace kzr::tools::exporter
