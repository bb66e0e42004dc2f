#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"
#include "tools/common/Browser.h"
#include "tools/common/Messages.h"
#include "tools/common/StringTable.h"

using namespace kzr::tools;
using kzr::test::ScopedEnv;
using kzr::test::ScopedRegistry;
using kzr::test::TempDir;

namespace {

// Heads the registry text in the browser tests; settings are appended below it as name=value
// lines.
const char* kAnalyzer = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

}  // namespace

TEST(StringTable, PicksTheLanguageOfTheEnvironment) {
  // LC_ALL goes before LC_MESSAGES, and that before LANG; an empty value is passed over like an
  // absent one. The language code must match whole, so "jam" is not Japanese.
  struct Case {
    const char *all, *messages, *lang;
    Language language;
  } cases[] = {
      {nullptr, nullptr, nullptr, Language::kEnglish},
      {nullptr, nullptr, "ja_JP.UTF-8", Language::kJapanese},
      {nullptr, nullptr, "ja", Language::kJapanese},
      {nullptr, "ja_JP.eucJP", "en_US.UTF-8", Language::kJapanese},
      {"C", "ja_JP.UTF-8", "ja_JP.UTF-8", Language::kEnglish},
      {"", "", "ja_JP.UTF-8", Language::kJapanese},
      {nullptr, nullptr, "jam", Language::kEnglish},
  };
  for (const Case& c : cases) {
    ScopedEnv all("LC_ALL", c.all), messages("LC_MESSAGES", c.messages), lang("LANG", c.lang);
    EXPECT_EQ(SystemLanguage(), c.language) << (c.lang ? c.lang : "-");
  }
  EXPECT_EQ(LanguageId(Language::kEnglish), 1033);
  EXPECT_EQ(LanguageId(Language::kJapanese), 1041);
  // The ids are out of order on purpose of lookup by id alone. A null Japanese text falls back to
  // the English one, and an unknown id gives an empty text.
  const std::vector<StringEntry> entries = {{103, "Sumora", "Sumora"}, {102, "Failed", "失敗"}, {5, "only", nullptr}};
  StringTable ja(entries, Language::kJapanese);
  EXPECT_EQ(ja.Get(102), "失敗");
  EXPECT_EQ(ja.Get(5), "only");
  EXPECT_EQ(ja.Get(999), "");
  EXPECT_EQ(StringTable(entries, Language::kEnglish).Get(102), "Failed");
}

TEST(Messages, TestsAnswerEveryBoxAndCatchTheProgramEnd) {
  {
    ScopedRecordedMessages messages;
    // One queued answer serves one box: the first gets No, the second falls back to Yes.
    messages.Boxes().Answer(MessageAnswer::kNo);
    EXPECT_EQ(ShowMessage("Delete?", "Purgeon", MessageIcon::kQuestion, MessageButtons::kYesNo), MessageAnswer::kNo);
    EXPECT_EQ(ShowMessage("Again?", "Purgeon", MessageIcon::kQuestion, MessageButtons::kYesNo), MessageAnswer::kYes);
    ASSERT_EQ(messages.Boxes().shown.size(), 2u);
    EXPECT_EQ(messages.Boxes().shown[0].text, "Delete?");
    EXPECT_EQ(messages.Boxes().shown[1].icon, MessageIcon::kQuestion);
  }
  struct Ended {
    int status;
  };
  // Throwing from the handler leaves EndProgram without ending the test program, and carries the
  // status out to be checked.
  auto previous = SetProgramEndHandler([](int status) { throw Ended{status}; });
  try {
    EndProgram(7);
    ADD_FAILURE() << "EndProgram returned";
  } catch (const Ended& e) {
    EXPECT_EQ(e.status, 7);
  }
  SetProgramEndHandler(previous);
}


TEST(OpenUrl, StartsTheBrowserProgramWithTheAddressAsOneArgument) {
  TempDir dir;
  const std::string out = dir.File("url.txt");
  const std::string script = dir.File("browser");
  // The script writes its argument count and first argument to a temporary name and then renames
  // it, so the waiting loop never sees a half-written file.
  kzr::test::WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + out + ".tmp\" && mv \"" + out +
                                   ".tmp\" \"" + out + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedRegistry registry(std::string(kAnalyzer) + "BrowserCommand=" + script + "\n");
  // A shell would split or expand this address at the semicolon, ampersand, quotes and dollar
  // sign; it has to arrive unchanged.
  const std::string url = "http://127.0.0.1:2382/kzrplayback/index.htm?a=1;b=$(id)&c='d'";
  ASSERT_TRUE(OpenUrl(url));
  // Waits at most 600 times 50 ms, 30 seconds, because the browser runs as a separate process.
  for (int i = 0; i < 600 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(kzr::test::ReadFile(out), "1|" + url);
  // Refused are an empty address, one that a program would read as an option, and ones with
  // control characters.
  for (const char* bad : {"", "-help", "http://x/\nrm", "http://x/\x1b"}) EXPECT_FALSE(OpenUrl(bad)) << bad;
}

TEST(OpenUrl, ASettingTurnsTheBrowserOff) {
  // A program that cannot start: only a start that was skipped succeeds.
  const std::string missing = "BrowserCommand=/nonexistent/browser\n";
  ScopedRegistry registry(std::string(kAnalyzer) + missing);
  EXPECT_FALSE(OpenUrl("http://127.0.0.1/"));
  for (const char* off : {"0", "no", "FALSE"}) {
    registry.Rewrite(std::string(kAnalyzer) + missing + "OpenBrowser=" + off + "\n");
    EXPECT_TRUE(OpenUrl("http://127.0.0.1/")) << off;
  }
  registry.Rewrite(std::string(kAnalyzer) + missing + "OpenBrowser=1\n");
  EXPECT_FALSE(OpenUrl("http://127.0.0.1/"));
}
