// Who may reach the server: logins against the password file, and the
// refusal to listen beyond loopback without HTTPS and logins.
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "analyser/web/HttpFrontEnd.h"
#include "tests/support/TestEnv.h"

namespace {

constexpr const char* kSection = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

int PingTag(PexoControlBlock* ecb, PexoWriter write) {
  write(ecb, "Ping = 1; Posted = %u;\n", ecb->cbTotalBytes);
  return 0;
}
const PexoHtmlTag kTags[] = {{"Ping", &PingTag}, {nullptr, nullptr}};

std::string Hash(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* h = crypt_r(password.c_str(), setting.c_str(), data.get());
  return h != nullptr ? h : "";
}

class LoginTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = std::make_unique<kzr::test::TempDir>("kzr-web-login");
    kzr::test::WriteFile(s_dir->File("install/htm/Home.htm"), "home <%=Ping%>");
    kzr::test::WriteFile(s_dir->File("passwords"),
                         "# users of the pages\n\nadmin:" + Hash("s3cret:x", "$6$kzrtestsalt$") +
                             "\noperator:" + Hash("other", "$5$kzrsalt2$") + "\r\n");
    kzr::test::WriteFile(s_dir->File("bad-passwords"), "admin\n");
    kzr::test::WriteFile(s_dir->File("no-users"), "# nobody yet\n");
    std::filesystem::create_symlink("/dev/zero", s_dir->File("device"));
    kzr::test::WriteFile(s_dir->File("large"), "admin:" + Hash("s3cret:x", "$6$kzrtestsalt$") + "\n");
    std::filesystem::resize_file(s_dir->File("large"), 2 * 1024 * 1024);
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                s_dir->File("key.pem") + " -out " + s_dir->File("cert.pem") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  static void TearDownTestSuite() { s_dir.reset(); }

  static std::string Settings(const std::string& extra) {
    return std::string(kSection) + "ExtensionBase=" + s_dir->File("install") + "\n" + extra;
  }
  static std::string Tls() {
    return "HttpsCertificate=" + s_dir->File("cert.pem") + "\nHttpsKey=" + s_dir->File("key.pem") + "\n";
  }
  static std::string Users(const char* file = "passwords") { return "HttpPasswordFile=" + s_dir->File(file) + "\n"; }

  // Starts the extension as the service does, on a free port.
  static PexoServerHandle Start() {
    PexoStartupBlock block{};
    GetExtensionInfo(&block);
    block.dwPortChoice = kPexoPortAnyFree;
    PexoServerHandle handle = 0;
    if (!PexoStartupHTTPServer(&block, &handle)) return 0;
    PexoExtensionRecord record{};
    FillExtensionRecord(&record);
    PexoRegisterIsapiExtension(handle, &record);
    PexoExportHtmlTags(handle, "/KZR", kTags);
    return handle;
  }

  static std::unique_ptr<kzr::test::TempDir> s_dir;
};
std::unique_ptr<kzr::test::TempDir> LoginTest::s_dir;

