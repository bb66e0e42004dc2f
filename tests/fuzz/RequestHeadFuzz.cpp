// The strict check of a request head: a head it lets through has one
// reading of its body's length, the same for the HTTP library's loose
// reader (first line of a name up to its colon, the length read as a
// leading number, chunks only for a value of just "chunked").
#include <strings.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/pexo/RequestHead.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The same bound is given to the strict check and used below to judge the length it lets through.
constexpr uint64_t kBound = 1024 * 1024;

struct LooseReading {
  bool hasLength = false;
  uint64_t length = 0;
  bool hasCoding = false;
  bool chunked = false;
};

// Starts at the CRLF that ends the request line and takes one header line per turn, up to the
// blank line. A last line without its CRLF is not read, and a head without any CRLF gives an empty
// reading.
LooseReading ReadLoosely(std::string_view head) {
  LooseReading loose;
  size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    at += 2;
    const size_t end = head.find("\r\n", at);
    if (end == std::string_view::npos || end == at) break;
    const std::string_view line = head.substr(at, end - at);
    // Moved on before the colon is looked for, so that a line without one can be skipped without
    // reading it for ever.
    at = end;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name(line.substr(0, colon));
    std::string value(line.substr(colon + 1));
    // A value of blanks alone is erased whole here; the next line then finds nothing, and npos + 1
    // wraps to 0, which is harmless on an empty string.
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    // The first line of a name wins: lengths of 5 and then 7 read as 5.
    if (!loose.hasLength && strcasecmp(name.c_str(), "Content-Length") == 0) {
      loose.hasLength = true;
      // Reads leading digits and ignores the rest: "12abc" gives 12, and "abc" gives 0.
      loose.length = std::strtoull(value.c_str(), nullptr, 10);
    } else if (!loose.hasCoding && strcasecmp(name.c_str(), "Transfer-Encoding") == 0) {
      loose.hasCoding = true;
      // A list such as "gzip, chunked" does not count as chunked.
      loose.chunked = strcasecmp(value.c_str(), "chunked") == 0;
    }
  }
  return loose;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view head(reinterpret_cast<const char*>(data), size);
  const kzr::pexo::HeadFraming framing = kzr::pexo::CheckRequestHead(head, kBound);
  kzr::fuzz::Check(framing.refuse == 0 || framing.refuse == 400 || framing.refuse == 413 || framing.refuse == 501,
                   "a refusal is 400, 413 or 501");
  // The promises below hold for heads that pass; a refused one may contain anything.
  if (framing.refuse != 0) return 0;
  kzr::fuzz::Check(head.find('\0') == std::string_view::npos, "a head that passes holds no NUL");
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r') kzr::fuzz::Check(i + 1 < head.size() && head[i + 1] == '\n', "a CR only before LF");
    if (head[i] == '\n') kzr::fuzz::Check(i > 0 && head[i - 1] == '\r', "a LF only after CR");
  }
  kzr::fuzz::Check(framing.length <= kBound, "a length that passes is within the bound");
  kzr::fuzz::Check(!(framing.chunked && framing.length > 0), "chunks or a length, never both");
  const LooseReading loose = ReadLoosely(head);
  kzr::fuzz::Check(loose.chunked == framing.chunked, "the library finds chunks where the check does");
  kzr::fuzz::Check(!(framing.chunked && loose.hasLength), "no length beside chunks");
  // Without a length line the loose reading is 0, so the strict check must report 0 as well.
  kzr::fuzz::Check(framing.chunked || loose.length == framing.length, "the library reads the same length");
  return 0;
}
