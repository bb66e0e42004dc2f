/*
 * Drives one PCI bus at a time through the steps that turn slot records and cards into results:
 * settling operating modes, summing traffic, grading the load and writing the page text. The usual
 * path is to build a test bus with a supported mode code, add records that may point at a test
 * card, call SettleModes, and then read modes, issue bits or lines. Order matters, since the
 * analysis and the speed sentence both depend on whether the modes were settled. The utilisation
 * test skips settling and sets the operating modes of its cards by hand.
 */
#include "analyser/devices/pci/PCIBus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/tests/pci/PciTestEnv.h"

using pcitest::TestBus;
using pcitest::TestCard;

namespace {

// Page texts are compared whole, so the keys in the opening and closing markers count as much as
// the sentence between them.
const std::string kSupportHeading = "<!=KPBT_PCI_Support=KZRMSG>*PCI Support<!/KPBT_PCI_Support>";
// The space before the closing marker is needed because the speed follows directly, as in
// "Operating at 33-MHz PCI".
const std::string kOperatingAt = "<!=KPBT_Operationg_At=KZRMSG>Operating at <!/KPBT_Operationg_At>";
const std::string kSpeedUnknown =
    "<!=KPBT_PCI_Speed=KZRMSG>The operating PCI speed cannot be determined.<!/KPBT_PCI_Speed>";
const std::string kUnknownPerf =
    "<!=KPBT_Unknown_Perf=KZRMSG>The performance of at least one device is not considered when "
    "analyzing bus performance.<!/KPBT_Unknown_Perf>";
const std::string k64In32 = "<!=KPBT_64_Bit_Into_32_Bit_Slot=KZRMSG>A 64 bit device is inserted into a 32 bit "
                            "slot.<!/KPBT_64_Bit_Into_32_Bit_Slot>";
const std::string kIssuesHeading =
    "<!=KPBT_Configuration_Issues=KZRMSG>*Configuration Issues<!/KPBT_Configuration_Issues>";

TEST(PCIBusTest, StartsEmptyWithItsMetrics) {
  // A bus given only its number has mode code 1, the undetermined mode, both as supported and as
  // operating mode.
  PCIBus bus(5);
  EXPECT_EQ(bus.GetObjectName(), "PCI");
  EXPECT_TRUE(bus.IsPresent());
  EXPECT_EQ(bus.GetBusNumber(), 5);
  EXPECT_EQ(bus.GetSupportedMode().GetModeCode(), 1);
  EXPECT_EQ(bus.GetOperatingMode().GetModeCode(), 1);
  EXPECT_EQ(bus.BusUtilization().GetDisplayName(),
            "<!=KPBT_Bus_Utilization=KZRMSG>Bus Utilization%<!/KPBT_Bus_Utilization>");
  EXPECT_EQ(bus.BytesPerSec().GetDisplayName(), "<!=KPBT_Bytes_sec=KZRMSG>Bytes/Sec<!/KPBT_Bytes_sec>");
  EXPECT_TRUE(bus.BuildCounterList());
  ASSERT_EQ(bus.GetGraphMetrics().size(), 2u);
  EXPECT_EQ(bus.GetGraphMetrics()[0], &bus.BytesPerSec());
  EXPECT_EQ(bus.GetGraphMetrics()[1], &bus.BusUtilization());
  // The bus raises a length of 1 to 2 for itself, while its metric keeps the 1 it was passed.
  bus.SetHistoryLength(1);
  EXPECT_EQ(bus.GetHistoryLength(), 2);
  EXPECT_EQ(bus.BusUtilization().GetHistoryLength(), 1);  // the number as received
  EXPECT_TRUE(bus.GetConfigSQL("S", "T").empty());
  EXPECT_TRUE(bus.GetMetricsSQL("S", "T", "U").empty());
  EXPECT_FALSE(bus.WriteTreeRecord(nullptr));
  std::vector<std::string> lines;
  // The bus has no name here, so the bold heading is empty, and one sentence takes the place of
  // the device list.
  bus.AppendDetailLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"<b></b>", "<!=KPBT_No_Monitored_Devices=KZRMSG>No monitored devices on "
                                                        "this bus.<!/KPBT_No_Monitored_Devices>"}));
}

