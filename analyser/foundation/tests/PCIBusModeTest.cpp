/*
 * Pins the table behind PCIBusMode: the width in bytes, the clock in Hz and the texts that belong
 * to a mode code, and the mode that results when a bus and a card meet. The first tests check
 * single codes and the setters; the later ones rely on them, comparing Negotiate, AdoptBusMode and
 * AdoptBusModeForSlot with expected codes or freshly built modes. These three calls change the
 * object they are called on and return its new code, so the table loops build new objects for
 * every row.
 */
#include "analyser/foundation/PCIBusMode.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The marker around the text belongs to the description, so the tests compare it whole, tags
// included.
const std::string kUnknownPci = "<!=Unknown_PCI_Desc=VDXHWSW>Unknown PCI<!/Unknown_PCI_Desc>";

// Width and is64 are separate facts: code 2 has a width of 8 bytes and still does not count as
// 64-bit.
struct ModeRow {
  int32_t code;
  int32_t width;
  int32_t clock;
  std::string longText;
  std::string shortText;
  bool is64;
};

TEST(PCIBusModeTest, EveryCodeHasItsWidthClockAndTexts) {
  // Code 100 has no entry of its own and shows the fallback: 4 bytes, 33 MHz and the unknown text.
  // Code 4 is the one row that pairs a text of its own with the unknown short text, while 32 and
  // 64 drop "64-Bit/" from the short form.
  const std::vector<ModeRow> rows = {
      {1, 4, 33000000, kUnknownPci, kUnknownPci, false},
      {2, 8, 50000000, "<!=Unknown_PCIX_Desc=VDXHWSW>PCI-X (unknown MHz)<!/Unknown_PCIX_Desc>",
       "<!=Unknown_PCIX_Desc=VDXHWSW>PCI-X (unknown MHz)<!/Unknown_PCIX_Desc>", false},
      {4, 4, 33000000, "<!=PCISetByHostBus_Desc=VDXHWSW>Determined by PCI Bus<!/PCISetByHostBus_Desc>", kUnknownPci,
       false},
      {8, 4, 33000000, kUnknownPci, kUnknownPci, false},
      {16, 4, 33000000, "32-Bit/33-MHz PCI", "32-Bit/33-MHz PCI", false},
      {32, 8, 33000000, "64-Bit/33-MHz PCI", "33-MHz PCI", true},
      {64, 8, 66000000, "64-Bit/66-MHz PCI", "66-MHz PCI", true},
      {256, 8, 50000000, "50-MHz PCI-X", "50-MHz PCI-X", true},
      {512, 8, 66000000, "66-MHz PCI-X", "66-MHz PCI-X", true},
      {1024, 8, 100000000, "100-MHz PCI-X", "100-MHz PCI-X", true},
      {2048, 8, 133000000, "133-MHz PCI-X", "133-MHz PCI-X", true},
      {100, 4, 33000000, kUnknownPci, kUnknownPci, false},
  };
  for (const ModeRow& r : rows) {
    SCOPED_TRACE(r.code);
    const PCIBusMode m(r.code);
    EXPECT_EQ(m.GetModeCode(), r.code);
    EXPECT_EQ(m.GetWidth(), r.width);
    EXPECT_EQ(m.GetClock(), r.clock);
    EXPECT_EQ(m.GetLongDescription(), r.longText);
    EXPECT_EQ(m.GetShortDescription(), r.shortText);
    EXPECT_EQ(m.Is64Bit(), r.is64);
  }
  EXPECT_EQ(PCIBusMode().GetModeCode(), 16);
}

TEST(PCIBusModeTest, SetModeReplacesCodesOutsideTheRangeByTheDefault) {
  for (int32_t code : {0, -5, 4096}) {
    SCOPED_TRACE(code);
    // Starting from 2048 (8 bytes, 133 MHz) makes a width or clock left over from the old mode
    // show up.
    PCIBusMode m(2048);
    EXPECT_EQ(m.SetMode(code).GetModeCode(), 16);
    EXPECT_EQ(m.GetWidth(), 4);
    EXPECT_EQ(m.GetClock(), 33000000);
  }
  PCIBusMode m(2048);
  // Code 3 is kept as given although no entry matches it; only width, clock and texts fall back.
  // Unlike the out-of-range codes above, it does not turn into 16.
  m.SetModeCode(3);
  EXPECT_EQ(m.GetModeCode(), 3);
  EXPECT_EQ(m.GetWidth(), 4);
  EXPECT_EQ(m.GetClock(), 33000000);
  EXPECT_EQ(m.GetLongDescription(), kUnknownPci);
  EXPECT_EQ(m.GetShortDescription(), kUnknownPci);
  m.SetModeCode(1);
  EXPECT_EQ(m.GetModeCode(), 1);
  m.SetModeCode(2048);
  EXPECT_EQ(m.GetClock(), 133000000);
}

TEST(PCIBusModeTest, UtilizationIsTheShareOfWidthTimesClock) {
  // Mode 16 moves 4 * 33000000 = 132000000 at full load, so 66000000 is 50 percent.
  EXPECT_DOUBLE_EQ(PCIBusMode(16).UtilizationPercent(66000000.0), 50.0);
  EXPECT_DOUBLE_EQ(PCIBusMode(2048).UtilizationPercent(8.0 * 133000000.0 / 2.0), 50.0);
  EXPECT_DOUBLE_EQ(PCIBusMode(64).UtilizationPercent(0.0), 0.0);
}

