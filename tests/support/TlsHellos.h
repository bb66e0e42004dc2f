#pragma once
// ClientHellos written byte by byte, for tests of what a TLS server lets a
// hello cost it: the first bytes of a hello record that announce a length,
// and a whole TLS 1.3 hello that draws a HelloRetryRequest. Header only,
// so that a test program without the test support library (the TLS memory
// test) can use it.
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>

namespace kzr::test {

// The first bytes of a hello record: a record header (handshake, TLS 1.0 as
// clients write it) with `record` bytes, and the header of a ClientHello
// that announces `hello` bytes.
inline std::string HelloStart(size_t record, size_t hello) {
  const unsigned char bytes[9] = {0x16,
                                  0x03,
                                  0x01,
                                  static_cast<unsigned char>(record >> 8),
                                  static_cast<unsigned char>(record),
                                  0x01,
                                  static_cast<unsigned char>(hello >> 16),
                                  static_cast<unsigned char>(hello >> 8),
                                  static_cast<unsigned char>(hello)};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A whole record of 50 bytes that announces a ClientHello of 131,000 bytes
// and carries its first 46: a server that reads the announcement reserves
// room for all of it.
inline std::string HugeHelloStart() { return HelloStart(50, 131000) + std::string(46, 'h'); }

// One record holding a TLS 1.3 ClientHello that offers the group X25519
// (supported_groups) with no key share: a server that takes X25519 answers
// with a HelloRetryRequest and waits for a second hello.
inline std::string HelloForARetry() {
  std::string body = std::string("\x03\x03", 2) + std::string(32, '\x5a');  // version, random
  body += std::string("\x00", 1);                                           // no session id
  body += std::string("\x00\x02\x13\x01", 4);                               // TLS_AES_128_GCM_SHA256
  body += std::string("\x01\x00", 2);                                       // no compression
  const std::string extensions =
      std::string("\x00\x2b\x00\x03\x02\x03\x04", 7) +                      // supported_versions: TLS 1.3
      std::string("\x00\x0a\x00\x04\x00\x02\x00\x1d", 8) +                  // supported_groups: x25519
      std::string("\x00\x33\x00\x02\x00\x00", 6) +                          // key_share: none
      std::string("\x00\x0d\x00\x08\x00\x06\x08\x04\x04\x03\x08\x07", 12);  // signature_algorithms
  body += static_cast<char>(extensions.size() >> 8);
  body += static_cast<char>(extensions.size() & 0xFF);
  body += extensions;
  std::string message = std::string("\x01\x00", 2);
  message += static_cast<char>(body.size() >> 8);
  message += static_cast<char>(body.size() & 0xFF);
  message += body;
  std::string record = std::string("\x16\x03\x01", 3);
  record += static_cast<char>(message.size() >> 8);
  record += static_cast<char>(message.size() & 0xFF);
  return record + message;
}

// A cipher-switch record (type 20), which a TLS 1.3 client in its compatible
// mode sends before its second hello.
inline std::string CipherSwitchRecord() { return std::string("\x14\x03\x03\x00\x01\x01", 6); }

// Sends HelloForARetry on the connected socket `fd` and reads the server's
// answer (within `wait`): true when it is a HelloRetryRequest.
inline bool AskedToRetry(int fd, std::chrono::milliseconds wait = std::chrono::milliseconds(5000)) {
  const std::string hello = HelloForARetry();
  if (::send(fd, hello.data(), hello.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(hello.size())) return false;
  const auto until = std::chrono::steady_clock::now() + wait;
  std::string answer;
  auto read = [&](size_t size) {
    while (answer.size() < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buf[4096];
      const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, size - answer.size()), 0);
      if (n <= 0) return false;
      answer.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  // A record header, then the record: a message header, the version and
  // the random of the server's hello first.
  if (!read(5)) return false;
  const size_t record =
      static_cast<size_t>(static_cast<unsigned char>(answer[3])) << 8 | static_cast<unsigned char>(answer[4]);
  if (record < 38 || !read(5 + record)) return false;
  // What the server sends behind it (a cipher-switch record, in its
  // compatible mode) comes with it.
  pollfd more{fd, POLLIN, 0};
  for (char buf[64]; ::poll(&more, 1, 100) == 1 && ::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0;) {
  }
  // A HelloRetryRequest is a ServerHello whose random is SHA-256 of
  // "HelloRetryRequest".
  const char kRetry[] = "HelloRetryRequest";
  unsigned char retryRandom[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(kRetry), sizeof kRetry - 1, retryRandom);
  return answer[0] == 0x16 && answer[5] == 0x02 &&
         std::memcmp(answer.data() + 11, retryRandom, sizeof retryRandom) == 0;
}

}  // namespace kzr::test
