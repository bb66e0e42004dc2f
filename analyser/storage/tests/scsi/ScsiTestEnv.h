#pragma once
// The SCSI family's test program: the own database with the drive,
// enclosure, SCSI controller and PCI catalogue and the storage message rows,
// and a simulator with the shared server and the edge-case agents this
// program writes itself (once per engine).
//
//   "scsicheck"  writecache status values for the re-checks: controller 2.1
//                status (.232.5.2.2.1.1.7.2.1) 2, drive 2.0.0 status
//                (.232.5.2.4.1.1.9.2.0.0) 2 and drive 2.0.1 status 4
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/SnmpSimulator.h"

namespace scsitest {

// The agents' SCSI tables, without the leading dot, and the identifiers of
// the re-check agent's values (with it).
inline const std::string kControllerTable = "1.3.6.1.4.1.232.5.2.2.1.1.";
inline const std::string kDriveTable = "1.3.6.1.4.1.232.5.2.4.1.1.";
inline const std::string kTargetTable = "1.3.6.1.4.1.232.5.2.5.1.1.";
inline const std::string kCheckControllerStatus = ".1.3.6.1.4.1.232.5.2.2.1.1.7.2.1";
inline const std::string kCheckDriveStatus = ".1.3.6.1.4.1.232.5.2.4.1.1.9.2.0.0";
inline const std::string kCheckSecondDriveStatus = ".1.3.6.1.4.1.232.5.2.4.1.1.9.2.0.1";

// Points the analyser back at the own database after a failure test.
void UseOwnDatabase();
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
kzr::test::SnmpSimulator& Simulator();
using kzr::test::Column;
using kzr::test::Execute;

}  // namespace scsitest
