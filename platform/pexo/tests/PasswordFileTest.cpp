// Logins follow the password file as it is now, over HTTPS, on the service
// and on Playback alike: a change holds from the next login, with no
// restart; a file that cannot be used leaves its last good users in force
// and says so once in the log; and many connections with the same
// credentials at once cost one hash and are all let in.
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
  // statuses). A login on a new connection, a handshake and a hash, took
  // 2 s on a busy machine; a request has 10 s to arrive.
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
// in before (its logins recent) and from another; no restart. A file that
// cannot be used keeps the users it had, and the log says so once, with
// the file and the line, never a hash. Mended, the file holds again.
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
    std::string logged;  // the log's line of the change; %s for the file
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
       {{"admin", "secret", 200}, {"operator", "other", 200}, {"admin", "fresh", 401}},
       "Cannot read the password file %s: Is a directory; logins go on with its last good contents (2 users)"},
      {"a line that does not parse",
       [](const std::string& file) {
         WriteFile(file, Lines({{"admin", "fresh"}, {"operator", "other"}}) + "guest " + Hash("welcome") + "\n");
       },
       {{"admin", "secret", 200}, {"admin", "fresh", 401}, {"operator", "other", 200}},
       "Line 3 of the password file %s is not \"user:hash\"; logins go on with its last good contents (2 users)"},
      {"removed",
       [](const std::string& file) { std::filesystem::remove(file); },
       {{"admin", "secret", 200}, {"operator", "other", 200}},
       "Cannot read the password file %s: No such file or directory; logins go on with its last good contents (2 "
       "users)"},
      {"emptied",
       [](const std::string& file) { WriteFile(file, "# nobody yet\n"); },
       {{"admin", "secret", 401}, {"operator", "other", 401}},
       "The password file %s names no user: no login passes until it names one"},
  };
  const std::string file = s_Dir->File("passwords");
  const auto named = [&](const std::string& line) {
    std::string text = line;
    text.replace(text.find("%s"), 2, file);
    return text;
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
      const std::vector<std::string> expected = {named(c.logged), named("Read the password file %s again: 2 users")};
      EXPECT_EQ(lines, expected);
      for (const std::string& line : all) EXPECT_EQ(line.find("$6$"), std::string::npos) << line;
    }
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

}  // namespace