TEST_F(LoginTest, PasswordFileGuardsEveryRequest) {
  kzr::test::ScopedRegistry registry(Settings(Users()));
  struct Case {
    const char* authorization;  // nullptr: none sent
    int status;
  };
  const Case cases[] = {
      {nullptr, 401},
      {"Basic YWRtaW46czNjcmV0Ong=", 200},    // admin:s3cret:x (a colon inside the password)
      {"basic   b3BlcmF0b3I6b3RoZXI=", 200},  // operator:other
      {"Basic YWRtaW46czNjcmV0", 401},        // admin:s3cret
      {"Basic YWRtaW46", 401},                // admin: (empty password)
      {"Basic Z2hvc3Q6czNjcmV0Ong=", 401},    // ghost:s3cret:x
      {"Basic !!!", 401},
      {"Basic YWRtaW4=", 401},  // admin (no colon)
      {"Bearer YWRtaW46czNjcmV0Ong=", 401},
      {"", 401},
      // Strict Base64: one spelling per password.
      {"Basic YWRtaW46czNjcmV0Ong==", 401},     // extra padding
      {"Basic YWRtaW46czNjcmV0Ong", 401},       // padding missing
      {"Basic YWRtaW46czNjcmV0Ong=YQ==", 401},  // data after padding
      {"Basic YWRtaW46czNjcmV0Onh=", 401},      // bits set beyond the last byte
      {"Basic YWRta W46czNjcmV0Ong=", 401},
  };
  for (const Case& c : cases) {
    // A fresh server for each case, so that each wrong value is a first
    // failure, answered at once (values without a readable user name count
    // together).
    const PexoServerHandle each = Start();
    ASSERT_NE(each, 0u) << PexoGetStartupError();
    httplib::Client client("127.0.0.1", PexoGetServerPort(each));
    httplib::Headers headers;
    if (c.authorization != nullptr) headers.emplace("Authorization", c.authorization);
    httplib::Result res = client.Get("/KZR/Home.htm", headers);
    ASSERT_TRUE(res) << (c.authorization ? c.authorization : "none");
    EXPECT_EQ(res->status, c.status) << (c.authorization ? c.authorization : "none");
    if (c.status == 401) {
      EXPECT_EQ(res->get_header_value("WWW-Authenticate").rfind("Basic realm=", 0), 0u);
      EXPECT_EQ(res->body.find("Ping"), std::string::npos);
    } else {
      EXPECT_EQ(res->body, "home Ping = 1; Posted = 0;\n");
    }
    EXPECT_TRUE(PexoShutdownHTTPServer(each));
  }
  // Posted data and actions are guarded too.
  const PexoServerHandle handle = Start();
  ASSERT_NE(handle, 0u) << PexoGetStartupError();
  httplib::Client client("127.0.0.1", PexoGetServerPort(handle));
  httplib::Result post = client.Post("/KZR/Ping", "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 401);
  client.set_basic_auth("admin", "s3cret:x");
  post = client.Post("/KZR/Ping", "a=1", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, "Ping = 1; Posted = 3;\n");
  EXPECT_TRUE(PexoShutdownHTTPServer(handle));
}

// The server's lines, from its request threads and its login log's own
// thread.
std::mutex g_linesMutex;
std::vector<std::string> g_lines;
void CollectLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.push_back(line);
}
std::vector<std::string> ServerLines() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  return g_lines;
}
void ClearServerLines() {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  g_lines.clear();
}

// Guessing is logged and slowed: from the third failure on, the guessed user
// name waits at that address before its next try, a good password included;
// other users behind the same address are not held up. An address's first
// failure in a second is logged at once, the others of that second in one
// line after it.
TEST_F(LoginTest, FailedLoginsAreLoggedAndSlowed) {
  kzr::test::ScopedRegistry registry(Settings(Users()));
  PexoSetLogSink(&CollectLine);
  ClearServerLines();
  const PexoServerHandle handle = Start();
  ASSERT_NE(handle, 0u) << PexoGetStartupError();
  httplib::Client client("127.0.0.1", PexoGetServerPort(handle));
  const httplib::Headers wrong = {{"Authorization", "Basic YWRtaW46Z3Vlc3M="}};  // admin:guess
  const httplib::Headers good = {{"Authorization", "Basic YWRtaW46czNjcmV0Ong="}};
  for (int i = 0; i < 3; ++i) ASSERT_EQ(client.Get("/KZR/Home.htm", wrong)->status, 401);
  httplib::Result res = client.Get("/KZR/Home.htm", good);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 429);
  EXPECT_EQ(res->get_header_value("Retry-After"), "1");
  ASSERT_EQ(ServerLines().size(), 1u);
  EXPECT_EQ(ServerLines()[0], "Failed login for user \"admin\" from 127.0.0.1 (1 failure)");
  // Meanwhile another user of the same address logs in, and a wrong password
  // of theirs is their own first failure.
  const httplib::Headers other = {{"Authorization", "Basic b3BlcmF0b3I6b3RoZXI="}};       // operator:other
  const httplib::Headers otherWrong = {{"Authorization", "Basic b3BlcmF0b3I6Z3Vlc3M="}};  // operator:guess
  EXPECT_EQ(client.Get("/KZR/Home.htm", other)->status, 200);
  EXPECT_EQ(client.Get("/KZR/Home.htm", otherWrong)->status, 401);
  EXPECT_EQ(client.Get("/KZR/Home.htm", other)->status, 200);
  EXPECT_EQ(ServerLines().size(), 1u);
  // Once the wait is over, the good password passes and the count restarts.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(client.Get("/KZR/Home.htm", good)->status, 200);
  EXPECT_EQ(client.Get("/KZR/Home.htm", wrong)->status, 401);
  EXPECT_EQ(client.Get("/KZR/Home.htm", good)->status, 200);
  ASSERT_EQ(ServerLines().size(), 3u);
  EXPECT_EQ(ServerLines()[1], "... and 3 more failures from 127.0.0.1");
  EXPECT_EQ(ServerLines()[2], "Failed login for user \"admin\" from 127.0.0.1 (1 failure)");
  for (const std::string& line : ServerLines()) EXPECT_EQ(line.find("guess"), std::string::npos);
  PexoSetLogSink(nullptr);
  EXPECT_TRUE(PexoShutdownHTTPServer(handle));
}

