/*
 * Parses an address and prints it back from its binary form, so that different spellings of one
 * IPv6 address give one key.
 */
#include "platform/pexo/GateAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace kzr::pexo {

std::string AddressKey(const std::string& address) {
  in_addr v4{};
  char text[INET6_ADDRSTRLEN] = "";
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) {
    return inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? text : address;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1) return address;
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    std::memcpy(&v4, &v6.s6_addr[12], sizeof v4);
    return inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? text : address;
  }
  // Clears the low 64 bits: 2001:db8:1:2:a::5 becomes 2001:db8:1:2::.
  std::memset(&v6.s6_addr[8], 0, 8);
  if (inet_ntop(AF_INET6, &v6, text, sizeof text) == nullptr) return address;
  return std::string(text) + "/64";
}

}  // namespace kzr::pexo
