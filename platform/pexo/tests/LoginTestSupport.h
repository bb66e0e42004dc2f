#pragma once
// What the web server layer's login and server tests share: the
// Authorization value of a user and password, and a free port.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace kzr::pexo::test {

// The Authorization value of `user` and `password`.
inline std::string Basic(const std::string& user, const std::string& password) {
  const std::string text = user + ":" + password;
  std::string encoded(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  encoded.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return "Basic " + encoded;
}

// A port of 127.0.0.1 that was free a moment ago, as text.
inline std::string FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  close(s);
  return std::to_string(ntohs(addr.sin_port));
}

}  // namespace kzr::pexo::test
