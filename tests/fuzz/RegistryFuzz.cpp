// The settings file in place of the registry: any file content reads without
// harm, and a value written reads back unchanged.
#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = kzr::fuzz::ScratchFolder() + "/registry.ini";
  setenv("KZR_REGISTRY_FILE", path.c_str(), 1);
  const std::string text(reinterpret_cast<const char*>(data), size);
  kzr::fuzz::WriteWhole(path, text);
  const char* key = "software\\Orvan\\Brenmar Performance Analyzer";
  kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, key, "ExtensionBase");
  kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, "", "");
  // A value without line breaks survives a write into whatever the file held.
  std::string value = text.substr(0, 64);
  for (char& c : value) {
    if (c == '\n' || c == '\r' || c == '\0') c = ' ';
  }
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  if (kzr::registry::WriteValue(HKEY_LOCAL_MACHINE, "Software\\Fuzz\\Key", "Probe", value)) {
    const auto back = kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, "Software\\Fuzz\\Key", "Probe");
    kzr::fuzz::Check(back.has_value() && *back == value, "a written value reads back");
  }
  return 0;
}
