/*
 * Sorts out, by name prefix and by database error, the tables that an older database may lack.
 */
#include "tools/reporting/StorageTables.h"

namespace kzr::tools::reporting {

bool IsStorageFamilyTable(const std::string& table) {
  for (const char* prefix : {"Rampart_Array_", "RA_", "SCSI_", "FC_"}) {
    // rfind from position 0 can match only at the start, so "My_SCSI_Cfg" is not taken for a
    // family table.
    if (table.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool IsMissingTable(const kzr::db::Error& e) {
  // ODBC's state, PostgreSQL's state, and SQLite's message text, in that order.
  return e.sqlState == "42S02" || e.sqlState == "42P01" || e.description.find("no such table") != std::string::npos;
}

}  // namespace kzr::tools::reporting
