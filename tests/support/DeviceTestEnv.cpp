/*
 * Runs single SQL statements on the own database, each call over a fresh connection of its own,
 * and turns a returned error into an exception that starts with the statement's text.
 */
#include "tests/support/DeviceTestEnv.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace kzr::test {

void Execute(const std::string& sql) {
  auto c = DbFixture::Connect(DbFixture::kOwnDsn);
  if (kzr::db::Error e = c->Execute(sql)) throw std::runtime_error(sql + ": " + e.description);
}

std::vector<std::string> Column(const std::string& query) {
  auto c = DbFixture::Connect(DbFixture::kOwnDsn);
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = c->Execute(query, {}, &rows)) {
    throw std::runtime_error(query + ": " + e.description);
  }
  std::vector<std::string> out;
  bool eof = false;
  while (!rows->IsEOF(eof) && !eof) {
    // Declared anew for each row, so that no value carries over from the row before; left unset,
    // it gives "<null>".
    std::optional<std::string> v;
    EXPECT_FALSE(rows->GetValue(0, v));
    out.push_back(v ? *v : "<null>");
    EXPECT_FALSE(rows->MoveNext());
  }
  return out;
}

}  // namespace kzr::test
