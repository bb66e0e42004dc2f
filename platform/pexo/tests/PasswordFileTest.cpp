// Logins follow the password file as it is now, over HTTPS, on the service
// and on Playback alike: a change holds from the next login, with no
// restart; a line that is not "user:hash" is skipped and the other lines
// hold; a file that cannot be read lets no login pass until it can; the log
// says each once; and many connections with the same credentials at once
// cost one hash and are all let in.
#include <crypt.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/pexo/PexoServer.h"
#include "platform/pexo/tests/LoginTestSupport.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::test::Basic;
using kzr::pexo::test::FreePort;

using kzr::test::MakeCertificate;
using kzr::test::RawClient;
using kzr::test::ScopedRegistry;
using kzr::test::TempDir;
using kzr::test::WriteFile;
using Clock = std::chrono::steady_clock;

const char* const kSettingsSection = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

// The servers' log lines: request threads write them.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;

void CollectLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back(line);
}

// The lines collected so far that speak of the password file, and all of
// them, forgotten.
std::vector<std::string> TakeFileLines(std::vector<std::string>* all = nullptr) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  std::vector<std::string> lines;
  for (const std::string& line : g_lines) {
    if (line.find("password file") != std::string::npos) lines.push_back(line);
  }
  if (all != nullptr) *all = g_lines;
  g_lines.clear();
  return lines;
}

// A crypt(3) hash of `password` made with `prefix` ("$6$": SHA-512, fast;
// "$y$": yescrypt at the system's default cost).
std::string Hash(const std::string& password, const char* prefix = "$6$") {
  auto data = std::make_unique<crypt_data>();
  const char* setting = crypt_gensalt_rn(prefix, 0, nullptr, 0, data->setting, sizeof data->setting);
  const char* hashed = setting != nullptr ? crypt_r(password.c_str(), setting, data.get()) : nullptr;
  return hashed != nullptr && hashed[0] != '*' ? hashed : "*";
}

std::string Request(const std::string& user, const std::string& password) {
  return "GET /KZR/Home.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + Basic(user, password) +
         "\r\nConnection: close\r\n\r\n";
}

// The status of an answer ("HTTP/1.1 200 OK..."); -1 for none.
int StatusOf(const std::string& answer) {
  int status = -1;
  return std::sscanf(answer.c_str(), "HTTP/1.1 %d ", &status) == 1 ? status : -1;
}

int TestGetExtensionVersion(PexoVersionInfo* version) {
  version->dwExtensionVersion = 4;
  std::strcpy(version->lpszExtensionDesc, "TEST");
  return 1;
}

// A server over HTTPS (the certificate and key that `dir` holds) whose
// logins check the file `passwords`: the service's, on a free port, or
// Playback's, on the port of its own setting.
class HttpsServer {
 public:
  HttpsServer(const TempDir& dir, const std::string& passwords, bool playback) {
    WriteFile(dir.File("htm/Home.htm"), "<html>home</html>");
    std::string settings = std::string(kSettingsSection) +
                           "HttpAddress=127.0.0.1\nHttpsCertificate=" + dir.File("cert.pem") +
                           "\nHttpsKey=" + dir.File("key.pem") + "\nHttpPasswordFile=" + passwords + "\n";
    if (playback) settings += "PlaybackHttpPort=" + FreePort() + "\n";
    m_Registry = std::make_unique<ScopedRegistry>(settings);
    PexoStartupBlock block{};
    block.dwPortChoice = playback ? kPexoPortPlayback : kPexoPortAnyFree;
    EXPECT_TRUE(PexoStartupHTTPServer(&block, &m_Handle)) << PexoGetStartupError();
    PexoExtensionRecord record{};
    std::snprintf(record.szUrlPrefix, sizeof record.szUrlPrefix, "/KZR");
    std::snprintf(record.szPageFolder, sizeof record.szPageFolder, "%s", dir.File("htm").c_str());
    record.pfnGetExtensionVersion = TestGetExtensionVersion;
    EXPECT_TRUE(PexoRegisterIsapiExtension(m_Handle, &record));
  }
  ~HttpsServer() {
    if (m_Handle != 0) PexoShutdownHTTPServer(m_Handle);
  }
  int Port() const { return PexoGetServerPort(m_Handle); }

