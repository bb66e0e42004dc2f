/*
 * Compares the program's user-facing sentences, word for word, with their English and Japanese
 * forms. Each test puts the language into scoped registry settings, calls the text functions while
 * those settings are in force, and compares the results with a table. The functions take no
 * language argument, so the scope of the ScopedRegistry object decides which language comes out;
 * the sample texts are therefore made in two separate scopes and compared afterwards.
 */
#include <gtest/gtest.h>

#include "playback/lib/PlaybackTexts.h"
#include "tests/support/TestEnv.h"

namespace {

const char kHome[] = "http://127.0.0.1:2382/KZRPlayback/PlaybackHome.htm";

// An empty language leaves the Language line out altogether, which tests the default;
// Settings("ja") adds "Language=ja". The section header and the address line are the same in every
// case.
std::string Settings(const std::string& language) {
  std::string text = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nHttpAddress=127.0.0.1\n";
  if (!language.empty()) text += "Language=" + language + "\n";
  return text;
}

// The language code and both texts are checked under one setting, so a setting that one function
// recognises and another does not fails here. StartedText carries its own final line end while
// AnotherInstanceText has none, and main prints them accordingly.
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
    // Built anew in each pass, so a setting lasts for one case only and the next starts from its
    // own text.
    kzr::test::ScopedRegistry registry(Settings(c.setting));
    EXPECT_EQ(InstallationLanguage(), c.language) << c.setting;
    EXPECT_EQ(StartedText(kHome), c.started) << c.setting;
    EXPECT_EQ(AnotherInstanceText(), c.another) << c.setting;
  }
}

TEST(PlaybackTexts, ARefusedCopySaysWhereTheRunningOneIs) {
  const char kFolder[] = "/srv/kzr/playback";
  // In main the pid and home come from HolderValue, which gives "" for a line it does not find, so
  // empty strings are ordinary input here. With neither value the sentence stops after the folder.
  struct Case {
    const char* pid;
    const char* home;
    const char* en;
    const char* ja;
  } cases[] = {
      {"4242", kHome,
       "It runs for the folder /srv/kzr/playback as process 4242, at "
       "http://127.0.0.1:2382/KZRPlayback/PlaybackHome.htm",
       "フォルダー /srv/kzr/playback のインスタンスがプロセス 4242 で実行されています: "
       "http://127.0.0.1:2382/KZRPlayback/PlaybackHome.htm"},
      // Still starting: no address yet.
      {"4242", "", "It runs for the folder /srv/kzr/playback as process 4242 (starting: no address yet).",
       "フォルダー /srv/kzr/playback のインスタンスがプロセス 4242 で実行されています "
       "(開始中のため、アドレスはまだわかりません)。"},
      // Its lock file says nothing (another account's, or unreadable).
      {"", "", "It runs for the folder /srv/kzr/playback.",
       "フォルダー /srv/kzr/playback のインスタンスが実行されています。"},
  };
  for (const Case& c : cases) {
    {
      // The inner braces end the English settings before the Japanese ones are made, so the two
      // never overlap.
      kzr::test::ScopedRegistry registry(Settings("en"));
      EXPECT_EQ(RunningInstanceText(kFolder, c.pid, c.home), c.en);
    }
    kzr::test::ScopedRegistry registry(Settings("ja"));
    EXPECT_EQ(RunningInstanceText(kFolder, c.pid, c.home), c.ja);
  }
}

// No Language line and "ja" are enough here, as they bring out both sentences.
TEST(PlaybackTexts, TheEndOfTheProgramIsSaidInBothLanguages) {
  struct Case {
    const char* setting;
    const char* text;
  } cases[] = {
      {"", "The Quendal Tool is ending: this request could not be finished."},
      {"ja", "Quendal ツールを終了しています。この要求は完了できませんでした。"},
  };
  for (const Case& c : cases) {
    kzr::test::ScopedRegistry registry(Settings(c.setting));
    EXPECT_EQ(EndingText(), c.text) << c.setting;
  }
}

