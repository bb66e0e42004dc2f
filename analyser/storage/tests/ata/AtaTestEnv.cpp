/*
 * Builds the simulated SNMP agents for the ATA/IDE tests and registers the environment that starts
 * them. Small helpers write table rows as "OID|type|value" records, StartAgents() puts them
 * together into named agents, and the environment object, created before main() runs, receives
 * that function along with the database scripts. Tests then reach an agent through OpenSession()
 * or LoadStorage(), where the community name picks the agent.
 */
#include "analyser/storage/tests/ata/AtaTestEnv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "tests/support/ScratchAgents.h"
#include "tests/support/TestEnv.h"

namespace atatest {

namespace {

// The prefixes end in a dot; the helpers append the column and then the row's index. In the
// records, type 2 is an integer, 4 a string, 4x a string given in hex and 66 a gauge.
const std::string kIde = "1.3.6.1.4.1.232.14.";
const std::string kDisk = "1.3.6.1.4.1.232.14.2.4.1.1.";
const std::string kArray = "1.3.6.1.4.1.232.14.2.6.1.1.";
const std::string kWinDisk = "1.3.6.1.4.1.232.19.2.7.2.1.";

// Major 1 and minor 6 make revision 106. Both are scalars, hence the closing .0 in place of a row
// index.
void Revision(std::vector<std::string>& r, int major, int minor) {
  r.push_back(kIde + "1.1.0|2|" + std::to_string(major));
  r.push_back(kIde + "1.2.0|2|" + std::to_string(minor));
}

// The index is both the last part of each OID and the value of the table's first column, so the
// two cannot drift apart.
void Controller(std::vector<std::string>& r, int index, const std::string& model, int slot) {
  const std::string x = "." + std::to_string(index);
  r.push_back(kIde + "2.3.1.1.1" + x + "|2|" + std::to_string(index));
  r.push_back(kIde + "2.3.1.1.3" + x + "|4|" + model);
  r.push_back(kIde + "2.3.1.1.5" + x + "|2|" + std::to_string(slot));
}

// A disk row; `withSize` false leaves its column 8 out.
void Disk(std::vector<std::string>& r, const std::string& row, int channel, int position,
          const std::string& windowsDisk, bool withSize = true) {
  // `row` is the controller index, a dot and the disk index: "2.0" is disk 0 of controller 2,
  // whether or not that controller has a row.
  r.push_back(kDisk + "2." + row + "|2|0");
  r.push_back(kDisk + "3." + row + "|4|Telvar TD40 ATA Disk");
  r.push_back(kDisk + "6." + row + "|2|2");
  if (withSize) r.push_back(kDisk + "8." + row + "|2|38146");
  r.push_back(kDisk + "11." + row + "|2|" + std::to_string(channel));
  r.push_back(kDisk + "12." + row + "|2|" + std::to_string(position));
  r.push_back(kDisk + "13." + row + "|2|1");
  r.push_back(kDisk + "14." + row + "|2|1");
  r.push_back(kDisk + "15." + row + "|4|" + windowsDisk);
}

void WindowsDisk(std::vector<std::string>& r, int index, const std::string& name) {
  const std::string x = "." + std::to_string(index);
  r.push_back(kWinDisk + "1" + x + "|2|" + std::to_string(index));
  r.push_back(kWinDisk + "2" + x + "|4|" + name);
  // The six counter columns all get the same fixed value; these agents are about mapping and
  // missing rows, not about rates.
  for (int column = 8; column <= 13; ++column) {
    r.push_back(kWinDisk + std::to_string(column) + x + "|66|1000");
  }
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  // The second shared server, beside the first that the agents hold already.
  std::vector<std::string> second;
  std::istringstream merged(kzr::test::MergeRecordFragments(kzr::test::SnmpSimulator::AgentsFolder() + "/testsrv2.d"));
  for (std::string line; std::getline(merged, line);) {
    // Blank lines are no records and are dropped.
    if (!line.empty()) second.push_back(line);
  }
  agents.Add("testsrv2", second);

  std::vector<std::string> edge;
  Revision(edge, 1, 6);
  // "30 G:" comes before "3 F:", and disk 1.0 below asks for "Disk 3". A match on the leading
  // characters alone would stop at disk 30, so the whole number has to be compared.
  WindowsDisk(edge, 1, "30 G:");
  WindowsDisk(edge, 2, "3 F:");
  Controller(edge, 1, "Embedded IDE Controller", 0);
  Disk(edge, "1.0", 2, 2, "Disk 3");
  Disk(edge, "2.0", 3, 3, "Xyz");
  edge.push_back(kArray + "2.1.1|2|1");
  edge.push_back(kArray + "3.1.1|2|2");
  edge.push_back(kArray + "4.1.1|2|38146");
  edge.push_back(kArray + "5.1.1|2|2");
  // The member list is one byte per disk index: hex 0005 is the two bytes 0 and 5.
  edge.push_back(kArray + "7.1.1|4x|0005");  // disk 0, and a disk 5 the controller lacks
  edge.push_back(kArray + "8.1.1|2|64");
  edge.push_back(kArray + "9.1.1|4x|");
  edge.push_back(kArray + "11.1.1|4|Disk 9");  // no such Windows disk
  agents.Add("ataedge", edge);

  std::vector<std::string> noRevision;
  Disk(noRevision, "1.0", 2, 2, "Disk 0");
  agents.Add("atanorev", noRevision);

  std::vector<std::string> none;
  WindowsDisk(none, 0, "0 C:");
  agents.Add("atanone", none);

  std::vector<std::string> badRow;
  Revision(badRow, 1, 6);
  // The last argument leaves out column 8, so the row exists but is incomplete.
  Disk(badRow, "1.0", 2, 2, "Disk 0", false);
  agents.Add("atabadrow", badRow);

  // Starts the simulator with the agents added so far, so every Add() has to come before this; the
  // caller owns what is returned.
  return agents.Start();
}

// Registered during static initialisation, so that the environment is in place when the test run
// begins. StartAgents is handed over as a function and not called here.
kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-ata-install",
    .dataScripts = {"catalogue/pci.sql", "lang/en/base.sql", "lang/en/storage.sql", "lang/en/ata.sql"},
    .startSimulator = StartAgents,
});

}  // namespace

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

// Opens a new session for each load and hands it over to the storage loader.
std::unique_ptr<LoadedStorage> LoadStorage(const std::string& community, int32_t history, bool withPci) {
  return storagetest::LoadStorage(OpenSession(community), history, withPci);
}

}  // namespace atatest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
