/*
 * Checks the text, number, time and registry helpers together with the install-folder and path
 * helpers, mostly by exact results at the edges of their ranges. Most cases need only their
 * arguments. The registry test puts its own settings in place first and then replaces them, and
 * the path lookup works on a real temporary folder.
 */
#include "analyser/foundation/Utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "analyser/foundation/InstallFolder.h"
#include "tests/support/TestEnv.h"

TEST(FormatNumber, ChoosesTheFormatBeforeRounding) {
  // The size of the unrounded value picks the number of decimals. 999.96 is below 1000, so it gets
  // one decimal and then rounds up to "1000.0", while 1000 itself prints without decimals. 0.00005
  // is below the limit and gives "0", although four decimals could round it up. 1e300 stops at the
  // largest 64-bit integer.
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {0.00005, "0"},
      {0.0001, "0.0001"},
      {0.5, "0.5000"},
      {2.5, "2.500"},
      {-7, "0"},
      {12.345, "12.35"},
      {999.96, "1000.0"},
      {1234.5, "1235"},
      {1000, "1000"},
      {0, "0"},
      // Large values keep every digit (up to 2^53), where a 32-bit rounding wrapped.
      {2147483648.0, "2147483648"},
      {4294967296.4, "4294967296"},
      {9007199254740992.0, "9007199254740992"},
      {std::nan(""), "0"},
      {std::numeric_limits<double>::infinity(), "0"},
      {-std::numeric_limits<double>::infinity(), "0"},
      {1e300, "9223372036854775807"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.x), c.text) << c.x;
}

