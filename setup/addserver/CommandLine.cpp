// The command line's checks: the name, the community and the agent's address.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "platform/text/AsciiText.h"
#include "setup/addserver/AddServer.h"

namespace addserver {

namespace {

// A plain range test works whatever the locale is and takes negative char values, which the
// standard isdigit does not.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The underscore is allowed along with letters, digits, dot and hyphen. A colon or a bracket
// fails, so an IPv6 address cannot pass as a host.
bool IsHostChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' || c == '-';
}

// A control character of UTF-8 text: C0, DEL or C1 (U+0080 to U+009F).
bool HasControl(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x20 || b == 0x7F) return true;
    // In UTF-8, U+0080 to U+009F are the byte C2 followed by 80 to 9F, so C2 85 counts as a
    // control while C2 A0, the no-break space, passes. The size test keeps a C2 at the very end
    // from reading past the text.
    if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) return true;
  }
  return false;
}

}  // namespace

// Both helpers build the Refusal and leave the throw to the caller. The sentence they append is a
// promise, so use them only before the first write or where the write is rolled back.
Refusal WrongInput(const std::string& message) { return Refusal{message + " Nothing was changed.", kWrongInput}; }
Refusal Refused(const std::string& message) { return Refusal{message + " Nothing was changed.", kRefused}; }

void CheckName(const std::string& name) {
  // The white space that the service trims from the ends of names.
  if (name.empty() || kzr::text::IsBlank(name.front()) || kzr::text::IsBlank(name.back())) {
    throw WrongInput("the name '" + name + "' is empty or begins or ends with a blank; give a name such as srv1.");
  }
  // Text that the replacement leaves as it was is valid UTF-8. The message passes the name through
  // LogSafeText because its bytes cannot be printed as they are.
  if (ReplaceInvalidUtf8(name) != name) throw WrongInput("the name '" + LogSafeText(name) + "' is no UTF-8 text.");
  // The service stores the name cut to its column's characters: a longer one
  // would be listed as one name and stored as another.
  const size_t length = ColumnLength(name);
  if (length > kNameChars) {
    throw WrongInput("the name is " + std::to_string(length) + " characters long; a server's name has at most " +
                     std::to_string(kNameChars) + ".");
  }
}

void CheckCommunity(const std::string& community) {
  if (community.empty() || HasControl(community) || ReplaceInvalidUtf8(community) != community) {
    // The message leaves out the value that was given, since an SNMP community works like a
    // password.
    throw WrongInput("give the community the agent answers to (not empty, UTF-8, no control characters).");
  }
  // Longer than the service's sessions take: it could never reach the agent.
  if (community.size() > SnmpSession::kMaxTextLength) {
    // This limit counts bytes, not characters as the name's limit does, so a community of
    // multi-byte characters reaches it sooner.
    throw WrongInput("the community has more than " + std::to_string(SnmpSession::kMaxTextLength) +
                     " bytes, more than the service's SNMP sessions take.");
  }
}

std::string AgentAddress::Dotted() const {
  // The address is held in host byte order, so the top byte is the first number: 0xC000020A gives
  // 192.0.2.10.
  return std::to_string(ipv4 >> 24) + "." + std::to_string((ipv4 >> 16) & 0xFF) + "." +
         std::to_string((ipv4 >> 8) & 0xFF) + "." + std::to_string(ipv4 & 0xFF);
}

std::string AgentAddress::Stored() const { return Dotted() + (port ? ":" + std::to_string(*port) : ""); }

std::string AgentAddress::Reached() const { return Dotted() + ":" + std::to_string(port.value_or(161)); }

// Splits at the first colon, checks the form of both parts, then fills ipv4 either from the digits
// or by a name lookup. A second colon lands in the port part and fails its digit test.
AgentAddress ParseAddress(const std::string& text) {
  const size_t colon = text.find(':');
  AgentAddress a;
  a.host = text.substr(0, colon);
  const std::string port = colon == std::string::npos ? std::string() : text.substr(colon + 1);
  bool form = !a.host.empty();
  for (char c : a.host) form = form && IsHostChar(c);
  if (colon != std::string::npos) {
    // A colon promises a port, so "srv1:" is refused. At most five digits also keeps std::stoi
    // below from overflowing, as 99999 fits an int.
    form = form && !port.empty() && port.size() <= 5;
    for (char c : port) form = form && IsDigit(c);
  }
  if (!form) {
    throw WrongInput("'" + text +
                     "' is not an address: give an IPv4 address or a host name, with an optional port "
                     "(192.0.2.10, srv1, 127.0.0.1:16161).");
  }
  if (!port.empty()) {
    const int number = std::stoi(port);
    if (number < 1 || number > 65535) {
      throw WrongInput("the port " + port + " of HOST[:PORT] '" + text + "' is not a port: give 1 to 65535.");
    }
    a.port = static_cast<uint16_t>(number);
  }
  // Text of digits and dots alone never goes to the resolver, which would accept short forms:
  // 127.1 is refused here instead of becoming 127.0.0.1.
  if (a.host.find_first_not_of("0123456789.") == std::string::npos) {
    // Four numbers of 0 to 255, without leading zeros.
    in_addr parsed{};
    if (inet_pton(AF_INET, a.host.c_str(), &parsed) != 1) {
      throw WrongInput("'" + a.host + "' is not an IPv4 address (four numbers of 0 to 255, such as 192.0.2.10).");
    }
    a.ipv4 = ntohl(parsed.s_addr);
    return a;
  }
  addrinfo hints{};
  // Asking for IPv4 alone is what allows the result to be copied into a sockaddr_in below. The
  // datagram type keeps the list from repeating each address for other socket types.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(a.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    throw WrongInput("the host name '" + a.host + "' does not resolve to an IPv4 address.");
  }
  sockaddr_in first{};
  // The first address found is used and the rest are ignored. It is copied out before freeaddrinfo
  // releases the list that holds it.
  std::memcpy(&first, found->ai_addr, sizeof first);
  freeaddrinfo(found);
  a.ipv4 = ntohl(first.sin_addr.s_addr);
  return a;
}

}  // namespace addserver
