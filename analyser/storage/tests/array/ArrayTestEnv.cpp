/*
 * Prepares what the array tests talk to: it writes simulated SNMP agents as lists of text records,
 * starts a simulator over them and registers an environment with database scripts and a log file.
 * ArrayAgent turns table, column, row and value into one record per cell, AddEdgeAgents uses it to
 * fill the agents for discovery, and StartAgents adds the writable agent for the re-checks and
 * starts the simulator. The environment is registered while globals are initialised, before main
 * runs the tests, and the three accessors at the end pass requests on to it.
 */
#include "analyser/storage/tests/array/ArrayTestEnv.h"

#include <vector>

#include "tests/support/ScratchAgents.h"

namespace arraytest {

namespace {

// The table constants start with a dot and the simulator's records do not: .1.3.6 becomes 1.3.6.
// The first character goes whatever it is, so callers must pass the identifier with its dot.
std::string Bare(const std::string& oid) { return oid.substr(1); }

// Records of the array tables, written row by row.
struct ArrayAgent {
  // One text per cell, in the order of the calls, which is not the order of the identifiers.
  std::vector<std::string> r;

  // Joins identifier, type and value with bars; 2 is the ASN.1 tag of an integer. Column 9, row 1
  // of the controller table with value 3 gives 1.3.6.1.4.1.232.3.2.2.1.1.9.1|2|3.
  void Int(const std::string& table, int column, const std::string& row, long long value) {
    r.push_back(Bare(table) + "." + std::to_string(column) + "." + row + "|2|" + std::to_string(value));
  }
  void Text(const std::string& table, int column, const std::string& row, const std::string& v) {
    r.push_back(Bare(table) + "." + std::to_string(column) + "." + row + "|4|" + v);
  }
  // Type 4x is an octet string given as hex digits, two for each byte, so 0405 stands for the
  // bytes 4 and 5. Bytes that are not printable text are written this way.
  void Hex(const std::string& table, int column, const std::string& row, const std::string& v) {
    r.push_back(Bare(table) + "." + std::to_string(column) + "." + row + "|4x|" + v);
  }
  // A controller row; `leaveOut` names a column not written.
  void Controller(const std::string& row, int index, int model, int slot, int partner, int role, int leaveOut = 0) {
    // No column is numbered 0, so the default leaves nothing out. Row and index are separate
    // arguments, which lets one agent hold two rows with the same index.
    for (auto [column, value] : std::vector<std::pair<int, int>>{
             {1, index}, {2, model}, {5, slot}, {8, partner}, {9, role}, {10, 2}, {16, 1}, {19, 1}, {21, 2}}) {
      if (column != leaveOut) Int(kCntlrTable, column, row, value);
    }
  }
  // The row number is the controller's index, and the sizes are in KB.
  void Accelerator(int index, int write, int read, int total, int readPct, int writePct) {
    const std::string row = std::to_string(index);
    Int(kAccelTable, 2, row, 3);
    Int(kAccelTable, 3, row, write);
    Int(kAccelTable, 10, row, read);
    Int(kAccelTable, 12, row, total);
    Int(kAccelTable, 13, row, readPct);
    Int(kAccelTable, 14, row, writePct);
  }
  // A physical drive of status 2 (unless given), 18200 MB, Wide Ultra2.
  void Drive(const std::string& row, int bus, int scsi, int config, int status = 2,
             const std::string& model = "ORVAN VD1826A3D1", int leaveOut = 0) {
    // The prefix selects the record type and is then cut off: hex:00ff41 is stored as the three
    // bytes 00 ff 41.
    if (model.rfind("hex:", 0) == 0) {
      Hex(kPhysicalTable, 3, row, model.substr(4));
    } else {
      Text(kPhysicalTable, 3, row, model);
    }
    for (auto [column, value] : std::vector<std::pair<int, int>>{
             {5, scsi}, {6, status}, {37, 1}, {45, 18200}, {50, bus}, {53, 3}, {54, 5}, {58, config}}) {
      // Just these integer columns can be left out; the model above is written in any case.
      if (column != leaveOut) Int(kPhysicalTable, column, row, value);
    }
  }
  // A logical drive; `members` and `spares` as hex bytes, or "text:" bytes.
  void Logical(const std::string& row, int faultTolerance, const std::string& members, const std::string& spares,
               const std::string& windowsDisk) {
    Int(kLogicalTable, 3, row, faultTolerance);
    Int(kLogicalTable, 4, row, 2);
    Int(kLogicalTable, 7, row, 3);
    Hex(kLogicalTable, 8, row, spares);
    Int(kLogicalTable, 9, row, 36400);
    // Text is stored by its character codes, so text:ABC gives the member bytes 65, 66 and 67.
    // Without the prefix each pair of hex digits is one drive index.
    if (members.rfind("text:", 0) == 0) {
      Text(kLogicalTable, 10, row, members.substr(5));
    } else {
      Hex(kLogicalTable, 10, row, members);
    }
    Int(kLogicalTable, 11, row, 1);
    Int(kLogicalTable, 13, row, 64);
    Text(kLogicalTable, 14, row, windowsDisk);
  }
  void Box(const std::string& row, const std::string& model) {
    Text(kBoxTable, 4, row, model);
    Int(kBoxTable, 8, row, 2);
    Int(kBoxTable, 13, row, 6);
    Int(kBoxTable, 14, row, 1);
    Int(kBoxTable, 15, row, 0);
  }
  // The row joins controller, bus and target, so 2.1.7 is target 7 on bus 1 of controller 2.
  void ScsiTarget(const std::string& row, int type) {
    r.push_back(Bare(kScsiTargetTable) + ".4." + row + "|2|" + std::to_string(type));
  }
  void WindowsDisk(int index, const std::string& name) {
    const std::string base = "1.3.6.1.4.1.232.19.2.7.2.1.";
    const std::string x = "." + std::to_string(index);
    r.push_back(base + "1" + x + "|2|" + std::to_string(index));
    r.push_back(base + "2" + x + "|4|" + name);
    // Type 66 is the ASN.1 tag of a gauge. The six columns from 8 to 13 hold a constant 1000, so
    // repeated reads return the same figures.
    for (int column = 8; column <= 13; ++column) {
      r.push_back(base + std::to_string(column) + x + "|66|1000");
    }
  }
};

// Writes the low eight bits as two digits: 27 is 1 times 16 plus 11 and gives 1b. The braces build
// a string of two characters; with parentheses the values would be taken as a count and a fill
// character.
std::string Hex2(int n) {
  static const char* digits = "0123456789abcdef";
  return std::string{digits[(n >> 4) & 15], digits[n & 15]};
}

void AddEdgeAgents(kzr::test::ScratchAgents& agents) {
  ArrayAgent edge;
  // Controllers 1 and 2 name each other's slot as partner, 3 and 4, and differ in role.
  edge.Controller("1", 1, 13, 3, 4, 3);
  edge.Controller("2", 2, 13, 4, 3, 4);
  edge.Controller("3", 2, 11, 7, 0, 2);  // a second row with index 2
  edge.Controller("4", 3, 25, 0, 9, 2);
  edge.Controller("5", 5, 11, 5, -1, 2);
  edge.Accelerator(1, 1024, 2048, 65536, 25, 75);
  edge.Box("1.0", "Orvan DC6100I");
  edge.Box("2.1", "Orvan DC6100I");  // a SCSI controller's box
  edge.ScsiTarget("2.1.3", 2);
  edge.ScsiTarget("2.1.7", 5);
  edge.Box("3.1", "Orvan DC2000I");  // only drives under 3.1
  edge.ScsiTarget("3.1.0", 2);
  edge.Box("4.1", "Orvan SB4000E");  // the box device is on bus 13
  edge.ScsiTarget("4.13.7", 5);
  edge.Box("7.0", "Orvan XB9000E");  // controller 7 is not there; no catalogue row
  // Rows 1.0 to 1.3, each with a SCSI ID equal to its drive index.
  for (int d = 0; d < 4; ++d) edge.Drive("1." + std::to_string(d), 0, d, 2);
  edge.Drive("1.4", 2, 0, 2);  // bus 2 has no box row
  edge.Drive("1.5", 2, 1, 2);
  edge.Drive("2.0", 0, 0, 3);  // not configured
  edge.Drive("7.0", 0, 0, 2);
  // Members and spares are drive indexes under the same controller: 0001 names drives 0 and 1, and
  // 03 names drive 3 as the spare.
  edge.Logical("1.0", 3, "0001", "03", "Disk 10");
  edge.Logical("1.1", 6, "0002", "", "disk 3");
  edge.Logical("1.2", 7, "0405", "", "Disk 0");
  edge.Logical("1.3", 5, "0104", "", "");
  // Neither this row nor the next leads to a drive: here the member list is empty, and 09 names an
  // index for which controller 1 has no drive row.
  edge.Logical("1.4", 5, "", "", "Disk");
  edge.Logical("1.5", 5, "09", "", "Disk 12 (C:)");
  // Each of the 28 drives gets a logical drive of its own, whose single member byte is the drive's
  // index, up to 1b for 27. The Windows disk text carries no number.
  for (int i = 0; i < 28; ++i) {
    const std::string row = "5." + std::to_string(i);
    edge.Drive(row, 0, i, 2);
    edge.Logical(row, 2, Hex2(i), "", "Disk ");
  }
  edge.Logical("7.0", 5, "text:ABC", "", "Disk 4");
  edge.WindowsDisk(0, "0 C:");
  // Record index and disk number differ here: index 1 is named 10, the number that logical drive
  // 1.0 gives as Disk 10.
  edge.WindowsDisk(1, "10 X:");
  agents.Add("arrayedge", edge.r);

  // One controller with a drive, a logical drive and an accelerator; each
  // failure agent leaves out or spoils one value.
  const auto small = [](int leaveController, int leaveDrive, int status, const std::string& model) {
    ArrayAgent a;
    // A leave-out argument of 0 keeps the row complete, so each agent below lacks or spoils just
    // what its call passes.
    a.Controller("1", 1, 13, 3, 0, 2, leaveController);
    a.Accelerator(1, 1024, 1024, 2048, 50, 50);
    a.Drive("1.0", 0, 0, 2, status, model, leaveDrive);
    a.Logical("1.0", 2, "00", "", "Disk 0");
    return a.r;
  };
  agents.Add("arraynoports", small(21, 0, 2, "ORVAN VD1826A3D1"));
  agents.Add("arraynospeed", small(0, 54, 2, "ORVAN VD1826A3D1"));
  // The next two agents share the same model bytes and differ in the drive status, 2 against 3, so
  // a different outcome must come from the status.
  agents.Add("arraybadmodel", small(0, 0, 2, "hex:00ff41"));
  agents.Add("arrayfailedmodel", small(0, 0, 3, "hex:00ff41"));
  // A single record outside the array tables: the agent answers, but has no controller to list.
  agents.Add("arraynone", {"1.3.6.1.4.1.232.99.1.0|2|1"});

  // Accelerator cases: total, read and write sizes and percentages.
  const struct {
    // Write and read sizes stay at 3072 and 5120, together 8192, while the total and the
    // percentages vary. The percentages 101 and -1 lie outside 0 to 100; in the cases without them
    // each pair adds up to 100.
    const char* name;
    int write, read, total, readPct, writePct;
  } caches[] = {{"arraycache1", 3072, 5120, 65536, 25, 75},
                {"arraycache2", 3072, 5120, 65536, 101, 0},
                {"arraycache3", 3072, 5120, 65536, -1, 50},
                {"arraycache4", 3072, 5120, 10240, 33, 67},
                {"arraycache5", 3072, 5120, 10240, 35, 65}};
  for (const auto& c : caches) {
    ArrayAgent a;
    a.Controller("1", 1, 13, 3, 0, 2);
    a.Accelerator(1, c.write, c.read, c.total, c.readPct, c.writePct);
    agents.Add(c.name, a.r);
  }
  // Controllers on the system board (slots 0 and -1) and in a slot
  // without a PCI record.
  ArrayAgent board;
  board.Controller("1", 1, 13, 0, 0, 2);
  board.Controller("2", 2, 13, -1, 0, 2);
  board.Controller("3", 3, 13, 9, 0, 2);
  agents.Add("arrayboard", board.r);

  // The same controller as in the cache cases, but with no accelerator row at all.
  ArrayAgent noAccelerator;
  noAccelerator.Controller("1", 1, 13, 3, 0, 2);
  agents.Add("arraycache6", noAccelerator.r);
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  AddEdgeAgents(agents);
  const auto cache = [](const std::string& oid, int value) {
    // A writecache record starts with the given value and keeps what a later SET writes, which
    // lets a test change the agent while it runs.
    return Bare(oid) + "|2:writecache|value=" + std::to_string(value);
  };
  // Index and model columns are absent, so the tests build their objects by hand and give them
  // these identifiers to read.
  agents.Add("arraycheck", {
                               cache(kCntlrTable + ".9.1", 3),
                               cache(kCntlrTable + ".10.1", 2),
                               cache(kAccelTable + ".2.1", 3),
                               cache(kAccelTable + ".3.1", 16384),
                               cache(kAccelTable + ".13.1", 50),
                               cache(kLogicalTable + ".3.1.0", 5),
                               cache(kLogicalTable + ".4.1.0", 2),
                               cache(kLogicalTable + ".7.1.0", 3),
                               cache(kLogicalTable + ".9.1.0", 69460),
                               cache(kLogicalTable + ".13.1.0", 64),
                           });
  return agents.Start();
}

// StartAgents is handed over as a function for the environment to call. The scripts fill the
// catalogue and message rows from which names such as Rampart 640 are looked up. The pointer is
// kept for the accessors below.
kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-array-install",
    .dataScripts = {"catalogue/array.sql", "catalogue/scsidrives.sql", "lang/en/storage.sql", "lang/en/array.sql"},
    .withLogFile = true,
    .startSimulator = StartAgents,
});

}  // namespace

// The community string selects the agent: it is the name given to Add, or testsrv for the shared
// server.
std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

std::string LogFile() { return g_env->LogFile(); }

}  // namespace arraytest

// The catalogue is read through ODBC: the program runs once per engine,
// each run in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
