#pragma once
// A plain HTTP client for tests on loopback: one request, its status and body.
#include <string>

namespace kzr::test {

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

// GET `path` (already encoded, query included) from 127.0.0.1:`port`.
HttpAnswer HttpGet(int port, const std::string& path);
// POST `body` as a form to `path`.
HttpAnswer HttpPost(int port, const std::string& path, const std::string& body);
// "%XX" for every byte but letters, digits and "-_.~".
std::string UrlEncode(const std::string& text);
// Whether `text` is well-formed UTF-8 (no overlong form, no surrogate,
// nothing above U+10FFFF, no cut sequence), as an answer that says
// "charset=utf-8" must be.
bool IsUtf8(const std::string& text);

}  // namespace kzr::test
