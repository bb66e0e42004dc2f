#include "analyser/devices/tests/memory/MemoryTestEnv.h"

#include <gtest/gtest.h>

#include "tests/support/ScratchAgents.h"

namespace memtest {

namespace {

const std::string kModules = "1.3.6.1.4.1.232.2.2.4.5.1.";

std::string Int(const std::string& oid, int value) { return oid + "|2|" + std::to_string(value); }
std::string IntSet(const std::string& oid, int value) { return oid + "|2:writecache|value=" + std::to_string(value); }
// The settable objects without their leading dot, as data files write them.
std::string Bare(const char* oid) { return std::string(oid + 1); }

void AddScalars(std::vector<std::string>& r) {
  r.push_back(IntSet(Bare(kSetOsMemory), 2048));
  r.push_back(IntSet(Bare(kSetMode), 5));
  r.push_back(IntSet(Bare(kSetSupported), 5));
  r.push_back(IntSet(Bare(kSetAvailable), 100000));
  r.push_back(IntSet(Bare(kSetPagesInput), 0));
  r.push_back(IntSet(Bare(kSetPageFaults), 0));
  r.push_back(IntSet(Bare(kSetPageReads), 0));
}

void AddModule(std::vector<std::string>& r, int board, int module, bool withType) {
  const std::string x = "." + std::to_string(board) + "." + std::to_string(module);
  r.push_back(Int(kModules + "1" + x, board));
  r.push_back(Int(kModules + "2" + x, module));
  r.push_back(IntSet(kModules + "3" + x, 1048576));
  if (withType) r.push_back(IntSet(kModules + "4" + x, 8));
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  std::vector<std::string> set;
  AddScalars(set);
  AddModule(set, 0, 1, true);
  AddModule(set, 0, 2, true);
  AddModule(set, 1, 1, true);
  agents.Add("memset", set);
  std::vector<std::string> none;
  AddScalars(none);
  agents.Add("memnone", none);
  std::vector<std::string> fail;
  AddScalars(fail);
  AddModule(fail, 0, 1, false);
  agents.Add("memfail", fail);
  return agents.Start();
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-mem-install",
    .dataScripts = {"lang/en/base.sql", "lang/en/memory.sql"},
    .startSimulator = StartAgents,
});

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }
std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

bool Set(const std::string& oid, int32_t value) { return Simulator().SetInteger("memset", oid, value); }

}  // namespace memtest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