TEST(PCIBusTest, SettlesItsModeAndItsCardsModes) {
  // The codes rise with speed: 16 is 32-bit and 32 is 64-bit PCI at 33 MHz, 64 is 66-MHz PCI, and
  // 512, 1024 and 2048 are PCI-X at 66, 100 and 133 MHz. Code 1 is undetermined and 2 is PCI-X of
  // unknown clock. Slot widths 3 and 4 mean 32-bit and 64-bit.
  struct Case {
    const char* what;
    int32_t busSupported;
    int32_t cardSlot;  // the card's own slot number (0: on the system board)
    int32_t slotWidth;
    int32_t slotSpeed;  // PCI-X MHz the agent reports for the slot; 0 unknown
    int32_t cardSupported;
    int32_t busOperating;
    // Can be lower than the mode of the bus: in the third row the bus stays at 32, but the 32-bit
    // slot holds the card to 16. The same card in a slot of width 4 gets 32.
    int32_t cardOperating;
  } cases[] = {
      {"slot mode known wins over the catalogue", 1, 1, 4, 133, 1024, 2048, 2048},
      {"slower PCI-X card lowers the bus", 2048, 1, 4, 0, 512, 512, 512},
      {"1024 card in a 32-bit slot of a bus at 32", 32, 1, 3, 0, 1024, 32, 16},
      {"same card in a 64-bit slot", 32, 1, 4, 0, 1024, 32, 32},
      {"32-bit card lowers a PCI-X bus to 64-bit PCI", 2048, 1, 4, 0, 16, 32, 16},
      {"card on the system board ignores the slot width", 32, 0, 3, 0, 1024, 32, 32},
      {"slot of unknown width", 256, 1, 1, 0, 1024, 256, 256},
      {"bus of unknown PCI-X clock stays undetermined", 2, 1, 4, 0, 16, 1, 1},
      {"uncatalogued bus stays undetermined", 1, 1, 4, 0, 1024, 1, 1},
  };
  for (const Case& c : cases) {
    TestCard card("Card", c.cardSlot, c.cardSupported);
    TestBus t(c.busSupported);
    // In the first row the reported 133 MHz gives 2048 to both bus and card, although the bus is
    // uncatalogued and the card itself supports only 1024.
    t.Add(c.cardSlot, c.slotWidth, c.slotSpeed, &card);
    // The card has to be attached before this call, because a slower card pulls the bus down: a
    // 2048 bus with a 512 card settles at 512 for both.
    t.bus.SettleModes();
    EXPECT_EQ(t.bus.GetOperatingMode().GetModeCode(), c.busOperating) << c.what;
    EXPECT_EQ(card.GetOperatingMode().GetModeCode(), c.cardOperating) << c.what;
    // Settling may change only the operating mode; what the card supports has to come through
    // untouched.
    EXPECT_EQ(card.GetSupportedMode().GetModeCode(), c.cardSupported) << c.what;
  }
  // Without bound cards a known supported mode becomes the operating mode.
  TestBus plain(64);
  plain.Add(3);
  plain.bus.SettleModes();
  EXPECT_EQ(plain.bus.GetOperatingMode().GetModeCode(), 64);
}

TEST(PCIBusTest, UtilisationSumsEachCardAgainstItsOwnMode) {
  TestCard conventional("A", 1, 16), pcix("B", 2, 2048), undetermined("C", 3, 1);
  // Operating modes are set directly and SettleModes is not called, so each card's share is
  // measured against exactly the mode given here.
  conventional.OperatingMode() = PCIBusMode(16);
  pcix.OperatingMode() = PCIBusMode(2048);
  conventional.BytesPerSec().AddSample(66000000.0);        // 50% of 4 x 33 MHz
  pcix.BytesPerSec().AddSample(8.0 * 133000000.0 * 0.25);  // 25% of 8 x 133 MHz
  undetermined.BytesPerSec().AddSample(1000.0);            // counted in bytes only
  TestBus t(2048);
  t.Add(1, 4, 0, &conventional);
  t.Add(2, 4, 0, &pcix);
  t.Add(3, 4, 0, &undetermined);
  t.Add(4);  // no card: nothing
  ASSERT_TRUE(t.bus.ComputeMetrics());
  // 66000000 of 132000000 bytes is 50% and 266000000 of 1064000000 is 25%, which makes the 75
  // below. The card at mode 1 has no known peak rate, so its 1000 bytes join the total but add no
  // percentage.
  EXPECT_DOUBLE_EQ(t.bus.BytesPerSec().GetValue(), 66000000.0 + 266000000.0 + 1000.0);
  EXPECT_DOUBLE_EQ(t.bus.BusUtilization().GetValue(), 75.0);

  // A record without a card has no traffic to read, yet the computation still succeeds and gives
  // zeros.
  TestBus silent(16);
  silent.Add(1);
  ASSERT_TRUE(silent.bus.ComputeMetrics());
  EXPECT_EQ(silent.bus.BytesPerSec().GetValue(), 0.0);
  EXPECT_EQ(silent.bus.BusUtilization().GetValue(), 0.0);
}

