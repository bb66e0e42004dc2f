#pragma once
// Text rules that every program and layer shares: what a well-formed UTF-8
// character is, and how a text is written into a log line.
#include <cstddef>
#include <cstdint>
#include <string>

// Length of the well-formed UTF-8 multi-byte sequence at `p` (2 to 4, with
// `left` bytes available), or 0. Overlong forms, surrogates and code points
// above U+10FFFF are not well formed.
size_t Utf8SequenceLength(const uint8_t* p, size_t left);

// Where a text stands in its log line: as it is, or between double quotes
// (a user name), where a quote and a backslash are escaped too, so that the
// quoted text ends at its closing quote and no text can pass for an escape.
enum class LogTextPlace { kBare, kQuoted };

// Every text a log line carries goes through this first: texts from
// requests and agents must not add lines of their own or raw bytes to the
// log. Control characters (line breaks included, U+0080 to U+009F as their
// two bytes), DEL and bytes that are not well-formed UTF-8 are written \xhh
// (lower-case hex); in a quoted place, '"' and '\\' as well; everything else
// is copied.
std::string LogSafeText(const std::string& text, LogTextPlace place = LogTextPlace::kBare);
