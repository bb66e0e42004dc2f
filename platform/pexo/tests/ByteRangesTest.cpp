/*
 * Runs Range header values against file sizes and checks whether each gives a part, the whole file
 * or an unsatisfiable range. For the latter two kinds that carry one, part and unsatisfiable, the
 * Content-Range text is compared too.
 */
#include "platform/pexo/ByteRanges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kzr::pexo::ByteRange;
using kzr::pexo::ChooseRange;

TEST(ByteRangesTest, ReadsOneRangeAsRfc9110Says) {
  using Kind = ByteRange::Kind;
  struct Case {
    const char* range;
    uint64_t size;
    Kind kind;
    std::string contentRange;  // of a part or a 416
  };
  // Positions count from 0 and both ends are included, so the last byte of 300000 is 299999. "-5"
  // asks for the last five bytes, from 300000 - 5 = 299995; a suffix longer than the file takes
  // all of it. A number too long for 64 bits counts as past the end instead of wrapping.
  const std::vector<Case> cases = {
      {"bytes=1000-70999", 300000, Kind::kPart, "bytes 1000-70999/300000"},
      // Cut at the end of the file.
      {"bytes=299990-300099", 300000, Kind::kPart, "bytes 299990-299999/300000"},
      {"bytes=0-99999999999999999999999", 300000, Kind::kPart, "bytes 0-299999/300000"},
      {"bytes=0-0", 300000, Kind::kPart, "bytes 0-0/300000"},
      {"bytes=299000-", 300000, Kind::kPart, "bytes 299000-299999/300000"},
      {"bytes=-5", 300000, Kind::kPart, "bytes 299995-299999/300000"},
      {"bytes=-400000", 300000, Kind::kPart, "bytes 0-299999/300000"},
      {"Bytes=10-19", 20, Kind::kPart, "bytes 10-19/20"},
      {"bytes= 10-19 ,", 20, Kind::kPart, "bytes 10-19/20"},
      // Past the end: 416.
      {"bytes=300000-300100", 300000, Kind::kUnsatisfiable, "bytes */300000"},
      {"bytes=99999999999999999999999-", 300000, Kind::kUnsatisfiable, "bytes */300000"},
      {"bytes=-0", 300000, Kind::kUnsatisfiable, "bytes */300000"},
      {"bytes=0-5", 0, Kind::kUnsatisfiable, "bytes */0"},
      // Several ranges: the whole file.
      {"bytes=0-9,20-29", 300000, Kind::kWhole, ""},
      {"bytes=0-9, 400000-", 300000, Kind::kWhole, ""},
      // No range that this server reads: ignored.
      {"items=0-5", 300000, Kind::kWhole, ""},
      {"bytes 0-5", 300000, Kind::kWhole, ""},
      {"bytes=", 300000, Kind::kWhole, ""},
      {"bytes=-", 300000, Kind::kWhole, ""},
      {"bytes=5-1", 300000, Kind::kWhole, ""},
      {"bytes=1 - 2", 300000, Kind::kWhole, ""},
      {"bytes=+1-2", 300000, Kind::kWhole, ""},
      {"bytes=0x10-20", 300000, Kind::kWhole, ""},
      {"bytes=0-5,5-1", 300000, Kind::kWhole, ""},
      {"bytes=-5", 0, Kind::kWhole, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " of " + std::to_string(c.size));
    const ByteRange range = ChooseRange(c.range, c.size);
    EXPECT_EQ(range.kind, c.kind);
    // A whole answer has no Content-Range to compare.
    if (c.kind != Kind::kWhole) {
      EXPECT_EQ(range.ContentRange(c.size), c.contentRange);
    }
  }
  // The numbers behind the text: of the 110 bytes asked for, 299999 - 299990 + 1 = 10 are in the
  // file.
  const ByteRange cut = ChooseRange("bytes=299990-300099", 300000);
  EXPECT_EQ(cut.first, 299990u);
  EXPECT_EQ(cut.length, 10u);
}

}  // namespace
