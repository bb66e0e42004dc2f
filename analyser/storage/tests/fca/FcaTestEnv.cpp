#include "analyser/storage/tests/fca/FcaTestEnv.h"

#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/ScratchAgents.h"
#include "tests/support/TestEnv.h"

namespace fcatest {

namespace {

// "OID|tag|value" without the leading dot.
std::string Record(const std::string& oid, int tag, const std::string& value) {
  return oid.substr(1) + "|" + std::to_string(tag) + "|" + value;
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  agents.Add("fcacheck", {
                             Record(kCntlrTable + ".5.1.1", 2, "2"),
                             Record(kCntlrTable + ".10.1.1", 2, "3"),
                             Record(kCntlrTable + ".11.1.1", 2, "3"),
                             Record(kCntlrTable + ".5.1.2", 2, "2"),
                             Record(kHbaTable + ".4.1", 2, "2"),
                         });
  return agents.Start();
}

void AddTestRows(kzr::test::DeviceTestEnv&) {
  for (const char* row : {
           "INSERT INTO Supported_FC_HBAs (Model_Id, Model_Name, Short_Model_Name, "
           "Supported_Gbit, Supported_PCI) VALUES (90, 'Speedless HBA', 'Speedless', 0, 16)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('RAM', 3)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Twin HBA', 2)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Twin HBA', 3)",
       }) {
    kzr::test::Execute(row);
  }
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-storage-fca-install",
    .dataScripts = {"catalogue/fca.sql", "lang/en/fca.sql"},
    .withLogFile = true,
    .startSimulator = StartAgents,
    .loadMoreData = AddTestRows,
});

}  // namespace

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) {
  return g_env->OpenSession(community);
}

std::string ReadLog() { return kzr::test::ReadFile(g_env->LogFile()); }

void ClearLog() { kzr::test::WriteFile(g_env->LogFile(), ""); }

void UseOwnDatabase() { kzr::test::UseDataSource(kzr::test::DbFixture::kOwnDsn); }

}  // namespace fcatest

// The catalogues are read through ODBC, so the program runs once per
// database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
