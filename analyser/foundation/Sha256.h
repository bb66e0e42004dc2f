#pragma once
// SHA-256 of a byte string, for names that must stay apart when they are cut
// (the tree files of long server names).
#include <string>

// The digest as 64 lower-case hex digits.
std::string Sha256Hex(const std::string& data);