  // The status of a page asked with `user` and `password` on a new HTTPS
  // connection from `from`, which must come within `bound`: a bound of the
  // client's own, not a figure (what a change of the file does shows in the
  // statuses). It rests on the request's time: within the 10 s a request
  // has to arrive (the gate answers 408 past it), with room left for what
  // a login on a new connection does, a handshake and one password hash.
  int Status(const std::string& user, const std::string& password, const char* from,
             std::chrono::milliseconds bound = std::chrono::milliseconds(8000)) const {
    const Clock::time_point start = Clock::now();
    RawClient client(RawClient::Connect(Port(), from), true);
    EXPECT_TRUE(client.Ok()) << from;
    if (!client.Ok() || !client.Send(Request(user, password))) return -1;
    const int status = StatusOf(client.ReadAnswer());
    EXPECT_LT(Clock::now() - start, bound) << user << ":" << password << " from " << from;
    return status;
  }

  // The whole answer to `request` on a new HTTPS connection from `from`.
  std::string Answer(const std::string& request, const char* from) const {
    RawClient client(RawClient::Connect(Port(), from), true);
    EXPECT_TRUE(client.Ok()) << from;
    if (!client.Ok() || !client.Send(request)) return std::string();
    return client.ReadAnswer();
  }

 private:
  std::unique_ptr<ScopedRegistry> m_Registry;
  PexoServerHandle m_Handle = 0;
};

class PasswordFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_Dir = std::make_unique<TempDir>("kzr-pexo-passwords");
    ASSERT_TRUE(MakeCertificate(*s_Dir));
    for (const char* password : {"secret", "other", "fresh", "renamed", "welcome", "mended"}) {
      s_Hashes.emplace_back(password, Hash(password));
    }
  }
  static void TearDownTestSuite() {
    s_Dir.reset();
    s_Hashes.clear();
  }
  void SetUp() override {
    PexoSetLogSink(&CollectLine);
    TakeFileLines();
  }
  void TearDown() override { PexoSetLogSink(nullptr); }

  // "user:hash" lines of `users` ({user, password}).
  static std::string Lines(std::initializer_list<std::pair<const char*, const char*>> users) {
    std::string lines;
    for (const auto& [user, password] : users) {
      for (const auto& [known, hash] : s_Hashes) {
        if (known == password) lines += std::string(user) + ":" + hash + "\n";
      }
    }
    return lines;
  }

  static std::unique_ptr<TempDir> s_Dir;
  static std::vector<std::pair<std::string, std::string>> s_Hashes;  // password, hash
};
std::unique_ptr<TempDir> PasswordFileTest::s_Dir;
std::vector<std::pair<std::string, std::string>> PasswordFileTest::s_Hashes;

