/*
 * Sends one GET or POST to a server on loopback, and encodes or checks the text that goes with
 * such requests. Every request builds its own client, so no connection or setting carries over
 * from one call to the next.
 */
#include "tests/support/HttpClient.h"

#include <httplib.h>

#include <cstdio>

namespace kzr::test {

namespace {

httplib::Client MakeClient(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  // Paths come already encoded; encoding them again would turn "%20" into "%2520".
  client.set_url_encode(false);
  return client;
}

HttpAnswer Answer(const httplib::Result& res) {
  HttpAnswer answer;
  // Without a response the status stays 0 and the body empty.
  if (res) {
    answer.status = res->status;
    answer.body = res->body;
  }
  return answer;
}

}  // namespace

HttpAnswer HttpGet(int port, const std::string& path) {
  httplib::Client client = MakeClient(port);
  return Answer(client.Get(path.c_str()));
}

HttpAnswer HttpPost(int port, const std::string& path, const std::string& body) {
  httplib::Client client = MakeClient(port);
  return Answer(client.Post(path.c_str(), body, "application/x-www-form-urlencoded"));
}

std::string UrlEncode(const std::string& text) {
  std::string out;
  // Unsigned, because a negative char would be widened with its sign and print as "FFFFFFC3"
  // instead of "C3".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  // The table of well-formed byte sequences: the first byte fixes the length
  // and the range of the second byte.
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    size_t len = 1;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c <= 0x7F) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c == 0xE0) {
      len = 3, lo = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
      len = 3;
    } else if (c == 0xED) {
      // ED A0 80 would be the surrogate U+D800, so the second byte stops at 9F.
      len = 3, hi = 0x9F;
    } else if (c == 0xF0) {
      len = 4, lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
      len = 4;
    } else if (c == 0xF4) {
      len = 4, hi = 0x8F;
    } else {
      return false;
    }
    // The length is tested first, so a cut sequence is refused before its missing bytes are read:
    // E2 82 at the end gives i + 3 > n.
    if (i + len > n || b[i + 1] < lo || b[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if (b[i + k] < 0x80 || b[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace kzr::test
