#include "playback/lib/TextUtilities.h"

#include <gtest/gtest.h>

#include <vector>

#include "analyser/foundation/ScriptText.h"
#include "playback/lib/DateTime.h"
#include "playback/lib/PageText.h"
#include "playback/lib/QueryParams.h"

namespace {

using Groups = std::vector<std::string>;

TEST(SplitGroups, CutsTheGroupsOfTheWriter) {
  struct Case {
    const char* text;
    Groups groups;
  } cases[] = {
      {"", {}},
      {"no opener here", {}},
      {"#('a','1',val)", {" ('a','1',val)"}},
      {"x#(1,2)\n  #(3)", {" (1,2)", " (3)"}},
      // A group inside a group: outer first, still holding the inner opener.
      {"#(a#(b)c)", {" (a#(b)", " (b)"}},
      // A group that nothing closes gives no group; those before it stay.
      {"#(1) #(2", {" (1)"}},
      {"#", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitGroups("#", c.text), c.groups) << c.text;
}

TEST(SplitGroups2, BlanksOpenerAndBar) {
  struct Case {
    const char* text;
    Groups groups;
  } cases[] = {
      {"", {}},
      {"plain", {}},
      {"$Model: X|", {" Model: X "}},
      {"$a|$b|", {" a ", " b "}},
      // The outer group's bar is blanked, so the inner opener finds none.
      {"$a $b|", {" a $b "}},
      // A last group without a bar gives no group.
      {"$a|$b", {" a "}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitGroups2("$", c.text), c.groups) << c.text;
}

TEST(SplitString, BlanksOpenerNextAndClose) {
  struct Case {
    const char* text;
    Groups groups;
  } cases[] = {
      {"", {}}, {"#(10,20)", {"  10,20 "}}, {"#(1)#(2)", {"  1 ", "  2 "}}, {"#(1", {}}, {"#", {}}, {"#)", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitString("#", c.text), c.groups) << c.text;
}

TEST(SplitGroups, LeavesTheCallersTextAlone) {
  const std::string text = "#(a#(b)c) $x|";
  const std::string copy = text;
  SplitGroups("#", text);
  SplitGroups2("$", text);
  SplitString("#", text);
  EXPECT_EQ(text, copy);
  EXPECT_TRUE(SplitGroups("", text).empty());
}

TEST(ReadDecimal, SkipsWhiteSpaceTakesSignStopsAtOther) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {" 42 ", 42},
      {"\t-7x", -7},
      {"+3", 3},
      {"60 seconds", 60},
      {"- 1", 0},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadDecimal(c.text), c.value) << c.text;
}

struct Fields {
  int32_t month, day, year, hour, minute, second;
};

Fields FieldsOf(const std::string& text) {
  DateTime t;
  EXPECT_TRUE(t.Parse(text));
  return {t.GetMonth(), t.GetDay(), t.GetYear(), t.GetHour(), t.GetMinute(), t.GetSecond()};
}

TEST(DateTime, ParsesTheFileAndPageForms) {
  struct Case {
    const char* text;
    Fields f;
  } cases[] = {
      {"09/02/2003 07:43:28 PM", {9, 2, 2003, 19, 43, 28}},
      {"09/02/2003 07:43:28 AM", {9, 2, 2003, 7, 43, 28}},
      {"1/2/2003 12:00:00 AM", {1, 2, 2003, 0, 0, 0}},
      {"1/2/2003 12:30:00 PM", {1, 2, 2003, 12, 30, 0}},
      {"1/2/2003 01:00:00 PM", {1, 2, 2003, 13, 0, 0}},
      {"1/2/2003 13:05:07", {1, 2, 2003, 13, 5, 7}},
      {"1/2/24 10:00:00", {1, 2, 2024, 10, 0, 0}},
      {"1/2/25 10:00:00", {1, 2, 1925, 10, 0, 0}},
      {"1/2/99 10:00:00", {1, 2, 1999, 10, 0, 0}},
      {"1/2/0024 10:00:00", {1, 2, 2024, 10, 0, 0}},
      {"1/2/1924 10:00:00", {1, 2, 1924, 10, 0, 0}},
      // Markers are case-sensitive.
      {"1/2/2003 01:00:00 pm", {1, 2, 2003, 1, 0, 0}},
      {"", {0, 0, 2000, 0, 0, 0}},
      // Without separators every number is read from the start again.
      {"7", {7, 7, 2007, 7, 7, 7}},
  };
  for (const Case& c : cases) {
    const Fields f = FieldsOf(c.text);
    EXPECT_EQ(f.month, c.f.month) << c.text;
    EXPECT_EQ(f.day, c.f.day) << c.text;
    EXPECT_EQ(f.year, c.f.year) << c.text;
    EXPECT_EQ(f.hour, c.f.hour) << c.text;
    EXPECT_EQ(f.minute, c.f.minute) << c.text;
    EXPECT_EQ(f.second, c.f.second) << c.text;
  }
}

TEST(DateTime, FormatsWithoutLeadingZeros) {
  DateTime t;
  t.Parse("03/04/2026 02:05:07 PM");
  EXPECT_EQ(t.Format(), "3/4/2026 14:5:7");
  DateTime fresh;
  EXPECT_FALSE(fresh.IsValid());
}

TEST(DateTime, Validity) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"02/29/2001 00:00:00", true},  // from 2000 on every 29 February passes
      {"02/29/1996 00:00:00", true},
      {"02/29/1997 00:00:00", false},
      {"02/30/2004 00:00:00", false},
      {"04/31/2004 00:00:00", false},
      {"11/31/2004 00:00:00", false},
      {"12/31/2004 00:00:00", true},
      {"13/01/2004 00:00:00", false},
      {"00/01/2004 00:00:00", false},
      {"01/00/2004 00:00:00", false},
      {"01/32/2004 00:00:00", false},
      {"01/01/2004 23:59:59", true},
      {"01/01/2004 234:00:00", true},
      {"01/01/2004 235:00:00", false},
      {"01/01/2004 -1:00:00", false},
      {"01/01/2004 00:60:00", false},
      {"01/01/2004 00:00:60", false},
      {"", false},
  };
  for (const Case& c : cases) {
    DateTime t;
    t.Parse(c.text);
    EXPECT_EQ(t.IsValid(), c.valid) << c.text;
  }
}

