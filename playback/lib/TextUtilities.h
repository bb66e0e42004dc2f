#pragma once
// Cutting of the texts that the page answers quote group by group (the page
// data of the session and the recorded static analysis), and the number
// reading shared by the recorded-file readers and the request values.
// Stateless and reentrant.
#include <cstdint>
#include <string>
#include <vector>

// Groups opened by `opener` (its first character is blanked) and closed by
// the next ")" after it; the ")" stays in the group. An opener inside a group
// opens a further group of its own; the outer one keeps it unchanged. A group
// that no ")" closes gives no group. The caller's text is not changed.
std::vector<std::string> SplitGroups(const std::string& opener, const std::string& text);

// The same with a vertical bar as the closing mark, which is blanked too.
std::vector<std::string> SplitGroups2(const std::string& opener, const std::string& text);

// As SplitGroups, but the character after the opener and the closing ")" are
// blanked as well: "#(text)" gives "  text ".
std::vector<std::string> SplitString(const std::string& opener, const std::string& text);

// A decimal integer read from `pos` on: leading white space is skipped, an
// optional sign taken, then the digits up to the first other character. No
// digits give 0; values beyond the 32-bit range saturate.
int32_t ReadDecimal(const std::string& text, size_t pos = 0);
