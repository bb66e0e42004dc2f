#pragma once
// The key under which the server counts a client address: its share of the
// connection slots (GateSlots) and its failed logins (LoginThrottle.h).
#include <string>

namespace kzr::pexo {

// An IPv4 address as it is; an IPv4-mapped IPv6 address as its IPv4
// address (a dual-stack listener sees IPv4 clients so); any other IPv6
// address as its /64 prefix ("2001:db8:1:2::/64"), since one host owns a
// whole /64 and picks its addresses in it at will. A text that is no
// address ("", a socket pair's peer) stays as it is.
std::string AddressKey(const std::string& address);

}  // namespace kzr::pexo