TEST(PlaybackTexts, UnreadSampleTextsInBothLanguages) {
  // The three ways a sample can be named: by its own time, by the time of the sample before it, or
  // as the first one, which needs no time. The first two share one time, so their English names
  // differ only in "of" and "after".
  const NamedSample of{NamedSample::By::kTime, "9/2/2003 19:44:28"};
  const NamedSample after{NamedSample::By::kAfter, "9/2/2003 19:44:28"};
  const NamedSample first{NamedSample::By::kFirst, ""};
  // Each text in the language set when it is made.
  auto texts = [&] {
    // The order must match the expected table, since results are paired by index. For
    // UnreadableSampleText the number counts further samples, and true adds that they were passed
    // over: (after, 1, true) gives "and 1 more sample" and "they were", while (of, 0, true) gives
    // "it was". The empty middle sentence given to JoinedSentences must leave no gap.
    return std::vector<std::string>{
        UnreadableSampleText(of, 0, false),
        UnreadableSampleText(after, 0, false),
        UnreadableSampleText(first, 0, false),
        UnreadableSampleText(of, 0, true),
        UnreadableSampleText(after, 1, true),
        UnreadableSampleText(of, 3, false),
        FileEndsInsideText(of),
        FileEndsInsideText(after),
        FileEndsInsideText(first),
        FileEndsEarlyText("9/2/2003 19:44:28"),
        FileEndsEarlyText(""),
        TooLargeText(of, 16),
        TooLargeText(after, 16),
        TooLargeText(first, 16),
        JoinedSentences({UnreadableSampleText(of, 0, false), "", FileEndsEarlyText("9/2/2003 19:45:28")}),
    };
  };
  // English first, Japanese second. In the last pair the English sentences are joined by one
  // space, the Japanese ones by nothing.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"The sample of 9/2/2003 19:44:28 in the recorded file cannot be read.",
       "記録ファイルの 9/2/2003 19:44:28 のサンプルを読み取れません。"},
      {"The sample after 9/2/2003 19:44:28 in the recorded file cannot be read.",
       "記録ファイルの 9/2/2003 19:44:28 の次のサンプルを読み取れません。"},
      {"The first sample in the recorded file cannot be read.", "記録ファイルの最初のサンプルを読み取れません。"},
      {"The sample of 9/2/2003 19:44:28 in the recorded file cannot be read: it was passed over.",
       "記録ファイルの 9/2/2003 19:44:28 のサンプルを読み取れないため、飛ばしました。"},
      {"The sample after 9/2/2003 19:44:28 and 1 more sample in the recorded file cannot be read: they were passed "
       "over.",
       "記録ファイルの 9/2/2003 19:44:28 の次のサンプルほか 1 個のサンプルを読み取れないため、飛ばしました。"},
      {"The sample of 9/2/2003 19:44:28 and 3 more samples in the recorded file cannot be read.",
       "記録ファイルの 9/2/2003 19:44:28 のサンプルほか 3 個のサンプルを読み取れません。"},
      {"The recorded file ends inside the sample of 9/2/2003 19:44:28: that sample cannot be shown.",
       "記録ファイルは 9/2/2003 19:44:28 のサンプルの途中で終わっています。このサンプルは表示できません。"},
      {"The recorded file ends inside the sample after 9/2/2003 19:44:28: that sample cannot be shown.",
       "記録ファイルは 9/2/2003 19:44:28 の次のサンプルの途中で終わっています。このサンプルは表示できません。"},
      {"The recorded file ends inside its first sample: no sample can be shown.",
       "記録ファイルは最初のサンプルの途中で終わっています。表示できるサンプルはありません。"},
      {"The recorded file ends early, after the sample of 9/2/2003 19:44:28.",
       "記録ファイルは 9/2/2003 19:44:28 のサンプルの後で途切れています。"},
      {"The recorded file ends before its first sample: no sample can be shown.",
       "記録ファイルは最初のサンプルの前で途切れています。表示できるサンプルはありません。"},
      {"The sample of 9/2/2003 19:44:28 in the recorded file holds more than 16 MiB, far beyond any recorded sample: "
       "it is refused, and nothing after it can be shown.",
       "記録ファイルの 9/2/2003 19:44:28 のサンプルは 16 MiB "
       "を超えており、記録されるどのサンプルよりもはるかに大きいため、読み取りません。このサンプル以降は表示できません"
       "。"},
      {"The sample after 9/2/2003 19:44:28 in the recorded file holds more than 16 MiB, far beyond any recorded "
       "sample: it is refused, and nothing after it can be shown.",
       "記録ファイルの 9/2/2003 19:44:28 の次のサンプルは 16 MiB "
       "を超えており、記録されるどのサンプルよりもはるかに大きいため、読み取りません。このサンプル以降は表示できません"
       "。"},
      {"The first sample in the recorded file holds more than 16 MiB, far beyond any recorded sample: it is refused, "
       "and nothing after it can be shown.",
       "記録ファイルの最初のサンプルは 16 MiB "
       "を超えており、記録されるどのサンプルよりもはるかに大きいため、読み取りません。このサンプル以降は表示できません"
       "。"},
      {"The sample of 9/2/2003 19:44:28 in the recorded file cannot be read. The recorded file ends early, after the "
       "sample of 9/2/2003 19:45:28.",
       "記録ファイルの 9/2/2003 19:44:28 のサンプルを読み取れません。記録ファイルは 9/2/2003 19:45:28 "
       "のサンプルの後で途切れています。"},
  };
  std::vector<std::string> english, japanese;
  {
    kzr::test::ScopedRegistry registry(Settings(""));
    english = texts();
  }
  {
    kzr::test::ScopedRegistry registry(Settings("ja"));
    japanese = texts();
  }
  // Stops before the loop on a length mismatch, as the loop indexes english by the size of
  // expected; japanese comes from the same lambda and so has the same length.
  ASSERT_EQ(english.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(english[i], expected[i].first) << i;
    EXPECT_EQ(japanese[i], expected[i].second) << i;
  }
}

}  // namespace
