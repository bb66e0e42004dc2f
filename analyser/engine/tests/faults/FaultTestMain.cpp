/*
 * Prepares the database that the fault tests run on, and checks afterwards that its rows still
 * agree with one another. A test calls FreshDatabase first, since each call clears what the
 * previous test left, and Inconsistency once its fault is over. main hands the run to
 * RunTestsPerEngine, and both helpers act on that process's current engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/engine/tests/faults/FaultTests.h"
#include "analyser/foundation/KZRDatabase.h"
#include "tests/support/ServiceProcess.h"

kzr::test::DbFixture& FreshDatabase() {
  // Being static, the fixture outlives the call, so the returned reference stays valid; a later
  // call empties the same database under it.
  static std::unique_ptr<kzr::test::DbFixture> db = kzr::test::DbFixture::Create(kzr::test::CurrentEngine());
  db->Activate();
  db->ClearTables();
  EXPECT_EQ(db->LoadData("en"), "");
  return *db;
}

namespace {

// The per-sample tables of the shared servers, each keyed by server and
// sample time.
const char* const kSampleTables[] = {"PCI_Bus_Metrics", "NIC_Metrics", "NIC_Port_Metrics"};

}  // namespace

std::string Inconsistency() {
  struct Check {
    const char* what;
    std::string query;
  };
  std::vector<Check> checks = {
      {"a sample without its recorded session",
       "SELECT COUNT(*) AS n FROM Server_Metrics m WHERE NOT EXISTS (SELECT 1 FROM Recorded_Session r "
       "WHERE r.Server_Id = m.Server_Id AND r.Cfg_Time = m.Cfg_Time)"},
      {"a sample without its configuration rows",
       "SELECT COUNT(*) AS n FROM Server_Metrics m WHERE NOT EXISTS (SELECT 1 FROM Node_Cfg c "
       "WHERE c.Server_Id = m.Server_Id AND c.Cfg_Time = m.Cfg_Time)"},
  };
  // The second query counts each sample's rows, then the distinct counts per session: samples with
  // 4, 4 and 3 rows give d = 2 and are reported. A sample with no rows counts as 0, so it differs
  // too, while a session whose samples all have none passes.
  for (const char* table : kSampleTables) {
    const std::string t = table;
    checks.push_back(
        {"a device row without its sample", "SELECT COUNT(*) AS n FROM " + t +
                                                " t WHERE NOT EXISTS (SELECT 1 FROM Server_Metrics m "
                                                "WHERE m.Server_Id = t.Server_Id AND m.Sample_Time = t.Sample_Time)"});
    // Within one session every sample has the same number of rows here.
    checks.push_back(
        {"a partial sample", "SELECT COUNT(*) AS n FROM (SELECT Server_Id, Cfg_Time, COUNT(DISTINCT c) AS d FROM "
                             "(SELECT m.Server_Id, m.Cfg_Time, (SELECT COUNT(*) FROM " +
                                 t +
                                 " t WHERE t.Server_Id = "
                                 "m.Server_Id AND t.Sample_Time = m.Sample_Time) AS c FROM Server_Metrics m) x "
                                 "GROUP BY Server_Id, Cfg_Time) y WHERE d > 1"});
  }
  // Each query counts offenders, so 0 passes, as it does on empty tables; the first failure ends
  // the search.
  for (const Check& c : checks) {
    const int n = kzr::test::CountRows(kzr::test::DbFixture::kOwnDsn, c.query);
    if (n != 0) return std::string(c.what) + " (" + std::to_string(n) + "): " + c.query;
  }
  if (kzr::test::CurrentEngine() == kzr::test::Engine::kSqlite) {
    const std::string result = KZRDatabase().ExecuteForFieldValue("PRAGMA integrity_check", "integrity_check");
    if (result != "ok") return "SQLite integrity check: " + result;
  }
  return "";
}

// Once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
