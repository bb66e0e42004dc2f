/*
 * Judges an address by its text alone: the name first, then IPv4, then IPv6, with no name lookup.
 */
#include "platform/pexo/LoopbackAddress.h"

#include <arpa/inet.h>

#include <cstring>

#include "platform/pexo/HttpText.h"

namespace kzr::pexo {

bool IsLoopbackAddress(const std::string& address) {
  if (SameNoCase(address, "localhost")) return true;
  unsigned char bytes[16];
  if (inet_pton(AF_INET, address.c_str(), bytes) == 1) return bytes[0] == 127;
  if (inet_pton(AF_INET6, address.c_str(), bytes) == 1) {
    static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const unsigned char kMapped4[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kLoopback6, 16) == 0) return true;
    return std::memcmp(bytes, kMapped4, 12) == 0 && bytes[12] == 127;
  }
  return false;
}

}  // namespace kzr::pexo
