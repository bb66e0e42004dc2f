// The one-copy lock: one holder per installation and program, whatever the
// installation's path is called, in a place that no other account can take
// first, with the holder's description read whole and as plain text.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/instance/SingleInstance.h"
#include "tests/support/TestEnv.h"

using kzr::instance::SingleInstance;
using kzr::test::TempDir;

TEST(SingleInstance, OneHolderAtATimeAcrossProcesses) {
  TempDir installation;
  SingleInstance first("Pullita", installation.Path());
  ASSERT_EQ(first.Acquire(), SingleInstance::kAcquired) << first.Problem();
  EXPECT_EQ(first.Acquire(), SingleInstance::kAcquired);
  SingleInstance second("Pullita", installation.Path());
  EXPECT_EQ(second.Acquire(), SingleInstance::kHeldElsewhere);
  EXPECT_EQ(second.Problem(), "");
  SingleInstance other("Purgeon", installation.Path());
  EXPECT_EQ(other.Acquire(), SingleInstance::kAcquired);
  // Another process is refused while this one holds the lock.
  pid_t pid = fork();
  if (pid == 0) {
    SingleInstance child("Pullita", installation.Path());
    _exit(child.Acquire() == SingleInstance::kHeldElsewhere ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  first.Release();
  EXPECT_EQ(second.Acquire(), SingleInstance::kAcquired);
}

TEST(SingleInstance, OneLockPerInstallationWhateverItsPathIsCalled) {
  TempDir installations;
  const std::string a = installations.File("a"), b = installations.File("b");
  std::filesystem::create_directories(a + "/htm");
  std::filesystem::create_directories(b);
  std::filesystem::create_directory_symlink(a, installations.File("link-to-a"));
  // A folder holds its program's lock; a file (a settings file) the lock of
  // its name, in its folder. Names keep to plain characters.
  kzr::test::WriteFile(a + "/registry.ini", "");
  std::filesystem::create_symlink(a + "/registry.ini", b + "/settings-link.ini");
  struct Case {
    std::string name, installation, lock;
  } cases[] = {
      {"Playback", a, a + "/.Playback.lock"},
      {"Playback", installations.File("link-to-a"), a + "/.Playback.lock"},
      {"Playback", a + "/htm/..", a + "/.Playback.lock"},
      {"Playback", a + "/", a + "/.Playback.lock"},
      {"Sumora", a, a + "/.Sumora.lock"},
      {"Sumora", a + "/registry.ini", a + "/.registry.ini.Sumora.lock"},
      {"Sumora", b + "/settings-link.ini", a + "/.registry.ini.Sumora.lock"},
      {"Sumora", a + "/missing.ini", a + "/.missing.ini.Sumora.lock"},
      {"Global\\Pullita/../x", a, a + "/.Global_Pullita_.._x.lock"},
      {"..", a, a + "/._...lock"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SingleInstance(c.name, c.installation).LockPath(), c.lock) << c.name << " " << c.installation;
  }

  SingleInstance first("Playback", a);
  ASSERT_EQ(first.Acquire(), SingleInstance::kAcquired) << first.Problem();
  struct stat st;
  ASSERT_EQ(lstat((a + "/.Playback.lock").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_TRUE(first.Describe("pid=1\nhome=http://127.0.0.1:2382/\n"));
  SingleInstance second("Playback", installations.File("link-to-a"));
  EXPECT_EQ(second.Acquire(), SingleInstance::kHeldElsewhere);
  EXPECT_FALSE(second.Describe("pid=2\n"));  // only the holder writes
  EXPECT_EQ(second.Holder(), "pid=1\nhome=http://127.0.0.1:2382/\n");
  SingleInstance other("Playback", b);
  EXPECT_EQ(other.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(other.Holder(), "");
  // Two settings files of one folder are two installations.
  SingleInstance settings("Sumora", a + "/registry.ini"), otherSettings("Sumora", a + "/other.ini");
  EXPECT_EQ(settings.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(otherSettings.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(SingleInstance("Sumora", b + "/settings-link.ini").Acquire(), SingleInstance::kHeldElsewhere);

  // A holder that ended without releasing leaves its lines behind; the next
  // holder clears them.
  const std::string c = installations.File("c");
  std::filesystem::create_directories(c);
  pid_t pid = fork();
  if (pid == 0) {
    SingleInstance child("Playback", c);
    _exit(child.Acquire() == SingleInstance::kAcquired && child.Describe("pid=3\n") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SingleInstance next("Playback", c);
  EXPECT_EQ(next.Holder(), "pid=3\n");
  ASSERT_EQ(next.Acquire(), SingleInstance::kAcquired);
  EXPECT_EQ(next.Holder(), "");
  first.Release();
  EXPECT_EQ(second.Holder(), "");
  EXPECT_EQ(second.Acquire(), SingleInstance::kAcquired);
}

namespace {

// Runs `body` under user id `uid` (kzr::test::AsAccount), with `runtime`
// as XDG_RUNTIME_DIR (nullptr: unset).
std::string AsAccount(uid_t uid, const char* runtime, const std::function<std::string()>& body) {
  return kzr::test::AsAccount(uid, [&] {
    if (runtime != nullptr) {
      setenv("XDG_RUNTIME_DIR", runtime, 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    return body();
  });
}

std::string ResultName(SingleInstance::Result result) {
  switch (result) {
    case SingleInstance::kAcquired: return "acquired";
    case SingleInstance::kHeldElsewhere: return "held elsewhere";
    case SingleInstance::kFailed: break;
  }
  return "failed";
}

// An account that takes the lock, and a neighbour of it: user ids of no
// account, apart from those that tool_program_tests uses.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as other accounts";
    ASSERT_EQ(chmod(top.Path().c_str(), 0711), 0);
    runtimeFolder = AsAccount(account, nullptr, [] { return SingleInstance::RuntimeFolder(); });
    ASSERT_EQ(runtimeFolder.rfind("/", 0), 0u) << runtimeFolder;
  }
  void TearDown() override {
    std::error_code error;
    if (!runtimeFolder.empty()) std::filesystem::remove_all(runtimeFolder, error);
  }
  // A folder of `owner` with `mode`.
  std::string Folder(const std::string& name, uid_t owner, mode_t mode) const {
    const std::string folder = top.File(name);
    std::filesystem::create_directories(folder);
    EXPECT_EQ(chown(folder.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(folder.c_str(), mode), 0);
    return folder;
  }
  // The account takes the lock of Sumora for `installation`: the result, the
  // lock's path and the problem, a line each.
  std::string Take(const std::string& installation, const char* runtime = nullptr) const {
    return AsAccount(account, runtime, [&] {
      SingleInstance lock("Sumora", installation);
      const SingleInstance::Result result = lock.Acquire();
      return ResultName(result) + "\n" + lock.LockPath() + "\n" + lock.FailureText(kzr::Language::kEnglish);
    });
  }

  TempDir top{"kzr-lock-accounts"};
  const uid_t account = static_cast<uid_t>(20000 + getpid() % 20000);
  const uid_t neighbour = account + 1;
  std::string runtimeFolder;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin <= text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

}  // namespace

TEST_F(AccountsTest, TheLockLiesInTheInstallationWhereOnlyTheAccountWritesIt) {
  const std::string fallback = runtimeFolder + "/Sumora.";
  struct Case {
    const char* what;
    std::string installation;
    std::string lock;  // the lock's path, or how it begins in the runtime folder
  } cases[] = {
      {"its own folder", Folder("own", account, 0755), top.File("own/.Sumora.lock")},
      {"its own private folder", Folder("private", account, 0700), top.File("private/.Sumora.lock")},
      {"a settings file in its own folder", Folder("settings", account, 0750) + "/registry.ini",
       top.File("settings/.registry.ini.Sumora.lock")},
      {"its folder, which its group writes", Folder("group", account, 0775), fallback},
      {"a folder that every account writes", Folder("sticky", account, 01777), fallback},
      {"a folder of another account", Folder("theirs", neighbour, 0777), fallback},
      {"a folder of root", Folder("root", 0, 0755), fallback},
      {"its folder, which it cannot write", Folder("read-only", account, 0555), fallback},
      {"a folder that does not exist", top.File("missing"), fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // With the account's own runtime folder named in the environment, and
    // without: one lock.
    const std::string xdg = Folder(std::string("xdg-") + std::to_string(&c - cases), account, 0700);
    const std::vector<std::string> without = Lines(Take(c.installation));
    const std::vector<std::string> with = Lines(Take(c.installation, xdg.c_str()));
    ASSERT_EQ(without.size(), 3u) << without[0];
    ASSERT_EQ(with.size(), 3u) << with[0];
    EXPECT_EQ(without[0], "acquired") << without[2];
    EXPECT_EQ(without[1].rfind(c.lock, 0), 0u) << without[1];
    EXPECT_EQ(with[1], without[1]);
    struct stat st;
    ASSERT_EQ(lstat(without[1].c_str(), &st), 0) << without[1];
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, account);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // In the runtime folder, a name of fixed length whatever the path.
  EXPECT_EQ(Lines(Take(top.File(std::string(300, 'x'))))[1].size(), Lines(Take(top.File("missing")))[1].size());
  // The runtime folder is the account's own, 0700.
  struct stat st;
  ASSERT_EQ(lstat(runtimeFolder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_uid, account);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // A copy that holds the lock with XDG_RUNTIME_DIR set refuses one
  // without, and the other way round, in both places.
  for (const std::string& installation : {top.File("own"), top.File("root")}) {
    SCOPED_TRACE(installation);
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      close(ready[0]);
      close(done[1]);
      setenv("XDG_RUNTIME_DIR", top.File("xdg-0").c_str(), 1);
      if (setgroups(0, nullptr) != 0 || setgid(account) != 0 || setuid(account) != 0) _exit(1);
      SingleInstance lock("Sumora", installation);
      if (lock.Acquire() != SingleInstance::kAcquired || write(ready[1], "r", 1) != 1) _exit(1);
      char byte;
      _exit(read(done[0], &byte, 1) >= 0 ? 0 : 1);  // until the test has looked
    }
    close(ready[1]);
    close(done[0]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(Lines(Take(installation))[0], "held elsewhere");
    EXPECT_EQ(Lines(Take(installation, "/nonexistent"))[0], "held elsewhere");
    close(done[1]);
    close(ready[0]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
}

// A login session makes /run/user/<uid> (the account's own, 0700) and its
// last logout removes it, with whatever lies in it: the lock never lies
// there, so a copy started without a session (cron, su, a service) and one
// started with it find one lock, whichever came first, and a logout takes
// no held lock away.
TEST_F(AccountsTest, OneLockWithOrWithoutALoginSession) {
  const std::string session = "/run/user/" + std::to_string(account);
  const bool madeParent = !std::filesystem::exists("/run/user") && std::filesystem::create_directory("/run/user");
  auto login = [&] {
    ASSERT_EQ(mkdir(session.c_str(), 0700), 0);
    ASSERT_EQ(chown(session.c_str(), account, account), 0);
  };
  auto logout = [&] {
    std::error_code error;
    std::filesystem::remove_all(session, error);
  };
  const std::string installation = Folder("root", 0, 0755);  // one the account cannot write: the runtime folder
  const std::string without = AsAccount(account, nullptr, [] { return SingleInstance::RuntimeFolder(); });
  login();
  EXPECT_EQ(AsAccount(account, session.c_str(), [] { return SingleInstance::RuntimeFolder(); }), without);
  logout();
  EXPECT_EQ(without, runtimeFolder);
  EXPECT_NE(without.rfind("/run/user/", 0), 0u) << without;
  for (const bool loggedInFirst : {false, true}) {
    SCOPED_TRACE(loggedInFirst ? "the last logout while a copy holds the lock" : "a login after a copy took it");
    if (loggedInFirst) login();
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t holder = fork();
    if (holder == 0) {
      close(ready[0]);
      close(done[1]);
      if (loggedInFirst) {
        setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
      } else {
        unsetenv("XDG_RUNTIME_DIR");
      }
      if (setgroups(0, nullptr) != 0 || setgid(account) != 0 || setuid(account) != 0) _exit(1);
      SingleInstance lock("Sumora", installation);
      if (lock.Acquire() != SingleInstance::kAcquired) _exit(1);
      const std::string path = lock.LockPath();
      if (write(ready[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) _exit(1);
      close(ready[1]);
      char byte;
      _exit(read(done[0], &byte, 1) >= 0 ? 0 : 1);  // until the test has looked
    }
    close(ready[1]);
    close(done[0]);
    std::string held;
    char buffer[4096];
    for (ssize_t n; (n = read(ready[0], buffer, sizeof buffer)) > 0;) held.append(buffer, static_cast<size_t>(n));
    close(ready[0]);
    EXPECT_EQ(held.rfind(runtimeFolder + "/", 0), 0u) << held;
    if (loggedInFirst) {
      logout();
    } else {
      login();
    }
    const std::vector<std::string> second = Lines(Take(installation, loggedInFirst ? nullptr : session.c_str()));
    ASSERT_EQ(second.size(), 3u) << second[0];
    EXPECT_EQ(second[0], "held elsewhere") << second[2];
    EXPECT_EQ(second[1], held);
    struct stat st;
    EXPECT_EQ(lstat(held.c_str(), &st), 0) << held;
    close(done[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    logout();
  }
  std::error_code error;
  if (madeParent) std::filesystem::remove("/run/user", error);
}

TEST_F(AccountsTest, AnotherAccountCannotMakeTheLockFirstAndARefusalNamesTheOwnerAndTheRemedy) {
  const std::string theirs = Folder("theirs", neighbour, 0777);
  const std::string installation = Folder("root", 0, 0755);  // one the account cannot write: the runtime folder
  const std::string own = Folder("own", account, 0755);
  const std::string prefix = "The lock that lets only one copy run cannot be made: ";
  const std::string neighbourId = "user id " + std::to_string(neighbour);
  const std::string accountId = "user id " + std::to_string(account);
  struct Case {
    const char* what;
    std::function<void()> squat;  // what another account (or the account itself) made first
    std::string problem;          // the problem, of the runtime folder; "" where the lock is taken
  } cases[] = {
      {"its runtime folder, made by another account",
       [&] {
         mkdir(runtimeFolder.c_str(), 0700);
         chown(runtimeFolder.c_str(), neighbour, neighbour);
       },
       runtimeFolder + " is not a folder of this account alone: it is a folder of " + neighbourId +
           " with mode 0700; ask its owner or an administrator to remove it"},
      {"the same, open to every account",
       [&] {
         mkdir(runtimeFolder.c_str(), 0700);
         chmod(runtimeFolder.c_str(), 01777);
         chown(runtimeFolder.c_str(), neighbour, neighbour);
       },
       runtimeFolder + " is not a folder of this account alone: it is a folder of " + neighbourId +
           " with mode 1777; ask its owner or an administrator to remove it"},
      {"a link there to another account's folder",
       [&] {
         symlink(theirs.c_str(), runtimeFolder.c_str());
         lchown(runtimeFolder.c_str(), neighbour, neighbour);
       },
       runtimeFolder + " is not a folder of this account alone: it is a link of " + neighbourId +
           " with mode 0777; ask its owner or an administrator to remove it"},
      {"a file there",
       [&] {
         kzr::test::WriteFile(runtimeFolder, "");
         chmod(runtimeFolder.c_str(), 0644);
         chown(runtimeFolder.c_str(), neighbour, neighbour);
       },
       runtimeFolder + " is not a folder of this account alone: it is a file of " + neighbourId +
           " with mode 0644; ask its owner or an administrator to remove it"},
      {"its own runtime folder, which it cannot write",
       [&] {
         mkdir(runtimeFolder.c_str(), 0500);
         chown(runtimeFolder.c_str(), account, account);
       },
       "suffix:: cannot be made: " + std::string(std::strerror(EACCES)) + "; the folder is a folder of " + accountId +
           " with mode 0500; let this account write it (chmod 700 " + runtimeFolder + "), or remove it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.squat();
    const std::vector<std::string> refused = Lines(Take(installation));
    ASSERT_EQ(refused.size(), 3u) << refused[0];
    EXPECT_EQ(refused[0], "failed");
    if (c.problem.rfind("suffix:", 0) == 0) {
      EXPECT_EQ(refused[2], prefix + refused[1] + c.problem.substr(8));
    } else {
      EXPECT_EQ(refused[2], prefix + c.problem);
    }
    // In an installation of its own, what another account made elsewhere
    // is no matter.
    const std::vector<std::string> taken = Lines(Take(own));
    EXPECT_EQ(taken[0], "acquired") << taken[2];
    EXPECT_EQ(taken[1], own + "/.Sumora.lock");
    std::error_code error;
    std::filesystem::remove_all(runtimeFolder, error);
  }

  // In the installation only an administrator can put anything, and what
  // is not a lock file of the account alone is refused, never followed.
  const std::string lock = own + "/.Sumora.lock";
  const std::string secret = top.File("secret");
  kzr::test::WriteFile(secret, "secret");
  struct Planted {
    const char* what;
    std::function<void()> plant;
    std::string problem;
  } planted[] = {
      {"a link to another file", [&] { symlink(secret.c_str(), lock.c_str()); },
       lock + " is not a lock file of this account alone: it is a link of root (user id 0) with mode 0777; remove it"},
      {"a file of root that others may read",
       [&] {
         kzr::test::WriteFile(lock, "");
         chmod(lock.c_str(), 0644);
       },
       lock + " is not a lock file of this account alone: it is a file of root (user id 0) with mode 0644; remove it"},
      {"its own file, readable by others",
       [&] {
         kzr::test::WriteFile(lock, "");
         chmod(lock.c_str(), 0644);
         chown(lock.c_str(), account, account);
       },
       lock + " is not a lock file of this account alone: it is a file of " + accountId + " with mode 0644; remove it"},
      {"a folder", [&] { mkdir(lock.c_str(), 0700); },
       lock +
           " is not a lock file of this account alone: it is a folder of root (user id 0) with mode 0700; remove it"},
  };
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.what);
    std::error_code error;
    std::filesystem::remove_all(lock, error);
    p.plant();
    const std::vector<std::string> refused = Lines(Take(own));
    ASSERT_EQ(refused.size(), 3u) << refused[0];
    EXPECT_EQ(refused[0], "failed");
    EXPECT_EQ(refused[2], prefix + p.problem);
    EXPECT_EQ(kzr::test::ReadFile(secret), "secret");
  }
}

TEST(SingleInstance, AHolderTextReachesTheReaderAsPlainText) {
  TempDir installation;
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
  SingleInstance holder("Playback", installation.Path()), reader("Playback", installation.Path());
  ASSERT_EQ(holder.Acquire(), SingleInstance::kAcquired);
  for (const Case& c : cases) {
    ASSERT_TRUE(holder.Describe(c.written));
    EXPECT_EQ(reader.Holder(), c.read);
  }
}

TEST(SingleInstance, AReaderNeverSeesAHalfWrittenDescription) {
  TempDir installation;
  // Two descriptions, replaced one by the other without a pause by another
  // process while this one reads.
  const std::string a = "pid=1\nhome=" + std::string(3000, 'a') + "\n",
                    b = "pid=2\nhome=" + std::string(4000, 'b') + "\n";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    SingleInstance holder("Playback", installation.Path());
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
  SingleInstance reader("Playback", installation.Path());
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
