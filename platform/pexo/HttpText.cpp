/*
 * Trims, compares and lowers text byte by byte; the prefix test rests on the equality test, and
 * both comparing and lowering on one ASCII-only fold.
 */
#include "platform/pexo/HttpText.h"

namespace kzr::pexo {
namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The result views the caller's bytes, so it must not outlive them; all-white text gives an empty
// view.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
  return text;
}

bool SameNoCase(std::string_view a, std::string_view b) {
  // The loop bounds its index by `a` alone, so unequal lengths must leave here.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// An empty `start` matches any text.
bool StartsNoCase(std::string_view text, std::string_view start) {
  return text.size() >= start.size() && SameNoCase(text.substr(0, start.size()), start);
}

std::string LowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = Lower(c);
  return lower;
}

}  // namespace kzr::pexo
