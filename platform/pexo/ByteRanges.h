#pragma once
// A request's Range, read as RFC 9110 section 14 has it, against a file of
// a known length. The server answers a range of a file as it stands (never
// of a compressed answer, of a page with its markers expanded, nor of an
// action's answer): 206 with the part, or 416 when it begins past the end.
#include <cstdint>
#include <string>
#include <string_view>

namespace kzr::pexo {

struct ByteRange {
  enum class Kind {
    kWhole,          // the whole file, 200: no range, or none that is served apart
    kPart,           // 206: `length` bytes from `first`
    kUnsatisfiable,  // 416
  };
  Kind kind = Kind::kWhole;
  uint64_t first = 0;
  uint64_t length = 0;

  // The Content-Range of a part or of a 416 answer of a file of `size`
  // bytes: "bytes 10-19/300000", "bytes */300000".
  std::string ContentRange(uint64_t size) const;
};

// The range that the value of a Range line asks of `size` bytes:
// - "bytes=" (the unit in any letter case) with one range, "first-last",
//   "first-" or "-suffix": a part, its last byte cut at the file's end; a
//   first byte at or past the end, or a suffix of 0, is unsatisfiable;
// - several ranges: the whole file (a server may answer so; the pages ask
//   for none, and a multipart answer would cost more than the file);
// - another unit, or a value that is no range (a last byte before the
//   first, blanks inside a range, no digits): the whole file, the line
//   ignored; so too a suffix of an empty file, which no 206 can name.
ByteRange ChooseRange(std::string_view range, uint64_t size);

}  // namespace kzr::pexo
