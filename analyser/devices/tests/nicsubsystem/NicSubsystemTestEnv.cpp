#include "analyser/devices/tests/nicsubsystem/NicSubsystemTestEnv.h"

#include <gtest/gtest.h>

#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

namespace nicsubtest {

namespace {

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-nicsub-install",
    .dataScripts = {"catalogue/nic.sql", "lang/en/base.sql", "lang/en/nicsubsystem.sql"},
    .withLogFile = true,
});

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

std::string LogText() { return kzr::test::ReadFile(g_env->LogFile()); }

void SetUpTime(uint32_t ticks) { ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kUpTime, 0x43, ticks)); }

void SetOctets(uint32_t in, uint32_t out) {
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kInOctets, 0x41, in));
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kOutOctets, 0x41, out));
}

void SetTeamSpeed(uint32_t bitsPerSecond) {
  ASSERT_TRUE(Simulator().SetUnsigned(kSmall, kTeamSpeed, 0x42, bitsPerSecond));
}

void SetInteger(const char* oid, int32_t value) { ASSERT_TRUE(Simulator().SetInteger(kSmall, oid, value)) << oid; }

void ResetSmallAgent() {
  SetUpTime(10000);
  SetOctets(1000, 2000);
  SetTeamSpeed(1000000000);
  SetInteger(kTeamType, 2);
  SetInteger(kTeamPorts, 1);
  SetInteger(kPortRole, 2);
  SetInteger(kPortDuplex, 3);
  SetInteger(kPortLink, 2);
}

LoadedServer LoadServer(const std::string& community) {
  LoadedServer server;
  server.session = OpenSession(community);
  server.pci = std::make_unique<PCISubsystem>();
  server.nic = std::make_unique<NICSubsystem>();
  if (!server.pci->LoadConfig(*server.session)) return server;
  server.nic->SetPciSubsystem(server.pci.get());
  server.loaded = server.nic->LoadConfig(*server.session);
  return server;
}

}  // namespace nicsubtest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
