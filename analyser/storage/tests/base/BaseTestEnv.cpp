#include "analyser/storage/tests/base/BaseTestEnv.h"

#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"

namespace basetest {

namespace {

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-storage-base-install",
    .dataScripts = {"catalogue/scsidrives.sql"},
});

}  // namespace

void UseOwnDatabase() { kzr::test::UseDataSource(kzr::test::DbFixture::kOwnDsn); }

}  // namespace basetest

// The drive catalogue is read through ODBC, so the program runs once per
// database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
