/*
 * Writes the SNMP agents and extra catalogue rows that the Fibre Channel tests run against, and
 * gives those tests short calls to open sessions, load storage and handle the log. Small row
 * builders turn numbers and names into simulator records, StartAgents combines them into four
 * agents, and AddTestRows adds the catalogue rows. Both are handed to the shared environment as
 * callbacks when g_env is initialised, before main runs. The public functions at the end go
 * through g_env or the shared helpers, so they are meant for running tests.
 */
#include "analyser/storage/tests/fca/FcaTestEnv.h"

#include <initializer_list>
#include <sstream>
#include <utility>
#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/ScratchAgents.h"
#include "tests/support/TestEnv.h"

namespace fcatest {

namespace {

// "OID|tag|value" without the leading dot.
std::string Record(const std::string& oid, int tag, const std::string& value) {
  // The first character is dropped unchecked, so the OID must start with a dot: ".1.3.6" with tag
  // 2 and value "5" becomes "1.3.6|2|5". An empty OID would make substr throw.
  return oid.substr(1) + "|" + std::to_string(tag) + "|" + value;
}

const std::string kWinDisk = ".1.3.6.1.4.1.232.19.2.7.2.1";
const std::string kBox = ".1.3.6.1.4.1.232.8.2.2.1.1";
const std::string kHostAttach = ".1.3.6.1.4.1.232.8.2.2.7.1";
const std::string kArrayAttach = ".1.3.6.1.4.1.232.8.2.2.8.1";
const std::string kDriveTable = ".1.3.6.1.4.1.232.16.2.3.1.1";
const std::string kPciSlot = ".1.3.6.1.4.1.232.1.2.13.1.1";

using Records = std::vector<std::string>;

// Appends one integer record per pair, with the column before the row as in any SNMP table. For
// kBox, row "2" and the pair {19, 99}, the OID ends in ".19.2" and the value is 99. Text columns
// need a Record call of their own with tag 4.
void Ints(Records& r, const std::string& table, const std::string& row,
          std::initializer_list<std::pair<int, int>> columns) {
  for (const auto& [column, value] : columns) {
    r.push_back(Record(table + "." + std::to_string(column) + "." + row, 2, std::to_string(value)));
  }
}

void WindowsDisk(Records& r, int index, const std::string& name) {
  const std::string row = std::to_string(index);
  Ints(r, kWinDisk, row, {{1, index}});
  r.push_back(Record(kWinDisk + ".2." + row, 4, name));
  // Columns 8 to 13 are the counters that PhysicalDiskTest polls in the same table. They get one
  // value here, so two disks differ by index and name alone.
  for (int column = 8; column <= 13; ++column) {
    r.push_back(Record(kWinDisk + "." + std::to_string(column) + "." + row, 66, "1000"));
  }
}

void Box(Records& r, int box, const std::string& name, int model) {
  const std::string row = std::to_string(box);
  Ints(r, kBox, row, {{2, box}, {19, model}});
  r.push_back(Record(kBox + ".3." + row, 4, "SN-" + row));
  r.push_back(Record(kBox + ".4." + row, 4, name));
}

// The row is keyed by box and slot, as in "1.2". Nothing checks that the box exists, which lets
// StartAgents write a controller for box 3.
void Controller(Records& r, int box, int slot, int role, int redundancy) {
  Ints(r, kCntlrTable, std::to_string(box) + "." + std::to_string(slot),
       {{1, slot}, {3, 3}, {5, 2}, {6, 2}, {10, role}, {11, redundancy}});
}

// `disk` empty: the row lacks its Windows disk column.
void Drive(Records& r, int box, int number, int faultTolerance, const std::string& disk) {
  const std::string row = std::to_string(box) + "." + std::to_string(number);
  Ints(r, kDriveTable, row, {{3, faultTolerance}, {4, 2}, {9, 10240}, {11, 1}, {12, 128}});
  // Leaving the record out is not the same as an empty name: the five integer columns still
  // announce the drive, but the agent has no value at column 13.
  if (!disk.empty()) r.push_back(Record(kDriveTable + ".13." + row, 4, disk));
}

void HostAttachment(Records& r, int index, int adapter, int port, int state, int box, int slot) {
  Ints(r, kHostAttach, std::to_string(index), {{1, index}, {2, adapter}, {3, port}, {4, state}, {5, box}, {6, slot}});
}

// Box and slot go to columns 6 and 7 here, not to 5 and 6 as in HostAttachment, and no state is
// written.
void ArrayAttachment(Records& r, int index, int host, int port, int box, int slot) {
  Ints(r, kArrayAttach, std::to_string(index), {{1, index}, {2, host}, {3, port}, {6, box}, {7, slot}});
}

void Adapter(Records& r, int index, int slot, int model) {
  Ints(r, kHbaTable, std::to_string(index), {{1, index}, {2, slot}, {3, model}, {4, 2}, {5, 2}});
}

// The shared server's PCI tables, and a third Fibre Channel card in slot 8.
Records PciRecords() {
  Records r;
  std::istringstream in(kzr::test::ReadFile(kzr::test::SnmpSimulator::AgentsFolder() + "/testsrv.d/pci.snmprec"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) r.push_back(line);
  }
  // Column 5 holds text, so it is left out of this list and added below with tag 4. No Adapter row
  // in StartAgents names slot 8, so no adapter matches this card by slot.
  Ints(r, kPciSlot, "10.3", {{3, 8}, {6, 4}, {8, 2}, {9, 5}, {10, 5}, {11, 2}, {12, 133}, {13, 133}});
  r.push_back(Record(kPciSlot + ".5.10.3", 4, "Telvar Fibre Channel Controller"));
  return r;
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;

  Records edge = PciRecords();
  // With "30 G:" at the lower index, a search for disk 3 that compared just the first character
  // would stop at the wrong disk.
  WindowsDisk(edge, 2, "30 G:");
  WindowsDisk(edge, 3, "3 F:");
  Box(edge, 1, "Box One", 3);
  // The apostrophe breaks any SQL literal in which it is not doubled.
  Box(edge, 2, "O'Hara Box", 99);
  Controller(edge, 1, 1, 3, 3);
  Controller(edge, 1, 2, 4, 3);
  Controller(edge, 2, 1, 3, 2);
  Controller(edge, 3, 1, 3, 2);  // no box 3
  Drive(edge, 1, 1, 3, "Disk");
  Drive(edge, 2, 1, 5, "Disk 3");
  Drive(edge, 2, 2, 3, "Xyz");
  Drive(edge, 3, 1, 2, "Disk 9");          // no box 3
  HostAttachment(edge, 1, 1, 1, 2, 1, 1);  // through the active controller
  HostAttachment(edge, 2, 1, 2, 2, 1, 2);  // through the standby controller
  HostAttachment(edge, 3, 1, 3, 3, 1, 1);  // not attached
  HostAttachment(edge, 4, 1, 4, 2, 9, 1);  // no box 9
  ArrayAttachment(edge, 1, 1, 1, 2, 1);    // port 1 of adapter 1 again
  // No Adapter row has index 7, so this attachment names a host adapter that the agent does not
  // list.
  ArrayAttachment(edge, 2, 7, 1, 2, 1);
  Adapter(edge, 1, 6, 3);
  Adapter(edge, 2, 1, 5);
  Adapter(edge, 3, 0, 5);
  agents.Add("fcaedge", edge);

  // The incomplete drive has the highest row number, so a walk in OID order meets two complete
  // drives before it.
  Records badDrive;
  Box(badDrive, 1, "Box One", 3);
  Controller(badDrive, 1, 1, 3, 3);
  Drive(badDrive, 1, 1, 3, "Disk 1");
  Drive(badDrive, 1, 2, 3, "Disk 2");
  Drive(badDrive, 1, 3, 3, "");
  agents.Add("fcabaddrive", badDrive);

  agents.Add("fcanone", {"1.3.6.1.2.1.1.5.0|4|fcanone"});

  agents.Add("fcacheck", {
                             Record(kCntlrTable + ".5.1.1", 2, "2"),
                             Record(kCntlrTable + ".10.1.1", 2, "3"),
                             Record(kCntlrTable + ".11.1.1", 2, "3"),
                             Record(kCntlrTable + ".5.1.2", 2, "2"),
                             Record(kHbaTable + ".4.1", 2, "2"),
                         });
  return agents.Start();
}

// The parameter is there to fit the loadMoreData callback and stays unnamed because Execute needs
// no environment. "Twin HBA" goes in under two models, so a lookup by that name alone finds two
// rows.
void AddTestRows(kzr::test::DeviceTestEnv&) {
  for (const char* row : {
           "INSERT INTO Supported_FC_HBAs (Model_Id, Model_Name, Short_Model_Name, "
           "Supported_Gbit, Supported_PCI) VALUES (90, 'Speedless HBA', 'Speedless', 0, 16)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('RAM', 3)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('(Empty)', 3)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Twin HBA', 2)",
           "INSERT INTO Supported_FC_HBA_Names (PCI_Name, Model_Id) VALUES ('Twin HBA', 3)",
       }) {
    kzr::test::Execute(row);
  }
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-storage-fca-install",
    .dataScripts = {"catalogue/fca.sql", "lang/en/fca.sql"},
    .withLogFile = true,
    .startSimulator = StartAgents,
    .loadMoreData = AddTestRows,
});

}  // namespace

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

// Opens a new session for each call and hands its ownership to the shared loader.
std::unique_ptr<storagetest::LoadedStorage> LoadStorage(const std::string& community, int32_t history, bool withPci) {
  return storagetest::LoadStorage(OpenSession(community), history, withPci);
}

std::string ReadLog() { return kzr::test::ReadFile(g_env->LogFile()); }

// ReadLog returns the whole file, so a test that checks for its own messages has to clear earlier
// ones first.
void ClearLog() { kzr::test::WriteFile(g_env->LogFile(), ""); }

void UseOwnDatabase() { kzr::test::UseDataSource(kzr::test::DbFixture::kOwnDsn); }

}  // namespace fcatest

// The catalogues are read through ODBC, so the program runs once per
// database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
