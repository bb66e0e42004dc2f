#pragma once
// What the PCI tests share, started once per program run (once per database
// engine): the own database with the PCI catalogue and message rows, and an
// agent simulator serving the shared test server and the small agents of
// the discovery cases below.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCIBus.h"
#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"

namespace pcitest {

kzr::test::SnmpSimulator& Simulator();
kzr::test::DbFixture& Database();

// An open session to the simulator with `community`.
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);

// Runs a statement on the own database; "" or the error.
std::string Execute(const std::string& sql);
// The first field of the query's first row as text ("" when none).
std::string QueryText(const std::string& sql);

// The shared test server's model; its catalogue key is "BX380G3".
inline constexpr const char* kTestServerModel = "Brenmar  BX380 G3";
// The model of the discovery cases; key "PCITEST1" (catalogue rows made by
// the environment: bus 0 "Test Bus 0" at 1024, bus 3 twice, bus 4 "O'Neil
// Bus" with mode 0, bus 8 hidden).
inline constexpr const char* kCaseModel = "Brenmar  PCITEST1";

// Communities of the discovery cases.
inline constexpr const char* kEmptyAgent = "pciempty";              // no slots, hot-plug support 3
inline constexpr const char* kNoHotPlugAgent = "pcinohotplug";      // no hot-plug support object
inline constexpr const char* kHotPlug2Agent = "pcihotplug2";        // support 2, a table all the same
inline constexpr const char* kLayoutAgent = "pcilayout";            // bridged card, hidden bus, ...
inline constexpr const char* kBoardAgent = "pciboard";              // a board in slot 2
inline constexpr const char* kTwoBoardsAgent = "pcitwoboards";      // a board on the system board, then one in slot 2
inline constexpr const char* kBadSlotAgent = "pcibadslot";          // second slot row lacks column 13
inline constexpr const char* kBadFunctionAgent = "pcibadfunction";  // an INTEGER class code
inline constexpr const char* kBadFirstHotPlugAgent = "pcibadhotplug1";   // first hot-plug row text
inline constexpr const char* kBadSecondHotPlugAgent = "pcibadhotplug2";  // second hot-plug row text

// A card of a family that binds to slot records, for the tests.
class TestCard : public KZRController {
 public:
  TestCard(const std::string& model, int32_t slot, int32_t supportedMode, bool unknownPerformance = false)
      : m_bUnknown(unknownPerformance) {
    m_sModelName = model;
    m_iPCISlot = slot;
    m_SupportedMode.SetMode(supportedMode);
  }
  void LookupModel(int32_t) override {}
  bool HasUnknownPerformance() override { return m_bUnknown; }

 private:
  bool m_bUnknown;
};

// A bus with its records, which the test owns as the subsystem would.
struct TestBus {
  explicit TestBus(int32_t supportedMode, int32_t number = 2) : bus(number) {
    bus.Configure("Test Bus", PCIBusMode(supportedMode), 1);
  }
  // A record in `slot` whose agent row says PCI-X at `speed` MHz (0: unknown).
  PCIDevice& Add(int32_t slot, int32_t width = PCIDevice::kWidth64, int32_t speed = 0, KZRController* card = nullptr,
                 const std::string& name = "Card") {
    records.push_back(std::make_unique<PCIDevice>(bus.GetBusNumber(), slot + 1, slot));
    PCIDevice& r = *records.back();
    r.m_iSlotWidth = width;
    r.m_iCurrentType = PCIDevice::kTypePciX;
    r.m_iCurrentSpeed = speed;
    r.m_sName = name;
    r.m_bEmpty = name == "(Empty)";
    r.m_pBoundDevice = card;
    if (slot > 0) bus.AddSlotBits(1 << (slot - 1));
    bus.AddDevice(&r);
    return r;
  }
  std::vector<std::unique_ptr<PCIDevice>> records;
  PCIBus bus;
};

// A subsystem loaded from the simulator with `community`, for `model`;
// `loaded` receives LoadConfig's result.
std::unique_ptr<PCISubsystem> LoadSubsystem(const std::string& community, const std::string& model,
                                            bool* loaded = nullptr);

}  // namespace pcitest
