#pragma once
// The SCSI family's test program: the own database with the drive,
// enclosure, SCSI controller and PCI catalogue and the storage message rows,
// and a simulator with the shared server and the edge-case agents this
// program writes itself (once per engine).
//
//   "scsicheck"  writecache status values for the re-checks: controller 2.1
//                status (.232.5.2.2.1.1.7.2.1) 2, drive 2.0.0 status
//                (.232.5.2.4.1.1.9.2.0.0) 2 and drive 2.0.1 status 4
//   "scsiedge"   Windows disks "10 D:" (index 0), "0 C:" (1), "_Total" (2);
//                controller rows 1.1 (slot 3, model 23, status writecache 2),
//                1.2 (index 1 again, slot 4: dropped), 2.1 (slot 3 again,
//                no status column: skipped), 3.1 (slot -1, model 999, no
//                buses or drives), a column-2 object after column 1; targets of controller 1: 1.0.0 drive
//                "Disk 0" (status writecache 2), 1.0.3 drive SCSI id 3 /
//                drive id 7, model "O'Neil 9100", "Disk 10", 1.0.6 kind 3
//                (ignored), 1.0.7 enclosure "Orvan XX9999E Rev B", 1.9.2 drive
//                "Disk" (empty name), 1.9.4 drive "disk 1" (UnAssigned,
//                status 4); 2.0.1 drive "Disk 5" of the skipped controller
//                (status writecache 2)
//   "scsibadrow" controller 1.1 and a drive 1.0.0 without drive column 26
//   "scsitextkind" controller 1.1 and a target 1.0.0 whose kind is text
//   "scsinone"   Windows disk "0 C:" and no SCSI table
//   "scsifailed" Windows disk "0 C:", controller 1.1 and a failed drive
//                1.0.0 (status 3) of a model the catalogue lacks, "Disk 0"
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/tests/LoadedStorage.h"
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
inline const std::string kEdgeControllerStatus = ".1.3.6.1.4.1.232.5.2.2.1.1.7.1.1";
inline const std::string kEdgeDriveStatus = ".1.3.6.1.4.1.232.5.2.4.1.1.9.1.0.0";
inline const std::string kEdgeLoneDriveStatus = ".1.3.6.1.4.1.232.5.2.4.1.1.9.2.0.1";

// Points the analyser back at the own database after a failure test.
void UseOwnDatabase();
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
kzr::test::SnmpSimulator& Simulator();
using storagetest::LoadedStorage;
// The storage of the agent `community`, loaded as the server loads it.
std::unique_ptr<LoadedStorage> LoadStorage(const std::string& community, int32_t history = 2, bool withPci = true);
using kzr::test::Column;
using kzr::test::Execute;

}  // namespace scsitest