TEST_F(LoginTest, HttpsWithLogins) {
  kzr::test::ScopedRegistry registry(Settings(Tls() + Users()));
  const PexoServerHandle handle = Start();
  ASSERT_NE(handle, 0u) << PexoGetStartupError();
  const int port = PexoGetServerPort(handle);
  EXPECT_EQ(PexoGetServerUrl(handle), "https://127.0.0.1:" + std::to_string(port));
  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(s_dir->File("cert.pem").c_str());
  client.enable_server_certificate_verification(true);
  httplib::Result res = client.Get("/KZR/Ping");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 401);
  client.set_basic_auth("operator", "other");
  res = client.Get("/KZR/Ping");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(PexoShutdownHTTPServer(handle));
}

TEST_F(LoginTest, RefusesToStartWithoutTheSafeguards) {
  struct Case {
    std::string settings;
    std::string reason;
  };
  const Case cases[] = {
      {"HttpAddress=0.0.0.0\n", "refusing to listen on 0.0.0.0"},
      {"HttpAddress=0.0.0.0\n" + Tls(), "refusing to listen on 0.0.0.0"},
      {"HttpAddress=0.0.0.0\n" + Users(), "refusing to listen on 0.0.0.0"},
      {"HttpAddress=0.0.0.0\nHttpsCertificate=" + s_dir->File("cert.pem") + "\n" + Users(),
       "HttpsCertificate is set without HttpsKey"},
      {"HttpAddress=::\n" + Tls() + Users("missing"), "cannot read the password file"},
      {"HttpAddress=10.1.2.3\n" + Tls() + Users("no-users"), "names no user"},
      {"HttpAddress=192.168.0.1\n" + Tls() + Users("bad-passwords"),
       "names no user (skipped line 1: not \"user:hash\")"},
      // A password file that is set must be usable on loopback too.
      {Users("missing"), "cannot read the password file"},
      {Users("device"), "cannot read the password file " + s_dir->File("device") + ": not a regular file"},
      {Users("large"), "cannot read the password file " + s_dir->File("large") + ": larger than 1 MiB (2097152 bytes)"},
  };
  for (const Case& c : cases) {
    kzr::test::ScopedRegistry registry(Settings(c.settings));
    PexoStartupBlock block{};
    block.dwPortChoice = kPexoPortAnyFree;
    PexoServerHandle handle = 1;
    EXPECT_FALSE(PexoStartupHTTPServer(&block, &handle)) << c.settings;
    EXPECT_EQ(handle, 0u);
    EXPECT_NE(PexoGetStartupError().find(c.reason), std::string::npos) << PexoGetStartupError();
  }
}