// The whole negotiation table, every bus code against every card code.
TEST(PCIBusModeTest, NegotiateFollowsTheTableAndNeverSpeedsTheBusUp) {
  const std::vector<int32_t> codes = {1, 2, 4, 8, 16, 32, 64, 256, 512, 1024, 2048};
  auto expected = [](int32_t bus, int32_t card) -> int32_t {
    // Equal codes settle first, so the lists below name only cards that differ from the bus.
    if (bus == card) return bus;
    auto in = [card](std::initializer_list<int32_t> l) {
      for (int32_t c : l)
        if (c == card) return true;
      return false;
    };
    // A card missing from a bus's lists leaves the bus as it is: bus 512 with card 1024 stays 512.
    // Bus 256 with card 64 drops to 32, because taking 64 would raise the clock from 50 to 66 MHz.
    switch (bus) {
      case 2: return in({1, 16, 32, 64}) ? 1 : bus;
      case 64: return in({1, 2}) ? 1 : in({16, 32, 256}) ? 32 : bus;
      case 256: return in({1, 16, 32, 64}) ? 32 : bus;
      case 512: return in({1, 16, 32}) ? 32 : in({64, 256}) ? card : bus;
      case 1024: return in({1, 16, 32}) ? 32 : in({64, 256, 512}) ? card : bus;
      case 2048: return in({1, 16, 32}) ? 32 : in({64, 256, 512, 1024}) ? card : bus;
      default: return bus;
    }
  };
  for (int32_t bus : codes) {
    for (int32_t card : codes) {
      SCOPED_TRACE(testing::Message() << "bus " << bus << " card " << card);
      PCIBusMode b(bus);
      const PCIBusMode c(card);
      EXPECT_EQ(b.Negotiate(c), expected(bus, card));
      EXPECT_EQ(b.GetModeCode(), expected(bus, card));
      EXPECT_EQ(b, PCIBusMode(expected(bus, card)));  // width and clock follow
      // The limit comes from a fresh mode of the bus code, since Negotiate has already changed b.
      EXPECT_LE(b.GetClock(), PCIBusMode(bus).GetClock());
      EXPECT_LE(b.GetWidth(), PCIBusMode(bus).GetWidth());
      EXPECT_EQ(c.GetModeCode(), card);
    }
  }
}

TEST(PCIBusModeTest, NegotiationStepsStartFromThePreviousResult) {
  PCIBusMode bus(2048);
  EXPECT_EQ(bus.Negotiate(PCIBusMode(512)), 512);
  EXPECT_EQ(bus.GetClock(), 66000000);
  // The bus is at 512 by now, so this step uses the row of 512: the clock falls to 33 MHz while
  // the width stays 8.
  EXPECT_EQ(bus.Negotiate(PCIBusMode(16)), 32);
  EXPECT_EQ(bus.GetClock(), 33000000);
  EXPECT_EQ(bus.GetWidth(), 8);
  PCIBusMode slow(256);
  EXPECT_EQ(slow.Negotiate(PCIBusMode(64)), 32);
  PCIBusMode fast(1024);
  // Card code 4 leaves the mode to the bus, so nothing is lowered.
  EXPECT_EQ(fast.Negotiate(PCIBusMode(4)), 1024);
}

TEST(PCIBusModeTest, AdoptBusModeKeepsTheDefaultAndElseTakesTheBusMode) {
  PCIBusMode plain(16);
  EXPECT_EQ(plain.AdoptBusMode(PCIBusMode(2048)), 16);
  PCIBusMode card(1);
  EXPECT_EQ(card.AdoptBusMode(PCIBusMode(512)), 512);
  EXPECT_EQ(card.GetWidth(), 8);
  EXPECT_EQ(card.GetClock(), 66000000);
}

TEST(PCIBusModeTest, AdoptBusModeForSlotNarrowsA64Bit33MHzBusBySlotWidth) {
  struct Row {
    int32_t card, bus, slotBits, result;
  };
  // With bus 32, card 1024 becomes 16 in a 32-bit slot and 32 in a 64-bit slot, and keeps 1024
  // when the slot width is 0. Bus 512 is not narrowed by a 32-bit slot, card 4 takes 32 in either
  // slot, and a card at 16 stays at 16.
  const std::vector<Row> rows = {
      {1024, 32, 32, 16}, {1024, 32, 64, 32},  {1024, 512, 32, 512}, {1024, 512, 64, 512}, {4, 32, 32, 32},
      {4, 32, 64, 32},    {1024, 32, 0, 1024}, {16, 2048, 64, 16},   {16, 32, 64, 16},     {2, 1, 64, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "card " << r.card << " bus " << r.bus << " slot " << r.slotBits);
    PCIBusMode card(r.card);
    EXPECT_EQ(card.AdoptBusModeForSlot(PCIBusMode(r.bus), r.slotBits), r.result);
    EXPECT_EQ(card, PCIBusMode(r.result));
  }
}

}  // namespace
