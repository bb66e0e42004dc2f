/*
 * Loads complete PCI subsystems from test agents and checks the slot records, buses, functions and
 * bound cards that result. Each load is given a community name and a server model, and the tests
 * then compare the outcome with fixed expectations. Further steps build on a loaded configuration
 * in a set order: cards are bound to records, unclaimed integrated devices are dropped, bus modes
 * are settled, and the modes are read back. Layout turns the buses into short text lines and
 * Record is a checked lookup of one slot record. The last test covers agents whose tables are
 * empty or unusable.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/devices/tests/pci/PciTestEnv.h"
#include "analyser/foundation/KZRException.h"

using pcitest::LoadSubsystem;
using pcitest::TestCard;

namespace {

// "bus name mask=0x.. [b.d ...]" per bus, in page order.
std::vector<std::string> Layout(const PCISubsystem& pci) {
  std::vector<std::string> out;
  // The index is the position on the page, not the bus number: on the test server GetBus(2) is bus
  // number 0.
  for (int32_t i = 0; i < pci.GetBusCount(); ++i) {
    PCIBus* bus = pci.GetBus(i);
    char mask[16];
    // The cast is there because bit 31 makes the mask negative and %x expects an unsigned value.
    // The digits carry no 0x, so slots 3 to 5, which are bits 2 to 4, print as 1c. Eight digits
    // and the terminator fit easily.
    std::snprintf(mask, sizeof mask, "%x", static_cast<unsigned>(bus->GetSlotMask()));
    std::string line = std::to_string(bus->GetBusNumber()) + " " + bus->GetName() + " mask=" + mask +
                       " mode=" + std::to_string(bus->GetSupportedMode().GetModeCode()) + " [";
    for (const PCIDevice* r : bus->GetDevices()) {
      line += " " + std::to_string(r->m_iBusNumber) + "." + std::to_string(r->m_iDeviceNumber);
    }
    out.push_back(line + " ]");
  }
  return out;
}

const PCIDevice& Record(const PCISubsystem& pci, int32_t bus, int32_t device) {
  const PCIDevice* r = pci.FindDeviceByBusAndNumber(bus, device);
  // Throwing names the wanted pair and fails just this test, where following a null pointer would
  // crash the whole run.
  if (r == nullptr) throw std::runtime_error("no record " + std::to_string(bus) + "." + std::to_string(device));
  return *r;
}

TEST(PCIDiscoveryTest, LoadsTheTestServer) {
  bool loaded = false;
  auto pci = LoadSubsystem("testsrv", pcitest::kTestServerModel, &loaded);
  ASSERT_TRUE(loaded);
  EXPECT_FALSE(pci->IsConfigInvalid());
  EXPECT_EQ(pci->GetObjectName(), "PCISubsystem");

  // Slots 1-2 give mask 3, slots 3-5 give 1c and slots 6-7 give 60, while the system board bus has
  // bit 31 alone. Nine of the twelve records checked below are listed here; 0.2, 1.0 and 7.0 are
  // on no bus's list.
  EXPECT_EQ(Layout(*pci), (std::vector<std::string>{"2 PCI-X Bus (Slots 1-2) mask=3 mode=2048 [ 2.1 2.2 ]",
                                                    "6 PCI Bus (Slots 3-5) mask=1c mode=64 [ 6.4 6.5 6.6 ]",
                                                    "0 System Board PCI Bus mask=80000000 mode=16 [ 0.1 0.3 ]",
                                                    "10 PCI-X Bus (Slots 6-7) mask=60 mode=2048 [ 10.1 10.2 ]"}));
  ASSERT_EQ(pci->GetChildCount(), 4);
  // The buses are also the children of the subsystem, as the same objects and in the same order.
  EXPECT_EQ(pci->GetChild(0), pci->GetBus(0));
  EXPECT_EQ(pci->GetChild(2), pci->GetBus(2));

  // Slot records in walk order with their class bits and hot-plug marks.
  struct Expected {
    // One record can gather the bits of several functions: 0x82 on device 0.1 is 0x80 and 0x02
    // together, for a device that is both ISA bridge and IDE controller.
    int32_t bus, device, slot, classBits;
    // The two marks are independent: 2.1 is hot-plug and filled, 2.2 is hot-plug and empty, 6.6 is
    // only empty.
    bool hotPlug, empty;
  } expected[] = {
      {0, 1, 0, 0x82, false, false}, {0, 2, 0, 0x01, false, false},  {0, 3, 0, 0x04, false, false},
      {1, 0, 0, 0x01, false, false}, {2, 1, 1, 0x20, true, false},   {2, 2, 2, 0x00, true, true},
      {6, 4, 3, 0x0B, false, false}, {6, 5, 4, 0x01, false, false},  {6, 6, 5, 0x00, false, true},
      {7, 0, 3, 0x00, false, false}, {10, 1, 6, 0x10, false, false}, {10, 2, 7, 0x10, false, false},
  };
  // Has to be fatal, because the loop indexes both lists with the same i.
  ASSERT_EQ(pci->GetDevices().size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const PCIDevice& r = *pci->GetDevices()[i];
    const Expected& e = expected[i];
    EXPECT_EQ(r.m_iBusNumber, e.bus) << i;
    EXPECT_EQ(r.m_iDeviceNumber, e.device) << i;
    EXPECT_EQ(r.m_iSlotNumber, e.slot) << i;
    EXPECT_EQ(r.m_iClassBits, e.classBits) << i;
    EXPECT_EQ(r.m_bHotPlug, e.hotPlug) << i;
    EXPECT_EQ(r.m_bEmpty, e.empty) << i;
  }
  // The slot itself reads as mode 64, while the board found in it supports only 32, as checked
  // further down. Loading keeps the two values apart.
  const PCIDevice& board = Record(*pci, 6, 5);
  EXPECT_EQ(board.m_sName, "Telvar Remote Calder Dusklane Edition II");
  EXPECT_EQ(board.m_iSlotWidth, 3);
  EXPECT_EQ(board.m_iColumn8, 2);
  EXPECT_EQ(board.m_iSupportedType, 4);
  EXPECT_EQ(board.m_iCurrentType, 4);
  EXPECT_EQ(board.m_iColumn11, 2);
  EXPECT_EQ(board.m_iSupportedSpeed, 66);
  EXPECT_EQ(board.m_iCurrentSpeed, 66);
  EXPECT_EQ(board.GetModeCode(), 64);

  // The function with a one-byte class code is not kept; the one without a
  // slot row is kept but changes nothing.
  EXPECT_EQ(pci->GetFunctions().size(), 14u);
  // The second function kept is function 1 of device 0.1, so functions of one device have entries
  // of their own here even though they share a slot record.
  const PCIFunction& ide = *pci->GetFunctions()[1];
  EXPECT_EQ(ide.m_iBusNumber, 0);
  EXPECT_EQ(ide.m_iDeviceNumber, 1);
  EXPECT_EQ(ide.m_iFunctionNumber, 1);
  EXPECT_EQ(ide.m_iProgInterface, 0x8A);
  EXPECT_EQ(ide.m_iSubClass, 1);
  EXPECT_EQ(ide.m_iBaseClass, 1);
  EXPECT_EQ(ide.m_sName, "IDE Controller");
  ASSERT_EQ(pci->GetHotPlugSlots().size(), 2u);
  EXPECT_EQ(pci->GetHotPlugSlots()[1]->m_iFirstIndex, 1);
  EXPECT_EQ(pci->GetHotPlugSlots()[1]->m_iSecondIndex, 2);

  // The remote management board binds to its slot.
  RemoteManagementBoard* rmb = pci->GetRemoteManagementBoard();
  ASSERT_NE(rmb, nullptr);
  // Loading makes this binding by itself; the other cards are bound by hand in the tests that need
  // them.
  EXPECT_EQ(board.m_pBoundDevice, rmb);
  EXPECT_EQ(rmb->GetPCISlot(), 4);
  EXPECT_EQ(rmb->GetSupportedMode().GetModeCode(), 32);

  // A loaded configuration is not loaded again.
  auto session = pcitest::OpenSession("testsrv");
  // False here means there was nothing to do. A failed load also returns false, but then
  // IsConfigInvalid stays true, so that call tells the two apart.
  EXPECT_FALSE(pci->LoadConfig(*session));
  EXPECT_FALSE(pci->InValidateConfig(*session));
  EXPECT_EQ(pci->GetBusCount(), 4);
}

TEST(PCIDiscoveryTest, LookUpsForTheCardsThatBind) {
  auto pci = LoadSubsystem("testsrv", pcitest::kTestServerModel);
  const PCISubsystem& p = *pci;
  // Addresses are compared, which proves that the lookups hand out the same record and not a copy.
  EXPECT_EQ(p.FindDeviceBySlot(1), &Record(p, 2, 1));
  EXPECT_EQ(p.FindDeviceBySlot(3), &Record(p, 6, 4));  // the first of the card's records
  EXPECT_EQ(p.FindDeviceBySlot(9), nullptr);
  EXPECT_EQ(p.FindEmbeddedDevice(4), &Record(p, 0, 3));  // SCSI controllers
  // Records 0.2 and 1.0 both have bit 0x01 and slot 0; the first in walk order is returned.
  EXPECT_EQ(p.FindEmbeddedDevice(1), &Record(p, 0, 2));
  EXPECT_EQ(p.FindEmbeddedDevice(2), nullptr);  // the IDE function sits with the ISA bridge
  EXPECT_EQ(p.FindEmbeddedDevice(8), nullptr);  // the array controller is in a slot
  // Device 0.1 with 0x82 is found only by this lookup, and device 0.3 with 0x04 only by
  // FindEmbeddedDevice. A function that shares its device with the ISA bridge therefore has to be
  // looked up here.
  EXPECT_EQ(p.FindIntegratedFunction(2), &Record(p, 0, 1));
  EXPECT_EQ(p.FindIntegratedFunction(4), nullptr);
  // Record 7.0 is on no bus's list but can still be reached, since this lookup works on the
  // subsystem's records.
  EXPECT_EQ(p.FindDeviceByBusAndNumber(7, 0), &Record(p, 7, 0));
  EXPECT_EQ(p.FindDeviceByBusAndNumber(0, 7), nullptr);
  // A free slot has a record too, so a result that is not null does not prove that a card is
  // present.
  EXPECT_EQ(p.FindDeviceByBusAndNumber(2, 2)->m_sName, "(Empty)");
}

TEST(PCIDiscoveryTest, BoundCardsSettleTheBuses) {
  auto pci = LoadSubsystem("testsrv", pcitest::kTestServerModel);
  TestCard nic("Orvan KD1 Dual Port Gigabit Server Adapter", 1, 2048);
  TestCard array("Rampart 640", 3, 64);
  TestCard ide("Integrated IDE", -1, 16);
  TestCard scsi("Embedded SCSI", 0, 1024);
  // Setting the pointer is all it takes to claim a record. The modes given to the test cards match
  // or exceed what their bus settles at, so the results below show which side sets the limit.
  pci->FindDeviceBySlot(1)->m_pBoundDevice = &nic;
  pci->FindDeviceBySlot(3)->m_pBoundDevice = &array;
  pci->FindIntegratedFunction(2)->m_pBoundDevice = &ide;
  pci->FindEmbeddedDevice(4)->m_pBoundDevice = &scsi;
  // Dropping has to come after binding, because device 0.1 stays on its bus only as long as a card
  // has claimed it.
  EXPECT_TRUE(pci->DropUnboundIntegratedDevices());
  EXPECT_TRUE(pci->SettleBusModes());

  EXPECT_EQ(pci->GetBus(2)->GetDevices().size(), 2u);  // the claimed chipset function stays
  // Buses in page order: 2, 6, 0.
  const int32_t operating[] = {2048, 64, 16};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(pci->GetBus(i)->GetOperatingMode().GetModeCode(), operating[i]) << i;
  }
  EXPECT_EQ(nic.GetOperatingMode().GetModeCode(), 2048);
  EXPECT_EQ(array.GetOperatingMode().GetModeCode(), 64);
  // The board supports 32 but its slot reports 64, and the mode known for the slot wins over the
  // card's own.
  EXPECT_EQ(pci->GetRemoteManagementBoard()->GetOperatingMode().GetModeCode(), 64);
  EXPECT_EQ(ide.GetOperatingMode().GetModeCode(), 16);
  // The limit here comes from the bus: the card could do 1024 but runs at 16, and its supported
  // mode is left as it was.
  EXPECT_EQ(scsi.GetOperatingMode().GetModeCode(), 16);
  EXPECT_EQ(scsi.GetSupportedMode().GetModeCode(), 1024);
}

TEST(PCIDiscoveryTest, UnclaimedChipsetFunctionLeavesItsBus) {
  auto pci = LoadSubsystem("testsrv", pcitest::kTestServerModel);
  // Nothing has claimed device 0.1 in this test, so its 0x80 bit gets it removed from bus 0, while
  // 0.3 without that bit stays.
  pci->DropUnboundIntegratedDevices();
  pci->SettleBusModes();
  EXPECT_EQ(Layout(*pci)[2], "0 System Board PCI Bus mask=80000000 mode=16 [ 0.3 ]");
  // The record leaves the bus but not the subsystem: it is still found by number, with the mark on
  // its name, and the total stays at 12.
  EXPECT_EQ(Record(*pci, 0, 1).m_sName, "Integrated ISA Bridge and IDE Controller - REMOVE");
  EXPECT_EQ(pci->GetDevices().size(), 12u);
  EXPECT_EQ(pci->GetBus(0)->GetOperatingMode().GetModeCode(), 2048);
}

TEST(PCIDiscoveryTest, BusesOfUnusualLayouts) {
  bool loaded = false;
  auto pci = LoadSubsystem(pcitest::kLayoutAgent, pcitest::kCaseModel, &loaded);
  // Mask 50 is bits 4 and 6, so slots 5 and 7, though only record 4.1 is listed. Mask 24 is bits 2
  // and 5, so slots 3 and 6, and three records share those two slots.
  ASSERT_TRUE(loaded);
  // Bus 4 and its mode 0 from the catalogue (read as 16); the hidden bus 8
  // adds its second slot to bus 4; bus 3 has two catalogue rows and is
  // described by default; the card met again on bus 5 makes no bus; both
  // records that say slot 6 are shown.
  EXPECT_EQ(Layout(*pci), (std::vector<std::string>{"4 O'Neil Bus mask=50 mode=16 [ 4.1 ]",
                                                    "0 Test Bus 0 mask=24 mode=1024 [ 0.1 0.2 0.3 ]",
                                                    "3 Bus 3 mask=80000000 mode=1 [ 3.1 ]"}));
  // 0x0E is 0x02, 0x04 and 0x08 gathered on one record, while 5.0, where the same card is met
  // again, keeps 0.
  EXPECT_EQ(Record(*pci, 0, 1).m_iClassBits, 0x0E);  // its function behind the bridge gathers here
  EXPECT_EQ(Record(*pci, 5, 0).m_iClassBits, 0);
  EXPECT_EQ(Record(*pci, 3, 1).m_iClassBits, 0x20);
  EXPECT_EQ(pci->GetFunctions().size(), 4u);
  EXPECT_TRUE(pci->GetHotPlugSlots().empty());
  EXPECT_EQ(pci->GetRemoteManagementBoard(), nullptr);
}

TEST(PCIDiscoveryTest, RemoteManagementBoards) {
  auto one = LoadSubsystem(pcitest::kBoardAgent, pcitest::kCaseModel);
  RemoteManagementBoard* board = one->GetRemoteManagementBoard();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->GetSupportedMode().GetModeCode(), 16);
  EXPECT_EQ(board->GetPCISlot(), 2);
  EXPECT_EQ(Record(*one, 3, 1).m_pBoundDevice, board);
  std::vector<std::string> lines;
  // Index 0 is the first bus on the page, whose number is 3.
  one->GetBus(0)->AppendDetailLines(lines);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"<b>Bus 3</b>", "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>2<!=KPDT_Colon=KZRMSG>: "
                                                      "<!/KPDT_Colon>Telvar Remote Calder Board"}));

  // The first board record, on the system board, makes the board; it binds
  // to nothing, and the second record makes none.
  auto two = LoadSubsystem(pcitest::kTwoBoardsAgent, pcitest::kCaseModel);
  board = two->GetRemoteManagementBoard();
  ASSERT_NE(board, nullptr);
  EXPECT_EQ(board->GetPCISlot(), 0);
  // Both records are checked, so a board that bound itself to the second one would be noticed.
  EXPECT_EQ(Record(*two, 0, 1).m_pBoundDevice, nullptr);
  EXPECT_EQ(Record(*two, 0, 2).m_pBoundDevice, nullptr);
}

TEST(PCIDiscoveryTest, AgentsThatAnswerPartly) {
  // kFailed stands for LoadConfig returning false, kThrows for an exception leaving it.
  enum Outcome { kLoaded, kFailed, kThrows };
  struct Case {
    const char* community;
    Outcome outcome;
    // Counts after the attempt. A load that fails or throws has to leave all three at zero, so
    // that no half-read configuration remains.
    size_t buses, devices, hotPlugSlots;
  } cases[] = {
      {pcitest::kEmptyAgent, kLoaded, 0, 0, 0},
      {pcitest::kHotPlug2Agent, kLoaded, 1, 1, 0},
      {pcitest::kBadFirstHotPlugAgent, kLoaded, 1, 1, 0},  // an unusable table counts as none
      {pcitest::kBadSecondHotPlugAgent, kFailed, 0, 0, 0},
      {pcitest::kBadSlotAgent, kFailed, 0, 0, 0},
      {pcitest::kBadFunctionAgent, kFailed, 0, 0, 0},
      {pcitest::kNoHotPlugAgent, kThrows, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Each case needs a fresh subsystem, because one that is already loaded refuses to load again.
    PCISubsystem pci;
    pci.SetServerModel(pcitest::kCaseModel);
    auto session = pcitest::OpenSession(c.community);
    // If LoadConfig throws, the assignment below never happens and this preset value remains as
    // the outcome.
    Outcome outcome = kThrows;
    try {
      outcome = pci.LoadConfig(*session) ? kLoaded : kFailed;
    } catch (const CKZRException& e) {
      // The kind is checked for whichever case throws; a case that should not have thrown then
      // fails on the outcome.
      EXPECT_EQ(e.Kind(), CKZRException::kSnmpWrongType);
    }
    EXPECT_EQ(outcome, c.outcome) << c.community;
    // Returning false and throwing both leave the configuration marked invalid, while an agent
    // with nothing to report counts as loaded.
    EXPECT_EQ(pci.IsConfigInvalid(), c.outcome != kLoaded) << c.community;
    EXPECT_EQ(static_cast<size_t>(pci.GetBusCount()), c.buses) << c.community;
    EXPECT_EQ(pci.GetDevices().size(), c.devices) << c.community;
    EXPECT_EQ(pci.GetHotPlugSlots().size(), c.hotPlugSlots) << c.community;
    // Guards the access to element 0. The cases that do have a device have no hot-plug rows, so
    // its mark has to be off.
    if (c.devices > 0) {
      EXPECT_FALSE(pci.GetDevices()[0]->m_bHotPlug) << c.community;
    }
  }
}

}  // namespace
