/*
 * Writes the simulated agents for the SCSI tests and registers the environment that loads the
 * catalogues and starts the simulator. The helpers append records of the form
 * "identifier|tag|value" to a list, StartAgents gathers the lists under community names, and
 * LoadStorage opens a session to one of those names and loads its storage. The environment object
 * is shared by the tests, so values written to an agent outlast a single test.
 */
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"

#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/ScratchAgents.h"

namespace scsitest {

namespace {

const std::string kWinDisk = "1.3.6.1.4.1.232.19.2.7.2.1.";

// Appends one Windows disk that does nothing but read. With reads at 5000 it reports 5 reads/s,
// 20000 bytes/s and 100 / 10000 = 0.01 s per read.
void WindowsDisk(std::vector<std::string>& r, int index, const std::string& name, int reads) {
  const std::string x = "." + std::to_string(index);
  r.push_back(kWinDisk + "1" + x + "|2|" + std::to_string(index));
  r.push_back(kWinDisk + "2" + x + "|4|" + name);
  // reads/s x 1000, writes, read and write bytes/s, s/read and s/write x 10000
  const int values[] = {reads, 0, reads * 4, 0, 100, 0};
  // Column 8 takes the first value and column 13 the sixth, so the array and the column range must
  // change together.
  for (int column = 8; column <= 13; ++column) {
    r.push_back(kWinDisk + std::to_string(column) + x + "|66|" + std::to_string(values[column - 8]));
  }
}

// Appends one controller row. The status is passed with its tag, as "2|2" or as a writecache
// entry, and an empty one leaves the status column out altogether.
void Controller(std::vector<std::string>& r, const std::string& row, int index, int model, int slot,
                const std::string& status) {
  r.push_back(kControllerTable + "1." + row + "|2|" + std::to_string(index));
  r.push_back(kControllerTable + "3." + row + "|2|" + std::to_string(model));
  r.push_back(kControllerTable + "6." + row + "|2|" + std::to_string(slot));
  if (!status.empty()) r.push_back(kControllerTable + "7." + row + "|" + status);
}

// A drive target and its drive row; `skip` names a column ("drive 26") to
// leave out.
void Drive(std::vector<std::string>& r, const std::string& row, int scsiId, int driveId, const std::string& model,
           const std::string& windowsDisk, const std::string& status, const std::string& skip = "") {
  r.push_back(kTargetTable + "3." + row + "|2|" + std::to_string(scsiId));
  // Kind 2 marks the target as a drive. StartAgents writes kind 3 for a target to be ignored and 5
  // for an enclosure.
  r.push_back(kTargetTable + "4." + row + "|2|2");
  r.push_back(kTargetTable + "5." + row + "|4|" + model);
  r.push_back(kTargetTable + "16." + row + "|2|3");
  r.push_back(kTargetTable + "18." + row + "|2|6");
  r.push_back(kDriveTable + "3." + row + "|2|" + std::to_string(driveId));
  r.push_back(kDriveTable + "7." + row + "|2|9100");
  r.push_back(kDriveTable + "9." + row + "|" + status);
  // "drive 26" is the one value recognised here; other text leaves the row complete.
  if (skip != "drive 26") r.push_back(kDriveTable + "26." + row + "|2|1");
  r.push_back(kDriveTable + "37." + row + "|4|" + windowsDisk);
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  // A writecache entry starts at 2 and keeps what a test sets, which the status tests need. Plain
  // "2|2" entries are for values that no test changes.
  const std::string kept = "2:writecache|value=2";

  std::vector<std::string> edge;
  // "10 D:" comes before "0 C:" on purpose for the matching: "Disk 0" must find number 0 and not
  // the "0 " at the end of "10 ".
  WindowsDisk(edge, 0, "10 D:", 3000);
  WindowsDisk(edge, 1, "0 C:", 5000);
  WindowsDisk(edge, 2, "_Total", 8000);
  Controller(edge, "1.1", 1, 23, 3, kept);
  Controller(edge, "1.2", 1, 21, 4, "2|2");
  Controller(edge, "2.1", 2, 21, 3, "");
  Controller(edge, "3.1", 3, 999, -1, "2|2");
  // A column-2 object right after the walked column ends the walk there.
  edge.push_back(kControllerTable + "2.1.1|2|0");
  // The tests rely on these five drives being at positions 0 to 4 in this order, with the orphan
  // 2.0.1 last.
  Drive(edge, "1.0.0", 0, 0, "ORVAN VD3647C4F0", "Disk 0", kept);
  Drive(edge, "1.0.3", 3, 7, "O'Neil 9100", "Disk 10", "2|2");
  edge.push_back(kTargetTable + "4.1.0.6|2|3");
  edge.push_back(kTargetTable + "4.1.0.7|2|5");
  edge.push_back(kTargetTable + "5.1.0.7|4|Orvan XX9999E Rev B");
  Drive(edge, "1.9.2", 2, 2, "ORVAN VD3647C4F0", "Disk", "2|2");
  // No Windows disk here has number 1; "10 D:" merely begins with that digit.
  Drive(edge, "1.9.4", 4, 4, "ORVAN VD3647C4F0", "disk 1", "2|4");
  Drive(edge, "2.0.1", 1, 1, "ORVAN VD3647C4F0", "Disk 5", kept);
  agents.Add("scsiedge", edge);

  std::vector<std::string> badRow;
  Controller(badRow, "1.1", 1, 23, 3, "2|2");
  Drive(badRow, "1.0.0", 0, 0, "ORVAN VD3647C4F0", "Disk 0", "2|2", "drive 26");
  agents.Add("scsibadrow", badRow);

  std::vector<std::string> textKind;
  Controller(textKind, "1.1", 1, 23, 3, "2|2");
  // Tag 4 sends the kind as text where the other agents send an integer with tag 2.
  textKind.push_back(kTargetTable + "4.1.0.0|4|2");
  textKind.push_back(kTargetTable + "5.1.0.0|4|Orvan DC6100I");
  agents.Add("scsitextkind", textKind);

  std::vector<std::string> none;
  WindowsDisk(none, 0, "0 C:", 1000);
  agents.Add("scsinone", none);

  std::vector<std::string> failed;
  WindowsDisk(failed, 0, "0 C:", 1000);
  Controller(failed, "1.1", 1, 23, 3, "2|2");
  Drive(failed, "1.0.0", 0, 0, "ORVAN QX0001", "Disk 0", "2|3");
  agents.Add("scsifailed", failed);

  agents.Add("scsicheck", {
                              kControllerTable + "7.2.1|2:writecache|value=2",
                              kDriveTable + "9.2.0.0|2:writecache|value=2",
                              kDriveTable + "9.2.0.1|2:writecache|value=4",
                          });
  return agents.Start();
}

// Being the initialiser of a namespace-scope object, this registers the environment before main
// runs the tests. StartAgents is handed over as a function and not called here.
kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-storage-scsi-install",
    .dataScripts = {"catalogue/scsidrives.sql", "catalogue/scsi.sql", "catalogue/pci.sql", "lang/en/base.sql",
                    "lang/en/storage.sql", "lang/en/scsibus.sql", "lang/en/scsi.sql"},
    .startSimulator = StartAgents,
});

}  // namespace

void UseOwnDatabase() { kzr::test::UseDataSource(kzr::test::DbFixture::kOwnDsn); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

// The temporary session moves into the loaded storage, whose tests reach it as l->session. The
// default arguments stand in the header, and tests that sample twice depend on the history of 2.
std::unique_ptr<LoadedStorage> LoadStorage(const std::string& community, int32_t history, bool withPci) {
  return storagetest::LoadStorage(OpenSession(community), history, withPci);
}

}  // namespace scsitest

// The catalogues are read through ODBC, so the program runs once per
// database engine, each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still finds the frames to match the leak suppressions.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
