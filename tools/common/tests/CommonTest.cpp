#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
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
  ASSERT_EQ(first.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(first.Acquire(), SingleInstance::kAcquired);
  SingleInstance second("Pullita");
  EXPECT_EQ(second.Acquire(), SingleInstance::kHeldElsewhere);
  EXPECT_EQ(second.Problem(), "");
  SingleInstance other("Purgeon");
  EXPECT_EQ(other.Acquire(), SingleInstance::kAcquired);
  // Another process is refused while this one holds the lock.
  pid_t pid = fork();
  if (pid == 0) {
    SingleInstance child("Pullita");
    _exit(child.Acquire() == SingleInstance::kHeldElsewhere ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.Release();
  EXPECT_EQ(second.Acquire(), SingleInstance::kAcquired);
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
  ASSERT_EQ(first.Acquire(), SingleInstance::kAcquired);
  EXPECT_TRUE(first.Describe("pid=1\nhome=http://127.0.0.1:2382/\n"));
  SingleInstance second(SingleInstance::ForInstallation("Playback", installations.File("link-to-a")));
  EXPECT_EQ(second.Acquire(), SingleInstance::kHeldElsewhere);
  EXPECT_FALSE(second.Describe("pid=2\n"));  // only the holder writes
  EXPECT_EQ(second.Holder(), "pid=1\nhome=http://127.0.0.1:2382/\n");
  SingleInstance other(SingleInstance::ForInstallation("Playback", b));
  EXPECT_EQ(other.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(other.Holder(), "");

  // A holder that ended without releasing leaves its lines behind; the next
  // holder clears them.
  pid_t pid = fork();
  if (pid == 0) {
    SingleInstance child(SingleInstance::ForInstallation("Playback", installations.File("c")));
    _exit(child.Acquire() == SingleInstance::kAcquired && child.Describe("pid=3\n") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SingleInstance next(SingleInstance::ForInstallation("Playback", installations.File("c")));
  EXPECT_EQ(next.Holder(), "pid=3\n");
  ASSERT_EQ(next.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(next.Holder(), "");
  first.Release();
  EXPECT_EQ(second.Holder(), "");
  EXPECT_EQ(second.Acquire(), SingleInstance::kAcquired);
}

TEST(SingleInstance, LocksLieInAFolderThatOnlyTheAccountWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to give a folder to another account";
  TempDir top;
  const std::string own = top.File("own"), shared = top.File("shared"), theirs = top.File("theirs");
  for (const std::string& folder : {own, shared, theirs}) std::filesystem::create_directory(folder);
  chmod(own.c_str(), 0700);
  chmod(shared.c_str(), 0770);
  chmod(theirs.c_str(), 0700);
  ASSERT_EQ(chown(theirs.c_str(), 54321, 54321), 0);
  std::filesystem::create_directory_symlink(own, top.File("link"));
  const std::string fallback = "/kzr-" + std::to_string(geteuid());
  struct Case {
    const char* what;
    const char* runtime;  // XDG_RUNTIME_DIR
    std::string folder;   // "" for the account's own folder under /run/lock or /tmp
  } cases[] = {
      {"the account's runtime folder", own.c_str(), own},
      {"unset", nullptr, ""},
      {"relative", "own", ""},
      {"missing", "/nonexistent/run", ""},
      {"group-writable", shared.c_str(), ""},
      {"another account's", theirs.c_str(), ""},
      {"a link", top.File("link").c_str(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("XDG_RUNTIME_DIR", c.runtime);
    const std::string folder = SingleInstance::LockFolder();
    if (!c.folder.empty()) {
      EXPECT_EQ(folder, c.folder);
    } else {
      EXPECT_TRUE(folder == "/run/lock" + fallback || folder == "/tmp" + fallback) << folder;
    }
    SingleInstance lock("kzr-folder-test-" + std::to_string(getpid()));
    ASSERT_EQ(lock.Acquire(), SingleInstance::kAcquired) << lock.Problem();
    EXPECT_TRUE(std::filesystem::exists(folder + "/kzr-folder-test-" + std::to_string(getpid()) + ".lock"));
    struct stat st;
    ASSERT_EQ(lstat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, geteuid());
    if (c.folder.empty()) {
      EXPECT_EQ(st.st_mode & 07777, 0700u);
    }
    lock.Release();
    std::filesystem::remove(SingleInstance::LockPath("kzr-folder-test-" + std::to_string(getpid())));
  }
}

TEST(SingleInstance, AHolderTextReachesTheReaderAsPlainText) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  struct Case {
    const char *written, *read;
  } cases[] = {
      {"pid=1\nhome=http://127.0.0.1:2382/é\n", "pid=1\nhome=http://127.0.0.1:2382/é\n"},
      // A title set and the screen cleared; a C1 control; a byte of no UTF-8;
      // a carriage return that would overwrite the line; no final line break.
      {"pid=1\x1b]0;owned\x07\nhome=\x1b[2Jhttp://x/\xc2\x9b"
       "1m\xff\rgone",
       "pid=1\\x1b]0;owned\\x07\nhome=\\x1b[2Jhttp://x/\\xc2\\x9b1m\\xff\\x0dgone"},
  };
  SingleInstance holder("Playback"), reader("Playback");
  ASSERT_EQ(holder.Acquire(), SingleInstance::kAcquired);
  for (const Case& c : cases) {
    ASSERT_TRUE(holder.Describe(c.written));
    EXPECT_EQ(reader.Holder(), c.read);
  }
}

TEST(SingleInstance, AReaderNeverSeesAHalfWrittenDescription) {
  TempDir runtime;
  ScopedEnv env("XDG_RUNTIME_DIR", runtime.Path().c_str());
  // Two descriptions, replaced one by the other without a pause by another
  // process while this one reads.
  const std::string a = "pid=1\nhome=" + std::string(3000, 'a') + "\n",
                    b = "pid=2\nhome=" + std::string(4000, 'b') + "\n";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    SingleInstance holder("Playback");
    if (holder.Acquire() != SingleInstance::kAcquired || !holder.Describe(a)) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    for (bool first = false;; first = !first) {
      if (!holder.Describe(first ? a : b)) _exit(1);
    }
  }
  close(ready[1]);
  char x;
  ASSERT_EQ(read(ready[0], &x, 1), 1);
  close(ready[0]);
  SingleInstance reader("Playback");
  int seenA = 0, seenB = 0, other = 0;
  for (int i = 0; i < 5000; ++i) {
    const std::string text = reader.Holder();
    if (text == a) {
      ++seenA;
    } else if (text == b) {
      ++seenB;
    } else {
      ++other;
    }
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(other, 0) << seenA << " whole a, " << seenB << " whole b";
  EXPECT_GT(seenA + seenB, 0);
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
