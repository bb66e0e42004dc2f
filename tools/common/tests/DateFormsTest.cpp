/*
 * Checks the conversions between date texts: display forms with the year or the month first, the
 * sortable SQL form, and the forms of each language. The display functions pass on what they
 * cannot read, while SortableDate gives no value. Round trips tie them together, since each
 * display form of a valid date must read back to the same moment.
 */
#include <gtest/gtest.h>

#include "tools/common/DateForms.h"

using namespace kzr::tools;

TEST(FormatDate, NormalisesDateAndTime) {
  // Input with the year last is read month first, so 1/2/2003 is January 2. Two-digit years give
  // 2003 for 03 and 1999 for 99, and a missing time becomes midnight. Date and time are judged
  // apart: 2/30/2003 10:00 keeps its impossible date but still gets 10:00:00 AM.
  struct Case {
    std::string in, ymd, mdy;
  } cases[] = {
      {"1/2/2003", "2003/01/02 12:00:00 AM", "01/02/2003 12:00:00 AM"},
      {"1/2/2003 1:05:09 PM", "2003/01/02 01:05:09 PM", "01/02/2003 01:05:09 PM"},
      {"2003-01-02", "2003/01/02 12:00:00 AM", "01/02/2003 12:00:00 AM"},
      {"2003.01.02", "2003/01/02 12:00:00 AM", "01/02/2003 12:00:00 AM"},
      {"2003-01-02 13:05:09", "2003/01/02 01:05:09 PM", "01/02/2003 01:05:09 PM"},
      {"2003-01-02 13:05:09.000", "2003/01/02 01:05:09 PM", "01/02/2003 01:05:09 PM"},  // SQLite's form
      {"12/31/1999 12:00:00 AM", "1999/12/31 12:00:00 AM", "12/31/1999 12:00:00 AM"},
      {"12/31/1999 12:30 PM", "1999/12/31 12:30:00 PM", "12/31/1999 12:30:00 PM"},
      {"2/29/2004 00:00:01", "2004/02/29 12:00:01 AM", "02/29/2004 12:00:01 AM"},
      {"1-2-03 23.59.59", "2003/01/02 11:59:59 PM", "01/02/2003 11:59:59 PM"},
      {"1/2/99 7 am", "1999/01/02 07:00:00 AM", "01/02/1999 07:00:00 AM"},
      // Not a date or not a time: that part passes unchanged (date with "/").
      {"2/30/2003 10:00", "2/30/2003 10:00:00 AM", "2/30/2003 10:00:00 AM"},
      {"yesterday", "yesterday 12:00:00 AM", "yesterday 12:00:00 AM"},
      {"13-13-2003 25:00", "13/13/2003 25:00", "13/13/2003 25:00"},
      {"1/2/2003 13:00 PM", "2003/01/02 13:00 PM", "01/02/2003 13:00 PM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDate(c.in), c.ymd) << c.in;
    EXPECT_EQ(FormatDateMdy(c.in), c.mdy) << c.in;
  }
}

TEST(SortableDate, GivesTheSqlFormOfEveryDisplayForm) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"2003/01/02 01:05:09 PM", "2003-01-02 13:05:09"},  {"01/02/2003 01:05:09 PM", "2003-01-02 13:05:09"},
      {"01/02/2003 12:00:00 AM", "2003-01-02 00:00:00"},  {"2003-01-02 13:05:09", "2003-01-02 13:05:09"},
      {"2003-01-02 13:05:09.000", "2003-01-02 13:05:09"}, {"1/2/2003", "2003-01-02 00:00:00"},
      {"12/31/2029 12:00:00 PM", "2029-12-31 12:00:00"},
  };
  for (const Case& c : cases) {
    std::optional<std::string> out = SortableDate(c.in);
    // Stops the test here, since the next line reads the value.
    ASSERT_TRUE(out.has_value()) << c.in;
    EXPECT_EQ(*out, c.out) << c.in;
    // The display forms read back to the same value.
    EXPECT_EQ(SortableDate(FormatDate(c.in)).value_or("-"), c.out) << c.in;
    EXPECT_EQ(SortableDate(FormatDateMdy(c.in)).value_or("-"), c.out) << c.in;
  }
  // One bad part spoils the whole value here: hour 24, minute 60, an impossible day, or text left
  // over after a good date.
  for (const char* bad : {"", "yesterday", "2/30/2003", "1/2/2003 24:00:00", "1/2/2003 10:60", "2003-01-02; DROP"}) {
    EXPECT_FALSE(SortableDate(bad).has_value()) << bad;
  }
}

TEST(GeneralDateText, ShowsTheLanguagesDisplayForms) {
  // English uses a 12-hour clock, so second 1 after midnight is 12:00:01 AM; Japanese shows
  // 0:00:01.
  struct Case {
    DateTimeValue v;
    std::string english, japanese;
  } cases[] = {
      {{2003, 1, 2, 13, 5, 9}, "1/2/2003 1:05:09 PM", "2003/01/02 13:05:09"},
      {{2003, 12, 31, 0, 0, 1}, "12/31/2003 12:00:01 AM", "2003/12/31 0:00:01"},
      {{2003, 12, 31, 12, 0, 0}, "12/31/2003 12:00:00 PM", "2003/12/31 12:00:00"},
      {{2003, 12, 31, 0, 0, 0}, "12/31/2003", "2003/12/31"},  // midnight: the date alone
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GeneralDateText(c.v, Language::kEnglish), c.english);
    EXPECT_EQ(GeneralDateText(c.v, Language::kJapanese), c.japanese);
    // Every form reads back to the same value.
    EXPECT_EQ(SortableDate(c.english).value_or("-"), SortableDate(c.v));
    EXPECT_EQ(SortableDate(c.japanese).value_or("-"), SortableDate(c.v));
  }
  // The time alone is written out even at midnight, where the general form leaves it off.
  EXPECT_EQ(LongTimeText({2003, 1, 2, 0, 0, 0}, Language::kEnglish), "12:00:00 AM");
  EXPECT_EQ(LongTimeText({2003, 1, 2, 0, 0, 0}, Language::kJapanese), "0:00:00");
}
