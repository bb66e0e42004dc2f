#pragma once
// One simulator, one installation folder (for the log) and one settings
// file for the whole program. The log file's path is fixed by the first log
// call, so every test keeps the same ExtensionBase.
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace snmptest {

kzr::test::SnmpSimulator& Simulator();
const std::string& InstallDir();
// Rewrites the settings file with the SNMP version ("1" or "2c").
void UseSnmpVersion(const std::string& version);

// An open session to the simulator with `community`.
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);

inline constexpr const char* kSysUpTime = ".1.3.6.1.2.1.1.3.0";
inline constexpr const char* kSetCounter = ".1.3.6.1.4.1.99999.1.1.0";
inline constexpr const char* kSetGauge = ".1.3.6.1.4.1.99999.1.2.0";
inline constexpr const char* kSetInteger = ".1.3.6.1.4.1.99999.1.3.0";

}  // namespace snmptest
