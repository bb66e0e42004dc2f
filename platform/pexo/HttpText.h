#pragma once
// The layer's rules for the texts it reads: header values, tokens, setting
// values, URL paths and page markers. Letters are compared as ASCII (what
// HTTP's names and tokens are), never as the process's locale would: a
// byte of 0x80 and above is itself in any case.
#include <string>
#include <string_view>

namespace kzr::pexo {

// `text` without the blanks (space, tab) and line ends (CR, LF) at either
// end.
std::string_view Trimmed(std::string_view text);

// Whether `a` and `b` are the same text, letters compared without regard to
// case.
bool SameNoCase(std::string_view a, std::string_view b);

// Whether `text` begins with `start`, letters compared without regard to
// case.
bool StartsNoCase(std::string_view text, std::string_view start);

// `text` with its letters in lower case: a key that texts differing only in
// case share.
std::string LowerCase(std::string_view text);

}  // namespace kzr::pexo
