/*
 * Checks which coding an Accept-Encoding value selects, which content types are compressed, and
 * what compression returns and holds in memory. The first two tests run tables of header values.
 * The third builds repetitive text from the pages' script and noise that cannot shrink, compresses
 * them with brotli and gzip, and reads the results back with Decoded.
 */
#include "platform/pexo/AnswerCoding.h"

#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/pexo/tests/AnswerDecoding.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::AnswerCoding;
using kzr::pexo::ChooseCoding;
using kzr::pexo::CodingName;
using kzr::pexo::Compress;
using kzr::pexo::CompressibleType;

// Text as the pages are: the pages' own script, again and again.
std::string Script(size_t size) {
  const std::string common = kzr::test::ReadFile(kzr::test::SourceDir() + "/htm/common.js");
  // Run outside CTest, without KZR_SOURCE_DIR, the script is not found.
  if (common.empty()) throw std::runtime_error("the pages' common.js is not at " + kzr::test::SourceDir());
  // An empty script would keep this loop from ever ending, hence the throw above. The last copy
  // may overshoot and is cut to the exact size.
  std::string text;
  while (text.size() < size) text += common;
  text.resize(size);
  return text;
}

// The seed is fixed, so each run compresses the same bytes; their even spread leaves neither
// coding anything to shorten.
std::string Noise(size_t size) {
  std::mt19937 random(86);
  std::string text(size, '\0');
  for (char& c : text) c = static_cast<char>(random());
  return text;
}

TEST(AnswerCodingTest, TakesTheCodingTheClientWeighsHighest) {
  struct Case {
    const char* accept;
    AnswerCoding coding;
  };
  // Equal weights go to brotli, but "gzip;q=0.5, br;q=0.4" goes to gzip by its weight. The star
  // stands for codings not named beside it, so "br;q=0, *" leaves gzip. With neither accepted, the
  // answer stays identity.
  const std::vector<Case> cases = {
      {"", AnswerCoding::kIdentity},
      {"br", AnswerCoding::kBrotli},
      {"gzip", AnswerCoding::kGzip},
      {"gzip, deflate, br, zstd", AnswerCoding::kBrotli},  // a browser's
      {"BR", AnswerCoding::kBrotli},
      {"x-gzip", AnswerCoding::kGzip},
      {"br;q=0, gzip", AnswerCoding::kGzip},
      {"br; Q=0, gzip", AnswerCoding::kGzip},
      {"gzip;q=0.5, br;q=0.4", AnswerCoding::kGzip},
      {"gzip;q=0.5, br;q=0.5", AnswerCoding::kBrotli},
      {"gzip ; q=0.001", AnswerCoding::kGzip},
      {"br;q=0,gzip;q=0", AnswerCoding::kIdentity},
      {"br;q=0.0, gzip;q=0.000", AnswerCoding::kIdentity},
      {"identity", AnswerCoding::kIdentity},
      {"deflate, compress", AnswerCoding::kIdentity},
      {"*", AnswerCoding::kBrotli},
      {"*;q=0", AnswerCoding::kIdentity},
      {"br;q=0, *", AnswerCoding::kGzip},
      {"gzip;q=0, *;q=0.1", AnswerCoding::kBrotli},
      // A weight that is none refuses its coding.
      {"br;q=1.5, gzip", AnswerCoding::kGzip},
      {"br;q=abc", AnswerCoding::kIdentity},
      {"br;q=0.0001", AnswerCoding::kIdentity},
      {",, br ,", AnswerCoding::kBrotli},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.accept);
    EXPECT_EQ(ChooseCoding(c.accept), c.coding);
  }
  EXPECT_STREQ(CodingName(AnswerCoding::kBrotli), "br");
  EXPECT_STREQ(CodingName(AnswerCoding::kGzip), "gzip");
  EXPECT_STREQ(CodingName(AnswerCoding::kIdentity), "");
}

TEST(AnswerCodingTest, CompressesTextOnly) {
  for (const char* type : {"text/html", "text/plain; charset=utf-8", "TEXT/CSS", "application/javascript",
                           "application/json", "image/svg+xml", "text/xml", " application/xml ; charset=x"}) {
    EXPECT_TRUE(CompressibleType(type)) << type;
  }
  // Near misses: "text/" has no subtype, "application/javascripts" only begins like an accepted
  // type, and an event stream is refused although it is text.
  for (const char* type : {"image/gif", "image/png", "application/octet-stream", "text/event-stream", "text/", "",
                           "application/javascripts"}) {
    EXPECT_FALSE(CompressibleType(type)) << type;
  }
}

// Each coding reads back as the answer, shorter; an answer that it would
// not shorten is left alone; the encoder holds no more than the bound,
// whatever the answer's length.
TEST(AnswerCodingTest, CompressesWithinTheBound) {
  // In the last answer the 2 MiB of noise cannot shrink, so the whole gets shorter only through
  // its script half.
  const std::vector<std::pair<const char*, std::string>> answers = {
      {"a script of 20 KB", Script(20786)},
      {"a page of 64 KiB", Script(64 * 1024)},
      {"an answer of 1 MiB", Script(1024 * 1024)},
      {"an answer of 4 MiB, half noise", Script(2 * 1024 * 1024) + Noise(2 * 1024 * 1024)},
  };
  for (AnswerCoding coding : {AnswerCoding::kBrotli, AnswerCoding::kGzip}) {
    for (const auto& [what, answer] : answers) {
      SCOPED_TRACE(std::string(CodingName(coding)) + ", " + what);
      std::string compressed;
      size_t held = 0;
      ASSERT_TRUE(Compress(coding, answer, &compressed, &held));
      EXPECT_LT(compressed.size(), answer.size());
      // Compared inside EXPECT_TRUE, so that a mismatch does not print megabytes of both texts.
      EXPECT_TRUE(kzr::test::Decoded(CodingName(coding), compressed) == answer);
      // Without this, a count left at 0 would pass the bound below.
      EXPECT_GT(held, 0u);
      EXPECT_LE(held, kzr::pexo::kCompressorBytes);
      std::printf("%s, %s: %zu -> %zu bytes, the encoder held %zu KiB\n", CodingName(coding), what, answer.size(),
                  compressed.size(), held / 1024);
    }
    SCOPED_TRACE(CodingName(coding));
    // The marker shows that a refused compression leaves the caller's string as it was.
    std::string compressed = "kept";
    EXPECT_FALSE(Compress(coding, Noise(64 * 1024), &compressed));
    EXPECT_EQ(compressed, "kept");
  }
  // Identity reports false even for text that would shrink well.
  std::string compressed = "kept";
  EXPECT_FALSE(Compress(AnswerCoding::kIdentity, Script(20000), &compressed));
  EXPECT_EQ(compressed, "kept");
}

}  // namespace
