/*
 * Runs both set-up functions on a scoped registry and reads the values back through the registry
 * layer. One test starts from a half-filled key, the other from an empty registry whose file path
 * is then made impossible to write.
 */
#include "platform/tamsosetup/TamsoSetup.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/registry/Registry.h"
#include "tests/support/TestEnv.h"

namespace {

const char* kKey = "software\\Orvan\\Brenmar Performance Analyzer";

// Absence reads as "<missing>", so a failed expectation shows it apart from an empty value.
std::string Value(const char* name) {
  return kzr::registry::ReadValue(kzr::registry::kLocalMachine, kKey, name).value_or("<missing>");
}

}  // namespace

TEST(TamsoSetup, WritesTheMissingHttpSettingsAndKeepsTheOnesSet) {
  // The port differs from the default 2381, so a kept value can be told from a rewritten one.
  kzr::test::ScopedRegistry reg("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nHttpPort=8081\n");
  EXPECT_EQ(TamsoSetupIsTamsoConfigured(0), 0);
  const TamsoWizardBlock block{500, 0, 0, 0, 0};
  EXPECT_EQ(TamsoSetupSetupFromWizard(&block), kTamsoSetupOk);
  EXPECT_EQ(Value("HttpAddress"), "127.0.0.1");
  EXPECT_EQ(Value("HttpPort"), "8081");
  EXPECT_EQ(TamsoSetupIsTamsoConfigured(0), 1);
  // A second run changes nothing.
  const std::string before = kzr::test::ReadFile(reg.Path());
  EXPECT_EQ(TamsoSetupSetupFromWizard(&block), kTamsoSetupOk);
  EXPECT_EQ(kzr::test::ReadFile(reg.Path()), before);
}

TEST(TamsoSetup, FailuresHaveTheirOwnCodes) {
  kzr::test::ScopedRegistry reg("");
  EXPECT_EQ(TamsoSetupSetupFromWizard(nullptr), kTamsoSetupNoBlock);
  // A settings file below a plain file cannot be written.
  setenv("KZR_REGISTRY_FILE", (reg.Path() + "/registry.ini").c_str(), 1);
  const TamsoWizardBlock block{500, 0, 0, 0, 0};
  EXPECT_EQ(TamsoSetupSetupFromWizard(&block), kTamsoSetupSettingsNotWritten);
  EXPECT_EQ(TamsoSetupIsTamsoConfigured(0), 0);
}