TEST(DateTime, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    bool earlier, equals, later, earlierOrEqual, laterOrEqual;
  } cases[] = {
      {"01/01/2004 10:00:00", "01/01/2004 10:00:01", true, false, false, true, false},
      {"01/01/2004 10:00:01", "01/01/2004 10:00:00", false, false, true, false, true},
      {"01/01/2004 10:00:00 PM", "01/01/2004 22:00:00", false, true, false, true, true},
      {"12/31/2003 23:59:59", "01/01/2004 00:00:00", true, false, false, true, false},
      // An invalid operand: earlier, equal and earlier-or-equal are false;
      // later and later-or-equal are true, on either side.
      {"13/01/2004 10:00:00", "01/01/2004 10:00:00", false, false, true, false, true},
      {"01/01/2004 10:00:00", "13/01/2004 10:00:00", false, false, true, false, true},
      {"", "", false, false, true, false, true},
  };
  for (const Case& c : cases) {
    DateTime a, b;
    a.Parse(c.a);
    b.Parse(c.b);
    EXPECT_EQ(DateTime::Compare(a, b), c.earlier) << c.a << " / " << c.b;
    EXPECT_EQ(DateTime::Equals(a, b), c.equals) << c.a << " / " << c.b;
    EXPECT_EQ(DateTime::IsLater(a, b), c.later) << c.a << " / " << c.b;
    EXPECT_EQ(DateTime::IsEarlierOrEqual(a, b), c.earlierOrEqual) << c.a << " / " << c.b;
    EXPECT_EQ(DateTime::IsLaterOrEqual(a, b), c.laterOrEqual) << c.a << " / " << c.b;
  }
}

TEST(QueryParams, Decode) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"a+b", "a b"}, {"a%20b", "a b"}, {"%2541", "%41"}, {"%2B", "+"},   {"%2b%2B", "++"}, {"100%", "100%"},
      {"1%4", "1%4"}, {"%zz", "%zz"},   {"a%00b", "a"},   {"%%41", "%A"}, {"", ""},         {"%C3%A9", "\xC3\xA9"},
  };
  for (const Case& c : cases) {
    std::string v = c.in;
    QueryParams::Decode(v);
    EXPECT_EQ(v, c.out) << c.in;
  }
}

TEST(QueryParams, PairsAndLookUp) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"FileURL=/tmp/a.xml&SampleRate=5", "fileurl", "/tmp/a.xml"},
      {"FileURL=/tmp/a.xml&SampleRate=5", "SAMPLERATE", "5"},
      {"a=1&a=2", "a", "1"},  // the first occurrence wins
      {"a=1&&b=2", "b", ""},  // an empty piece starts the next name: "&b"
      {"a=1&&b=2", "&b", "2"},
      {"=x&a=1", "a", ""},  // an empty name ends the parse
      {"a=1&junk", "a", "1"},
      {"a=1&junk", "junk", ""},
      {"a=1\nb=2", "b", "2"},  // a line feed ends a value when no "&" follows
      {"a=1\nb=2&c=3", "a", "1\nb=2"},
      {"a=1\nb=2&c=3", "c", "3"},
      {"d=%2541&e=x+y", "d", "%41"},
      {"d=%2541&e=x+y", "e", "x y"},
      {"Name%41=1", "NameA", ""},  // names are not decoded
      {"k=", "k", ""},
  };
  for (const Case& c : cases) {
    QueryParams q(c.text);
    EXPECT_EQ(q.GetValue(c.name), c.value) << c.text << " [" << c.name << "]";
  }
  QueryParams none(nullptr);
  EXPECT_EQ(none.GetValue("a"), "");
}

}  // namespace

// The arguments of a tree record as the tree file writes them: its escapes
// are read (markup characters as \xHH), then written again for the page.
TEST(ScriptArguments, ReadsTheTreeFilesEscapes) {
  struct Case {
    std::string record;
    bool ok;
    std::string value;  // the label, as the page's script reads it
  } cases[] = {
      {R"("SERVER",  1, "CPU",  "\x3c!=CSST_Processors=KZRMSG\x3eProcessors\x3c!/CSST_Processors\x3e",  0, CPU)", true,
       "<!=CSST_Processors=KZRMSG>Processors<!/CSST_Processors>"},
      {R"("SERVER",  1, "K",  "a \x26 b \u00e9",  0, K)", true, "a & b \xc3\xa9"},
      {R"("SERVER",  1, "K",  "cut \x3",  0, K)", false, ""},
      {R"("SERVER",  1, "K",  "bad \xzz",  0, K)", false, ""},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(ScriptArguments(c.record, out), c.ok) << c.record;
    if (c.ok) {
      EXPECT_NE(out.find("\"" + ScriptText(c.value) + "\""), std::string::npos) << out;
    }
  }
}
