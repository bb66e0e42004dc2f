#pragma once
// What the memory tests share, started once per program (and engine): a
// settings file, the agent simulator with the shared test server and the
// memory agents below, and the own database with the message rows.
//
// Agents besides "testsrv":
//   "memset"  modules 0.1, 0.2 and 1.1 whose sizes and types, the
//             addressable memory, the resiliency objects and the four
//             sampled values are writecache records (kSet* below).
//   "memnone" the scalar objects and no module rows.
//   "memfail" module 0.1 without its type column.
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/SnmpSimulator.h"

namespace memtest {

kzr::test::SnmpSimulator& Simulator();
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
// Statements and queries on the own database.
using kzr::test::Column;
using kzr::test::Execute;
// Sets an INTEGER writecache object of "memset"; false when refused.
bool Set(const std::string& oid, int32_t value);

inline constexpr const char* kSetOsMemory = ".1.3.6.1.4.1.232.11.2.13.1.0";
inline constexpr const char* kSetMode = ".1.3.6.1.4.1.232.6.2.14.1.0";
inline constexpr const char* kSetSupported = ".1.3.6.1.4.1.232.6.2.14.2.0";
inline constexpr const char* kSetSize01 = ".1.3.6.1.4.1.232.2.2.4.5.1.3.0.1";
inline constexpr const char* kSetType01 = ".1.3.6.1.4.1.232.2.2.4.5.1.4.0.1";
inline constexpr const char* kSetAvailable = ".1.3.6.1.4.1.232.19.2.4.2.0";
inline constexpr const char* kSetPagesInput = ".1.3.6.1.4.1.232.19.2.4.4.0";
inline constexpr const char* kSetPageFaults = ".1.3.6.1.4.1.232.19.2.4.6.0";
inline constexpr const char* kSetPageReads = ".1.3.6.1.4.1.232.19.2.4.8.0";

}  // namespace memtest
