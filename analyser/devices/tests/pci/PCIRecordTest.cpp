/*
 * Checks PCI objects one at a time: slot and function records are filled in through their public
 * fields, then asked for a mode code, slot kind, page line or class bits. The board test builds a
 * board from such a record and compares what it took over. The bus look-up instead depends on
 * catalogue rows, some of them inserted by PciTestEnv, so its expected values change with those
 * rows. Tables of cases share their assertions, so a failure message names the inputs of its row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/devices/pci/HostBus.h"
#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/RemoteManagementBoard.h"
#include "analyser/devices/tests/pci/PciTestEnv.h"

using pcitest::TestCard;

namespace {

// Expected lines are compared with the message markup still in them, and the blanks inside the
// tags count: "Slot " must end in one for the number to follow.
const std::string kSlot = "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>";
const std::string kColon = "<!=KPDT_Colon=KZRMSG>: <!/KPDT_Colon>";
const std::string kWk = "<!=KPDT_WK=KZRMSG> (WK): <!/KPDT_WK>";
const std::string kEmpty = "<!=KPDT_Empty=KZRMSG>empty<!/KPDT_Empty>";
const std::string kIntegrated = "<!=KPDT_Integrated=KZRMSG>Integrated: <!/KPDT_Integrated>";
const std::string kStar = "<!=KPDT_Unknown_Perf_Ind=KZRMSG> (*)<!/KPDT_Unknown_Perf_Ind>";

// A wrong line count is reported without ending the test, so the empty vector needs its own return
// before lines[0] is read.
std::string Line(const PCIDevice& record) {
  std::vector<std::string> lines;
  record.AppendLineText(lines);
  EXPECT_EQ(lines.size(), 1u);
  return lines.empty() ? std::string() : lines[0];
}

// An occupied slot is coded from bus type, width and current speed together: type 3 at 33 gives 16
// for width 3 but 32 for width 4. An empty slot ignores its speed, so PCI-X at 133 yields 2 when
// empty and 2048 when occupied.
TEST(PCIDeviceTest, ModeCodeOfTheSlot) {
  struct Case {
    bool empty;
    int32_t type, width, speed, code;
  } cases[] = {
      {true, 5, 4, 133, 2},  // an empty PCI-X slot
      {true, 3, 4, 33, 1},   // an empty PCI slot
      {false, 3, 4, 0, 1},   // no current speed
      {false, 3, 4, -1, 1},     {false, 3, 3, 33, 16},  {false, 3, 4, 33, 32},
      {false, 3, 1, 33, 1},  // PCI of unknown width
      {false, 4, 3, 66, 64},    {false, 5, 4, 50, 256}, {false, 5, 4, 66, 512},
      {false, 5, 4, 100, 1024}, {false, 5, 4, 120, 2},  // PCI-X at a clock with no code
      {false, 5, 4, 133, 2048}, {false, 7, 4, 33, 1},   // a bus type with no code
  };
  for (const Case& c : cases) {
    PCIDevice record(2, 1, 3);
    record.m_bEmpty = c.empty;
    record.m_iCurrentType = c.type;
    record.m_iSlotWidth = c.width;
    record.m_iCurrentSpeed = c.speed;
    EXPECT_EQ(record.GetModeCode(), c.code)
        << "empty " << c.empty << " type " << c.type << " width " << c.width << " speed " << c.speed;
  }
}

TEST(PCIDeviceTest, SlotKinds) {
  // The third argument is the slot number: 0 means integrated, a positive one a real slot, and -1
  // fits none of the three kinds.
  PCIDevice integrated(0, 1, 0), empty(0, 2, 4), occupied(0, 3, 5), odd(0, 4, -1);
  empty.m_bEmpty = true;
  EXPECT_TRUE(integrated.IsIntegrated());
  EXPECT_FALSE(integrated.IsEmptySlot() || integrated.IsOccupiedSlot());
  EXPECT_TRUE(empty.IsEmptySlot());
  EXPECT_FALSE(empty.IsOccupiedSlot());
  EXPECT_TRUE(occupied.IsOccupiedSlot());
  EXPECT_FALSE(odd.IsIntegrated() || odd.IsEmptySlot() || odd.IsOccupiedSlot());
  PCIDevice fresh;
  EXPECT_EQ(fresh.m_iBusNumber, -1);
  EXPECT_EQ(fresh.m_iDeviceNumber, -1);
  EXPECT_EQ(fresh.m_pBoundDevice, nullptr);
}

TEST(PCIDeviceTest, LinesOfTheBusPage) {
  PCIDevice chip(0, 1, 0);
  chip.m_sName = "Chip A";
  EXPECT_EQ(Line(chip), kIntegrated + "Chip A");
  // A bound card's model name replaces the agent's name, and its unknown-performance flag adds the
  // star.
  TestCard unknown("X", 0, 16, true);
  chip.m_pBoundDevice = &unknown;
  EXPECT_EQ(Line(chip), kIntegrated + "X" + kStar);

  // For an empty hot-plug slot the WK text takes the place of the colon, and the message for empty
  // replaces the name "(Empty)".
  PCIDevice hotEmpty(0, 2, 5);
  hotEmpty.m_bEmpty = true;
  hotEmpty.m_bHotPlug = true;
  hotEmpty.m_sName = "(Empty)";
  EXPECT_EQ(Line(hotEmpty), kSlot + "5" + kWk + kEmpty);

  PCIDevice card(0, 3, 12);
  card.m_sName = "Agent Name";
  EXPECT_EQ(Line(card), kSlot + "12" + kColon + "Agent Name");
  TestCard known("Model Y", 12, 16);
  card.m_pBoundDevice = &known;
  EXPECT_EQ(Line(card), kSlot + "12" + kColon + "Model Y");
}

TEST(PCIDeviceTest, SixtyFourBitCardInThirtyTwoBitSlot) {
  // The last argument is the card's supported mode. Modes 64 and 1024 count as 64-bit here, 16 and
  // 2 do not. The result also needs width 3, a slot above 0 and a bound card.
  TestCard wide("W", 3, 64), narrow("N", 3, 16), pcix("P", 3, 1024), unknownWide("U", 3, 2);
  struct Case {
    int32_t slot, width;
    TestCard* card;
    bool expected;
  } cases[] = {
      {3, 3, &wide, true},         {3, 3, &pcix, true},  {3, 4, &wide, false},   {3, 3, &narrow, false},
      {3, 3, &unknownWide, false}, {0, 3, &wide, false}, {3, 3, nullptr, false},
  };
  for (const Case& c : cases) {
    PCIDevice record(1, 1, c.slot);
    record.m_iSlotWidth = c.width;
    record.m_pBoundDevice = c.card;
    EXPECT_EQ(record.Is64BitCardIn32BitSlot(), c.expected)
        << "slot " << c.slot << " width " << c.width << " card " << (c.card ? c.card->GetModelName() : "none");
  }
}

// The programming interface matters for some classes only: 1/1 gives 0x02 with 0x8A but 0x01 with
// 0x80, while 1/0 gives 0x04 either way. Class 1/4 sets two bits, 0x02 and 0x08, hence 0x0A.
// Combinations without a bit of their own fall back to 0x01.
TEST(PCIFunctionTest, ClassBitsOfTheClassCode) {
  struct Case {
    int32_t base, sub, prog, bits;
  } cases[] = {
      {1, 0, 0, 0x04},  {1, 0, 0x11, 0x04}, {1, 1, 0x8A, 0x02}, {1, 1, 0x80, 0x01}, {1, 4, 0, 0x0A}, {1, 0x80, 0, 0x08},
      {1, 5, 0, 0x01},  {2, 0, 0, 0x20},    {2, 0x80, 1, 0x20}, {6, 1, 0, 0x80},    {6, 4, 0, 0x01}, {12, 4, 0, 0x10},
      {12, 4, 1, 0x01}, {12, 3, 0, 0x01},   {3, 0, 0, 0x01},    {0, 0, 0, 0x01},
  };
  for (const Case& c : cases) {
    PCIFunction f(0, 1, 0);
    f.m_iBaseClass = c.base;
    f.m_iSubClass = c.sub;
    f.m_iProgInterface = c.prog;
    EXPECT_EQ(f.GetClassBits(), c.bits) << c.base << "/" << c.sub << "/" << c.prog;
  }
}

// A name must match exactly, case and blanks included. Otherwise the board keeps an empty model,
// slot -1 and mode 1.
TEST(RemoteManagementBoardTest, MadeFromItsSlotRecord) {
  struct Case {
    std::string name;
    int32_t slot, mode;
    std::string model;
    int32_t expectedSlot;
  } cases[] = {
      {"Telvar Remote Calder Board", 2, 16, "Telvar Remote Calder Board", 2},
      {"Telvar Remote Calder Dusklane Edition II", 0, 32, "Telvar Remote Calder Dusklane Edition II", 0},
      {"Telvar Remote Calder Board ", 2, 1, "", -1},  // a trailing blank is another name
      {"telvar remote calder board", 2, 1, "", -1},
  };
  for (const Case& c : cases) {
    PCIDevice record(0, 1, c.slot);
    record.m_sName = c.name;
    RemoteManagementBoard board(record);
    EXPECT_EQ(board.GetSupportedMode().GetModeCode(), c.mode) << c.name;
    EXPECT_EQ(board.GetModelName(), c.model) << c.name;
    EXPECT_EQ(board.GetPCISlot(), c.expectedSlot) << c.name;
    EXPECT_EQ(board.GetCntlrType(), KZRController::kRemoteManagementBoard);
    EXPECT_EQ(board.GetObjectName(), "KZR Controller");
    EXPECT_EQ(board.GetOperatingMode().GetModeCode(), 1);
    EXPECT_TRUE(board.GetConfigSQL("S", "2024-01-01 00:00:00").empty());
    EXPECT_TRUE(board.GetMetricsSQL("S", "2024-01-01 00:00:00", "2024-01-01 00:01:00").empty());
    // Slot 0 is a valid board position, so the test for a recognised name is >= 0, not > 0.
    EXPECT_EQ(RemoteManagementBoard::IsRemoteManagementBoard(c.name), c.expectedSlot >= 0);
  }
  PCIDevice record(0, 1, 2);
  record.m_sName = RemoteManagementBoard::kBoardName;
  RemoteManagementBoard board(record);
  EXPECT_EQ(board.GetTreeLabel(), "Telvar Remote Calder Board<!=KZRCT_In_Slot=KZRMSG> in Slot <!/KZRCT_In_Slot>2");
}

TEST(HostBusTest, CatalogueLookUp) {
  // A bus that was never looked up is hidden, whereas a failed look-up below makes it visible
  // under a substitute name.
  HostBus fresh;
  EXPECT_EQ(fresh.m_sBusName, "<!=KPHT_Unknown=KZRMSG>Unknown<!/KPHT_Unknown>");
  EXPECT_EQ(fresh.m_SupportedMode.GetModeCode(), 1);
  EXPECT_FALSE(fresh.m_bDisplay);

  // The key is what remains after the model's first nine characters, without blanks: "Brenmar
  // BX380 G3" becomes "BX380G3". Exactly one row must match; none or two give "Bus N", mode 1 and
  // the bus number as sort order. A stored mode of 0 still counts as found and reads as 16.
  struct Case {
    std::string model;
    int32_t bus;
    bool found;
    std::string name;
    int32_t mode, sortOrder;
    bool display;
  } cases[] = {
      {pcitest::kTestServerModel, 2, true, "PCI-X Bus (Slots 1-2)", 2048, 1, true},
      {pcitest::kTestServerModel, 1, true, "PCI-X Bridge Bus", 2048, 4, false},
      {pcitest::kTestServerModel, 9, false, "Bus 9", 1, 9, true},  // no such bus
      {pcitest::kCaseModel, 3, false, "Bus 3", 1, 3, true},        // two rows
      {pcitest::kCaseModel, 4, true, "O'Neil Bus", 16, 1, true},   // mode 0
      {"Brenmar  PCITEST_", 0, false, "Bus 0", 1, 0, true},        // "_" is no wildcard
      {"Brenmar  %", 0, false, "Bus 0", 1, 0, true},
      {"Brenmar  X' OR '1'='1", 0, false, "Bus 0", 1, 0, true},
      {"BX380G3", 2, false, "Bus 2", 1, 2, true},    // shorter than 9
      {"Brenmar  ", 2, false, "Bus 2", 1, 2, true},  // nothing left
  };
  for (const Case& c : cases) {
    // Each case needs a new object, or values from an earlier row could hide a field that the
    // look-up left unset.
    HostBus host;
    EXPECT_EQ(host.LookUp(c.model, c.bus), c.found) << c.model << " bus " << c.bus;
    EXPECT_EQ(host.m_iBusNumber, c.bus);
    EXPECT_EQ(host.m_sBusName, c.name) << c.model << " bus " << c.bus;
    EXPECT_EQ(host.m_SupportedMode.GetModeCode(), c.mode) << c.model << " bus " << c.bus;
    EXPECT_EQ(host.m_iSortOrder, c.sortOrder) << c.model << " bus " << c.bus;
    EXPECT_EQ(host.m_bDisplay, c.display) << c.model << " bus " << c.bus;
  }
}

}  // namespace
