/*
 * Checks that each numeric module type code gives its display text, that codes above the listed
 * ones fall back to Unknown, and that the raw code stays readable.
 */
#include "analyser/devices/memory/MemoryModule.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryModuleTest, TypeCodesAndTheirTexts) {
  struct Case {
    uint16_t code;
    const char* text;
  } cases[] = {
      {0, "<!=MMT_Unknown=KZRMSG>Unknown<!/MMT_Unknown>"},
      {1, "<!=MMT_Other=KZRMSG>other<!/MMT_Other>"},
      {2, "<!=MMT_Board=KZRMSG>board<!/MMT_Board>"},
      {3, "tlvSingleWidthModule"},
      {4, "tlvDoubleWidthModule"},
      {7, "telvar-specific"},
      {8, "dimm"},
      {11, "srimm"},
      {12, "<!=MMT_Unknown=KZRMSG>Unknown<!/MMT_Unknown>"},
      {65535, "<!=MMT_Unknown=KZRMSG>Unknown<!/MMT_Unknown>"},
  };
  for (const Case& c : cases) {
    MemoryModule m;
    m.SetType(c.code);
    EXPECT_EQ(m.GetTypeText(), c.text) << c.code;
    EXPECT_EQ(m.GetTypeCode(), c.code);
  }
  // Without SetType the text is empty, which differs from the Unknown text of code 0.
  MemoryModule fresh;
  EXPECT_EQ(fresh.GetTypeText(), "");
}

}  // namespace