// Whether this machine has IPv6 on loopback (a container may have none).
bool HasIpv6Loopback() {
  const int s = socket(AF_INET6, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  const bool bound = bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(s);
  return bound;
}

// Without HTTPS and logins the service listens on loopback only: on an
// address of this machine it starts and answers, on any other address, and
// on any text that is not plainly an address, it refuses.
TEST_F(LoginTest, ListensWithoutSafeguardsOnLoopbackOnly) {
  struct Case {
    const char* address;
    const char* client;  // where a client reaches the server; nullptr: refused
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.255.0.9", "127.255.0.9"},
      {"::1", "::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},
      {"localhost", "localhost"},
      {"LocalHost", "localhost"},
      {"::ffff:10.1.2.3", nullptr},
      {"::ffff:0.0.0.0", nullptr},
      {"0.0.0.0", nullptr},
      {"::", nullptr},
      {"10.1.2.3", nullptr},
      {"128.0.0.1", nullptr},
      {"127.1", nullptr},
      {"127.0.0.256", nullptr},
      {"[::1]", nullptr},
      {"localhost.example.com", nullptr},
      {"127.0.0.1.example.com", nullptr},
  };
  const bool ipv6 = HasIpv6Loopback();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    kzr::test::ScopedRegistry registry(Settings(std::string("HttpAddress=") + c.address + "\n"));
    const PexoServerHandle handle = Start();
    if (c.client == nullptr) {
      EXPECT_EQ(handle, 0u);
      EXPECT_NE(PexoGetStartupError().find(std::string("refusing to listen on ") + c.address + ":"), std::string::npos)
          << PexoGetStartupError();
      if (handle != 0) PexoShutdownHTTPServer(handle);
      continue;
    }
    if (!ipv6 && std::string(c.address).find(':') != std::string::npos) {
      // Not refused; the machine just cannot listen there.
      EXPECT_EQ(PexoGetStartupError().find("refusing"), std::string::npos) << PexoGetStartupError();
      if (handle != 0) PexoShutdownHTTPServer(handle);
      continue;
    }
    ASSERT_NE(handle, 0u) << PexoGetStartupError();
    httplib::Client client(c.client, PexoGetServerPort(handle));
    httplib::Result res = client.Get("/KZR/Home.htm");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "home Ping = 1; Posted = 0;\n");
    EXPECT_TRUE(PexoShutdownHTTPServer(handle));
  }
}

// Over real connections from an IPv6 address, and from an IPv4 client of a
// server listening on an IPv4-mapped address: the failures count by the
// client's key (an IPv6 host by its /64, the mapped client as its IPv4
// address), which the folded line names.
TEST_F(LoginTest, FailuresCountByTheKeyOfTheClientsAddress) {
  struct Case {
    const char* address;  // the server's
    const char* client;   // where the client reaches it
    const char* seen;     // the client's address as the server sees it
    const char* key;
  };
  const Case cases[] = {
      {"::1", "::1", "::1", "::/64"},
      {"::ffff:127.0.0.1", "127.0.0.1", "::ffff:127.0.0.1", "127.0.0.1"},
  };
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  PexoSetLogSink(&CollectLine);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ClearServerLines();
    kzr::test::ScopedRegistry registry(Settings(std::string("HttpAddress=") + c.address + "\n" + Users()));
    const PexoServerHandle handle = Start();
    ASSERT_NE(handle, 0u) << PexoGetStartupError();
    httplib::Client client(c.client, PexoGetServerPort(handle));
    const httplib::Headers wrong = {{"Authorization", "Basic YWRtaW46Z3Vlc3M="}};  // admin:guess
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client.Get("/KZR/Home.htm", wrong)->status, 401);
    EXPECT_EQ(client.Get("/KZR/Home.htm", wrong)->status, 429);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(client.Get("/KZR/Home.htm")->status, 401);
    ASSERT_EQ(ServerLines().size(), 2u);
    EXPECT_EQ(ServerLines()[0], std::string("Failed login for user \"admin\" from ") + c.seen + " (1 failure)");
    EXPECT_EQ(ServerLines()[1], std::string("... and 2 more failures from ") + c.key);
    EXPECT_TRUE(PexoShutdownHTTPServer(handle));
  }
  PexoSetLogSink(nullptr);
}

}  // namespace
