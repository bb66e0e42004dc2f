#pragma once
// Number texts of the tools' files: what a stored value looks like when a
// tool writes it, whatever the locale.
#include <string>

namespace kzr::tools {

// At most 15 significant digits, a "." whatever the locale, no exponent,
// no trailing zeros (whole numbers as plain digits).
std::string FormatNumber(double value);
// A stored value text as a number (0 when it is none).
double ValueNumber(const std::string& text);

}  // namespace kzr::tools
