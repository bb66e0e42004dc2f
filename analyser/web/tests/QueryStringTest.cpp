/*
 * Checks how query text is decoded and searched, how a leading integer is read from text, and how
 * text is escaped for a script. Four of the tests walk a table of inputs and expected results and
 * print the failing input, so a new case is normally just a new row. The other pins down that
 * decoding happens once.
 */
#include "analyser/web/QueryString.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/foundation/ScriptText.h"

namespace {

// `value` is a C string, so a row cannot expect a NUL byte inside a result: the row "a=x%00y"
// expects "xy", with the decoded NUL dropped.
struct ValueCase {
  const char* text;
  const char* key;
  const char* value;
};

TEST(QueryStringTest, GetValueCases) {
  // An absent key and an empty value both give "", so a caller cannot tell them apart.
  const ValueCase cases[] = {
      {"key=3&device_key=ABC", "key", "3"},
      {"key=3&device_key=ABC", "device_key", "ABC"},
      // The key's text is found anywhere, also inside a longer name.
      {"device_key=ABC&key=3", "key", "ABC"},
      {"a=1+2%2C3", "a", "1 2,3"},
      {"a=%41%4a", "a", "AJ"},
      {"a=x%00y", "a", "xy"},
      {"a=x%4", "a", "x%4"},
      {"a=x%", "a", "x%"},
      // Decoding comes first: an encoded "&" ends the value.
      {"a=x%26b=y", "a", "x"},
      {"a=x%26b=y", "b", "y"},
      {"a=1&b", "b", ""},
      {"a=1&b=", "b", ""},
      {"a=", "a", ""},
      {"a=1", "A", ""},
      {"a=1", "z", ""},
      {"", "a", ""},
      {"a=1", "", ""},
      // Any separator character is skipped, not only "=".
      {"a:5&b=6", "a", "5"},
      // Non-hexadecimal characters count by their own code (modulo 256).
      {"a=%g0", "a", "p"},  // (16 * 103 + 0) % 256 = 112
      {"name=caf%C3%A9", "name", "caf\xC3\xA9"},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(QueryString(std::string(c.text)).GetValue(c.key), c.value) << c.text << " / " << c.key;
  }
  // A null pointer is accepted as query text and finds nothing, just as empty text does.
  EXPECT_EQ(QueryString(static_cast<const char*>(nullptr)).GetValue("a"), "");
}

TEST(QueryStringTest, DecodesOnceAndKeepsTheRequestText) {
  const std::string raw = "a=%2541";
  QueryString q(raw);
  // "%25" becomes "%" and the "41" after it stays as it is; a second pass would turn "%41" into
  // "A".
  EXPECT_EQ(q.Text(), "a=%41");  // not decoded twice
  EXPECT_EQ(raw, "a=%2541");
  EXPECT_EQ(UrlDecode("+%20%"), "  %");
}

// Values come back in the order of the text. Empty ones are left out, so "sno=A&sno=&sno=B" gives
// two entries, not three.
TEST(QueryStringTest, GetListCases) {
  struct ListCase {
    const char* text;
    const char* key;
    std::vector<std::string> values;
  };
  const ListCase cases[] = {
      {"sno=A&sno=&sno=B", "sno", {"A", "B"}},
      {"monitor=1&sno=X&monitor=3&sno=Y%20Z", "monitor", {"1", "3"}},
      {"monitor=1&sno=X&monitor=3&sno=Y%20Z", "sno", {"X", "Y Z"}},
      {"sno=A&sno", "sno", {"A"}},
      {"other=1", "sno", {}},
      {"", "sno", {}},
  };
  for (const ListCase& c : cases) {
    EXPECT_EQ(QueryString(std::string(c.text)).GetList(c.key), c.values) << c.text;
  }
}

// A sign may come first, then digits count up to the first other character; without digits the
// result is 0. A leading blank is not skipped, and numbers out of range stop at the int32_t
// limits.
TEST(QueryStringTest, LeadingNumbers) {
  const std::pair<const char*, int32_t> cases[] = {
      {"42", 42},
      {"-7x", -7},
      {"+5", 5},
      {"12abc", 12},
      {"", 0},
      {"abc", 0},
      {"-", 0},
      {" 3", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(LeadingNumber(text), value) << text;
}

TEST(ScriptTextTest, EscapesWhatCouldEndALiteralOrTheScript) {
  // The row with a NUL passes its length, 12, because a plain literal would end at that byte.
  // U+2028 and U+2029 are escaped since older JavaScript treats them as line ends inside a
  // literal.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 1.5%", "plain text 1.5%"},
      {"a\\b", "a\\\\b"},
      {"it's", "it\\'s"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"two\nlines\r\n", "two\\nlines\\r\\n"},
      {"</script><b>", "\\x3c/script\\x3e\\x3cb\\x3e"},
      {"a < b && c > d", "a \\x3c b \\x26\\x26 c \\x3e d"},
      {"<!--<script>", "\\x3c!--\\x3cscript\\x3e"},
      {"<img src=x onerror=alert(1)>", "\\x3cimg src=x onerror=alert(1)\\x3e"},
      {std::string("tab\tnul\0del\x7f", 12), "tab\\x09nul\\x00del\\x7f"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {"\xE2\x80\xA6 and \xE6\x97\xA5", "\xE2\x80\xA6 and \xE6\x97\xA5"},  // other UTF-8 stays
      // A byte that starts no character reads as U+FFFD, one for each byte.
      {"\xE2\x80", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a\xFF<", "a\xEF\xBF\xBD\\x3c"},
      // An overlong "/", a surrogate, a code point above U+10FFFF.
      {"\xC0\xAF|\xED\xA0\x80|\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|"
                                                 "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ScriptText(in), out) << in;
}

}  // namespace
