#pragma once
// What the processor tests share, started once per program (and engine): a
// settings file, the agent simulator with the shared test server and the
// processor agents below, and the own database with the server catalogue and
// the message rows.
//
// Agents besides "testsrv":
//   "cpuset"   two processors with level-3 caches; speeds, bus speeds,
//              steppings, cache sizes, names and all sampled values are
//              writecache records (kSet* below); performance rows 1 and 2
//              (one processor instance, the total at 2).
//   "cpuone"   one processor, 4096 KB level-3 cache.
//   "cpunone"  no processor rows and an empty performance table.
//   "cpulevel" processor 0 with a 2048 KB level-3 cache, processor 1 whose
//              level-3 probe answers a text (so level 2, 2048 KB, writecache).
//   "cpubadindex" processor rows numbered 1 and 2 instead of 0 and 1.
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/SnmpSimulator.h"

namespace cputest {

kzr::test::SnmpSimulator& Simulator();
kzr::test::DbFixture& Database();
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
// Statements and queries on the own database.
using kzr::test::Column;
using kzr::test::Execute;

// Writecache objects of "cpuset".
std::string SetMHz(int processor);
std::string SetFsb(int processor);
std::string SetStep(int processor);
std::string SetCacheKB(int processor);
std::string SetName(int processor);
inline constexpr const char* kSetBusy = ".1.3.6.1.4.1.232.19.2.3.2.1.4.2";
inline constexpr const char* kSetInterrupts = ".1.3.6.1.4.1.232.19.2.3.2.1.3.2";
inline constexpr const char* kSetQueue = ".1.3.6.1.4.1.232.19.2.2.5.0";
inline constexpr const char* kSetContextSwitches = ".1.3.6.1.4.1.232.19.2.2.4.0";
// Writecache level-2 size of "cpulevel"'s processor 1.
inline constexpr const char* kLevelL2Size = ".1.3.6.1.4.1.232.1.2.2.3.1.3.1.2";

}  // namespace cputest
