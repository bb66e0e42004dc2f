// A value as a line shows it: escaped, and past its bound cut, with its
// length and digest, between two characters.
#include "platform/text/ShownValue.h"

#include <gtest/gtest.h>

#include <string>

TEST(ShownValueTest, CutsPastItsBoundWithTheLengthAndDigest) {
  const std::string cut64(64, 'n');
  const struct {
    std::string value;
    LogTextPlace place;
    size_t bound;
    std::string shown;
  } cases[] = {
      {"admin", LogTextPlace::kQuoted, 64, "\"admin\""},
      {"", LogTextPlace::kQuoted, 64, "\"\""},
      {"", LogTextPlace::kBare, 64, ""},
      {"a\"b\\c\nd\r\x7f", LogTextPlace::kQuoted, 64, "\"a\\x22b\\x5cc\\x0ad\\x0d\\x7f\""},
      {"a\"b\\c\nd\r\x7f", LogTextPlace::kBare, 64, "a\"b\\c\\x0ad\\x0d\\x7f"},
      {"x\xff\xc3(\xc2\x85", LogTextPlace::kBare, 64, "x\\xff\\xc3(\\xc2\\x85"},
      {cut64, LogTextPlace::kQuoted, 64, "\"" + cut64 + "\""},
      {cut64 + "n", LogTextPlace::kQuoted, 64, "\"" + cut64 + "\"... (65 bytes, SHA-256 1e3fb6d54587d70a)"},
      {cut64 + "n", LogTextPlace::kBare, 64, cut64 + "... (65 bytes, SHA-256 1e3fb6d54587d70a)"},
      // Cut between two characters: the one across the bound goes.
      {std::string(63, 'n') + "\xc3\xa9" + "n", LogTextPlace::kQuoted, 64,
       "\"" + std::string(63, 'n') + "\"... (66 bytes, SHA-256 375e6bb3e7fb0db7)"},
      {"/KZR/index.htm", LogTextPlace::kBare, 4, "/KZR... (14 bytes, SHA-256 b8827440f3962c03)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ShownValue(c.value, c.place, c.bound), c.shown) << c.value;
  // Bytes that escape to four each: the line stays short whatever comes.
  EXPECT_EQ(ShownValue(std::string(131000, '\x80')).size(),
            64 * 4 + std::string("... (131000 bytes, SHA-256 ").size() + 17);
}
