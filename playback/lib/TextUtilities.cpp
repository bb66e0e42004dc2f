/*
 * Cuts marked groups out of a text and reads decimal numbers. The three group functions differ
 * only in the arguments they hand to one scan, which works on its own copy of the text and blanks
 * marks in it as it goes. The number reader shares nothing with them.
 */
#include "playback/lib/TextUtilities.h"

#include <limits>

#include "platform/text/AsciiText.h"

namespace {

enum class Close { Paren, ParenBlanked, Bar };

std::vector<std::string> Split(const std::string& opener, std::string text, Close close, bool blankSecond) {
  std::vector<std::string> groups;
  if (opener.empty()) return groups;
  const char mark = close == Close::Bar ? '|' : ')';
  size_t from = 0;
  for (;;) {
    const size_t p = text.find(opener, from);
    if (p == std::string::npos) break;
    text[p] = ' ';
    if (blankSecond && p + 1 < text.size()) text[p + 1] = ' ';
    const size_t end = text.find(mark, p + 1);
    // A group that nothing closes is not the writer's: it gives no group.
    if (end == std::string::npos) break;
    if (close != Close::Paren) text[end] = ' ';
    groups.push_back(text.substr(p, end - p + 1));
    // The search resumes one character on, not after the group, so nested openers are found: with
    // opener "#(", "#(a#(b)" gives " (a#(b)" and then " (b)".
    from = p + 1;
  }
  return groups;
}

}  // namespace

std::vector<std::string> SplitGroups(const std::string& opener, const std::string& text) {
  return Split(opener, text, Close::Paren, false);
}

std::vector<std::string> SplitGroups2(const std::string& opener, const std::string& text) {
  return Split(opener, text, Close::Bar, false);
}

std::vector<std::string> SplitString(const std::string& opener, const std::string& text) {
  return Split(opener, text, Close::ParenBlanked, true);
}

int32_t ReadDecimal(const std::string& text, size_t pos) {
  size_t i = pos;
  while (i < text.size() && kzr::text::IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  // One past the largest int32_t, because the negative side reaches 2147483648; a positive value
  // is cut to 2147483647 below.
  const int64_t limit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Digits past the limit are consumed without arithmetic, so value stays below 2147483648 * 10
    // and cannot overflow.
    if (value < limit) value = value * 10 + (text[i] - '0');
  }
  if (value > limit) value = limit;
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) value = std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(value);
}
