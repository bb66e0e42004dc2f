#include "platform/pexo/ByteRanges.h"

#include <limits>
#include <optional>

#include "platform/pexo/HttpText.h"

namespace kzr::pexo {
namespace {

// Digits as a number, the largest one for a number past it; nothing for
// no digits or anything else.
std::optional<uint64_t> Number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    value = value > (std::numeric_limits<uint64_t>::max() - digit) / 10 ? std::numeric_limits<uint64_t>::max()
                                                                        : value * 10 + digit;
  }
  return value;
}

// One asked range: "first-last", "first-" or "-suffix"; nothing when it is
// none. A suffix has no first byte.
struct Asked {
  std::optional<uint64_t> first;
  uint64_t last = 0;  // or the suffix's length
  bool open = false;  // "first-"
};

std::optional<Asked> ReadAsked(std::string_view text) {
  const size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  Asked one;
  const std::optional<uint64_t> last = Number(text.substr(dash + 1));
  if (dash == 0) {
    if (!last) return std::nullopt;
    one.last = *last;
    return one;
  }
  one.first = Number(text.substr(0, dash));
  if (!one.first) return std::nullopt;
  one.open = dash + 1 == text.size();
  if (!one.open && (!last || *last < *one.first)) return std::nullopt;
  if (last) one.last = *last;
  return one;
}

}  // namespace

std::string ByteRange::ContentRange(uint64_t size) const {
  if (kind != Kind::kPart) return "bytes */" + std::to_string(size);
  return "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) + "/" + std::to_string(size);
}

ByteRange ChooseRange(std::string_view range, uint64_t size) {
  ByteRange whole;
  constexpr std::string_view kUnit = "bytes=";
  if (!StartsNoCase(range, kUnit)) return whole;
  range.remove_prefix(kUnit.size());
  // A list: its items apart by commas with blanks around them; empty items
  // do not count.
  std::optional<Asked> only;
  int asked = 0;
  while (!range.empty()) {
    const size_t comma = range.find(',');
    const std::string_view item = Trimmed(range.substr(0, comma));
    range.remove_prefix(comma == std::string_view::npos ? range.size() : comma + 1);
    if (item.empty()) continue;
    std::optional<Asked> one = ReadAsked(item);
    if (!one) return whole;
    only = one;
    ++asked;
  }
  if (asked != 1) return whole;
  ByteRange part;
  if (!only->first) {
    if (size == 0) return whole;
    if (only->last == 0) {
      part.kind = ByteRange::Kind::kUnsatisfiable;
      return part;
    }
    part.kind = ByteRange::Kind::kPart;
    part.length = std::min(only->last, size);
    part.first = size - part.length;
    return part;
  }
  if (*only->first >= size) {
    part.kind = ByteRange::Kind::kUnsatisfiable;
    return part;
  }
  const uint64_t last = only->open ? size - 1 : std::min(only->last, size - 1);
  part.kind = ByteRange::Kind::kPart;
  part.first = *only->first;
  part.length = last - part.first + 1;
  return part;
}

}  // namespace kzr::pexo
