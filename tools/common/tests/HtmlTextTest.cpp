/*
 * Checks that HtmlText turns the five markup characters into references and leaves other text,
 * multi-byte UTF-8 included, as it was.
 */
#include <gtest/gtest.h>

#include "tools/common/HtmlText.h"

using kzr::tools::HtmlText;

namespace {

TEST(HtmlTextTest, MarkupCharactersBecomeReferencesAndNothingElseChanges) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"Orvan KD1 Gigabit", "Orvan KD1 Gigabit"},
      {"A & B <C>", "A &amp; B &lt;C&gt;"},
      {"&amp;", "&amp;amp;"},  // an existing reference is text too
      {"say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
      {"</td><script>x</script>", "&lt;/td&gt;&lt;script&gt;x&lt;/script&gt;"},
      {"\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA & 1", "\xE3\x83\xA1\xE3\x83\xA2\xE3\x83\xAA &amp; 1"},
      {"&nbsp;", "&amp;nbsp;"},
  };
  // Equal output also shows that nothing is escaped twice within one call.
  for (const auto& c : cases) EXPECT_EQ(HtmlText(c.in), c.out) << c.in;
}

}  // namespace
