#include "analyser/devices/tests/pci/PciTestEnv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace pcitest {

namespace {

const std::string kSlotTable = "1.3.6.1.4.1.232.1.2.13.1.1";
const std::string kFunctionTable = "1.3.6.1.4.1.232.1.2.13.2.1";
const std::string kHotPlugSupport = "1.3.6.1.4.1.232.2.2.9.1.0";
const std::string kHotPlugTable = "1.3.6.1.4.1.232.2.2.9.4.1";

// The eight columns of one slot-table row (width 64-bit, PCI at 33 MHz
// unless given).
std::string Slot(int bus, int device, int slot, const std::string& name, int width = 4, int type = 3, int speed = 33) {
  const std::string ix = "." + std::to_string(bus) + "." + std::to_string(device) + "|";
  auto col = [&](int c) { return kSlotTable + "." + std::to_string(c) + ix; };
  return col(3) + "2|" + std::to_string(slot) + "\n" + col(5) + "4|" + name + "\n" + col(6) + "2|" +
         std::to_string(width) + "\n" + col(8) + "2|1\n" + col(9) + "2|" + std::to_string(type) + "\n" + col(10) +
         "2|" + std::to_string(type) + "\n" + col(11) + "2|1\n" + col(12) + "2|" + std::to_string(speed) + "\n" +
         col(13) + "2|" + std::to_string(speed) + "\n";
}

std::string Function(int bus, int device, int function, const std::string& classCode, const std::string& name) {
  const std::string ix = "." + std::to_string(bus) + "." + std::to_string(device) + "." + std::to_string(function);
  return kFunctionTable + ".4" + ix + "|4x|" + classCode + "\n" + kFunctionTable + ".5" + ix + "|4|" + name + "\n";
}

std::string HotPlug(int support) { return kHotPlugSupport + "|2|" + std::to_string(support) + "\n"; }

std::string HotPlugRow(int slot, const std::string& tagAndValue) {
  return kHotPlugTable + ".3.1." + std::to_string(slot) + "|" + tagAndValue + "\n";
}

// The small agents of the discovery cases, each written as a folder of one
// fragment, which the simulator sorts into identifier order.
std::vector<std::pair<std::string, std::string>> CaseAgents() {
  return {
      {kEmptyAgent, HotPlug(3)},
      {kNoHotPlugAgent, Slot(0, 1, 1, "Card One")},
      {kHotPlug2Agent, Slot(0, 1, 1, "Card One") + HotPlug(2) + HotPlugRow(1, "2|3")},
      {kLayoutAgent,
       // Bus 0: a card in slot 3 (seen again on bus 5 behind its bridge),
       // a card and an empty row that both say slot 6; bus 3 has two
       // catalogue rows, bus 4 a catalogue mode of 0; bus 8 is hidden, so
       // its slots after the first join the bus before it.
       Slot(0, 1, 3, "Dual Channel Card") + Slot(0, 2, 6, "Quad Port Card") + Slot(0, 3, 6, "(Empty)") +
           Slot(3, 1, 0, "Chip On Three") + Slot(4, 1, 7, "Card On Four") + Slot(5, 0, 3, "Dual Channel Card") +
           Slot(8, 1, 4, "Hidden Card A") + Slot(8, 2, 5, "Hidden Card B") + Function(0, 1, 0, "000001", "Channel A") +
           Function(0, 9, 0, "000002", "Orphan") + Function(3, 1, 0, "000002", "Network Chip") +
           Function(3, 1, 1, "03", "Short Code") + Function(5, 0, 0, "000401", "Behind The Bridge") + HotPlug(1)},
      {kBoardAgent, Slot(3, 1, 2, "Telvar Remote Calder Board", 3) + HotPlug(1)},
      {kTwoBoardsAgent,
       Slot(0, 1, 0, "Telvar Remote Calder Board", 3) + Slot(0, 2, 2, "Telvar Remote Calder Board", 3) + HotPlug(1)},
      {kBadSlotAgent,
       Slot(0, 1, 1, "Card One") + kSlotTable + ".3.0.2|2|2\n" + kSlotTable + ".5.0.2|4|Card Two\n" + HotPlug(1)},
      {kBadFunctionAgent, Slot(0, 1, 1, "Card One") + kFunctionTable + ".4.0.1.0|2|2\n" + HotPlug(1)},
      {kBadFirstHotPlugAgent, Slot(0, 1, 1, "Card One") + HotPlug(3) + HotPlugRow(1, "4|bad") + HotPlugRow(2, "2|3")},
      {kBadSecondHotPlugAgent, Slot(0, 1, 1, "Card One") + HotPlug(3) + HotPlugRow(1, "2|3") + HotPlugRow(2, "4|bad")},
  };
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::TempDir agents("kzr-pci-agents");
  fs::copy(kzr::test::SnmpSimulator::AgentsFolder() + "/testsrv.d", agents.File("testsrv.d"),
           fs::copy_options::recursive);
  for (const auto& [community, records] : CaseAgents()) {
    kzr::test::WriteFile(agents.File(community + ".d/records.snmprec"), records);
  }
  return std::make_unique<kzr::test::SnmpSimulator>(agents.Path());
}

void AddCaseBuses(kzr::test::DeviceTestEnv&) {
  for (const char* row : {"('PCITEST1', 0, 2, 'Test Bus 0', 1024, 1)", "('PCITEST1', 8, 9, 'Hidden Bus', 16, 0)",
                          "('PCITEST1', 3, 7, 'Twin A', 16, 1)", "('PCITEST1', 3, 8, 'Twin B', 16, 1)",
                          "('PCITEST1', 4, 1, 'O''Neil Bus', 0, 1)"}) {
    ASSERT_EQ(Execute(std::string("INSERT INTO Supported_Server_PCI (Model_Name, Bus_Number, "
                                  "Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus) "
                                  "VALUES ") +
                      row),
              "");
  }
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-pci-install",
    .dataScripts = {"lang/en/base.sql", "catalogue/pci.sql", "lang/en/pci.sql"},
    .startSimulator = StartAgents,
    .loadMoreData = AddCaseBuses,
});

}  // namespace

kzr::test::SnmpSimulator& Simulator() { return g_env->Simulator(); }

kzr::test::DbFixture& Database() { return g_env->Database(); }

std::unique_ptr<SnmpSession> OpenSession(const std::string& community) { return g_env->OpenSession(community); }

std::unique_ptr<PCISubsystem> LoadSubsystem(const std::string& community, const std::string& model, bool* loaded) {
  auto pci = std::make_unique<PCISubsystem>();
  pci->SetServerModel(model);
  auto session = OpenSession(community);
  const bool result = pci->LoadConfig(*session);
  if (loaded != nullptr) *loaded = result;
  return pci;
}

std::string Execute(const std::string& sql) {
  auto connection = kzr::test::DbFixture::Connect(kzr::test::DbFixture::kOwnDsn);
  const kzr::db::Error e = connection->Execute(sql);
  return e.Failed() ? e.description + " in " + sql : std::string();
}

std::string QueryText(const std::string& sql) {
  KZRDatabase db;
  if (!db.OpenConnection()) return std::string();
  RecordSet rs(db.ExeGetRecordSet(sql));
  std::string text;
  if (rs.IsOpen() && !rs.IsEOF()) text = rs.GetFieldString(0);
  if (rs.IsOpen()) rs.Close();
  db.CloseConnection();
  return text;
}

}  // namespace pcitest

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes;
// the full unwinder still names the driver manager's frames of its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
