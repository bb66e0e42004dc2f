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
// The PCI name "(Empty)" is adapter model 3 too (empty slots must never give
// an adapter).
//
//   "fcacheck"    controller 1.1: status 2, role 3, redundancy 3; controller
//                 1.2: status 2 and nothing more; adapter 1: status 2
//   "fcaedge"     the shared server's PCI tables and a third Fibre Channel
//                 card "Telvar Fibre Channel Controller" (10.3, slot 8);
//                 Windows disks "30 G:" and "3 F:"; boxes 1 "Box One"
//                 (model 3) and 2 "O'Hara Box" (model 99: unknown);
//                 controllers 1.1 (active), 1.2 (standby), 2.1 (active,
//                 non-redundant), 3.1 (no such box); logical drives 1.1
//                 ("Disk"), 2.1 (RAID 5, "Disk 3"), 2.2 ("Xyz"), 3.1 ("Disk
//                 9", no such box); host-adapter attachments 1-4 of adapter 1
//                 (ports 1-4): box 1 slot 1, box 1 slot 2, state 3, box 9;
//                 array-controller attachments: host 1 port 1 again, host 7
//                 port 1 box 2; adapters 1 (slot 6, model 3), 2 (slot 1,
//                 model 5), 3 (slot 0, model 5)
//   "fcabaddrive" box 1, controller 1.1, logical drives 1.1 and 1.2, and 1.3
//                 without its Windows disk column
//   "fcanone"     no storage tables at all
#include <memory>
#include <string>

#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/tests/LoadedStorage.h"
#include "tests/support/DeviceTestEnv.h"

namespace fcatest {

std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
// The storage branch of an agent, with its PCI tables unless `withPci` is
// false.
std::unique_ptr<storagetest::LoadedStorage> LoadStorage(const std::string& community, int32_t history = 2,
                                                        bool withPci = true);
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
