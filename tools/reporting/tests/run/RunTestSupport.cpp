/*
 * Prepares the database for the report run's tests. The tables are derived from the extract's own
 * section list, so a column added to a section also appears in a newly created table.
 * ClearSectionTables builds and empties them through Exec, which turns a driver error into a test
 * failure.
 */
#include "tools/reporting/tests/run/RunTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tools/reporting/CsvExtract.h"

namespace kzr::test {

// A failed ASSERT leaves only this function, so the caller goes on with its next statement.
void Exec(kzr::db::Connection& db, const std::string& sql, const std::vector<kzr::db::Param>& params) {
  const kzr::db::Error error = db.Execute(sql, params, nullptr);
  ASSERT_FALSE(error.Failed()) << sql << ": " << error.message << " " << error.description;
}

namespace {

using kzr::tools::reporting::CsvSection;
using SectionTables = std::map<std::string, std::vector<std::pair<std::string, CsvSection::Cell>>>;

SectionTables TablesOfSections() {
  SectionTables tables;
  for (const CsvSection& section : kzr::tools::reporting::CsvSections()) {
    for (const CsvSection::Column& column : section.Columns) {
      std::string name = column.Name;
      std::string table = section.From;
      // The joined section: "e." columns are the enclosure's, "c." the controller's.
      if (name.rfind("e.", 0) == 0) table = "FC_Enclosure_Cfg", name = name.substr(2);
      if (name.rfind("c.", 0) == 0) table = "FC_Cntlr_Cfg", name = name.substr(2);
      tables[table].emplace_back(name, column.Type);
    }
  }
  // The controller rows' key, which the section joins on without writing it.
  tables["FC_Cntlr_Cfg"].emplace_back("Storage_Id", CsvSection::Cell::kNumber);
  return tables;
}

}  // namespace

void ClearSectionTables(kzr::db::Connection& db) {
  for (const auto& [table, columns] : TablesOfSections()) {
    std::string sql = "CREATE TABLE IF NOT EXISTS " + table + " (Server_Id VARCHAR(64) NOT NULL, Cfg_Time TIMESTAMP";
    std::set<std::string> seen{"Server_Id", "Cfg_Time"};
    for (const auto& [name, type] : columns) {
      // Sections may share a table or repeat a key column, and CREATE TABLE accepts each name
      // once.
      if (!seen.insert(name).second) continue;
      // Tested before the type, so the sample time becomes a timestamp whatever its cell type is.
      if (name == "Sample_Time") {
        sql += ", Sample_Time TIMESTAMP";
      } else if (type == CsvSection::Cell::kNumber) {
        sql += ", " + name + " DOUBLE PRECISION";
      } else {
        sql += ", " + name + " VARCHAR(255)";
      }
    }
    Exec(db, sql + ")");
    Exec(db, "DELETE FROM " + table);
  }
  Exec(db, "DELETE FROM Server_Cfg");
}

}  // namespace kzr::test
