#pragma once
// What the Fibre Channel tests share, started once per program (and
// engine): the own database with the Fibre Channel catalogue and messages
// (and the test rows below), a log file in the installation folder, and
// agents this program writes itself.
//
// Catalogue rows added for the tests: adapter model 90 with a link speed of
// 0 Gbit/s; the PCI name "RAM" as adapter model 3 (a name that must never
// be looked up); the PCI name "Twin HBA" under models 2 and 3.
//
//   "fcacheck"  controller 1.1: status 2, role 3, redundancy 3; controller
//               1.2: status 2 and nothing more; adapter 1: status 2
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DeviceTestEnv.h"

namespace fcatest {

std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
// The log's text; ClearLog empties it (logging stays on).
std::string ReadLog();
void ClearLog();
// Points the analyser back at the own database after a failure test.
void UseOwnDatabase();
using kzr::test::Column;
using kzr::test::Execute;

// Identifiers of the agents' tables.
inline const std::string kCntlrTable = ".1.3.6.1.4.1.232.16.2.2.1.1";
inline const std::string kHbaTable = ".1.3.6.1.4.1.232.16.2.7.1.1";

}  // namespace fcatest
