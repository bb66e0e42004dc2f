// The companion programs started as a user starts them. The window programs
// answer --help and --version, and say that there is no display, or that
// no server answers at the one named, before they make a window; every
// program keeps its one-copy lock in its installation where only its
// account writes that, else in a runtime folder of its account's own, the
// same whatever the environment says, says why (whose, and what to do) when
// the lock cannot be made, and prints what a holder wrote only as plain
// text. The cases of another account need root: a copy then runs under a
// user id of no account, which no other test uses.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/instance/SingleInstance.h"
#include "tests/support/DisplayServers.h"
#include "tests/support/ServiceProcess.h"
#include "tests/support/TestEnv.h"

using kzr::instance::SingleInstance;
using kzr::test::AsAccount;
using kzr::test::FakeDisplay;
using kzr::test::ReadFile;
using kzr::test::TempDir;
using kzr::test::WriteFile;
namespace fs = std::filesystem;

namespace {

const char kPlaybackLock[] = "{E6FC0BA6-9C64-4602-A701-894944D8F9BE}";
const char kRefused[] = "already running";
const char kCannotBeMade[] = "The lock that lets only one copy run cannot be made: ";
// What another account wrote where a holder describes itself: a window
// title set, the screen cleared.
const char kHostileText[] = "pid=1\x1b]0;owned\x07\nhome=\x1b[2Jhttp://127.0.0.1:1/\n";

struct Program {
  std::string name;
  const char* binary;  // the variable that names its binary
  bool window;
  std::string lock;      // the first part of its lock name
  std::string pastLock;  // what it says once it holds its lock (on an installation without a database)
  std::string version;   // the lines of its version window, in English and in Japanese
  std::string versionJa;
};

const std::vector<Program>& Programs() {
  static const std::vector<Program> programs = {
      {"Pullita", "KZR_PULLITA_BINARY", true, "Pullita", "Failed to locate Database.Props file!",
       "Pullita version 2.1\nBrenmar Corvel Sorvik version 2.1\n",
       "Pullita バージョン 2.1\nBrenmar Corvel Sorvik バージョン 2.1\n"},
      {"Sumora", "KZR_SUMORA_BINARY", true, "Sumora", "Failed to open Database.Props file",
       "Sumora version 2.1\nBrenmar Corvel Sorvik version 2.1\n",
       "Sumora バージョン 2.1\nBrenmar Corvel Sorvik バージョン 2.1\n"},
      {"Purgeon", "KZR_PURGEON_BINARY", true, "Purgeon", "109",
       "Purgeon version 2.1\nBrenmar Corvel Sorvik version 2.1\n",
       "Purgeon バージョン 2.1\nBrenmar Corvel Sorvik バージョン 2.1\n"},
      {"Playback", "KZR_PLAYBACK_BINARY", false, kPlaybackLock, "Home Page URL is ", "", ""},
  };
  return programs;
}

// Changes to the test's environment for one run: a value sets the
// variable, nothing removes it.
using Environment = std::map<std::string, std::optional<std::string>>;

struct Ended {
  int status;  // the exit status, 128 + the signal, -1 when it outlived the bound
  std::string out, err;
  double seconds;  // from its start to its end
};

// A run of `binary` in `folder` under `uid` (0: as the test) with no input,
// its output in files; killed when the test leaves it running.
class Launched {
 public:
  Launched(const std::string& binary, const std::vector<std::string>& args, const Environment& env,
           const std::string& folder, uid_t uid = 0)
      : m_out(m_outputs.File("out")), m_err(m_outputs.File("err")), m_start(std::chrono::steady_clock::now()) {
    m_pid = fork();
    if (m_pid == 0) {
      for (const auto& [name, value] : env) {
        if (value) {
          setenv(name.c_str(), value->c_str(), 1);
        } else {
          unsetenv(name.c_str());
        }
      }
      if (!std::freopen("/dev/null", "r", stdin) || !std::freopen(m_out.c_str(), "w", stdout) ||
          !std::freopen(m_err.c_str(), "w", stderr) || chdir(folder.c_str()) != 0) {
        _exit(126);
      }
      if (uid != 0 && (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0)) _exit(126);
      std::vector<char*> argv{const_cast<char*>(binary.c_str())};
      for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(binary.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Launched() {
    if (m_pid > 0 && m_ended.status < 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  // Whether it says `text` (on either output) within 60 s, still running.
  bool Says(const std::string& text) {
    for (int i = 0; i < 600 && !Finished(); ++i) {
      if (ReadFile(m_out).find(text) != std::string::npos || ReadFile(m_err).find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // How it ended, waiting 60 s at most; a run that says `until` is ended
  // with SIGTERM.
  Ended Wait(const std::string& until = "") {
    bool stopped = false;
    for (int i = 0; i < 600 && !Finished(); ++i) {
      if (!stopped && !until.empty() &&
          (ReadFile(m_out).find(until) != std::string::npos || ReadFile(m_err).find(until) != std::string::npos)) {
        kill(m_pid, SIGTERM);
        stopped = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!Finished()) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    Ended ended = m_ended;
    ended.out = ReadFile(m_out);
    ended.err = ReadFile(m_err);
    return ended;
  }
  Ended Stop() {
    if (!Finished()) kill(m_pid, SIGTERM);
    return Wait();
  }

 private:
  bool Finished() {
    int status = 0;
    if (m_ended.status < 0 && m_pid > 0 && waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      m_ended.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    return m_ended.status >= 0;
  }

  TempDir m_outputs{"kzr-program-output"};
  std::string m_out, m_err;
  std::chrono::steady_clock::time_point m_start;
  pid_t m_pid = -1;
  Ended m_ended{-1, "", "", 0};
};

// Runs `binary` to its end (see Launched).
Ended RunProgram(const std::string& binary, const std::vector<std::string>& args, const Environment& env,
                 const std::string& folder, uid_t uid = 0, const std::string& until = "") {
  return Launched(binary, args, env, folder, uid).Wait(until);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool HasControlBytes(const std::string& text) {
  return text.find('\x1b') != std::string::npos || text.find('\x07') != std::string::npos;
}

// A lock file that another account made and holds, with its text.
class ForeignLock {
 public:
  ForeignLock(const std::string& path, const std::string& text) : m_path(path) {
    WriteFile(path, text);
    m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(m_fd, 0) << path;
    EXPECT_EQ(flock(m_fd, LOCK_EX | LOCK_NB), 0) << path;
  }
  ~ForeignLock() {
    if (m_fd >= 0) close(m_fd);
    std::error_code error;
    fs::remove(m_path, error);
  }
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

 private:
  std::string m_path;
  int m_fd = -1;
};

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::permissions(top.Path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(runtime.Path(), fs::perms::owner_all);
    // Qt's runtime folder for the copies of the test's own account; their
    // locks lie in their installation, whatever it says.
    setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
    fs::create_directories(playback);
    fs::create_directories(home);
    WriteFile(registry, "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                        "HttpAddress=127.0.0.1\nOpenBrowser=0\nPlaybackHttpPort=" +
                            std::to_string(kzr::test::FreeTcpPort()) + "\n");
    if (geteuid() == 0) {
      ASSERT_EQ(chown(home.c_str(), other, other), 0);
    }
  }
  void TearDown() override {
    std::error_code error;
    for (const std::string base : {"/run/lock", "/tmp"}) {
      const std::string own = base + "/kzr-" + std::to_string(other);
      fs::remove_all(own, error);
    }
    // Qt's runtime folder of an account without a name.
    struct stat st;
    if (lstat("/tmp/runtime-", &st) == 0 && st.st_uid == other) fs::remove_all("/tmp/runtime-", error);
  }

  std::string Binary(const Program& program) const {
    const char* binary = std::getenv(program.binary);
    EXPECT_NE(binary, nullptr) << program.binary;
    return binary != nullptr ? binary : "/nonexistent";
  }
  // The installation of a copy: the settings file for a window program,
  // the folder it serves for Playback.
  std::string Installation(const Program& program, const std::string& folder = "") const {
    if (folder.empty()) return program.window ? registry : fs::canonical(playback).string();
    return program.window ? folder + "/registry.ini" : folder;
  }
  // Where the lock of the other account's copy lies (the folder is root's:
  // in that account's runtime folder).
  std::string OtherLockPath(const Program& program, const std::string& folder = "") const {
    const std::string installation = Installation(program, folder);
    return AsAccount(other, [&] { return SingleInstance(program.lock, installation).LockPath(); });
  }
  // The environment of a copy: the test's installation, message boxes on
  // standard error, windows offscreen.
  Environment Copy(const Environment& more = {}) const {
    Environment env{{"KZR_REGISTRY_FILE", registry},
                    {"KZR_MESSAGE_BOXES", "stderr"},
                    {"QT_QPA_PLATFORM", "offscreen"},
                    {"LC_ALL", "C"},
                    {"HOME", home}};
    for (const auto& [name, value] : more) env[name] = value;
    return env;
  }
  Ended Start(const Program& program, const Environment& env, const std::vector<std::string>& args = {}, uid_t uid = 0,
              const std::string& until = "", const std::string& folder = "") const {
    const std::string where = !folder.empty() ? folder : program.window ? top.Path() : playback;
    return RunProgram(Binary(program), args, env, where, uid, until);
  }

  TempDir top{"kzr-programs"};
  TempDir runtime{"kzr-programs-runtime"};
  const std::string playback = top.File("playback");
  const std::string home = top.File("home");
  const std::string registry = top.File("registry.ini");
  // A user id of no account, for the copies of another account.
  const uid_t other = static_cast<uid_t>(40000 + getpid() % 20000);
};

}  // namespace

TEST_F(ProgramsTest, WindowProgramsAnswerTheirCommandLineBeforeTheyNeedADisplay) {
  const std::string secondRuntime = top.File("second-runtime");
  fs::create_directory(secondRuntime);
  fs::permissions(secondRuntime, fs::perms::owner_all);
  const Environment noDisplay{
      {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
  for (const Program& program : Programs()) {
    if (!program.window) continue;
    SCOPED_TRACE(program.name);
    // What the script that starts the window says without a display, by
    // the program's own name.
    const Ended script = RunProgram("/bin/bash", {kzr::test::SourceDir() + "/scripts/" + Lower(program.name)},
                                    Copy(noDisplay), top.Path());
    ASSERT_EQ(script.status, 1) << script.err;
    const std::string noDisplayText = program.name + script.err.substr(program.name.size());
    ASSERT_EQ(noDisplayText.find(program.name + ": no display"), 0u) << script.err;

    // A display that is named but that no server answers (a stale ssh -X
    // session): the same answer, naming it.
    const Environment unanswered{
        {"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
    auto noServer = [&](const std::string& names) {
      return program.name + ": no display: no server answers at " + names +
             noDisplayText.substr(noDisplayText.find(": the window needs one"));
    };

    const std::string usage = "Usage: " + program.name + " [--help | --version]";
    auto beside = [&](const std::string& shown, const std::string& answered) {
      return program.name + ": unknown argument " + shown + " beside \"" + answered + "\": " + program.name +
             " takes --help or --version alone, or Qt's options; nothing was started\n";
    };
    // The test holds the lock: a window that opens is refused at once.
    SingleInstance held(program.lock, registry);
    ASSERT_EQ(held.Acquire(), SingleInstance::kAcquired);
    struct Case {
      std::vector<std::string> args;
      Environment env;
      int status;
      std::string out;  // how standard output begins
      std::string err;  // standard error, or a part of it once a window was made
      bool window;
    } cases[] = {
        {{"--help"}, noDisplay, 0, usage, "", false},
        {{"-h"}, noDisplay, 0, usage, "", false},
        {{"--version"}, noDisplay, 0, program.version, "", false},
        {{"--version"}, {{"DISPLAY", std::nullopt}, {"LC_ALL", "ja_JP.UTF-8"}}, 0, program.versionJa, "", false},
        {{}, noDisplay, 1, "", noDisplayText, false},
        {{"--help"}, unanswered, 0, usage, "", false},
        {{"--version"}, unanswered, 0, program.version, "", false},
        {{}, unanswered, 1, "", noServer(":97 (DISPLAY)"), false},
        // Qt's own -display, without DISPLAY: a display all the same.
        {{"-display", ":97"}, noDisplay, 1, "", noServer(":97 (-display)"), false},
        {{},
         {{"DISPLAY", ":97"}, {"WAYLAND_DISPLAY", "kzr-none"}, {"QT_QPA_PLATFORM", std::nullopt}},
         1,
         "",
         noServer(":97 (DISPLAY) or kzr-none (WAYLAND_DISPLAY)"),
         false},
        // --help and --version stand alone: a word beside them is refused,
        // named (a long one cut, with its length and digest).
        {{"--help", "extra"}, noDisplay, 2, "", beside("\"extra\"", "--help"), false},
        {{"--version", "extra"}, unanswered, 2, "", beside("\"extra\"", "--version"), false},
        {{"x", "--help"}, {}, 2, "", beside("\"x\"", "--help"), false},
        {{"-platform", "offscreen", "--version"}, {}, 2, "", beside("\"-platform\"", "--version"), false},
        {{"--help", std::string(131000, 'x')},
         noDisplay,
         2,
         "",
         beside("\"" + std::string(64, 'x') + "\"... (131000 bytes, SHA-256 675606126866ae17)", "--help"),
         false},
        // Qt's platform given: a window, refused as another copy runs,
        // whatever runtime folder the environment names.
        {{}, {}, 0, "", kRefused, true},
        {{}, {{"XDG_RUNTIME_DIR", secondRuntime}}, 0, "", kRefused, true},
        {{"-platform", "offscreen"}, noDisplay, 0, "", kRefused, true},
        {{"-platform", "offscreen"}, unanswered, 0, "", kRefused, true},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args.empty() ? "no arguments" : c.args.front().substr(0, 20) + " ...");
      Environment env = Copy();
      for (const auto& [name, value] : c.env) env[name] = value;
      const Ended ended = Start(program, env, c.args);
      EXPECT_EQ(ended.status, c.status) << ended.out << ended.err;
      EXPECT_EQ(ended.out.substr(0, c.out.size()), c.out);
      if (c.window) {
        EXPECT_NE(ended.err.find(c.err), std::string::npos) << ended.err;
      } else {
        EXPECT_EQ(ended.err, c.err);
      }
      if (c.out == usage) {
        for (const char* option : {"-h, --help", "--version", "KZR_REGISTRY_FILE", "-platform offscreen"}) {
          EXPECT_NE(ended.out.find(option), std::string::npos) << option << "\n" << ended.out;
        }
      }
      if (c.out == program.version) {
        EXPECT_EQ(ended.out, c.out);
      }
    }
  }
}

TEST_F(ProgramsTest, AnotherAccountNeitherHoldsNorSpeaksForACopysLock) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run a copy under another account";
  // An installation of the other account's own, where its lock lies
  // whatever another account made elsewhere.
  const std::string own = top.File("own");
  fs::create_directory(own);
  fs::copy_file(registry, own + "/registry.ini");
  ASSERT_EQ(chown(own.c_str(), other, other), 0);
  // Another account's folder, where the copy's runtime folder would be.
  const std::string foreign = top.File("foreign");
  fs::create_directory(foreign);
  ASSERT_EQ(chmod(foreign.c_str(), 01777), 0);
  const std::string runtimeFolder = AsAccount(other, [] { return SingleInstance::RuntimeFolder(); });
  ASSERT_EQ(runtimeFolder.rfind("/", 0), 0u) << runtimeFolder;
  // The copy's lock in the runtime folder, and its holder's file.
  const std::string holderName = ".holder";
  struct Case {
    const char* what;
    Environment env;
    bool ownInstallation;  // started in (or for) the installation of its own
    // Makes what another account (or the account itself) made first, by
    // the copy's lock file in its runtime folder.
    std::function<std::vector<std::unique_ptr<ForeignLock>>(const std::string&)> prepare;
    std::string why;  // the reason the lock cannot be made (status 1); "" when it runs
  } cases[] = {
      {"the lock's former name in /run/lock, made and held by another account",
       {{"XDG_RUNTIME_DIR", std::nullopt}},
       false,
       [](const std::string& lock) {
         std::vector<std::unique_ptr<ForeignLock>> locks;
         if (fs::is_directory("/run/lock"))
           locks.push_back(
               std::make_unique<ForeignLock>("/run/lock/" + fs::path(lock).filename().string(), kHostileText));
         return locks;
       },
       ""},
      {"the account's runtime folder made first by another account, open to all",
       {},
       false,
       [&](const std::string& lock) {
         std::vector<std::unique_ptr<ForeignLock>> locks;
         fs::create_directory(runtimeFolder);
         chmod(runtimeFolder.c_str(), 01777);
         locks.push_back(std::make_unique<ForeignLock>(lock, ""));
         WriteFile(fs::path(lock).replace_extension(holderName).string(), kHostileText);
         return locks;
       },
       runtimeFolder + " is not a folder of this account alone: it is a folder of root (user id 0) with mode 1777; "
                       "ask its owner or an administrator to remove it"},
      {"a link to another account's folder where the runtime folder would be",
       {{"XDG_RUNTIME_DIR", std::nullopt}},
       false,
       [&](const std::string& lock) {
         std::vector<std::unique_ptr<ForeignLock>> locks;
         const std::string there = foreign + "/" + fs::path(lock).filename().string();
         locks.push_back(std::make_unique<ForeignLock>(there, ""));
         WriteFile(fs::path(there).replace_extension(holderName).string(), kHostileText);
         fs::create_directory_symlink(foreign, runtimeFolder);
         return locks;
       },
       runtimeFolder + " is not a folder of this account alone: it is a link of root (user id 0) with mode 0777; ask "
                       "its owner or an administrator to remove it"},
      {"a runtime folder of its own that it cannot write",
       {},
       false,
       [&](const std::string&) {
         fs::create_directory(runtimeFolder);
         chown(runtimeFolder.c_str(), other, other);
         chmod(runtimeFolder.c_str(), 0500);
         return std::vector<std::unique_ptr<ForeignLock>>();
       },
       "cannot be made: " + std::string(std::strerror(EACCES)) + "; the folder is a folder of user id " +
           std::to_string(other) + " with mode 0500; let this account write it (chmod 700 " + runtimeFolder +
           "), or remove it"},
      {"an installation of its own, beside a runtime folder that another account made",
       {},
       true,
       [&](const std::string& lock) {
         std::vector<std::unique_ptr<ForeignLock>> locks;
         fs::create_directory(runtimeFolder);
         chmod(runtimeFolder.c_str(), 01777);
         locks.push_back(std::make_unique<ForeignLock>(lock, ""));
         return locks;
       },
       ""},
  };
  for (const Program& program : Programs()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(program.name + ": " + c.what);
      const std::string lock = OtherLockPath(program);
      ASSERT_EQ(fs::path(lock).parent_path().string(), runtimeFolder);
      const auto locks = c.prepare(lock);
      Environment env = Copy(c.env);
      if (c.ownInstallation) env["KZR_REGISTRY_FILE"] = own + "/registry.ini";
      const Ended ended = Start(program, env, {}, other, c.why.empty() ? program.pastLock : "",
                                c.ownInstallation && !program.window ? own : "");
      const std::string output = ended.out + ended.err;
      EXPECT_EQ(output.find(kRefused), std::string::npos) << output;
      EXPECT_FALSE(HasControlBytes(output)) << output;
      if (!c.why.empty()) {
        EXPECT_EQ(ended.status, 1) << output;
        EXPECT_NE(ended.err.find(kCannotBeMade), std::string::npos) << output;
        EXPECT_NE(ended.err.find(c.why), std::string::npos) << c.why << "\n" << output;
      } else {
        // It went on past its lock, which lies in a folder of its own: its
        // installation, or its runtime folder.
        EXPECT_NE(output.find(program.pastLock), std::string::npos) << output;
        const std::string taken = c.ownInstallation ? OtherLockPath(program, own) : lock;
        struct stat st;
        ASSERT_EQ(lstat(fs::path(taken).parent_path().c_str(), &st), 0) << taken;
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, other);
        ASSERT_EQ(lstat(taken.c_str(), &st), 0) << taken;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_uid, other);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        if (c.ownInstallation) {
          EXPECT_EQ(fs::path(taken).parent_path().string(), own);
        }
      }
      std::error_code error;
      fs::remove(OtherLockPath(program, own), error);
      TearDown();
    }
  }
}

TEST_F(ProgramsTest, PlaybackPrintsWhatItsHolderWroteAsPlainText) {
  const Program& program = Programs().back();
  ASSERT_EQ(program.name, "Playback");
  SingleInstance holder(kPlaybackLock, playback);
  ASSERT_EQ(holder.Acquire(), SingleInstance::kAcquired);
  ASSERT_TRUE(holder.Describe(kHostileText));
  // One lock, whatever the environment says of a runtime folder.
  for (const Environment& env : {Environment{}, Environment{{"XDG_RUNTIME_DIR", std::nullopt}}}) {
    const Ended ended = Start(program, Copy(env));
    EXPECT_EQ(ended.status, 1);
    EXPECT_EQ(ended.out, "Another instance is already running. Press any key to continue.\nIt runs for the folder " +
                             fs::canonical(playback).string() +
                             " as process 1\\x1b]0;owned\\x07, at \\x1b[2Jhttp://127.0.0.1:1/\n");
    EXPECT_EQ(ended.err, "");
  }
}

namespace {

// The account's login-session folder, /run/user/<uid>, as a login makes it
// (the account's own, 0700) and its last logout removes it.
class SessionFolder {
 public:
  explicit SessionFolder(uid_t uid) : m_uid(uid), m_path("/run/user/" + std::to_string(uid)) {
    m_madeParent = !fs::exists("/run/user") && fs::create_directory("/run/user");
  }
  ~SessionFolder() {
    Logout();
    std::error_code error;
    if (m_madeParent) fs::remove("/run/user", error);
  }
  SessionFolder(const SessionFolder&) = delete;
  SessionFolder& operator=(const SessionFolder&) = delete;
  const std::string& Path() const { return m_path; }
  void Login() {
    ASSERT_EQ(mkdir(m_path.c_str(), 0700), 0) << m_path;
    ASSERT_EQ(chown(m_path.c_str(), m_uid, m_uid), 0);
  }
  void Logout() {
    std::error_code error;
    fs::remove_all(m_path, error);
  }

 private:
  uid_t m_uid;
  std::string m_path;
  bool m_madeParent = false;
};

// A copy's lock held by a process of account `uid` through the programs'
// own lock, while the object lives.
class HeldLock {
 public:
  HeldLock(uid_t uid, const std::string& name, const std::string& installation) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(m_done) != 0) return;
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(m_done[1]);
      if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(1);
      SingleInstance lock(name, installation);
      if (lock.Acquire() != SingleInstance::kAcquired || write(ready[1], "r", 1) != 1) _exit(1);
      char byte;
      _exit(read(m_done[0], &byte, 1) >= 0 ? 0 : 1);
    }
    close(ready[1]);
    close(m_done[0]);
    char byte = 0;
    m_held = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
  }
  ~HeldLock() {
    close(m_done[1]);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool Held() const { return m_held; }

 private:
  int m_done[2] = {-1, -1};
  pid_t m_pid = -1;
  bool m_held = false;
};

std::vector<std::string> LockFilesIn(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".lock") files.push_back(entry.path().string());
  }
  return files;
}

}  // namespace

// A copy started as cron, su or a service would (no login session), and
// one started from a desktop login (with /run/user/<uid> and its
// XDG_RUNTIME_DIR), find one lock: a second copy is refused whether the
// session folder came after the first copy started or went (the last
// logout) while it ran: the two never find two locks, so never both run.
TEST_F(ProgramsTest, EveryStartOfAnAccountFindsOneLockWhateverItsLoginSessions) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run copies under another account and make its session folder";
  SessionFolder session(other);
  const Environment withSession{{"XDG_RUNTIME_DIR", session.Path()}};
  const Environment withoutSession{{"XDG_RUNTIME_DIR", std::nullopt}};
  struct Order {
    const char* what;
    bool loggedInFirst;  // the session folder stands when the first copy starts, and goes after
  } orders[] = {{"a login after the first copy started", false}, {"the last logout while it runs", true}};
  for (const Program& program : Programs()) {
    for (const Order& order : orders) {
      SCOPED_TRACE(program.name + ": " + order.what);
      // One place, with a session or without.
      const std::string lock = OtherLockPath(program);
      session.Login();
      ASSERT_EQ(OtherLockPath(program), lock);
      ASSERT_NE(lock.rfind(session.Path(), 0), 0u) << lock;
      if (!order.loggedInFirst) session.Logout();
      // The first copy: Playback itself, which runs on; for a window
      // program, which ends without a database here, its own lock taken as
      // the program takes it.
      std::unique_ptr<Launched> first;
      std::unique_ptr<HeldLock> held;
      if (program.window) {
        held = std::make_unique<HeldLock>(other, program.lock, Installation(program));
        ASSERT_TRUE(held->Held());
      } else {
        first = std::make_unique<Launched>(Binary(program), std::vector<std::string>{},
                                           Copy(order.loggedInFirst ? withSession : withoutSession), playback, other);
        ASSERT_TRUE(first->Says(program.pastLock)) << first->Wait().err;
      }
      if (order.loggedInFirst) {
        session.Logout();
      } else {
        session.Login();
      }
      const Ended second =
          Start(program, Copy(order.loggedInFirst ? withoutSession : withSession), {}, other, program.pastLock);
      EXPECT_EQ(second.status, program.window ? 0 : 1) << second.out << second.err;
      EXPECT_NE((second.out + second.err).find(kRefused), std::string::npos) << second.out << second.err;
      EXPECT_EQ((second.out + second.err).find(program.pastLock), std::string::npos) << second.out << second.err;
      if (fs::exists(session.Path())) {
        EXPECT_EQ(LockFilesIn(session.Path()), std::vector<std::string>{});
      }
      EXPECT_TRUE(fs::exists(lock)) << lock;
      if (first) {
        EXPECT_EQ(first->Stop().status, 0);
      }
      session.Logout();
      TearDown();
    }
  }
}

// A display that does not let the window program in ends it within about
// 10 s with its sentence, which names the display and why, and status 1:
// a listener that takes the connection and closes it (ssh -X whose X server
// has gone, which Qt would end in its abort, status 134), one that says
// nothing (which Qt would wait for without end), an address that never
// takes the connection (which Qt would try for 135 s), an X server that
// refuses the account (Qt's abort). One that lets it in is used: the window
// is made (and refused, as the test holds the lock).
TEST_F(ProgramsTest, WindowProgramsEndSoonWithTheReasonOnADisplayThatDoesNotLetThemIn) {
  const kzr::test::VirtualX server;
  ASSERT_TRUE(server.Running()) << server.Problem();
  FakeDisplay closing(FakeDisplay::kCloses), silent(FakeDisplay::kSilent), never(FakeDisplay::kNeverTakes);
  const int closingNumber = closing.ListenAsDisplay(5000 + getpid() % 2000);
  const int silentNumber = silent.ListenAsDisplay(closingNumber + 1);
  const int neverNumber = never.ListenAsDisplay(silentNumber + 1);
  for (int number : {closingNumber, silentNumber, neverNumber}) ASSERT_GE(number, 0) << "no free display number";
  for (FakeDisplay* each : {&closing, &silent, &never}) ASSERT_TRUE(each->Serve());
  const std::string closed = "127.0.0.1:" + std::to_string(closingNumber);
  const std::string quiet = ":" + std::to_string(silentNumber);
  const std::string unreachable = "127.0.0.1:" + std::to_string(neverNumber);
  struct Case {
    const char* what;
    std::string display;
    std::string cookie;  // XAUTHORITY
    std::string reason;  // after "NAME: no display: "; "" where the window is made
  } cases[] = {
      {"a listener that closes", closed, "",
       closed + " (DISPLAY) took the connection and closed it without answering as a display"},
      {"a listener that says nothing", quiet, "", quiet + " (DISPLAY) did not answer within 10 s"},
      {"an address that never takes the connection", unreachable, "",
       unreachable + " (DISPLAY) did not answer within 10 s"},
      {"an X server that refuses the account", server.Name(), "",
       server.Name() + " (DISPLAY) refused this program (\""},
      {"an X server that lets it in", server.Name(), server.ClientCookie(), ""},
  };
  std::vector<std::unique_ptr<SingleInstance>> held;
  std::vector<std::unique_ptr<Launched>> runs;
  for (const Program& program : Programs()) {
    if (!program.window) continue;
    held.push_back(std::make_unique<SingleInstance>(program.lock, registry));
    ASSERT_EQ(held.back()->Acquire(), SingleInstance::kAcquired);
    for (const Case& c : cases) {
      Environment env = Copy({{"DISPLAY", c.display},
                              {"WAYLAND_DISPLAY", std::nullopt},
                              {"QT_QPA_PLATFORM", std::nullopt},
                              {"XAUTHORITY", c.cookie.empty() ? top.File("no-cookie") : c.cookie}});
      // On a real display Qt's X platform loads the system's font and D-Bus
      // libraries, which leave blocks of their own at exit: no leak check
      // for the run that opens the window (the others keep it).
      if (c.reason.empty()) env["ASAN_OPTIONS"] = "detect_leaks=0";
      runs.push_back(std::make_unique<Launched>(Binary(program), std::vector<std::string>{}, env, top.Path()));
    }
  }
  size_t run = 0;
  for (const Program& program : Programs()) {
    if (!program.window) continue;
    for (const Case& c : cases) {
      SCOPED_TRACE(program.name + ": " + c.what);
      const Ended ended = runs[run++]->Wait();
      if (c.reason.empty()) {
        EXPECT_EQ(ended.status, 0) << ended.err;
        EXPECT_NE(ended.err.find(kRefused), std::string::npos) << ended.err;
        continue;
      }
      EXPECT_EQ(ended.status, 1) << ended.err;
      EXPECT_LT(ended.seconds, 25.0);
      EXPECT_EQ(ended.err.rfind(program.name + ": no display: " + c.reason, 0), 0u) << ended.err;
      EXPECT_NE(ended.err.find(": the window needs one; start it in a desktop session, or over ssh -X\n"),
                std::string::npos)
          << ended.err;
      EXPECT_EQ(ended.out, "");
    }
  }
}