// A login after a change of the file is checked against the file as it is
// then: the next one, from a new connection, from the address that logged
// in before (its logins recent) and from another; no restart. A line that
// is not "user:hash" (a NUL in it, longer than 4 KiB) is skipped and the
// others hold, a password removed beside it included; a file that cannot
// be read (a folder, a device, larger than 1 MiB, gone) lets no one in. The
// log says so once, with the file and the line's number, never a hash.
// Mended, the file holds again.
TEST_F(PasswordFileTest, ALoginFollowsTheFileAsItIsNow) {
  struct Try {
    const char* user;
    const char* password;
    int status;
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> change;
    std::vector<Try> after;
    std::string logged;  // the log's lines of the change, one a line; %s for the file
  };
  const std::string good = Lines({{"admin", "secret"}, {"operator", "other"}});
  const Case cases[] = {
      {"a password changed in place",
       [](const std::string& file) {
         WriteFile(file, Lines({{"admin", "fresh"}, {"operator", "other"}}));
       },
       {{"admin", "secret", 401}, {"admin", "fresh", 200}, {"operator", "other", 200}},
       "Read the password file %s again: 2 users"},
      {"a user removed",
       [](const std::string& file) {
         WriteFile(file, Lines({{"admin", "secret"}}));
       },
       {{"operator", "other", 401}, {"admin", "secret", 200}},
       "Read the password file %s again: 1 user"},
      {"a user added",
       [](const std::string& file) {
         WriteFile(file, Lines({{"admin", "secret"}, {"operator", "other"}, {"guest", "welcome"}}));
       },
       {{"guest", "welcome", 200}, {"admin", "secret", 200}, {"operator", "other", 200}},
       "Read the password file %s again: 3 users"},
      {"replaced by a rename",
       [](const std::string& file) {
         WriteFile(file + ".new", Lines({{"admin", "renamed"}, {"operator", "other"}}));
         std::filesystem::rename(file + ".new", file);
       },
       {{"admin", "secret", 401}, {"admin", "renamed", 200}, {"operator", "other", 200}},
       "Read the password file %s again: 2 users"},
      {"a folder in its place",
       [](const std::string& file) {
         std::filesystem::remove(file);
         std::filesystem::create_directory(file);
       },
       {{"admin", "secret", 503}, {"operator", "other", 503}, {"admin", "fresh", 503}},
       "Cannot read the password file %s: Is a directory; every login is refused (503) until it can be read"},
      {"a device in its place",
       [](const std::string& file) {
         std::filesystem::create_symlink("/dev/zero", file + ".new");
         std::filesystem::rename(file + ".new", file);
       },
       {{"admin", "secret", 503}, {"operator", "other", 503}},
       "Cannot read the password file %s: not a regular file; every login is refused (503) until it can be read"},
      {"a line that does not parse",
       [](const std::string& file) {
         WriteFile(file, Lines({{"admin", "fresh"}, {"operator", "other"}}) + "guest " + Hash("welcome") + "\n");
       },
       {{"admin", "secret", 401}, {"admin", "fresh", 200}, {"operator", "other", 200}, {"guest", "welcome", 401}},
       "Skipped line 3 of the password file %s: not \"user:hash\"\nRead the password file %s again: 2 users"},
      {"a password changed, a line with a NUL",
       [](const std::string& file) {
         WriteFile(file, std::string("guest:\0", 7) + Hash("welcome") + "\n" +
                             Lines({{"admin", "fresh"}, {"operator", "other"}}));
       },
       {{"admin", "secret", 401}, {"admin", "fresh", 200}, {"operator", "other", 200}, {"guest", "welcome", 401}},
       "Skipped line 1 of the password file %s: not \"user:hash\"\nRead the password file %s again: 2 users"},
      {"a user removed, a line of 64 KiB",
       [](const std::string& file) {
         WriteFile(file, Lines({{"operator", "other"}}) + "guest:" + std::string(64 * 1024, 'x') + "\n");
       },
       {{"admin", "secret", 401}, {"operator", "other", 200}},
       "Skipped line 2 of the password file %s: not \"user:hash\"\nRead the password file %s again: 1 user"},
      {"a password changed, a line of 10 MB without a colon",
       [](const std::string& file) {
         WriteFile(file, Lines({{"admin", "fresh"}, {"operator", "other"}}) + std::string(10'000'000, 'x') + "\n");
       },
       {{"admin", "secret", 503}, {"admin", "fresh", 503}, {"operator", "other", 503}},
       "Cannot read the password file %s: larger than 1 MiB (" +
           std::to_string(Lines({{"admin", "fresh"}, {"operator", "other"}}).size() + 10'000'001) +
           " bytes); every login is refused (503) until it can be read"},
      {"removed",
       [](const std::string& file) { std::filesystem::remove(file); },
       {{"admin", "secret", 503}, {"operator", "other", 503}},
       "Cannot read the password file %s: No such file or directory; every login is refused (503) until it can be "
       "read"},
      {"emptied",
       [](const std::string& file) { WriteFile(file, "# nobody yet\n"); },
       {{"admin", "secret", 401}, {"operator", "other", 401}},
       "The password file %s names no user: no login passes until it names one"},
  };
  const std::string file = s_Dir->File("passwords");
  // The lines of `lines`, each "%s" the file.
  const auto named = [&](const std::string& lines) {
    std::vector<std::string> each;
    for (size_t start = 0; start <= lines.size();) {
      size_t end = lines.find('\n', start);
      if (end == std::string::npos) end = lines.size();
      std::string text = lines.substr(start, end - start);
      for (size_t at; (at = text.find("%s")) != std::string::npos;) text.replace(at, 2, file);
      each.push_back(text);
      start = end + 1;
    }
    return each;
  };
  for (const bool playback : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (playback ? " (Playback)" : " (service)"));
      std::filesystem::remove_all(file);
      WriteFile(file, good);
      HttpsServer server(*s_Dir, file, playback);
      ASSERT_GT(server.Port(), 0);
      // Both logins are recent before the change.
      EXPECT_EQ(server.Status("admin", "secret", "127.0.0.1"), 200);
      EXPECT_EQ(server.Status("operator", "other", "127.0.0.1"), 200);
      c.change(file);
      for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
        for (const Try& t : c.after)
          EXPECT_EQ(server.Status(t.user, t.password, from), t.status)
              << t.user << ":" << t.password << " from " << from;
      }
      // Mended: the new password holds, the old one no longer.
      std::filesystem::remove_all(file);
      WriteFile(file, Lines({{"admin", "mended"}, {"operator", "other"}}));
      EXPECT_EQ(server.Status("admin", "mended", "127.0.0.2"), 200);
      EXPECT_EQ(server.Status("admin", "secret", "127.0.0.3"), 401);
      std::vector<std::string> all;
      const std::vector<std::string> lines = TakeFileLines(&all);
      std::vector<std::string> expected = named(c.logged);
      expected.push_back(named("Read the password file %s again: 2 users")[0]);
      EXPECT_EQ(lines, expected);
      for (const std::string& line : all) EXPECT_EQ(line.find("$6$"), std::string::npos) << line;
    }
  }
}

