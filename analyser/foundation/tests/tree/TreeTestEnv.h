#pragma once
// What the device-tree tests share, started once per program: an
// installation folder with its settings file (the log and the SNMP settings
// read it), the agent simulator, and the own database on SQLite with the
// message rows loaded.
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/SnmpSimulator.h"

namespace treetest {

kzr::test::SnmpSimulator& Simulator();
kzr::test::DbFixture& Database();

using kzr::test::UseDataSource;

// An open session to the simulator with `community`.
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);

// Objects of the "settable" agent.
inline constexpr const char* kSetCounter = ".1.3.6.1.4.1.99999.1.1.0";
inline constexpr const char* kSetGauge = ".1.3.6.1.4.1.99999.1.2.0";
inline constexpr const char* kSetInteger = ".1.3.6.1.4.1.99999.1.3.0";
inline constexpr const char* kGenErr = ".1.3.6.1.4.1.99999.3.0";
inline constexpr const char* kMissing = ".1.3.6.1.4.1.99999.9.9.0";

}  // namespace treetest