TEST(PCIBusTest, AnalysisByAverageUtilisation) {
  // The average of the samples picks the level, and an average exactly on a limit takes the higher
  // one. 59.98 and 60.0 average 59.99 and stay at level 1, while 60.0 twice is level 2; 74.98 and
  // 75.0 average 74.99 and stay at level 2, while 75.0 twice is level 3.
  struct Case {
    int32_t supported;
    // Such a card holds averages of 50 and 70 at level 1, each with its own message, but 80 still
    // reaches level 3 with the same message as for a known card.
    bool unknownCard;
    std::vector<double> samples;
    int32_t level, message;
    // Follows the speed of the bus and not the card: it stays true with a card of unknown
    // performance and is false only where the supported mode is 1.
    bool known;
  } cases[] = {
      {1, false, {10, 10}, 0, 6201, false},  // operating speed undetermined
      {16, false, {10}, 0, 6200, true},      // history not full yet
      {16, false, {0, 0}, 1, 6210, true},       {16, false, {59.98, 60.0}, 1, 6210, true},
      {16, false, {60.0, 60.0}, 2, 6220, true}, {16, false, {74.98, 75.0}, 2, 6220, true},
      {16, false, {75.0, 75.0}, 3, 6230, true}, {16, true, {50, 50}, 1, 6211, true},
      {16, true, {70, 70}, 1, 6221, true},  // not raised to a warning
      {16, true, {80, 80}, 3, 6230, true},
  };
  for (const Case& c : cases) {
    TestCard card("Card", 1, 16, c.unknownCard);
    TestBus t(c.supported);
    t.Add(1, 4, 0, &card);
    // An undetermined speed outranks the samples: the first row has a full history of two and
    // still gets 6201.
    t.bus.SettleModes();
    // Two samples fill the history, so the row with a single sample gets 6200 instead of a grade.
    t.bus.SetHistoryLength(2);
    for (double v : c.samples) t.bus.BusUtilization().AddSample(v);
    // True is also returned when no grade could be given, so callers have to read the message id
    // or IsPerformanceKnown.
    EXPECT_TRUE(t.bus.AnalyzePerformance());
    EXPECT_EQ(t.bus.GetStatus(), c.level) << c.message;
    EXPECT_EQ(t.bus.GetAnalysisMsgId(), c.message);
    EXPECT_EQ(t.bus.GetActionMsgId(), 0);
    EXPECT_EQ(t.bus.IsPerformanceKnown(), c.known) << c.message;
  }
}