// While the file cannot be read, every request is answered 503 with
// Retry-After, with credentials or without (none can pass), and the log
// says so once; put back, the file lets its users in again at once.
TEST_F(PasswordFileTest, AFileThatCannotBeReadRefusesEveryRequestUntilItIsBack) {
  const std::string file = s_Dir->File("passwords-removed");
  WriteFile(file, Lines({{"admin", "secret"}}));
  HttpsServer server(*s_Dir, file, false);
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(server.Status("admin", "secret", "127.0.0.1"), 200);
  std::filesystem::remove(file);
  const std::string noCredentials = "GET /KZR/Home.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  for (const std::string& request : {Request("admin", "secret"), Request("admin", "wrong"), noCredentials}) {
    for (const char* from : {"127.0.0.1", "127.0.0.2"}) {
      const std::string answer = server.Answer(request, from);
      EXPECT_EQ(StatusOf(answer), 503) << request;
      EXPECT_NE(answer.find("\r\nRetry-After: 10\r\n"), std::string::npos) << answer;
      EXPECT_EQ(answer.find("WWW-Authenticate"), std::string::npos) << answer;
    }
  }
  WriteFile(file, Lines({{"admin", "secret"}}));
  EXPECT_EQ(server.Status("admin", "secret", "127.0.0.1"), 200);
  EXPECT_EQ(server.Status("admin", "wrong", "127.0.0.2"), 401);
  const std::vector<std::string> expected = {
      "Cannot read the password file " + file +
          ": No such file or directory; every login is refused (503) until it can be read",
      "Read the password file " + file + " again: 1 user"};
  EXPECT_EQ(TakeFileLines(), expected);
}

// A line that is not "user:hash" is said once each time the file changes,
// however many logins read it, with the numbers of the first ten such lines
// and how many more; the file's name as the log's one escaping writes it.
// At the start too: the server starts with the other lines.
TEST_F(PasswordFileTest, SkippedLinesAreSaidOnceEachTimeTheFileChanges) {
  const std::string file = s_Dir->File("passwords-\x1b[31mred");
  const std::string shown = s_Dir->File("passwords-\\x1b[31mred");
  std::string many;
  for (int i = 0; i < 12; ++i) many += "nobody\n";
  struct Step {
    std::string lines;
    std::vector<std::string> logged;
  };
  const Step steps[] = {
      {Lines({{"admin", "secret"}}) + "admin\n",
       {"Skipped line 2 of the password file " + shown + ": not \"user:hash\""}},
      {"# the same, written again\n" + Lines({{"admin", "secret"}}) + "admin\n",
       {"Skipped line 3 of the password file " + shown + ": not \"user:hash\""}},
      {"x\ny\n" + Lines({{"admin", "secret"}}),
       {"Skipped lines 1 and 2 of the password file " + shown + ": not \"user:hash\""}},
      {many + Lines({{"admin", "secret"}}),
       {"Skipped lines 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 and 2 more of the password file " + shown +
        ": not \"user:hash\""}},
      {Lines({{"admin", "secret"}}), {}},
  };
  WriteFile(file, "admin\n" + Lines({{"admin", "secret"}}));
  HttpsServer server(*s_Dir, file, false);
  ASSERT_GT(server.Port(), 0);
  EXPECT_EQ(server.Status("admin", "secret", "127.0.0.1"), 200);
  EXPECT_EQ(TakeFileLines(),
            std::vector<std::string>{"Skipped line 1 of the password file " + shown + ": not \"user:hash\""});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.lines.substr(0, 40));
    WriteFile(file, step.lines);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(server.Status("admin", "secret", "127.0.0.1"), 200);
    EXPECT_EQ(TakeFileLines(), step.logged);
  }
}

