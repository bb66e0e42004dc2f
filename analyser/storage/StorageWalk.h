#pragma once
// What the storage families' table walks share: a column's identifier, the
// row index taken from the end of a returned identifier, and the walk that
// a failed read inside a row ends with false.
#include <cstdint>
#include <string>

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace storage_walk {

// The table's identifier, ".", the column number.
inline std::string Column(const std::string& table, int32_t column) { return table + "." + IntToString(column); }

// The last `count` numbers of a returned identifier, each after a ".".
inline std::string RowSuffix(const SnmpOid& returned, uint32_t count) {
  std::string suffix;
  const uint32_t total = static_cast<uint32_t>(returned.Count());
  for (uint32_t i = total >= count ? total - count : 0; i < total; ++i) {
    suffix += "." + std::to_string(returned.At(i));
  }
  return suffix;
}

// The number `fromEnd` places from the end (1: the last); 0 when the
// identifier is shorter.
inline int32_t IndexFromEnd(const SnmpOid& returned, uint32_t fromEnd) {
  const uint32_t total = static_cast<uint32_t>(returned.Count());
  return total >= fromEnd ? static_cast<int32_t>(returned.At(total - fromEnd)) : 0;
}

// Walks the column; false when a read inside the walk failed (a missing
// column of a row, a value of another type).
inline bool WalkTable(SnmpSession& session, const std::string& column, const SnmpSession::ColumnVisitor& visit) {
  try {
    session.WalkColumn(column, visit);
  } catch (const CKZRException&) {
    return false;
  }
  return true;
}

}  // namespace storage_walk
