/*
 * Describes the agents that the processor tests read and starts them through one shared test
 * environment. The small helpers append text records of the form "oid|type|value" to a list,
 * AddAgents combines such lists into five agents, and StartAgents hands them to the simulator. The
 * functions at the end return the OIDs of writable records, so they must name the same columns as
 * the helpers that create them.
 */
#include "analyser/devices/tests/cpu/CpuTestEnv.h"

#include <gtest/gtest.h>

#include "tests/support/ScratchAgents.h"

namespace cputest {

namespace {

const std::string kProc = "1.3.6.1.4.1.232.1.2.2.1.1.";
const std::string kCache = "1.3.6.1.4.1.232.1.2.2.3.1.";
const std::string kPerf = "1.3.6.1.4.1.232.19.2.3.2.1.";
const std::string kScalars = "1.3.6.1.4.1.232.19.2.2.";

// Type 2 is an INTEGER and type 4, used further down, an octet string.
std::string Int(const std::string& oid, int value) { return oid + "|2|" + std::to_string(value); }
// The same record in a form that a test can overwrite; the value given here is what it answers
// until then.
std::string IntSet(const std::string& oid, int value) { return oid + "|2:writecache|value=" + std::to_string(value); }

// The eight columns of one processor row at instance `i`.
void AddProcessor(std::vector<std::string>& r, int i, const std::string& name, int mhz, bool settable) {
  // The instance number ends each OID of the row, so column 4 of processor 1 ends in ".4.1".
  const std::string x = "." + std::to_string(i);
  auto num = [&](int column, int value, bool set) {
    r.push_back(set ? IntSet(kProc + std::to_string(column) + x, value)
                    : Int(kProc + std::to_string(column) + x, value));
  };
  num(1, i, false);
  // Slot and socket count from 1 while the processor id counts from 0, so row 0 reads as id 0,
  // slot 1, socket 1.
  num(2, i + 1, false);
  r.push_back(kProc + "3" + x + (settable ? "|4:writecache|value=" : "|4|") + name);
  num(4, mhz, settable);
  num(5, 6, settable);
  num(6, 2, false);
  num(7, 1066, settable);
  num(9, i + 1, false);
}

// Performance rows 1..n with the total last, values settable at the total.
void AddPerformance(std::vector<std::string>& r, int rows) {
  // With 3 rows, instances 1 and 2 answer 500 interrupts and the total at 3 answers 1000. With 0
  // rows nothing is added.
  for (int n = 1; n <= rows; ++n) {
    const std::string x = "." + std::to_string(n);
    r.push_back(Int(kPerf + "1" + x, n));
    r.push_back(n == rows ? IntSet(kPerf + "3" + x, 1000) : Int(kPerf + "3" + x, 500));
    r.push_back(n == rows ? IntSet(kPerf + "4" + x, 10) : Int(kPerf + "4" + x, 10));
  }
}

void AddScalars(std::vector<std::string>& r) {
  r.push_back(IntSet(kScalars + "4.0", 3000));
  r.push_back(IntSet(kScalars + "5.0", 1));
}

void AddAgents(kzr::test::ScratchAgents& agents) {
  std::vector<std::string> set;
  AddProcessor(set, 0, "Telvar Z7 Processor", 2400, true);
  AddProcessor(set, 1, "Telvar Z7 Processor", 2400, true);
  for (int i = 0; i < 2; ++i) {
    const std::string x = "." + std::to_string(i);
    // Cache records end in processor and then level: column 2 answers the level and column 3 the
    // size in KB.
    set.push_back(Int(kCache + "2" + x + ".3", 3));
    set.push_back(IntSet(kCache + "3" + x + ".3", 4096));
  }
  AddPerformance(set, 2);
  AddScalars(set);
  agents.Add("cpuset", set);

  std::vector<std::string> one;
  AddProcessor(one, 0, "Telvar Z7 Processor", 3000, false);
  one.push_back(Int(kCache + "2.0.3", 3));
  one.push_back(Int(kCache + "3.0.3", 4096));
  AddPerformance(one, 2);
  AddScalars(one);
  agents.Add("cpuone", one);

  std::vector<std::string> none;
  // Only the scalars answer, so both the processor walk and the performance walk find nothing.
  AddScalars(none);
  agents.Add("cpunone", none);

  std::vector<std::string> level;
  AddProcessor(level, 0, "Telvar Z7 Processor", 2400, false);
  AddProcessor(level, 1, "Telvar Z7 Processor", 2400, false);
  level.push_back(Int(kCache + "2.0.3", 3));
  level.push_back(Int(kCache + "3.0.3", 2048));
  level.push_back(kCache + "2.1.3|4|3");  // answers, but not as an INTEGER
  // Writable, so one agent can show equal and different sizes next to the 2048 KB of processor 0.
  level.push_back(IntSet(kCache + "3.1.2", 2048));
  level.push_back(Int(kCache + "3.1.3", 9999));  // not read: level 2 applies
  AddPerformance(level, 3);
  AddScalars(level);
  agents.Add("cpulevel", level);

  std::vector<std::string> bad;
  AddProcessor(bad, 1, "Telvar Z7 Processor", 2400, false);
  AddProcessor(bad, 2, "Telvar Z7 Processor", 2400, false);
  // Both processors have their level-2 size, which leaves the numbering as the only oddity of this
  // agent.
  bad.push_back(Int(kCache + "3.1.2", 512));
  bad.push_back(Int(kCache + "3.2.2", 512));
  AddPerformance(bad, 3);
  AddScalars(bad);
  agents.Add("cpubadindex", bad);
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  AddAgents(agents);
  return agents.Start();
}

// Set during static initialisation, before main runs the tests; the accessors below go through
// this pointer.
kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-cpu-install",
    .dataScripts = {"catalogue/servers.sql", "lang/en/base.sql", "lang/en/cpu.sql"},
    .startSimulator = StartAgents,
});

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }
kzr::test::DbFixture& Database() { return g_env->Database(); }
std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

std::string SetMHz(int p) { return ".1.3.6.1.4.1.232.1.2.2.1.1.4." + std::to_string(p); }
std::string SetFsb(int p) { return ".1.3.6.1.4.1.232.1.2.2.1.1.7." + std::to_string(p); }
std::string SetStep(int p) { return ".1.3.6.1.4.1.232.1.2.2.1.1.5." + std::to_string(p); }
// The final 3 is the cache level, so this fits only processors with a level-3 record, as in
// "cpuset".
std::string SetCacheKB(int p) { return ".1.3.6.1.4.1.232.1.2.2.3.1.3." + std::to_string(p) + ".3"; }
std::string SetName(int p) { return ".1.3.6.1.4.1.232.1.2.2.1.1.3." + std::to_string(p); }

}  // namespace cputest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
