#pragma once
// What the ATA/IDE tests share, started once per program (and engine): the
// shared servers "testsrv" (IDE MIB revision 106) and "testsrv2" (105), the
// edge-case agents this program writes itself, and the own database with
// the PCI catalogue and the storage and ATA message rows.
//
//   "ataedge"   revision 106; Windows disks "30 G:" (index 1) and "3 F:"
//               (index 2); controller 1 in slot 0 with disk 1.0 ("Disk 3"),
//               array 1.1 ("Disk 9") of one member found (disk 0; disk 5 is
//               missing); disk 2.0 ("Xyz": UnAssigned)
//               whose controller 2 has no row
//   "atanone"   Windows disk "0 C:" and no IDE MIB at all
//   "atanorev"  a disk row, but no MIB revision
//   "atabadrow" revision 106; disk 1.0 without its size column
#include <memory>
#include <string>

#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/StorageSubsystem.h"
#include "analyser/storage/tests/LoadedStorage.h"
#include "tests/support/DeviceTestEnv.h"

namespace atatest {

std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
using kzr::test::Column;
using kzr::test::Execute;

using storagetest::LoadedStorage;
// History length `history`; with `withPci` the PCI subsystem is loaded first.
std::unique_ptr<LoadedStorage> LoadStorage(const std::string& community, int32_t history = 2, bool withPci = true);

}  // namespace atatest
