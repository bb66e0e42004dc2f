#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/support/TestEnv.h"
#include "tools/common/Browser.h"
#include "tools/common/Messages.h"
#include "tools/common/SingleInstance.h"
#include "tools/common/StringTable.h"

using namespace kzr::tools;
using kzr::test::ScopedRegistry;
using kzr::test::TempDir;

namespace {

const char* kAnalyzer = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    const char* old = std::getenv(name);
    if (old != nullptr) m_old = old;
    m_had = old != nullptr;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (m_had) {
      setenv(m_name.c_str(), m_old.c_str(), 1);
    } else {
      unsetenv(m_name.c_str());
    }
  }

 private:
  std::string m_name, m_old;
  bool m_had = false;
};

}  // namespace

TEST(StringTable, PicksTheLanguageOfTheEnvironment) {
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
  auto previous = SetProgramEndHandler([](int status) { throw Ended{status}; });
  try {
    EndProgram(7);
    ADD_FAILURE() << "EndProgram returned";
  } catch (const Ended& e) {
    EXPECT_EQ(e.status, 7);
  }
  SetProgramEndHandler(previous);
}

TEST(SingleInstance, OneHolderAtATimeAcrossProcesses) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  EXPECT_EQ(SingleInstance::LockPath("Global\\Pullita/../x"), runtime.Path() + "/Global_Pullita_.._x.lock");
  EXPECT_EQ(SingleInstance::LockPath(".."), runtime.Path() + "/_...lock");
  SingleInstance first("Pullita");
  ASSERT_TRUE(first.Acquire());
  EXPECT_TRUE(first.Acquire());
  SingleInstance second("Pullita");
  EXPECT_FALSE(second.Acquire());
  SingleInstance other("Purgeon");
  EXPECT_TRUE(other.Acquire());
  // Another process is refused while this one holds the lock.
  pid_t pid = fork();
  if (pid == 0) {
    SingleInstance child("Pullita");
    _exit(child.Acquire() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.Release();
  EXPECT_TRUE(second.Acquire());
}

TEST(SingleInstance, OneLockPerInstallationWhateverItsPathIsCalled) {
  TempDir runtime, installations;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  const std::string a = installations.File("a"), b = installations.File("b");
  std::filesystem::create_directories(a + "/htm");
  std::filesystem::create_directories(b);
  std::filesystem::create_directory_symlink(a, installations.File("link-to-a"));
  const std::string name = SingleInstance::ForInstallation("Playback", a);
  // The same folder through a link, with "..", or with a trailing "/".
  for (const std::string& same : {installations.File("link-to-a"), a + "/htm/..", a + "/"}) {
    EXPECT_EQ(SingleInstance::ForInstallation("Playback", same), name) << same;
  }
  EXPECT_NE(SingleInstance::ForInstallation("Playback", b), name);
  EXPECT_NE(SingleInstance::ForInstallation("Sumora", a), name);
  // A name of fixed length in the lock folder, whatever the path.
  EXPECT_EQ(SingleInstance::LockPath(SingleInstance::ForInstallation("Playback", a + std::string(300, 'x'))).size(),
            SingleInstance::LockPath(name).size());

  SingleInstance first(name);
  ASSERT_TRUE(first.Acquire());
  EXPECT_TRUE(first.Describe("pid=1\nhome=http://127.0.0.1:2382/\n"));
  SingleInstance second(SingleInstance::ForInstallation("Playback", installations.File("link-to-a")));
  EXPECT_FALSE(second.Acquire());
  EXPECT_FALSE(second.Describe("pid=2\n"));  // only the holder writes
  EXPECT_EQ(second.Holder(), "pid=1\nhome=http://127.0.0.1:2382/\n");
  SingleInstance other(SingleInstance::ForInstallation("Playback", b));
  EXPECT_TRUE(other.Acquire());
  EXPECT_EQ(other.Holder(), "");

  // A holder that ended without releasing leaves its lines behind; the next
  // holder clears them.
  pid_t pid = fork();
  if (pid == 0) {
    SingleInstance child(SingleInstance::ForInstallation("Playback", installations.File("c")));
    _exit(child.Acquire() && child.Describe("pid=3\n") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SingleInstance next(SingleInstance::ForInstallation("Playback", installations.File("c")));
  EXPECT_EQ(next.Holder(), "pid=3\n");
  ASSERT_TRUE(next.Acquire());
  EXPECT_EQ(next.Holder(), "");
  first.Release();
  EXPECT_EQ(second.Holder(), "");
  EXPECT_TRUE(second.Acquire());
}

TEST(OpenUrl, StartsTheBrowserProgramWithTheAddressAsOneArgument) {
  TempDir dir;
  const std::string out = dir.File("url.txt");
  const std::string script = dir.File("browser");
  kzr::test::WriteFile(script, "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > \"" + out + ".tmp\" && mv \"" + out +
                                   ".tmp\" \"" + out + "\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ScopedRegistry registry(std::string(kAnalyzer) + "BrowserCommand=" + script + "\n");
  const std::string url = "http://127.0.0.1:2382/kzrplayback/index.htm?a=1;b=$(id)&c='d'";
  ASSERT_TRUE(OpenUrl(url));
  for (int i = 0; i < 600 && !std::filesystem::exists(out); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(kzr::test::ReadFile(out), "1|" + url);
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
