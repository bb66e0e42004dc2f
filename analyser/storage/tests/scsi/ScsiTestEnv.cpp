#include "analyser/storage/tests/scsi/ScsiTestEnv.h"

#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/ScratchAgents.h"

namespace scsitest {

namespace {

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  agents.Add("scsicheck", {
                              kControllerTable + "7.2.1|2:writecache|value=2",
                              kDriveTable + "9.2.0.0|2:writecache|value=2",
                              kDriveTable + "9.2.0.1|2:writecache|value=4",
                          });
  return agents.Start();
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-storage-scsi-install",
    .dataScripts = {"catalogue/scsidrives.sql", "catalogue/scsi.sql", "catalogue/pci.sql",
                    "lang/en/base.sql", "lang/en/storage.sql", "lang/en/scsibus.sql",
                    "lang/en/scsi.sql"},
    .startSimulator = StartAgents,
});

}  // namespace

void UseOwnDatabase() { kzr::test::UseDataSource(kzr::test::DbFixture::kOwnDsn); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) {
  return g_env->OpenSession(community);
}

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

}  // namespace scsitest

// The catalogues are read through ODBC, so the program runs once per
// database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
