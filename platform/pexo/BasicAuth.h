#pragma once
// Login check of the HTTP server: HTTP Basic authentication against a file
// of crypt(3) hashes, one "user:hash" line per user ("#" lines and blank
// lines are skipped).
#include <map>
#include <string>

namespace kzr::pexo {

// True for an address that only this machine can reach: 127.0.0.0/8, ::1,
// "localhost".
bool IsLoopbackAddress(const std::string& address);

class PasswordFile {
 public:
  // Reads the file; false, with the reason in `why`, when it cannot be read,
  // has a malformed line or names no user.
  bool Load(const std::string& path, std::string* why);
  // True when an Authorization header value ("Basic <base64 user:password>")
  // names a user of the file with the right password.
  bool Check(const std::string& authorization) const;

 private:
  std::map<std::string, std::string> m_Users;  // user -> hash
};

}  // namespace kzr::pexo
