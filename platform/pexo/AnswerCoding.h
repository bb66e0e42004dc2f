#pragma once
// The compression of the answers that the server makes in memory (pages of
// at most 64 KiB and actions' answers; a larger file is written from the
// file as it stands), at the levels that web servers use for answers made
// as they are asked for: brotli at quality 5 in a window of 64 KiB, gzip at
// level 6. Brotli's slowest quality costs some 25 ms of CPU for a script
// of 20 KB and a window of 4 MiB for each answer; these cost about half a
// millisecond. At most kCompressionsAtOnce answers are compressed at once,
// each in a turn of its own: an answer that finds every turn taken is sent
// as it is, which any client takes, so that neither the encoders' memory
// nor their CPU grows with the clients that ask. Each turn keeps a block of
// kCompressorBytes for its encoder from its first compression on; what an
// encoder holds past it (for an answer larger than a page) comes from the
// system and goes back to it as soon as the encoder lets it go, so that no
// request thread's allocator keeps an encoder's tables.
#include <cstddef>
#include <string>
#include <string_view>

namespace kzr::pexo {

enum class AnswerCoding { kIdentity, kGzip, kBrotli };

// An answer shorter than this is sent as it is: compressing it gains less
// than its header costs.
inline constexpr size_t kMinCompressedBytes = 1024;

// The compressions that may run at once, over all the server's request
// threads.
inline constexpr int kCompressionsAtOnce = 4;

// Each turn's block for its encoder. An encoder holds at most 1.9 MiB at
// once, whatever the answer's length (brotli's; gzip's 261 KiB), as
// AnswerCodingTest measures of the worst inputs: a page's encoder takes
// all it needs from the block; one of a larger answer, which takes and
// lets go of pieces as it goes, takes the rest from the system.
inline constexpr size_t kCompressorBytes = 2 * 1024 * 1024;

// The coding that an Accept-Encoding value asks for (several lines joined
// by ","): brotli or gzip ("x-gzip" too), whichever has the higher weight,
// brotli when they tie; a coding not named takes the weight of "*"; a
// weight of 0 refuses a coding, and so does a weight that is no weight.
// kIdentity when neither is taken.
AnswerCoding ChooseCoding(std::string_view acceptEncoding);

// "br" or "gzip"; "" for kIdentity.
const char* CodingName(AnswerCoding coding);

// Whether an answer of this content type (parameters allowed) is text that
// compression shrinks: text/*, scripts, JSON, XML, SVG.
bool CompressibleType(std::string_view contentType);

// Compresses `in` into `out` with `coding`, within `in`'s own length: false
// (`out` left alone) when the result would be no shorter, the coding is
// kIdentity, or every turn is taken. The most the encoder held at once
// goes to `held` when given.
bool Compress(AnswerCoding coding, std::string_view in, std::string* out, size_t* held = nullptr);

}  // namespace kzr::pexo