// A fresh service, and 64 connections from eight addresses that ask with
// the same valid credentials at once, their TLS sessions made first: one
// hash of them is made, and every request waits for it rather than being
// refused, on the service and on Playback.
TEST_F(PasswordFileTest, ConnectionsWithTheSameCredentialsAtOnceAreAllLetIn) {
  const std::string file = s_Dir->File("passwords-yescrypt");
  WriteFile(file, "admin:" + Hash("secret", "$y$") + "\n");
  for (const bool playback : {false, true}) {
    SCOPED_TRACE(playback ? "Playback" : "service");
    HttpsServer server(*s_Dir, file, playback);
    ASSERT_GT(server.Port(), 0);
    // The handshakes side by side, one thread an address: made one after
    // another on a busy machine, the first connections' 10 s for their
    // request would run out before the last was made.
    std::vector<std::unique_ptr<RawClient>> clients(64);
    std::vector<std::thread> connecting;
    for (int address = 0; address < 8; ++address) {
      connecting.emplace_back([&, address] {
        const std::string from = "127.0.4." + std::to_string(address + 1);
        for (size_t i = address; i < clients.size(); i += 8)
          clients[i] = std::make_unique<RawClient>(RawClient::Connect(server.Port(), from.c_str()), true);
      });
    }
    for (std::thread& t : connecting) t.join();
    for (size_t i = 0; i < clients.size(); ++i) ASSERT_TRUE(clients[i]->Ok()) << "connection " << i;
    const std::string request = Request("admin", "secret");
    for (auto& client : clients) ASSERT_TRUE(client->Send(request));
    int letIn = 0;
    for (size_t i = 0; i < clients.size(); ++i) {
      const int status = StatusOf(clients[i]->ReadAnswer());
      EXPECT_EQ(status, 200) << "connection " << i;
      letIn += status == 200 ? 1 : 0;
    }
    EXPECT_EQ(letIn, 64);
  }
}

// Failures still being folded when the server stops: their tally is
// written at the stop, before the server's last line, as the programs write
// both on standard error. The stop comes within the fold's second of the
// first failure (three logins on a quiet machine take a fraction of it), so
// that only the stop can bring the tally out.
TEST_F(PasswordFileTest, AFailureTallyDueAtTheStopIsWrittenBeforeTheStopLine) {
  const std::string file = s_Dir->File("passwords-stop");
  WriteFile(file, Lines({{"admin", "secret"}}));
  PexoSetLogSink(&PexoWriteServerLine);
  testing::internal::CaptureStderr();
  auto server = std::make_unique<HttpsServer>(*s_Dir, file, false);
  for (const char* user : {"admin", "operator", "guest"}) EXPECT_EQ(server->Status(user, "guess", "127.0.5.1"), 401);
  server.reset();
  const std::string output = testing::internal::GetCapturedStderr();
  const size_t first = output.find("HTTP server: Failed login for user \"admin\" from 127.0.5.1 (1 failure)\n");
  const size_t tally = output.find("HTTP server: ... and 2 more failures from 127.0.5.1\n");
  const size_t stopped = output.find("HTTP server: stopped; ");
  ASSERT_NE(first, std::string::npos) << output;
  ASSERT_NE(tally, std::string::npos) << output;
  ASSERT_NE(stopped, std::string::npos) << output;
  EXPECT_LT(first, tally) << output;
  EXPECT_LT(tally, stopped) << output;
  EXPECT_EQ(output.find("Failed login", tally), std::string::npos) << output;
}

}  // namespace
