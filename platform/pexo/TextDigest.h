#pragma once
// Digests of texts that the logins keep or show in place of the texts
// themselves: a long user name, a login's credentials.
#include <string>
#include <string_view>

namespace kzr::pexo {

// The SHA-256 digest of `text`, 32 bytes.
std::string Sha256(std::string_view text);

// `bytes` in lower-case hex, two digits a byte.
std::string Hex(std::string_view bytes);

}  // namespace kzr::pexo
