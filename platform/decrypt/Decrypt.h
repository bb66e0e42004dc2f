#pragma once
// The password decoding of the management software's settings file: the
// value of its "ep" setting is the password in Base64. The service's
// settings reader and the window tools both decode through here.
#include <cstdint>
#include <string>

namespace kzr::decrypt {

// Bytes the decoding of `text` needs, its terminating NUL included.
int32_t Base64OutputSize(const char* text);
// Decodes `text` into `out` (Base64OutputSize(text) bytes) and
// NUL-terminates it. Characters outside the alphabet are skipped; a pad
// ends the decoding; an unfinished last group gives the whole bytes it holds.
void Base64DecodeInto(const char* text, char* out);

// The bytes of one group of four values.
uint8_t FirstByte(const int values[4]);
uint8_t SecondByte(const int values[4]);
uint8_t ThirdByte(const int values[4]);

// The clear password of an encoded setting: the decoded bytes up to the
// first NUL. Never logged by this layer.
std::string GetQX7DecryptedPassword(const std::string& encoded);

}  // namespace kzr::decrypt
