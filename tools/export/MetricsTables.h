#pragma once
// The metrics tables of a recorded session as the export writes them: per
// node kind, the status-column prefix and the counters with their labels,
// in the order of the nodes within a sample.
#include <string>
#include <utility>
#include <vector>

namespace kzr::tools::exporter {

struct MetricsTable {
  std::string table;         // the metrics table
  std::string inventoryId;   // server-level nodes: the inventory node id; "" for device tables
  std::string statusPrefix;  // "" for the tables without status columns
  std::vector<std::pair<std::string, std::string>> counters;  // column, label

  // Status columns (when there are) and then the counter columns, joined by ", ".
  std::string ColumnList() const;
  // "Status", "Analysis", "Action", "TStatus" (when there are status columns)
  // and the counters' labels, joined by ", ".
  std::string LabelList() const;
  int CountersPerNode() const { return static_cast<int>(counters.size()); }
};

// The six server-level nodes (all from Server_Metrics) and the eighteen
// device tables, in the order of the nodes within a sample block.
const std::vector<MetricsTable>& ServerLevelNodes();
const std::vector<MetricsTable>& DeviceMetricsTables();

// The eighteen device tables by name, in the order in which the export
// counts their nodes and in the order in which it opens their rows (after
// Server_Metrics).
const std::vector<std::string>& DeviceTablesCountOrder();
const std::vector<std::string>& DeviceTablesOpenOrder();

}  // namespace kzr::tools::exporter
