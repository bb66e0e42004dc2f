/*
 * Checks how a SCSI protocol code leads to a name and a bus rate, how an agent's speed and width
 * values lead to a code, and how two codes compare in speed. The rate follows the code, while the
 * speed comparison uses an order of its own, so equal rates do not mean equal protocols.
 */
#include "analyser/storage/base/SCSIProtocol.h"

#include <gtest/gtest.h>

namespace {

TEST(SCSIProtocolTest, CodesCarryTheirNamesAndRates) {
  struct Case {
    int32_t code;
    const char* name;
    int32_t rate;
  };
  const Case cases[] = {
      {1, "SCSI", 5000000},
      {22, "SCSI", 5000000},
      {32, "Fast SCSI-2", 10000000},
      {33, "Fast-Wide SCSI-2", 20000000},
      {42, "Ultra SCSI-3", 20000000},
      {43, "Wide-Ultra SCSI-3", 40000000},
      {53, "Wide Ultra2 SCSI", 80000000},
      {63, "Wide Ultra3 SCSI", 160000000},
      {73, "Wide Ultra320 SCSI", 320000000},
      {99, "SCSI", 5000000},
      {0, "SCSI", 5000000},
  };
  for (const Case& c : cases) {
    const SCSIProtocol protocol(c.code);
    // An undefined code such as 99 is kept as given; only its name and rate fall back to those of
    // plain SCSI.
    EXPECT_EQ(protocol.GetCode(), c.code);
    EXPECT_EQ(protocol.GetName(), c.name) << c.code;
    EXPECT_EQ(protocol.GetRate(), c.rate) << c.code;
  }
  const SCSIProtocol byDefault;
  EXPECT_TRUE(byDefault.Is(32));
  EXPECT_EQ(byDefault.GetRate(), 10000000);
}

TEST(SCSIProtocolTest, CopiesKeepCodeAndRate) {
  SCSIProtocol a(63);
  SCSIProtocol b;
  b = a;
  EXPECT_TRUE(b.Is(63));
  EXPECT_EQ(b.GetRate(), 160000000);
  // Changing the source after the copy shows that the copy is independent, and that SetCode brings
  // the rate along with it.
  a.SetCode(22);
  EXPECT_TRUE(b.Is(63));
  EXPECT_EQ(a.GetRate(), 5000000);
}

TEST(SCSIProtocolTest, AgentSpeedAndWidth) {
  struct Case {
    int32_t speed;
    int32_t width;
    int32_t code;
  };
  // The speed may be a small code or a full number: 3 and 10000000 give the same result. Width 2
  // selects the narrow code and the other widths used here the wide one, so 4 gives 42 or 43. From
  // 5 or 40000000 upwards the width no longer matters, and an unlisted speed ends as code 1.
  const Case cases[] = {
      {10000000, 2, 32}, {3, 2, 32},        {10000000, 1, 33}, {3, 3, 33},         {4, 2, 42},
      {20000000, 2, 42}, {4, 1, 43},        {20000000, 3, 43}, {40000000, 2, 53},  {5, 3, 53},
      {6, 2, 63},        {80000000, 1, 63}, {7, 2, 73},        {160000000, 3, 73}, {2, 2, 1},
      {0, 1, 1},         {8, 2, 1},         {5000000, 2, 1},   {-1, 2, 1},
  };
  for (const Case& c : cases) {
    SCSIProtocol protocol;
    protocol.SetFromSnmp(c.speed, c.width);
    EXPECT_EQ(protocol.GetCode(), c.code) << c.speed << " " << c.width;
  }
}

TEST(SCSIProtocolTest, SpeedOrder) {
  struct Case {
    int32_t own;
    int32_t other;
    int32_t result;
  };
  // The result is not symmetric. As the other side, an undefined code ranks between 43 and 53, so
  // 53 against 99 gives 1 and 43 against 99 gives -1, while 99 as the own code gives 0.
  const Case cases[] = {
      // the order itself, independent of the rates (33 and 42 share one)
      {32, 22, 1},
      {22, 32, -1},
      {33, 42, -1},
      {42, 33, 1},
      {73, 63, 1},
      {53, 73, -1},
      {43, 43, 0},
      // unknown on either side is never faster or slower
      {1, 73, 0},
      {73, 1, 0},
      {1, 22, 0},
      {22, 1, 0},
      // against codes outside the order
      {53, 99, 1},
      {63, 0, 1},
      {73, 99, 1},
      {43, 99, -1},
      {22, 99, -1},
      {32, 5, -1},
      // an own code outside the order always compares equal
      {99, 53, 0},
      {99, 22, 0},
      {99, 98, 0},
  };
  for (const Case& c : cases) {
    const SCSIProtocol own(c.own);
    EXPECT_EQ(own.CompareCode(c.other), c.result) << c.own << " vs " << c.other;
    EXPECT_EQ(own.Compare(SCSIProtocol(c.other)), c.result) << c.own << " vs " << c.other;
  }
}

TEST(SCSIProtocolTest, PercentOfRate) {
  EXPECT_DOUBLE_EQ(SCSIProtocol(42).PercentOfRate(20000000), 100.0);
  EXPECT_DOUBLE_EQ(SCSIProtocol(73).PercentOfRate(32000000), 10.0);
  EXPECT_DOUBLE_EQ(SCSIProtocol(1).PercentOfRate(0), 0.0);
  // The percentage is not capped: 7500000 of 5000000 is 150.
  EXPECT_DOUBLE_EQ(SCSIProtocol(22).PercentOfRate(7500000), 150.0);
}

}  // namespace
