/*
 * Runs the settings reader, the writer and the message builder against small files given as text.
 * The write test reads its results back through ReadValue, so it checks both directions together
 * and not the file's exact layout.
 */
#include "platform/registry/Registry.h"

#include <gtest/gtest.h>

#include "tests/support/TestEnv.h"

using kzr::registry::ReadValue;
using kzr::registry::WriteValue;
using kzr::test::ScopedRegistry;

TEST(Registry, MatchesKeysAndNamesWithoutCase) {
  // The text mixes both line endings and puts blanks round one "=", none of which may show in the
  // values read.
  ScopedRegistry reg("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                     "ExtensionBase=/opt/kzr\r\n"
                     "Language = ja\n"
                     "\n"
                     "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\n"
                     "DestDir=/opt/mgmt dir\n");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "SOFTWARE\\orvan\\brenmar performance analyzer", "extensionbase"),
            "/opt/kzr");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "software\\Orvan\\Brenmar Performance Analyzer", "Language"), "ja");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "Software\\Telvar\\Calder Manager VZ", "DestDir"), "/opt/mgmt dir");
  // A value of one key is not found under another.
  EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, "Software\\Telvar\\Calder Manager VZ", "Language"));
  // The root is part of the compared key, so the same subkey under another root does not match.
  EXPECT_FALSE(ReadValue(HKEY_CURRENT_USER, "Software\\Telvar\\Calder Manager VZ", "DestDir"));
}

TEST(Registry, MissingFileReadsNothing) {
  ScopedRegistry reg("");
  // The path is looked up in the environment at each call, so the very next read already goes to
  // the absent file.
  setenv("KZR_REGISTRY_FILE", (reg.Path() + ".absent").c_str(), 1);
  EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, "a", "b"));
}

TEST(Registry, WriteCreatesReplacesAndKeepsOtherValues) {
  ScopedRegistry reg("[HKEY_LOCAL_MACHINE\\A]\nx=1\n\n[HKEY_LOCAL_MACHINE\\B]\ny=2\n");
  // Finds "x" in section A despite the case and replaces its line in place.
  ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, "a", "X", "10"));
  // Section A has no "z", so the line goes in after "x", ahead of the blank line before section B.
  ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, "A", "z", "3"));
  // No section has this key, so a new header and its value are added at the end.
  ASSERT_TRUE(WriteValue(HKEY_LOCAL_MACHINE, "C\\D", "w", "4"));
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "A", "x"), "10");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "A", "z"), "3");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "B", "y"), "2");
  EXPECT_EQ(ReadValue(HKEY_LOCAL_MACHINE, "c\\d", "W"), "4");
  // Shows that "z" was put inside A and did not slip into the section after it.
  EXPECT_FALSE(ReadValue(HKEY_LOCAL_MACHINE, "B", "z"));
}

TEST(Registry, SettingMessagesSayWhereTheSettingLives) {
  ScopedRegistry reg("");
  const std::string where = "under [HKEY_LOCAL_MACHINE\\software\\x] in " + reg.Path();
  EXPECT_EQ(
      kzr::registry::SettingMessage("HttpPort=0 is not a port", "the port is", "software\\x", {"HttpPort"}, "2381"),
      "HttpPort=0 is not a port; the port is the setting HttpPort (2381 when not set) " + where);
  // Two names take the plural wording, and the empty last argument drops the parenthesis.
  EXPECT_EQ(kzr::registry::SettingMessage("no pair", "they are", "software\\x", {"A", "B"}, ""),
            "no pair; they are the settings A and B " + where);
}
