#pragma once
// True for an address that only this machine can reach: 127.0.0.0/8, ::1,
// "localhost".
// Only such an address may be listened on without HTTPS and logins.
#include <string>

namespace kzr::pexo {

bool IsLoopbackAddress(const std::string& address);

}  // namespace kzr::pexo
