#pragma once
// What the network-device tests share, started once per program run (one
// run per database engine): an installation folder whose log file exists,
// the agent simulator, and the own database with the network catalogue and
// message rows loaded.
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"

namespace nictest {

kzr::test::SnmpSimulator& Simulator();
kzr::test::DbFixture& Database();

// An open session to the simulator with `community` ("nic" or "testsrv").
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);

// The log file's whole text.
std::string ReadLog();

// Objects of the "nic" agent (every one settable).
inline constexpr const char* kSysUpTime = ".1.3.6.1.2.1.1.3.0";
inline constexpr uint8_t kCounter32 = 0x41;
inline constexpr uint8_t kGauge32 = 0x42;
inline constexpr uint8_t kTimeTicks = 0x43;

}  // namespace nictest
