/*
 * Hashes text with OpenSSL in one call and spells bytes as hex.
 */
#include "platform/pexo/TextDigest.h"

#include <openssl/sha.h>

#include <cstdio>

namespace kzr::pexo {

std::string Sha256(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string Hex(std::string_view bytes) {
  std::string out;
  char two[3];
  // Unsigned, so that 0x80 gives "80"; sign-extended it would be ffffff80, cut to "ff".
  for (unsigned char b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

}  // namespace kzr::pexo
