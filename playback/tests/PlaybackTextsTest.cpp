#include <gtest/gtest.h>

#include "playback/lib/PlaybackTexts.h"
#include "tests/support/TestEnv.h"

namespace {

const char kHome[] = "http://127.0.0.1:2382/KZRPlayback/PlaybackHome.htm";

std::string Settings(const std::string& language) {
  std::string text = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nHttpAddress=127.0.0.1\n";
  if (!language.empty()) text += "Language=" + language + "\n";
  return text;
}

TEST(PlaybackTexts, TheConsoleSpeaksTheInstallationsLanguage) {
  struct Case {
    const char* setting;  // "" none
    const char* language;
    std::string started, another;
  } cases[] = {
      {"", "en",
       "The Quendal Tool is started. Do not close this window.\n\nQuendal Tool Home Page URL is " + std::string(kHome) +
           "\n",
       "Another instance is already running. Press any key to continue."},
      {"en", "en",
       "The Quendal Tool is started. Do not close this window.\n\nQuendal Tool Home Page URL is " + std::string(kHome) +
           "\n",
       "Another instance is already running. Press any key to continue."},
      {"ja", "ja",
       "Quendal ツールを開始しました。このウィンドウを閉じないでください。\n\nQuendal ツールのホーム ページの URL: " +
           std::string(kHome) + "\n",
       "別のインスタンスが既に実行されています。続行するには何かキーを押してください。"},
      // As the service reads the setting: "ja" alone is Japanese.
      {"JA", "en",
       "The Quendal Tool is started. Do not close this window.\n\nQuendal Tool Home Page URL is " + std::string(kHome) +
           "\n",
       "Another instance is already running. Press any key to continue."},
  };
  for (const Case& c : cases) {
    kzr::test::ScopedRegistry registry(Settings(c.setting));
    EXPECT_EQ(InstallationLanguage(), c.language) << c.setting;
    EXPECT_EQ(StartedText(kHome), c.started) << c.setting;
    EXPECT_EQ(AnotherInstanceText(), c.another) << c.setting;
  }
}

TEST(PlaybackTexts, UnreadSampleTextsInBothLanguages) {
  const char kTime[] = "9/2/2003 19:44:28";
  struct Case {
    UnreadSample why;
    const char* en;
    const char* ja;
  } cases[] = {
      {UnreadSample::kFileEndsInside,
       "The recorded file ends inside the sample of 9/2/2003 19:44:28: that sample cannot be shown.",
       "記録ファイルは 9/2/2003 19:44:28 のサンプルの途中で終わっています。このサンプルは表示できません。"},
      {UnreadSample::kFileEndsInsideNext,
       "The recorded file ends inside the sample after 9/2/2003 19:44:28: that sample cannot be shown.",
       "記録ファイルは 9/2/2003 19:44:28 の次のサンプルの途中で終わっています。このサンプルは表示できません。"},
      {UnreadSample::kDamaged, "The sample of 9/2/2003 19:44:28 in the recorded file cannot be read.",
       "記録ファイルの 9/2/2003 19:44:28 のサンプルを読み取れません。"},
      {UnreadSample::kDamagedNext, "The sample after 9/2/2003 19:44:28 in the recorded file cannot be read.",
       "記録ファイルの 9/2/2003 19:44:28 の次のサンプルを読み取れません。"},
  };
  for (const Case& c : cases) {
    {
      kzr::test::ScopedRegistry registry(Settings(""));
      EXPECT_EQ(UnreadSampleText(c.why, kTime), c.en);
    }
    kzr::test::ScopedRegistry registry(Settings("ja"));
    EXPECT_EQ(UnreadSampleText(c.why, kTime), c.ja);
  }
}

}  // namespace
