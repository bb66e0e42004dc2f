/*
 * Decompresses with brotli's or zlib's streaming decoder, 64 KiB of output at a time, and returns
 * the text only if the stream reached its end.
 */
#pragma once
// Reads back an answer that the server compressed.
#include <brotli/decode.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace kzr::test {

// `compressed` decoded with the coding `coding` names ("br" or "gzip"); ""
// when it does not decode whole.
inline std::string Decoded(const std::string& coding, const std::string& compressed) {
  std::string out;
  char piece[65536];
  if (coding == "br") {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    size_t inLeft = compressed.size();
    const auto* next = reinterpret_cast<const uint8_t*>(compressed.data());
    // Set so that the loop is entered. The whole input is offered at once, so a decoder that asks
    // for more has met a cut stream, which ends the loop as a failure.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      size_t outLeft = sizeof piece;
      auto* to = reinterpret_cast<uint8_t*>(piece);
      result = BrotliDecoderDecompressStream(state, &inLeft, &next, &outLeft, &to, nullptr);
      out.append(piece, sizeof piece - outLeft);
    }
    BrotliDecoderDestroyInstance(state);
    return result == BROTLI_DECODER_RESULT_SUCCESS ? out : "";
  }
  z_stream stream{};
  // 15 is the largest window; the added 16 makes zlib expect gzip's header and trailer.
  if (coding != "gzip" || inflateInit2(&stream, 15 + 16) != Z_OK) return "";
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(compressed.size());
  int result = Z_OK;
  // On cut input inflate can make no progress and returns Z_BUF_ERROR, which ends the loop.
  while (result == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(piece);
    stream.avail_out = sizeof piece;
    result = inflate(&stream, Z_NO_FLUSH);
    out.append(piece, sizeof piece - stream.avail_out);
  }
  inflateEnd(&stream);
  return result == Z_STREAM_END ? out : "";
}

}  // namespace kzr::test
