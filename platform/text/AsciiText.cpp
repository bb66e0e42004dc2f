/*
 * Tests, trims, folds and compares bytes by fixed ASCII ranges. The case-blind comparisons all end
 * in LowerLetter: the prefix and suffix tests cut a view to the length of the part and pass it to
 * SameNoCase.
 */
#include "platform/text/AsciiText.h"

namespace kzr::text {

bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The result points into the caller's text and lasts only as long as that does; a text of blanks
// alone gives an empty view.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char LowerLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char UpperLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerLetter(c);
  return lower;
}

std::string UpperCase(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperLetter(c);
  return upper;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerLetter(a[i]) != LowerLetter(b[i])) return false;
  }
  return true;
}

bool StartsNoCase(std::string_view text, std::string_view part) {
  return text.size() >= part.size() && SameNoCase(text.substr(0, part.size()), part);
}

bool EndsNoCase(std::string_view text, std::string_view part) {
  // The size test must come first, or the subtraction would wrap. An empty part matches every
  // text.
  return text.size() >= part.size() && SameNoCase(text.substr(text.size() - part.size()), part);
}

}  // namespace kzr::text
