/*
 * Works through the kDefaults table against one registry key: the query reports whether every
 * entry has a value, and set-up writes the entries that have none. Both ask IsSet, so after a
 * successful set-up the query answers 1.
 */
#include "platform/tamsosetup/TamsoSetup.h"

#include <optional>
#include <string>

#include "platform/registry/Registry.h"

namespace {

constexpr const char* kAnalyzerKey = "software\\Orvan\\Brenmar Performance Analyzer";

struct Default {
  const char* name;
  const char* value;
};
// Loopback: any other address needs HTTPS and a password file first.
constexpr Default kDefaults[] = {{"HttpAddress", "127.0.0.1"}, {"HttpPort", "2381"}};

bool IsSet(const char* name) {
  std::optional<std::string> v = kzr::registry::ReadValue(kzr::registry::kLocalMachine, kAnalyzerKey, name);
  // An empty value counts as missing, so set-up replaces it with the default.
  return v && !v->empty();
}

}  // namespace

extern "C" int32_t TamsoSetupIsTamsoConfigured(int32_t /*reserved*/) {
  for (const Default& d : kDefaults) {
    if (!IsSet(d.name)) return 0;
  }
  return 1;
}

extern "C" int32_t TamsoSetupSetupFromWizard(const TamsoWizardBlock* block) {
  if (block == nullptr) return kTamsoSetupNoBlock;
  for (const Default& d : kDefaults) {
    if (IsSet(d.name)) continue;
    // The first failed write ends the run; an address written before it stays, and a later run
    // skips it.
    if (!kzr::registry::WriteValue(kzr::registry::kLocalMachine, kAnalyzerKey, d.name, d.value)) {
      return kTamsoSetupSettingsNotWritten;
    }
  }
  return kTamsoSetupOk;
}