TEST(PCIBusTest, PageIssuesAndSummaryOfABusWithIssues) {
  // A 64-bit card of unknown performance in a 32-bit slot of a 64-bit bus:
  // it brings the bus down to 33 MHz.
  TestCard card("Wide Card", 4, 32, true);
  TestBus t(64);
  t.Add(3, 4, 0, nullptr, "Plain Card");
  // Width 3 is a 32-bit slot and mode 32 a 64-bit card, which raises the width issue; the card's
  // last argument raises the one about unknown performance.
  t.Add(4, 3, 0, &card);
  // This name is recognised as a free slot, and the page prints its own "empty" text in place of
  // the literal name.
  t.Add(5, 4, 0, nullptr, "(Empty)");
  t.bus.SettleModes();
  EXPECT_EQ(t.bus.GetConfigIssues(), PCIBus::kIssueUnknownPerformance | PCIBus::kIssue64BitIn32BitSlot);
  EXPECT_TRUE(t.bus.HasConfigIssues());
  // The page runs in a fixed order: heading, speed sentence, devices by slot, the note explaining
  // the (*) seen on slot 4, and then the issues.
  EXPECT_EQ(t.bus.GetConfigDetails(),
            (std::vector<std::string>{
                kSupportHeading,
                kOperatingAt + "33-MHz PCI<!=KPBT_Parenthetic=KZRMSG> (<!/KPBT_Parenthetic>66-MHz "
                               "PCI<!=KPBT_Supported=KZRMSG> supported).<!/KPBT_Supported>",
                "<br>", "<!=KPBT_PCI_Device=KZRMSG>*PCI Devices<!/KPBT_PCI_Device>",
                "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>3<!=KPDT_Colon=KZRMSG>: <!/KPDT_Colon>Plain Card",
                "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>4<!=KPDT_Colon=KZRMSG>: <!/KPDT_Colon>Wide "
                "Card<!=KPDT_Unknown_Perf_Ind=KZRMSG> (*)<!/KPDT_Unknown_Perf_Ind>",
                "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>5<!=KPDT_Colon=KZRMSG>: "
                "<!/KPDT_Colon><!=KPDT_Empty=KZRMSG>empty<!/KPDT_Empty>",
                "<br>",
                "<!=KPBT_Unknown_Perf_Ind=KZRMSG>Devices with unknown performance are marked with "
                "(*).<!/KPBT_Unknown_Perf_Ind>",
                "<br>", kIssuesHeading, kUnknownPerf, k64In32}));
  std::vector<std::string> summary;
  EXPECT_TRUE(t.bus.GetIssueSummaryLine(summary));
  EXPECT_EQ(summary, (std::vector<std::string>{"<b>Test Bus:</b>", kUnknownPerf, k64In32}));
  std::vector<std::string> texts;
  EXPECT_FALSE(t.bus.GetConfigIssueTexts(texts, 0));
  // 0x17 sets four bits but three sentences come back, so not every bit has a text. Bit 4 is the
  // speed sentence, and it lands between the other two.
  EXPECT_TRUE(t.bus.GetConfigIssueTexts(texts, 0x17));
  EXPECT_EQ(texts, (std::vector<std::string>{kUnknownPerf, kSpeedUnknown, k64In32}));
}

TEST(PCIBusTest, SupportSentenceByWhatIsDetermined) {
  const std::string maximum = "<!=KPBT_Maximum=KZRMSG> (maximum).<!/KPBT_Maximum>";
  struct Case {
    int32_t supported;
    int32_t slotSpeed;  // a bound card's slot at this PCI-X clock; 0: no card
    // Zero means that no record is added; this field decides it, not slotSpeed. The second row has
    // slotSpeed 0 and still binds a card of mode 512.
    int32_t cardMode;
    // When false, the operating mode stays undetermined, so the bus names the speed it supports
    // and reports issue 4.
    bool settled;
    // The ending compares the two modes: equal gives "(maximum)", a lower operating mode names the
    // supported one, and an undetermined supported mode ends in a plain period, as in the 100-MHz
    // row.
    std::string sentence;
    int32_t issues;
  } cases[] = {
      {2048, 0, 0, true, kOperatingAt + "133-MHz PCI-X" + maximum, 0},
      {2048, 0, 512, true,
       kOperatingAt + "66-MHz PCI-X<!=KPBT_Parenthetic=KZRMSG> (<!/KPBT_Parenthetic>133-MHz "
                      "PCI-X<!=KPBT_Supported=KZRMSG> supported).<!/KPBT_Supported>",
       0},
      {2048, 0, 0, false,
       "<!=KPBT_This_Bus_Supports=KZRMSG>This Bus supports <!/KPBT_This_Bus_Supports>133-MHz "
       "PCI-X<!=KPBT_But_PCI_Speed=KZRMSG>, but the operating PCI speed cannot be "
       "determined.<!/KPBT_But_PCI_Speed>",
       4},
      {2, 0, 16, true, kSpeedUnknown, 4},  // PCI-X of unknown clock is not determined
      {1, 100, 1024, true, kOperatingAt + "100-MHz PCI-X<!=KPBT_Period=KZRMSG>.<!/KPBT_Period>", 0},
      {1, 0, 0, true, kSpeedUnknown, 4},
  };
  for (const Case& c : cases) {
    // The 16 is a filler for rows without a card; that card never joins the bus.
    TestCard card("Card", 1, c.cardMode == 0 ? 16 : c.cardMode);
    TestBus t(c.supported);
    if (c.cardMode != 0) t.Add(1, 4, c.slotSpeed, &card);
    if (c.settled) t.bus.SettleModes();
    const std::vector<std::string> lines = t.bus.GetConfigDetails();
    ASSERT_GE(lines.size(), 2u);
    // Only the start of the line is compared, so the full line is printed to help when it fails.
    EXPECT_EQ(lines[1].substr(0, c.sentence.size()), c.sentence) << lines[1];
    EXPECT_EQ(t.bus.GetConfigIssues(), c.issues) << c.sentence;
    // No device means no device section and no issue means no issue section, which leaves the
    // heading and the sentence.
    if (c.cardMode == 0 && c.issues == 0) {
      EXPECT_EQ(lines.size(), 2u);  // the sentence only
    }
    if (c.issues == 0) {
      std::vector<std::string> summary;
      t.bus.GetIssueSummaryLine(summary);
      EXPECT_EQ(summary, (std::vector<std::string>{"<b>Test Bus:</b><!=KPBT_No_Configuration_Issue=KZRMSG> No "
                                                   "configuration issues identified.<!/KPBT_No_Configuration_Issue>"}));
    } else {
      // An undetermined speed is listed again as an issue, at the very end of the page and after
      // any devices.
      EXPECT_EQ(lines.back(), kSpeedUnknown);
    }
  }
}

