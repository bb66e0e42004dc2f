#pragma once
// How a line shows a value that it does not control (a request's path,
// header or user name, a word of a command line): escaped as every log text
// is, and past a bound cut, with its length and a digest, so that a long
// value neither tears the line nor hides which value it was.
#include <cstddef>
#include <string>

#include "platform/text/LogText.h"

// The bytes of a value shown whole; past them it is cut.
inline constexpr size_t kShownValueBytes = 64;

// `value` escaped for `place` (LogSafeText; between double quotes when
// quoted); when it is longer than `bound` bytes, its start (cut between two
// characters) followed by "... (N bytes, SHA-256 <the digest's first 8
// bytes in hex>)": `"admin"`, `/KZR/index.htm`, `"nnn..."... (65 bytes,
// SHA-256 1e3fb6d54587d70a)`.
std::string ShownValue(const std::string& value, LogTextPlace place = LogTextPlace::kBare,
                       size_t bound = kShownValueBytes);
