// The letters and blanks of ASCII: bytes of 0x80 and above (UTF-8's, or a
// Latin-1 no-break space) are never letters or blanks, whatever the locale.
#include <gtest/gtest.h>

#include <string>

#include "platform/text/AsciiText.h"

using namespace kzr::text;

TEST(AsciiTextTest, TrimsTheSixBlanksAndNothingElse) {
  const struct {
    std::string text, trimmed;
  } cases[] = {
      {" \t\n\v\f\rname \t\n\v\f\r", "name"},
      {"a b", "a b"},
      {"", ""},
      {" \t ", ""},
      {"\xA0name\xA0", "\xA0name\xA0"},                  // a no-break space of Latin-1 is no blank
      {"\xC2\xA0name\xC2\xA0", "\xC2\xA0name\xC2\xA0"},  // nor of UTF-8
      {std::string("\0x\0", 3), std::string("\0x\0", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(Trimmed(c.text), c.trimmed) << c.text;
}

TEST(AsciiTextTest, ComparesAsciiLettersWithoutCaseAndEveryOtherByteAsItIs) {
  const struct {
    std::string a, b;
    bool same;
  } cases[] = {
      {"Content-Length", "content-LENGTH", true},
      {"INSTALL", "install", true},
      {"I", "\xC4\xB1", false},                           // 'I' is 'i', never a dotless i
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9", false},  // É and é are other bytes
      {"a", "a ", false},
      {"[", "{", false},  // 0x5B and 0x7B are no letters
      {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameNoCase(c.a, c.b), c.same) << c.a << " / " << c.b;
  EXPECT_EQ(LowerCase("HttpPort=\xC3\x89"), "httpport=\xC3\x89");
  EXPECT_EQ(UpperCase("srv-\xC3\xA9z"), "SRV-\xC3\xA9Z");
  EXPECT_TRUE(StartsNoCase("Basic abc", "basic "));
  EXPECT_FALSE(StartsNoCase("Bas", "basic"));
  EXPECT_TRUE(EndsNoCase("/KZR/chart.JS", ".js"));
  EXPECT_FALSE(EndsNoCase("js", ".js"));
}

TEST(AsciiTextTest, LettersAndDigitsAreAsciisOnly) {
  std::string taken;
  for (int c = 0; c < 256; ++c) {
    if (IsLetterOrDigit(static_cast<char>(c))) taken += static_cast<char>(c);
  }
  EXPECT_EQ(taken, "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
}
