#include "analyser/storage/tests/physicaldisk/PhysicalDiskTestEnv.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "tests/support/ScratchAgents.h"
#include "tests/support/TestEnv.h"

namespace disktest {

namespace {

const std::string kDisk = "1.3.6.1.4.1.232.19.2.7.2.1.";

std::string Oid(int32_t column, int32_t index) { return kDisk + std::to_string(column) + "." + std::to_string(index); }

// One disk row; the counter columns given as raw values (none when empty).
void AddDisk(std::vector<std::string>& r, int32_t index, const std::string& name, const std::vector<uint32_t>& counters,
             bool settable = false) {
  r.push_back(Oid(1, index) + "|2|" + std::to_string(index));
  r.push_back(Oid(2, index) + "|4|" + name);
  for (size_t i = 0; i < counters.size(); ++i) {
    const int32_t column = 8 + static_cast<int32_t>(i);
    r.push_back(Oid(column, index) + (settable ? "|66:writecache|value=" : "|66|") + std::to_string(counters[i]));
  }
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;

  // The shared server's file systems, its disk 0 and the total alone,
  // without the drive families that claim its disks (and without the array
  // controller's disks, rows 2 and 3).
  std::vector<std::string> storage;
  std::istringstream fragment(
      kzr::test::ReadFile(kzr::test::SnmpSimulator::AgentsFolder() + "/testsrv.d/storage.snmprec"));
  const std::string diskTable = "1.3.6.1.4.1.232.19.2.7.2.1.";
  for (std::string line; std::getline(fragment, line);) {
    if (line.empty()) continue;
    const std::string oid = line.substr(0, line.find('|'));
    const std::string row = oid.substr(oid.rfind('.') + 1);
    if (oid.rfind(diskTable, 0) == 0 && row != "0" && row != "1") continue;
    storage.push_back(line);
  }
  agents.Add("storagesrv", storage);

  std::vector<std::string> set;
  AddDisk(set, 3, "3 F:", {500, 250, 4096, 2048, 100, 200}, true);
  AddDisk(set, 30, "30 G:", {0, 0, 0, 0, 0, 0});
  AddDisk(set, 31, "_Total", {500, 250, 4096, 2048, 100, 200});
  agents.Add("diskset", set);

  // The walk's first answer is an object of another table.
  agents.Add("disknone", {"1.3.6.1.4.1.232.19.2.7.3.1.1.1|2|1"});

  std::vector<std::string> badName;
  AddDisk(badName, 1, "1 C:", {1, 1, 1, 1, 1, 1});
  badName.push_back(Oid(1, 2) + "|2|2");
  badName.push_back(Oid(2, 2) + "|2|7");  // not text
  agents.Add("diskbadname", badName);

  std::vector<std::string> gap;
  AddDisk(gap, 1, "1 C:", {1, 1, 1, 1, 1});  // no column 13
  agents.Add("diskpollgap", gap);

  return agents.Start();
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-disk-install",
    .dataScripts = {"lang/en/base.sql", "lang/en/storage.sql"},
    .startSimulator = StartAgents,
});

}  // namespace

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

std::string SetColumn(int32_t column) { return "." + Oid(column, 3); }

void SetCounters(uint32_t reads, uint32_t writes, uint32_t readBytes, uint32_t writeBytes, uint32_t secPerRead,
                 uint32_t secPerWrite) {
  const uint32_t values[] = {reads, writes, readBytes, writeBytes, secPerRead, secPerWrite};
  for (int32_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(g_env->Simulator().SetUnsigned("diskset", SetColumn(8 + i), 0x42, values[i]));
  }
}

}  // namespace disktest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
