#pragma once
// Date-time texts of the window tools: the display forms their windows and
// files show, and the sortable form every date value takes into SQL.
#include <optional>
#include <string>

#include "tools/common/StringTable.h"

namespace kzr::tools {

struct DateTimeValue {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
};

// A date as a user writes it: month/day/year (United States form), or
// year/month/day when the first number has four digits; "." and "-" may
// stand for "/"; a two-digit year means 1930-2029. Nothing when the text is
// not a valid date.
std::optional<DateTimeValue> ParseDatePart(const std::string& text);
// A time: hours[:minutes[:seconds[.fraction]]] with an optional AM/PM, ":"
// or "." between the numbers; hours alone need AM/PM. Nothing when the text
// is not a valid time.
std::optional<DateTimeValue> ParseTimePart(const std::string& text);

// "yyyy/mm/dd hh:mm:ss AM": a text split at its first blank into date and
// time (time "00:00:00" when there is none); a part that cannot be read is
// kept as it is (with "." and "-" in the date part made "/").
std::string FormatDate(const std::string& text);
// The export tool's variant: "mm/dd/yyyy hh:mm:ss AM".
std::string FormatDateMdy(const std::string& text);

// The date-time of any of the forms above.
std::optional<DateTimeValue> ParseDateTime(const std::string& text);
// 'YYYY-MM-DD HH:MM:SS', the form of every date value that goes into SQL;
// nothing when the text is not a date-time.
std::optional<std::string> SortableDate(const std::string& text);
std::string SortableDate(const DateTimeValue& value);

// The display forms of a language, as the tools' windows and files show
// date-time values: the short date ("M/d/yyyy"; Japanese "yyyy/MM/dd"), the
// long time ("h:mm:ss AM"; Japanese "H:mm:ss"), and the general date: the
// short date, a blank and the long time, or the short date alone when the
// time is exactly midnight.
std::string ShortDateText(const DateTimeValue& value, Language language);
std::string LongTimeText(const DateTimeValue& value, Language language);
std::string GeneralDateText(const DateTimeValue& value, Language language);

}  // namespace kzr::tools
