#pragma once
// Settings file in place of the Windows registry.
//
// One file holds every "registry" value: the path in KZR_REGISTRY_FILE, else
// /etc/kzr/registry.ini. One section per key, named with its root
// ("[HKEY_LOCAL_MACHINE\software\...]"), one name=value line per value. Key
// paths and value names match without regard to case, as in the registry.
#include <optional>
#include <string>
#include <vector>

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

// What is wrong with a setting of a key under HKEY_LOCAL_MACHINE, and where
// to change it, in the words of every such message of the programs:
// "WHAT; THING the setting NAME (UNSET when not set) under
// [HKEY_LOCAL_MACHINE\KEY] in FILE", for example "...; the port is the
// setting HttpPort (2381 when not set) under [...] in /etc/kzr/registry.ini".
// Two names read "the settings A and B"; an empty `unset` (a setting
// without a default) leaves the parenthesis out.
std::string SettingMessage(const std::string& what, const std::string& thing, const std::string& key,
                           const std::vector<std::string>& names, const std::string& unset);

}  // namespace kzr::registry

// Root-key handles as the callers name them.
using HKEY = const char*;
inline constexpr HKEY HKEY_LOCAL_MACHINE = kzr::registry::kLocalMachine;
inline constexpr HKEY HKEY_CURRENT_USER = kzr::registry::kCurrentUser;
