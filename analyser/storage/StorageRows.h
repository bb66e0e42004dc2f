#pragma once
// What the storage families' rows share: the widths of the text columns
// they write (see data/sql/kzr_schema.sql; every text goes through
// QuoteSqlColumn with its column's width), the node values of a metrics
// row, and the statement form of the tables written column by column.
#include <cstddef>
#include <initializer_list>
#include <string>

#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/Utilities.h"

namespace storage_rows {

inline constexpr size_t kServerIdChars = 64;
inline constexpr size_t kModelNameChars = 255;
inline constexpr size_t kDescriptionChars = 255;
inline constexpr size_t kSerialNumberChars = 64;

// Node number, status, subtree status, analysis and action message ids.
inline std::string NodeValues(const GenericObject& node) {
  return IntToString(node.GetNodeSeq()) + "," + IntToString(node.GetStatus()) + "," +
         IntToString(node.GetStoredSubtreeStatus()) + "," + IntToString(node.GetAnalysisMsgId()) + "," +
         IntToString(node.GetActionMsgId());
}

// "," and the current value of each metric, in order.
inline std::string MetricValues(std::initializer_list<const Metric*> metrics) {
  std::string values;
  for (const Metric* metric : metrics) values += "," + FormatNumber(metric->GetValue());
  return values;
}

// "INSERT INTO <table>( ", each column after six TABs and followed by ", "
// (the last by ") "), five TABs, "Values(", the values and ")". A table
// may put other blanks than one before each run of TABs.
inline std::string TabbedInsert(const char* table, std::initializer_list<const char*> columns,
                                const std::string& values, const char* blanks = " ") {
  std::string statement = std::string("INSERT INTO ") + table + "(" + blanks;
  size_t left = columns.size();
  for (const char* column : columns) {
    statement += std::string(6, '\t') + column + (--left > 0 ? "," : ")") + blanks;
  }
  return statement + std::string(5, '\t') + "Values(" + values + ")";
}

}  // namespace storage_rows
