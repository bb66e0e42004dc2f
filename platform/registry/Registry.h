#pragma once
// Settings file in place of the Windows registry.
//
// One file holds every "registry" value: the path in KZR_REGISTRY_FILE, else
// /etc/kzr/registry.ini. One section per key, named with its root
// ("[HKEY_LOCAL_MACHINE\software\...]"), one name=value line per value. Key
// paths and value names match without regard to case, as in the registry.
#include <optional>
#include <string>

namespace kzr::registry {

// Root keys, spelt as the section names begin.
inline constexpr const char* kLocalMachine = "HKEY_LOCAL_MACHINE";
inline constexpr const char* kCurrentUser = "HKEY_CURRENT_USER";

// The settings file in use now (read again at every call).
std::string SettingsFilePath();

// The value's text, or nothing when the file, the key or the value is missing.
// The file is read afresh at each call, so edits take effect at once.
std::optional<std::string> ReadValue(const std::string& root, const std::string& subkey, const std::string& name);

// Writes (creates or replaces) one value; creates the file and the key when
// missing. Returns false when the file cannot be written.
bool WriteValue(const std::string& root, const std::string& subkey, const std::string& name, const std::string& value);

}  // namespace kzr::registry

// Root-key handles as the callers name them.
using HKEY = const char*;
inline constexpr HKEY HKEY_LOCAL_MACHINE = kzr::registry::kLocalMachine;
inline constexpr HKEY HKEY_CURRENT_USER = kzr::registry::kCurrentUser;
