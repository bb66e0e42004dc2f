#pragma once
// Text and time helpers used by every part of the service: numbers as the
// pages, log lines and SQL statements show them, trimming of agent and
// database texts, one registry (settings) read, local time stamps, UTF-16 to
// UTF-8, and the clock. Stateless; any thread may call them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/registry/Registry.h"
#include "platform/text/LogText.h"

// Removes trailing white space (blank, tab, LF, VT, FF, CR) in place and
// returns a copy of the trimmed text.
std::string TrimRight(std::string& text);
// Removes every white-space character, wherever it stands.
void RemoveBlanks(std::string& text);

// The number as the pages show it: "0" below 0.0001 (and for negative and
// non-finite values), then four to one decimals as it grows, a whole number
// from 1000 on.
std::string FormatNumber(double x);

std::string IntToString(int32_t n);   // "%d"
std::string IntToString2(int32_t n);  // "%02d"
std::string IntToString3(int32_t n);  // "%03d"

// Positive values round half up; negative values truncate toward zero.
// Values beyond the 32-bit range saturate; a non-finite value gives 0.
int32_t RoundToInt(double x);
// The same rounding on 64 bits, for values up to 2^53 and beyond.
int64_t RoundToInt64(double x);
// Rounds to 0..4 decimals; more than 4 gives 0.
double RoundToDecimals(double x, int32_t decimals);

// The string value, or " " (one blank) when the key or value is missing or
// holds an empty string.
std::string ReadRegistryString(HKEY root, const std::string& subkey, const std::string& name);

// Returns the local time as "mm/dd/yyyy hh:mm:ss" and stores the sortable
// form "yyyy-mm-dd hh:mm:ss" into `sortable`.
std::string FormatLocalTime(std::string& sortable);

// Converts a 0-terminated UTF-16 sequence to UTF-8 and 0-terminates the output.
// `dest` must hold three bytes per source unit plus one.
void Utf16ToUtf8(const char16_t* source, char* dest);
// Convenience form of the same conversion.
std::string Utf16ToUtf8(const std::u16string& source);

// Utf8SequenceLength: the length of a well-formed UTF-8 character.

// The text as valid UTF-8: each byte that starts no well-formed character
// (a lone continuation byte, a cut sequence, an overlong form, a surrogate,
// 0xF5 to 0xFF) becomes U+FFFD; everything else is kept.
std::string ReplaceInvalidUtf8(const std::string& text);

// Seconds since 1970 in 32 bits (unsigned, so it runs until 2106).
uint32_t Now();
