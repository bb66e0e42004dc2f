#pragma once
// Decodes the Base64 text of the management software's password setting.
#include <cstdint>
#include <memory>
#include <string>

class Base64Decoder {
 public:
  Base64Decoder() = default;
  virtual ~Base64Decoder() = default;
  Base64Decoder(const Base64Decoder&) = delete;
  Base64Decoder& operator=(const Base64Decoder&) = delete;

  // The decoded bytes, NUL-terminated, owned by the decoder (copy them before
  // it goes); nullptr, with "Error decoding string." on standard output, when
  // there is no output buffer. One decoding per object.
  const char* Decode(const char* text);
  void DecodeInto(const char* text);

  static int32_t OutputSize(const char* text);
  static uint8_t FirstByte(const int values[4]);
  static uint8_t SecondByte(const int values[4]);
  static uint8_t ThirdByte(const int values[4]);

 private:
  std::unique_ptr<char[]> m_pOutput;
};
