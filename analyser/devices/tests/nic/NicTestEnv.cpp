#include "analyser/devices/tests/nic/NicTestEnv.h"

#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

namespace nictest {

namespace {

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-nic-install",
    .dataScripts = {"catalogue/nic.sql", "lang/en/nic.sql"},
    .withLogFile = true,
});

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

kzr::test::DbFixture& Database() { return g_env->Database(); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

std::string ReadLog() { return kzr::test::ReadFile(g_env->LogFile()); }

}  // namespace nictest

// The network devices read the catalogue through ODBC, so the program runs
// once per database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
