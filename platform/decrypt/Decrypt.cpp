/*
 * Turns Base64 text into the clear password; no key is involved and no state outlives a call.
 * GetQX7DecryptedPassword sizes a buffer with Base64OutputSize, then Base64DecodeInto fills it.
 * CharValue maps each character to a six-bit value, a pad or a skip, and four kept values become
 * up to three bytes.
 */
#include "platform/decrypt/Decrypt.h"

#include <cstring>
#include <vector>

namespace kzr::decrypt {
namespace {

// Outside 0 to 63, so a pad can sit in a group beside real values and still be told apart.
constexpr int kPad = 65;
constexpr int kSkip = -1;

int CharValue(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return kPad;
  return kSkip;
}

}  // namespace

int32_t Base64OutputSize(const char* text) {
  // Four characters give at most three bytes, and the fraction is dropped: 3 characters need 2
  // bytes plus the NUL.
  return static_cast<int32_t>(0.75 * static_cast<double>(std::strlen(text))) + 1;
}

uint8_t FirstByte(const int v[4]) { return static_cast<uint8_t>((v[0] << 2) | ((v[1] >> 4) & 0x3)); }
// The cast drops the bits the first byte took: in "YWI=" the values 22 and 8 give 354, cut to 98,
// 'b'.
uint8_t SecondByte(const int v[4]) { return static_cast<uint8_t>((v[1] << 4) | ((v[2] >> 2) & 0xF)); }
uint8_t ThirdByte(const int v[4]) { return static_cast<uint8_t>((v[2] << 6) | (v[3] & 0x3F)); }

void Base64DecodeInto(const char* text, char* out) {
  int values[4] = {0, 0, 0, 0};
  int n = 0;
  bool ended = false;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0 && !ended; ++p) {
    const int v = CharValue(*p);
    if (v == kSkip) continue;
    values[n++] = v;
    if (n < 4) continue;
    n = 0;
    if (values[0] == kPad || values[1] == kPad) {
      ended = true;  // a pad this early carries no byte
    } else if (values[2] == kPad) {
      *out++ = static_cast<char>(FirstByte(values));
      ended = true;
    } else if (values[3] == kPad) {
      *out++ = static_cast<char>(FirstByte(values));
      *out++ = static_cast<char>(SecondByte(values));
      ended = true;
    } else {
      *out++ = static_cast<char>(FirstByte(values));
      *out++ = static_cast<char>(SecondByte(values));
      *out++ = static_cast<char>(ThirdByte(values));
    }
  }
  // An unfinished last group (no pads written) gives the bytes it holds whole.
  if (!ended && n == 3 && values[2] == kPad) n = 2;
  // One value holds six bits, short of a byte, so a lone last character gives nothing.
  if (!ended && n >= 2 && values[0] != kPad && values[1] != kPad) {
    for (int i = n; i < 4; ++i) values[i] = 0;
    *out++ = static_cast<char>(FirstByte(values));
    if (n == 3) *out++ = static_cast<char>(SecondByte(values));
  }
  *out = '\0';
}

std::string GetQX7DecryptedPassword(const std::string& encoded) {
  // Sized from the input: no fixed buffer to overrun or cut the password.
  std::vector<char> out(static_cast<size_t>(Base64OutputSize(encoded.c_str())));
  Base64DecodeInto(encoded.c_str(), out.data());
  return std::string(out.data());
}

}  // namespace kzr::decrypt