TEST(PCIBusTest, SortDropAndCount) {
  TestCard bridgeUser("IDE", -1, 16);
  TestBus t(16, 0);
  PCIDevice& chipset = t.Add(0, 3, 0, nullptr, "Chipset");
  // Bit 0x80 is what makes a system board record droppable. This one has it and no card, so it
  // goes; "Claimed" has the same bits but a bound card, and "SCSI" lacks the bit, so both stay.
  chipset.m_iClassBits = 0x82;
  PCIDevice& claimed = t.Add(0, 3, 0, &bridgeUser, "Claimed");
  claimed.m_iClassBits = 0x82;
  PCIDevice& scsi = t.Add(0, 3, 0, nullptr, "SCSI");
  scsi.m_iClassBits = 0x04;
  t.Add(7, 4, 0, nullptr, "Seven");
  PCIDevice& three = t.Add(3, 4, 0, nullptr, "Three");
  three.m_iClassBits = 0x80;  // a card in a slot is never dropped
  t.Add(5, 4, 0, nullptr, "(Empty)");
  // Slot n is bit n - 1, so slots 3, 5 and 7 are bits 2, 4 and 6. The two extra bits must not
  // change the slot count of 3.
  t.bus.AddSlotBits(static_cast<int32_t>(0x80010000u));  // bits 16 and 31 are not slots

  t.bus.SortDevicesBySlot();
  std::vector<int32_t> slots;
  for (const PCIDevice* r : t.bus.GetDevices()) slots.push_back(r->m_iSlotNumber);
  EXPECT_EQ(slots, (std::vector<int32_t>{0, 0, 0, 3, 5, 7}));

  EXPECT_EQ(t.bus.GetSlotCount(), 3);  // counted from the mask before the counts exist
  t.bus.DropUnboundIntegratedDevices();
  std::vector<std::string> names;
  for (const PCIDevice* r : t.bus.GetDevices()) names.push_back(r->m_sName);
  EXPECT_EQ(names, (std::vector<std::string>{"Claimed", "SCSI", "Three", "(Empty)", "Seven"}));
  // Dropping takes the record off the bus's list without destroying it, so the reference from Add
  // still works and shows the mark added to the name.
  EXPECT_EQ(chipset.m_sName, "Chipset - REMOVE");

  EXPECT_EQ(t.bus.GetSlotCount(), 3);
  // "Claimed", "SCSI", "Three" and "Seven" count as devices, but the "(Empty)" record does not.
  // Slots 3 and 7 are occupied, and the free slot 5 keeps IsFull false.
  EXPECT_EQ(t.bus.GetDeviceCount(), 4);
  EXPECT_EQ(t.bus.GetOccupiedSlotCount(), 2);
  EXPECT_EQ(t.bus.GetIntegratedCount(), 2);
  EXPECT_FALSE(t.bus.IsFull());
  EXPECT_FALSE(t.bus.HasUnknownPerformanceDevice());
}

}  // namespace
