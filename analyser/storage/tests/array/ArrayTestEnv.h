#pragma once
// What the array tests share, started once per program (and engine): the
// shared server, the agents this program writes itself, the own database
// with the array controller catalogue, the drive catalogue and the storage
// and array message rows, and an installation folder whose log is on.
//
//   "arraycheck"  every value a writecache record, for the re-checks:
//                 controller row 1 role (.9.1) 3, status (.10.1) 2;
//                 accelerator row 1 status (.2.1) 3, write size (.3.1)
//                 16384 (16 MB), read percentage (.13.1) 50; logical drive
//                 row 1.0 fault tolerance (.3) 5, status (.4) 2, cache (.7) 3,
//                 size (.9) 69460, stripe (.13) 64
//   "arrayedge"   controllers 1 (slot 3, partner slot 4, role 3, with its
//                 accelerator), 2 (slot 4, partner 3, standby), a second row
//                 with index 2 (dropped), 3 (model 25 on the system board,
//                 partner slot 9) and 5 (slot 5, 28 logical drives of one
//                 drive each); boxes 1.0, 2.1 (a SCSI box: target 2.1.7 of
//                 type 5), 3.1 (only type-2 targets), 4.1 (type 5 under
//                 4.13 only) and 7.0 ("Orvan XB9000E", not in the
//                 catalogue); drives 1.0-1.3 on bus 0, 1.4-1.5 on bus 2 (no
//                 box row), 2.0 not configured, 7.0; logical drives
//                 1.0 [0 1] spare 3 "Disk 10", 1.1 [0 2] code 6 "disk 3",
//                 1.2 [4 5] code 7 "Disk 0", 1.3 [1 4] "", 1.4 [] "Disk",
//                 1.5 [9] "Disk 12 (C:)", 7.0 "ABC" (text bytes);
//                 Windows disks "0 C:" (0) and "10 X:" (1)
//   "arraynoports", "arraynospeed"  a controller without column 21, a drive
//                 without column 54
//   "arraybadmodel", "arrayfailedmodel"  a drive of status 2 / 3 whose model
//                 is bytes 00 ff 41 (not text by the octet rule)
//   "arraynone"   no array tables
//   "arrayboard"  controllers 1 (slot 0), 2 (slot -1) and 3 (slot 9)
//   "arraycache1".."arraycache6"  accelerator cases (see the test)
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/array/RampartStorageSubsystem.h"
#include "tests/support/DeviceTestEnv.h"

namespace arraytest {

std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
kzr::test::SnmpSimulator& Simulator();
// The analyser's log file (logging is on while it exists).
std::string LogFile();

// The re-check agent's identifiers.
inline const std::string kCntlrTable = ".1.3.6.1.4.1.232.3.2.2.1.1";
inline const std::string kAccelTable = ".1.3.6.1.4.1.232.3.2.2.2.1";
inline const std::string kLogicalTable = ".1.3.6.1.4.1.232.3.2.3.1.1";
inline const std::string kPhysicalTable = ".1.3.6.1.4.1.232.3.2.5.1.1";
inline const std::string kBoxTable = ".1.3.6.1.4.1.232.8.2.1.1";
inline const std::string kScsiTargetTable = ".1.3.6.1.4.1.232.5.2.5.1.1";

// A page or tree text without its message tags (also as the tree file
// escapes them).
inline std::string Plain(const std::string& text) {
  static const std::regex tags(R"(<!=[^>]*=KZRMSG>|<!/[^>]*>|\\x3c!=[^=]*=KZRMSG\\x3e|\\x3c!/[^\\]*\\x3e)");
  return std::regex_replace(text, tags, "");
}
inline std::vector<std::string> Plain(const std::vector<std::string>& lines) {
  std::vector<std::string> plain;
  for (const std::string& line : lines) plain.push_back(Plain(line));
  return plain;
}

// One agent's array storage, discovered.
struct Discovered {
  std::unique_ptr<SnmpSession> session;
  HostAgentVersion agent;
  RampartStorageSubsystem array;
  bool found = false;

  explicit Discovered(const std::string& community) : session(OpenSession(community)) {
    found = array.Discover(*session, &agent);
  }
  KZRRampartCntlr* Controller(int32_t index) const {
    for (const auto& c : array.GetRampartControllers()) {
      if (c->GetCntlrIndex() == index) return c.get();
    }
    return nullptr;
  }
  KZRRampartLgclDrive* Logical(int32_t controller, int32_t number) const {
    for (KZRRampartLgclDrive* l : array.GetLogicalDrives()) {
      if (l->GetCntlrIndex() == controller && l->GetLogicalDriveNumber() == number) return l;
    }
    return nullptr;
  }
  KZRRampartPhyDrive* Drive(int32_t controller, int32_t index) const {
    for (KZRRampartPhyDrive* d : array.GetPhysicalDrives()) {
      if (d->GetCntlrIndex() == controller && d->GetDriveIndex() == index) return d;
    }
    return nullptr;
  }
};

}  // namespace arraytest