TEST(RoundToInt, HalfUpForPositiveTruncatesNegative) {
  EXPECT_EQ(RoundToInt(2.5), 3);
  // 2.49 + 0.5 = 2.99, which truncates to 2, where 2.5 just reaches 3.
  EXPECT_EQ(RoundToInt(2.49), 2);
  EXPECT_EQ(RoundToInt(-2.7), -2);
  EXPECT_EQ(RoundToInt(-0.4), 0);
  // Out of range and non-finite values are defined: saturate, or 0.
  EXPECT_EQ(RoundToInt(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(RoundToInt(-1e12), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(RoundToInt(std::nan("")), 0);
  // This is 2^53 - 1, where doubles are 1 apart. Adding 0.5 in double arithmetic would land on
  // 2^53, so a plain add-and-truncate gives a result one too high.
  EXPECT_EQ(RoundToInt64(9007199254740991.0), 9007199254740991LL);
}

TEST(RoundToDecimals, RoundsToAtMostFourDecimals) {
  EXPECT_DOUBLE_EQ(RoundToDecimals(1.23456, 2), 1.23);
  EXPECT_DOUBLE_EQ(RoundToDecimals(1.23456, 4), 1.2346);
  EXPECT_DOUBLE_EQ(RoundToDecimals(7.6, 0), 8.0);
  // A negative count of decimals acts like 0, whereas a count above 4 gives 0.0 instead of the
  // unrounded value.
  EXPECT_DOUBLE_EQ(RoundToDecimals(7.6, -3), 8.0);
  EXPECT_EQ(RoundToDecimals(123.456, 5), 0.0);
  EXPECT_EQ(RoundToDecimals(0.0, 2), 0.0);
  EXPECT_EQ(RoundToDecimals(std::nan(""), 2), 0.0);
}

TEST(IntToString, Formats) {
  EXPECT_EQ(IntToString(-42), "-42");
  EXPECT_EQ(IntToString(std::numeric_limits<int32_t>::min()), "-2147483648");
  EXPECT_EQ(IntToString2(7), "07");
  EXPECT_EQ(IntToString3(7), "007");
  // The width is a minimum: longer numbers keep all their digits.
  EXPECT_EQ(IntToString3(1234), "1234");
}

TEST(Trim, TrimRightAndRemoveBlanks) {
  std::string s = "abc \t\r\n";
  EXPECT_EQ(TrimRight(s), "abc");
  // The argument itself is trimmed too, not just the returned copy.
  EXPECT_EQ(s, "abc");
  // 0xA0 is a no-break space in Latin-1 but also a continuation byte in UTF-8, as in C3 A0;
  // trimming it could cut a character in half.
  std::string nbsp = "abc\xA0";
  EXPECT_EQ(TrimRight(nbsp), "abc\xA0");
  std::string all = " \v\f ";
  EXPECT_EQ(TrimRight(all), "");
  std::string spaced = " a\tb  c \t";
  RemoveBlanks(spaced);
  EXPECT_EQ(spaced, "abc");
}

TEST(FormatLocalTime, GivesBothForms) {
  std::string sortable;
  std::string shown = FormatLocalTime(sortable);
  EXPECT_TRUE(std::regex_match(sortable, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << sortable;
  ASSERT_TRUE(std::regex_match(shown, std::regex(R"(\d\d/\d\d/\d{4} \d\d:\d\d:\d\d)"))) << shown;
  // Same instant unless a second boundary fell between the two reads.
  EXPECT_EQ(shown.substr(6, 4), sortable.substr(0, 4));
  // The month leads the shown form and starts at offset 5 of the sortable one, after "yyyy-".
  EXPECT_EQ(shown.substr(0, 2), sortable.substr(5, 2));
}

TEST(Utf16ToUtf8, EncodesEachUnitOrPair) {
  const char16_t units[] = {u'A', 0x00E9, 0x3042, 0xD83D, 0xDE00, 0};
  // Three bytes per unit are enough because a four-byte character uses two units: D83D DE00
  // becomes F0 9F 98 80, four bytes of the six set aside.
  char out[sizeof units / sizeof units[0] * 3 + 1];
  Utf16ToUtf8(units, out);
  EXPECT_STREQ(out, "A\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80");
  // A lone high surrogate at the end does not read past the terminator.
  const char16_t lone[] = {u'x', 0xD800, 0};
  char out2[10];
  Utf16ToUtf8(lone, out2);
  // The lone surrogate is written as its own three bytes, which is not well-formed UTF-8; this
  // conversion does not replace it.
  EXPECT_STREQ(out2, "x\xED\xA0\x80");
  EXPECT_EQ(Utf16ToUtf8(std::u16string(u"\u30B5\u30FC\u30D0")), "\xE3\x82\xB5\xE3\x83\xBC\xE3\x83\x90");
}

TEST(ReadRegistryString, BlankWhenMissingOrEmpty) {
  kzr::test::ScopedRegistry reg("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                "ExtensionBase=/opt/kzr\nEmpty=\n");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "ExtensionBase"), "/opt/kzr");
  // An empty value, a missing value and a missing key all read as one blank, so a caller cannot
  // tell them apart and must not test for an empty string.
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "Empty"), " ");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "Missing"), " ");
  EXPECT_EQ(ReadRegistryString(HKEY_LOCAL_MACHINE, "software\\nothing", "x"), " ");
  EXPECT_EQ(GetInstallFolder(), "/opt/kzr");
  reg.Rewrite("");
  EXPECT_EQ(GetInstallFolder(), " ");  // read again at every call
}

TEST(InstallFolder, SafeFileNamesAndPaths) {
  // Two dots in a row are refused anywhere in the name, so "x..y" fails although it is no step to
  // a parent folder.
  for (const char* bad : {"", "a/b", "a\\b", "c:x", "..", "x..y"}) {
    EXPECT_FALSE(IsSafeFileName(bad)) << bad;
  }
  // The explicit length keeps the zero byte in the string; built from the literal alone, it would
  // end after "a".
  EXPECT_FALSE(IsSafeFileName(std::string("a\0b", 3)));
  EXPECT_TRUE(IsSafeFileName("server-01.example"));
  // Backslashes become slashes, and exactly one separator stands between the parts, whether both
  // sides bring one or neither does.
  EXPECT_EQ(JoinPath("/opt/kzr", "htm\\srv.txt"), "/opt/kzr/htm/srv.txt");
  EXPECT_EQ(JoinPath("/opt/kzr/", "\\VDXLog.txt"), "/opt/kzr/VDXLog.txt");
  EXPECT_EQ(JoinPath("/opt", "htm", "a.txt"), "/opt/htm/a.txt");

  kzr::test::TempDir dir;
  kzr::test::WriteFile(dir.File("Config/Database.Props"), "x=1\n");
  EXPECT_EQ(ResolvePathNoCase(dir.Path() + "\\config\\database.props"), dir.Path() + "/Config/Database.Props");
  // With no such entry on disk the path comes back as given: even "config" keeps its case,
  // although "Config" exists.
  EXPECT_EQ(ResolvePathNoCase(dir.Path() + "/config/other"), dir.Path() + "/config/other");
}
