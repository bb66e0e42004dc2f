// Message tags removed from stored texts; fixed stored names in the user's
// language.
#include <gtest/gtest.h>

#include "tools/reporting/ReportStrings.h"
#include "tools/reporting/TextProcedures.h"

namespace kzr::tools::reporting {
namespace {

TEST(TextProceduresTest, TrimTagKeepsTheTextBetweenTheTags) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Plain  name ", "Plain  name "},
      {"<!=NIC_KD1=KZRMSG>Dual Port<!/NIC_KD1>", "Dual Port"},
      {"Orvan <!=A=G>Dual<!/A> and <!=B=G>Quad<!/B> end", "Orvan Dual and Quad end"},
      {"3.0-GHz<!=PRO_With=KZRMSG> with <!/PRO_With>2MB", "3.0-GHz with 2MB"},
      // A tag without its ">" stays from the "<!=" on.
      {"Model <!=Broken", "Model <!=Broken"},
      {"<!/End> tail <!=Open", " tail <!=Open"},
      // Closing tags go in the second pass, whatever their order.
      {"<!/X>a<!=Y=G>b", "ab"},
      // Only the exact, case-sensitive openings are tags.
      {"a <b> & <!-- c --> <!X>", "a <b> & <!-- c --> <!X>"},
      {"\xE5\x9E\x8B<!=T=G>\xE5\x9E\x8B<!/T>", "\xE5\x9E\x8B\xE5\x9E\x8B"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimTAG(c.in), c.out) << c.in;
  // No limit on where a tag starts.
  const std::string longText = std::string(40000, 'x') + "<!=T=G>y<!/T>";
  EXPECT_EQ(TrimTAG(longText), std::string(40000, 'x') + "y");
}

TEST(TextProceduresTest, FixedNamesTakeTheTextOfTheUsersLanguage) {
  const StringTable en(HtmlReportStrings(), Language::kEnglish);
  const StringTable ja(HtmlReportStrings(), Language::kJapanese);
  const struct {
    std::string (*translate)(const StringTable&, const std::string&);
    const char* stored;
    const char* japanese;  // nullptr: unchanged in both
  } cases[] = {
      {TranslateValuePCI, "Primary Bus", "プライマリ バス"},
      {TranslateValuePCI, "primary bus", nullptr},
      {TranslateValuePCI, "Primary Bus ", nullptr},
      {TranslateValuePCI, "Compatability Bus", "互換バス"},
      {TranslateValuePCI, "Unknown", "不明"},
      {TranslateValuePCI, "Slots 10-11 (Bus 6)", "スロット 10-11 (バス 6)"},
      {TranslateValuePCI, "PCI-X Bus (Slots 1-2)", nullptr},
      {TranslateValuePCI, "(Empty)", nullptr},
      {TranslateValueSCSI, "Internal Drive Cage", "内蔵ドライブ ケージ"},
      {TranslateValueSCSI, "External Drive Enclosure", "外付けドライブ エンクロージャ"},
      {TranslateValueSCSI, "Primary Bus", nullptr},
      {TranslateValueDEV, "(Empty)", "(空き)"},
      {TranslateValueDEV, "(empty)", nullptr},
      {TranslateValueDEV, "Unknown", nullptr},
  };
  const StringTable none({}, Language::kJapanese);
  for (const auto& c : cases) {
    EXPECT_EQ(c.translate(en, c.stored), c.stored);
    EXPECT_EQ(c.translate(ja, c.stored), c.japanese != nullptr ? c.japanese : c.stored) << c.stored;
    EXPECT_EQ(c.translate(none, c.stored), c.stored);  // a table without the entries
  }
}

}  // namespace
}  // namespace kzr::tools::reporting
