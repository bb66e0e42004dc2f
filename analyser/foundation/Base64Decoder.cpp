/*
 * Puts an owning object around the decrypt layer's Base64 functions. Decode has DecodeInto size,
 * allocate and fill the buffer, then judges success only by whether a buffer exists.
 */
#include "analyser/foundation/Base64Decoder.h"

#include <cstdio>
#include <new>

#include "platform/decrypt/Decrypt.h"

// The decoding itself is the decrypt layer's, which the window tools share.

int32_t Base64Decoder::OutputSize(const char* text) { return kzr::decrypt::Base64OutputSize(text); }

uint8_t Base64Decoder::FirstByte(const int v[4]) { return kzr::decrypt::FirstByte(v); }
uint8_t Base64Decoder::SecondByte(const int v[4]) { return kzr::decrypt::SecondByte(v); }
uint8_t Base64Decoder::ThirdByte(const int v[4]) { return kzr::decrypt::ThirdByte(v); }

void Base64Decoder::DecodeInto(const char* text) {
  const int32_t size = OutputSize(text);
  try {
    m_pOutput = std::make_unique<char[]>(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    // When the allocation throws, the assignment never happens, so a buffer from an earlier call
    // would remain and Decode would return its old text.
    m_pOutput.reset();
    return;
  }
  kzr::decrypt::Base64DecodeInto(text, m_pOutput.get());
}

const char* Base64Decoder::Decode(const char* text) {
  DecodeInto(text);
  if (!m_pOutput) {
    std::printf("Error decoding string.");
    std::fflush(stdout);
    return nullptr;
  }
  return m_pOutput.get();
}
