#include "tests/support/HttpClient.h"

#include <httplib.h>

#include <cstdio>

namespace kzr::test {

namespace {

httplib::Client MakeClient(int port) {
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  client.set_url_encode(false);
  return client;
}

HttpAnswer Answer(const httplib::Result& res) {
  HttpAnswer answer;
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

}  // namespace kzr::test
