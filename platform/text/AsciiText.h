#pragma once
// The one set of rules for letters and blanks that every layer and program
// uses: ASCII's, whatever the process's locale. The C library's tolower,
// toupper, isspace and strcasecmp follow the locale, which the window
// programs set from the environment (a Turkish locale lowers 'I' to no
// ASCII letter; a Latin-1 locale takes the byte 0xA0 for a blank). Here a
// byte of 0x80 and above is never a letter or a blank: it is itself in any
// case, and a UTF-8 character is never cut or changed.
#include <string>
#include <string_view>

namespace kzr::text {

// A blank: space, tab, LF, VT, FF or CR (the white space of the C locale).
bool IsBlank(char c);

// A letter or digit: 'A' to 'Z', 'a' to 'z', '0' to '9'.
bool IsLetterOrDigit(char c);

// `text` without the blanks at either end.
std::string_view Trimmed(std::string_view text);

// 'A' to 'Z' as 'a' to 'z', and back; every other byte as it is.
char LowerLetter(char c);
char UpperLetter(char c);
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);

// Whether `a` and `b` are the same text, letters compared without regard to
// case.
bool SameNoCase(std::string_view a, std::string_view b);
// Whether `text` begins (ends) with `part`, letters compared without regard
// to case.
bool StartsNoCase(std::string_view text, std::string_view part);
bool EndsNoCase(std::string_view text, std::string_view part);

}  // namespace kzr::text
