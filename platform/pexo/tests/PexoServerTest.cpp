#include "platform/pexo/PexoServer.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/pexo/tests/AnswerDecoding.h"
#include "platform/pexo/tests/LoginTestSupport.h"
#include "platform/text/LogText.h"
#include "platform/text/ShownValue.h"
#include "tests/support/RawClient.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::pexo::test::FreePort;

using kzr::test::Decoded;
using kzr::test::MakeCertificate;
using kzr::test::RawClient;
using kzr::test::ReadFile;
using kzr::test::ScopedRegistry;
using kzr::test::SourceDir;
using kzr::test::TempDir;
using kzr::test::WriteFile;

const char* const kSettingsSection = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n";

std::atomic<int> g_versionCalls{0};
std::atomic<int> g_terminateCalls{0};

int TestGetExtensionVersion(PexoVersionInfo* version) {
  ++g_versionCalls;
  version->dwExtensionVersion = 4;
  std::strcpy(version->lpszExtensionDesc, "TEST");
  return 1;
}

int TestTerminateExtension(uint32_t /*flags*/) {
  ++g_terminateCalls;
  return 1;
}

int Send(PexoControlBlock* ecb, const char* line) {
  return ecb->ServerSupportFunction(ecb->ConnID, kPexoReqSendHeader, const_cast<char*>(line), nullptr, nullptr);
}

// Headers as the analyser's extension sends them: images cached, all else
// text, nothing kept by the browser otherwise.
uint32_t TestHttpExtensionProc(PexoControlBlock* ecb) {
  const std::string path = ecb->lpszPathInfo;
  // A handler that fails, with the client's path in its text.
  if (path.find("Throw") != std::string::npos) throw std::runtime_error("thrown for " + path);
  const size_t dot = path.find('.', 1);
  std::string ext = dot == std::string::npos ? "" : path.substr(dot);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == ".gif") {
    Send(ecb, "Content-type: image/gif");
    Send(ecb, "Cache-Control: max-age=7200, must-revalidate");
  } else {
    Send(ecb, "Content-type: text/html");
  }
  Send(ecb, "Expires: 0");
  ecb->ServerSupportFunction(ecb->ConnID, kPexoReqEndOfHeaders, nullptr, nullptr, nullptr);
  return 1;
}

int EchoTag(PexoControlBlock* ecb, PexoWriter write) {
  write(ecb, "[%s|%s|%s|%u]", ecb->lpszMethod, ecb->lpszQueryString, ecb->lpbData, ecb->cbTotalBytes);
  return 0;
}

int BigTag(PexoControlBlock* ecb, PexoWriter write) {
  const std::string big(100000, 'x');
  write(ecb, "%s", big.c_str());
  write(ecb, "%d", 7);
  return 0;
}

// Waits until `kTogether` handlers run at the same time (or gives up after a
// while), so that a too small request pool shows as "alone" answers.
constexpr int kTogether = 20;
std::mutex g_meetMutex;
std::condition_variable g_meetChanged;
int g_meetCount = 0;

int MeetTag(PexoControlBlock* ecb, PexoWriter write) {
  std::unique_lock<std::mutex> lock(g_meetMutex);
  ++g_meetCount;
  g_meetChanged.notify_all();
  const bool met = g_meetChanged.wait_for(lock, std::chrono::seconds(25), [] { return g_meetCount >= kTogether; });
  lock.unlock();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  write(ecb, "%s", met ? "together" : "alone");
  return 0;
}

const PexoHtmlTag kTags[] = {
    {"Echo", EchoTag},
    {"Big", BigTag},
    {"Meet", MeetTag},
    {nullptr, nullptr},
};

// Posts a body of `bytes` in chunks of 64 KiB on a connection of its own,
// stops sending once the server takes no more, and returns all that the
// server sent back before it closed ("" when it closed without a word).
std::string PostChunked(int port, const std::string& path, size_t bytes) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return "";
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const timeval wait{15, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
  std::string answer;
  if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const auto sendAll = [s](const std::string& text) {
      for (size_t at = 0; at < text.size();) {
        const ssize_t n = send(s, text.data() + at, text.size() - at, MSG_NOSIGNAL);
        if (n <= 0) return false;
        at += static_cast<size_t>(n);
      }
      return true;
    };
    const std::string chunk = "10000\r\n" + std::string(0x10000, 'b') + "\r\n";
    bool open = sendAll("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" +
                        "Transfer-Encoding: chunked\r\n\r\n");
    for (size_t sent = 0; open && sent < bytes; sent += 0x10000) open = sendAll(chunk);
    if (open) sendAll("0\r\n\r\n");
    char buffer[4096];
    for (ssize_t n; (n = recv(s, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  }
  close(s);
  return answer;
}

PexoStartupBlock Block(PexoPortChoice choice) {
  PexoStartupBlock block{};
  block.cbSize = 1579;
  block.dwFlags = 2;
  std::strcpy(block.szServerName, "MarketingName: test");
  block.dwPortChoice = choice;
  return block;
}

PexoExtensionRecord Record(const std::string& prefix, const std::string& folder, bool withProc) {
  PexoExtensionRecord record{};
  record.cbSize = 1084;
  std::snprintf(record.szUrlPrefix, sizeof record.szUrlPrefix, "%s", prefix.c_str());
  std::snprintf(record.szPageFolder, sizeof record.szPageFolder, "%s", folder.c_str());
  record.dwVersion = 2;
  record.pfnGetExtensionVersion = TestGetExtensionVersion;
  record.pfnHttpExtensionProc = withProc ? TestHttpExtensionProc : nullptr;
  record.pfnTerminateExtension = TestTerminateExtension;
  return record;
}

class PexoServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(m_pages.File("Home.htm"), "<html>home</html>");
    WriteFile(m_pages.File("Sub/Page.htm"), "A<%=Echo%>B<%=Unknown%>C<%= Echo %>D");
    WriteFile(m_pages.File("Script.js"), "var x = '<%=Echo%>';");
    WriteFile(m_pages.File("Plain.txt"), "keep <%=Echo%>");
    WriteFile(m_pages.File("Logo.GIF"), std::string("GIF89a\0\1", 8));
    WriteFile(m_pages.File("a.b/c.gif"), "GIF89a");
    WriteFile(m_pages.File("Big.htm"), "<%=Big%>");
    WriteFile(m_outside.File("secret.txt"), "secret");
    std::filesystem::create_directory_symlink(m_outside.Path(), m_pages.File("escape"));
  }

  void TearDown() override {
    if (m_handle != 0) PexoShutdownHTTPServer(m_handle);
  }

  void Start(bool withProc = true) {
    PexoStartupBlock block = Block(kPexoPortAnyFree);
    ASSERT_TRUE(PexoStartupHTTPServer(&block, &m_handle));
    ASSERT_NE(m_handle, 0u);
    PexoExtensionRecord record = Record("/KZR", m_pages.Path(), withProc);
    ASSERT_TRUE(PexoRegisterIsapiExtension(m_handle, &record));
    ASSERT_TRUE(PexoExportHtmlTags(m_handle, "/kzr", kTags));
  }

  httplib::Client Client() {
    httplib::Client client("127.0.0.1", PexoGetServerPort(m_handle));
    client.set_read_timeout(60, 0);
    client.set_url_encode(false);
    return client;
  }

  int Status(const std::string& path) {
    httplib::Result res = Client().Get(path.c_str());
    return res ? res->status : -1;
  }

  ScopedRegistry m_registry{std::string(kSettingsSection) + "HttpAddress=127.0.0.1\n"};
  TempDir m_pages{"kzr-pexo-pages"};
  TempDir m_outside{"kzr-pexo-outside"};
  PexoServerHandle m_handle = 0;
};

TEST_F(PexoServerTest, ServesPagesUnderThePrefixInAnyCase) {
  Start();
  struct Case {
    const char* path;
    int status;
  } const cases[] = {
      {"/KZR/Home.htm", 200},    {"/kzr/home.htm", 200},  {"/Kzr/HOME.HTM", 200}, {"/kzr//Home.htm", 200},
      {"/KZR/missing.htm", 404}, {"/KZRX/Home.htm", 404}, {"/Home.htm", 404},     {"/KZR", 404},
      {"/KZR/Sub", 404},
  };
  for (const Case& c : cases) {
    httplib::Result res = Client().Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(res->body, "<html>home</html>") << c.path;
    }
  }
}

// The address of the home page's folder, and "/", lead to the home page
// (a browser follows the redirect); without a home page they name nothing.
TEST_F(PexoServerTest, TheHomePagesFolderLeadsToTheHomePage) {
  Start();
  EXPECT_EQ(Status("/"), 404);
  EXPECT_EQ(Status("/KZR/"), 404);
  // Only a path, and one that a Location line can carry as it stands.
  for (const char* refused : {"KZR/Home.htm", "", "/KZR/Ho me.htm", "/KZR/\r\nSet-Cookie: a=1", "/KZR/\x7f"}) {
    EXPECT_FALSE(PexoSetHomePage(m_handle, refused)) << refused;
  }
  EXPECT_FALSE(PexoSetHomePage(m_handle, nullptr));
  EXPECT_FALSE(PexoSetHomePage(m_handle + 1, "/KZR/Home.htm"));
  EXPECT_EQ(Status("/"), 404);
  ASSERT_TRUE(PexoSetHomePage(m_handle, "/KZR/Home.htm"));

  struct Case {
    const char* method;
    const char* path;
    int status;  // 302: to the home page
  } const cases[] = {
      {"GET", "/", 302},       {"GET", "/KZR", 302},   {"GET", "/KZR/", 302},
      {"GET", "/kzr/", 302},   {"GET", "/Kzr", 302},   {"GET", "/?page=1", 302},
      {"HEAD", "/", 302},      {"HEAD", "/KZR/", 302}, {"GET", "/KZR/Home.htm", 200},
      {"GET", "/KZRX", 404},   {"GET", "/KZRX/", 404}, {"GET", "/KZR/Sub", 404},
      {"GET", "/other/", 404}, {"POST", "/", 404},     {"POST", "/KZR/", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    httplib::Client client = Client();
    const std::string method = c.method;
    httplib::Result res = method == "GET"    ? client.Get(c.path)
                          : method == "HEAD" ? client.Head(c.path)
                                             : client.Post(c.path, "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, c.status);
    EXPECT_EQ(res->get_header_value("Location"), c.status == 302 ? "/KZR/Home.htm" : "");
  }
  // What a browser does with it: the home page.
  httplib::Client browser = Client();
  browser.set_follow_location(true);
  for (const char* path : {"/", "/KZR/", "/kzr"}) {
    httplib::Result res = browser.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, "<html>home</html>") << path;
  }
  // A name of another site pointed at this loopback server gets no redirect.
  httplib::Result other = Client().Get("/", {{"Host", "evil.example:80"}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 403);
}

TEST_F(PexoServerTest, ReplacesKnownMarkersAndDropsUnknownOnes) {
  Start();
  httplib::Client client = Client();

  httplib::Result get = client.Get("/kzr/sub/page.htm?device_key=A%20B&key=3");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 200);
  EXPECT_EQ(get->body, "A[GET|device_key=A%20B&key=3||0]BC[GET|device_key=A%20B&key=3||0]D");

  httplib::Result post = client.Post("/KZR/Sub/Page.htm", "monitor=1&sno=X+Y", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "A[POST||monitor=1&sno=X+Y|17]BC[POST||monitor=1&sno=X+Y|17]D");

  httplib::Result script = client.Get("/KZR/Script.js?q");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->body, "var x = '[GET|q||0]';");

  httplib::Result plain = client.Get("/KZR/Plain.txt");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->body, "keep <%=Echo%>");

  httplib::Result big = client.Get("/KZR/Big.htm");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->body, std::string(100000, 'x') + "7");
}

TEST_F(PexoServerTest, CallsAnActionDirectlyByItsName) {
  Start();
  httplib::Client client = Client();
  for (const char* path : {"/KZR/Echo?a=1", "/kzr/echo.htm?a=1", "/KZR/Sub/ECHO?a=1"}) {
    httplib::Result res = client.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->body, "[GET|a=1||0]") << path;
    // Whatever the extension sends: an action's answer is never a page.
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  httplib::Result post = client.Post("/KZR/Echo", "sno=A&sno=B", "application/x-www-form-urlencoded");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "[POST||sno=A&sno=B|11]");
  EXPECT_EQ(Status("/KZR/NoSuchAction"), 404);
}

TEST_F(PexoServerTest, TakesTheHeadersThatTheExtensionSends) {
  Start();
  struct Case {
    const char* path;
    const char* type;
    const char* cache;
  } const cases[] = {
      {"/KZR/Logo.GIF", "image/gif", "max-age=7200, must-revalidate"},
      {"/kzr/logo.gif", "image/gif", "max-age=7200, must-revalidate"},
      {"/KZR/Home.htm", "text/html", ""},
      {"/KZR/Script.js", "text/html", ""},
      {"/KZR/a.b/c.gif", "text/html", ""},  // the first "." lies in the folder name
  };
  for (const Case& c : cases) {
    httplib::Result res = Client().Get(c.path);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, 200) << c.path;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.path;
    EXPECT_EQ(res->get_header_value("Cache-Control"), c.cache) << c.path;
    EXPECT_EQ(res->get_header_value("Expires"), "0") << c.path;
  }
  httplib::Result gif = Client().Get("/KZR/Logo.GIF");
  ASSERT_TRUE(gif);
  EXPECT_EQ(gif->body, std::string("GIF89a\0\1", 8));
}

TEST_F(PexoServerTest, TypesFilesByExtensionWhenTheExtensionSendsNoType) {
  Start(/*withProc=*/false);
  const std::pair<const char*, const char*> cases[] = {
      {"/KZR/Home.htm", "text/html"},
      {"/KZR/Script.js", "application/javascript"},
      {"/KZR/Logo.GIF", "image/gif"},
      {"/KZR/Plain.txt", "text/plain"},
  };
  for (const auto& [path, type] : cases) {
    httplib::Result res = Client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), type) << path;
    EXPECT_EQ(res->get_header_value("Expires"), "") << path;
  }
}

TEST_F(PexoServerTest, RefusesPathsThatLeaveThePageFolder) {
  Start();
  const std::pair<const char*, int> cases[] = {
      {"/KZR/../secret.txt", 400},     {"/KZR/Sub/../../secret.txt", 400},
      {"/KZR/%2e%2e/secret.txt", 400}, {"/KZR/Sub/..%2f..%2fsecret.txt", 400},
      {"/KZR/..%5csecret.txt", 400},   {"/KZR/Sub%5c..%5cHome.htm", 400},
      {"/KZR/Home.htm%00.gif", 400},   {"/KZR/./Home.htm", 400},
      {"/KZR/C:/Home.htm", 400},       {"/KZR//etc/passwd", 404},
      {"/KZR/escape/secret.txt", 404},  // a link inside that points outside
  };
  for (const auto& [path, status] : cases) EXPECT_EQ(Status(path), status) << path;
}

TEST_F(PexoServerTest, BoundsTheRequestBody) {
  Start();
  httplib::Client client = Client();
  const std::string fits(kPexoMaxBodyBytes, 'a');
  httplib::Result ok = client.Post("/KZR/Echo", fits, "text/plain");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_NE(ok->body.find("|" + std::to_string(kPexoMaxBodyBytes) + "]"), std::string::npos);

  // Forms of many ticked rows pass, whatever the library's own form limit.
  std::string form;
  while (form.size() < 20000) form += "monitor=1&sno=SERIAL" + std::to_string(form.size()) + "&";
  httplib::Result bigForm = client.Post("/KZR/Echo", form, "application/x-www-form-urlencoded");
  ASSERT_TRUE(bigForm);
  EXPECT_EQ(bigForm->status, 200);
  EXPECT_EQ(bigForm->body, "[POST||" + form + "|" + std::to_string(form.size()) + "]");

  httplib::Result multipart = client.Post("/KZR/Echo", httplib::MultipartFormDataItems{{"sno", "A", "", ""}});
  ASSERT_TRUE(multipart);
  EXPECT_EQ(multipart->status, 415);

  httplib::Result tooLarge = client.Post("/KZR/Echo", std::string(kPexoMaxBodyBytes + 1, 'a'), "text/plain");
  ASSERT_TRUE(tooLarge) << httplib::to_string(tooLarge.error());
  EXPECT_EQ(tooLarge->status, 413);

  // The same without a length up front: chunked until the bound is passed.
  // The server may stop reading once it has answered, so the client reads
  // the answer whether or not the rest of the body went out.
  const std::string answer = PostChunked(PexoGetServerPort(m_handle), "/KZR/Echo", 2 * kPexoMaxBodyBytes);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 200);

  // The server still answers.
  EXPECT_EQ(Status("/KZR/Home.htm"), 200);
}

TEST_F(PexoServerTest, RunsManySlowHandlersAtOnce) {
  Start();
  {
    std::lock_guard<std::mutex> lock(g_meetMutex);
    g_meetCount = 0;
  }
  std::vector<std::string> answers(kTogether);
  std::vector<std::thread> threads;
  for (int i = 0; i < kTogether; ++i) {
    threads.emplace_back([&, i] {
      httplib::Result res = Client().Get("/KZR/Meet");
      answers[i] = res ? res->body : "failed";
    });
  }
  // A page request is not held up while all of them wait.
  EXPECT_EQ(Status("/KZR/Home.htm"), 200);
  for (std::thread& t : threads) t.join();
  for (const std::string& answer : answers) EXPECT_EQ(answer, "together");
}

TEST_F(PexoServerTest, SignalEndsTheWaitAndShutdownEndsTheServer) {
  const int versionsBefore = g_versionCalls;
  const int terminatesBefore = g_terminateCalls;
  Start();
  EXPECT_EQ(g_versionCalls, versionsBefore + 1);
  const int port = PexoGetServerPort(m_handle);
  EXPECT_GT(port, 0);
  EXPECT_EQ(PexoGetServerUrl(m_handle), "http://127.0.0.1:" + std::to_string(port));
  // One loopback address: listened on as set, nothing more to say.
  EXPECT_EQ(PexoGetListenUrl(m_handle), "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(PexoGetListenScope(m_handle), "");
  EXPECT_EQ(PexoGetServingText(m_handle, "/KZR/"), "http://127.0.0.1:" + std::to_string(port) + "/KZR/");

  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    EXPECT_TRUE(PexoWaitForShutdown(m_handle));
    waited = true;
  });
  EXPECT_EQ(Status("/KZR/Home.htm"), 200);
  EXPECT_TRUE(PexoSignalShutdown(m_handle));
  waiter.join();
  EXPECT_TRUE(waited);
  EXPECT_EQ(g_terminateCalls, terminatesBefore);
  EXPECT_EQ(Status("/KZR/Home.htm"), 200);  // serving goes on until the shutdown

  EXPECT_TRUE(PexoShutdownHTTPServer(m_handle));
  EXPECT_EQ(g_terminateCalls, terminatesBefore + 1);
  httplib::Client client("127.0.0.1", port);
  EXPECT_FALSE(client.Get("/KZR/Home.htm"));

  // The handle is gone; every call with it does nothing.
  PexoExtensionRecord record = Record("/Other", m_pages.Path(), true);
  EXPECT_FALSE(PexoRegisterIsapiExtension(m_handle, &record));
  EXPECT_FALSE(PexoExportHtmlTags(m_handle, "/KZR", kTags));
  EXPECT_FALSE(PexoWaitForShutdown(m_handle));
  EXPECT_FALSE(PexoSignalShutdown(m_handle));
  EXPECT_FALSE(PexoShutdownHTTPServer(m_handle));
  EXPECT_EQ(PexoGetServerPort(m_handle), 0);
  EXPECT_EQ(PexoGetServerUrl(m_handle), "");
  EXPECT_EQ(PexoGetListenUrl(m_handle), "");
  EXPECT_EQ(PexoGetListenScope(m_handle), "");
  EXPECT_EQ(PexoGetServingText(m_handle, "/KZR/"), "");
  EXPECT_FALSE(PexoWaitForShutdown(0));
  m_handle = 0;
}

TEST_F(PexoServerTest, ShutdownWithoutSignalEndsTheWait) {
  Start();
  // Whether the waiter is already waiting or comes late (then the handle is
  // gone), it returns.
  std::thread waiter([&] { PexoWaitForShutdown(m_handle); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(PexoShutdownHTTPServer(m_handle));
  waiter.join();
  m_handle = 0;
}

TEST_F(PexoServerTest, RefusesABadRegistration) {
  Start();
  PexoExtensionRecord same = Record("/kzr/", m_pages.Path(), true);
  EXPECT_FALSE(PexoRegisterIsapiExtension(m_handle, &same));  // prefix taken
  PexoExtensionRecord relative = Record("KZR2", m_pages.Path(), true);
  EXPECT_FALSE(PexoRegisterIsapiExtension(m_handle, &relative));
  PexoExtensionRecord refused = Record("/Second", m_pages.Path(), true);
  refused.pfnGetExtensionVersion = [](PexoVersionInfo*) { return 0; };
  EXPECT_FALSE(PexoRegisterIsapiExtension(m_handle, &refused));
  EXPECT_EQ(Status("/Second/Home.htm"), 404);
  EXPECT_FALSE(PexoRegisterIsapiExtension(m_handle, nullptr));
}

TEST_F(PexoServerTest, RefusesHeaderLinesThatAreNotOneLine) {
  static std::vector<int> results;
  results.clear();
  PexoStartupBlock block = Block(kPexoPortAnyFree);
  ASSERT_TRUE(PexoStartupHTTPServer(&block, &m_handle));
  PexoExtensionRecord record = Record("/KZR", m_pages.Path(), true);
  record.pfnHttpExtensionProc = [](PexoControlBlock* ecb) -> uint32_t {
    results.push_back(Send(ecb, "X-Injected: a\r\nSet-Cookie: b"));
    results.push_back(Send(ecb, "no colon"));
    results.push_back(Send(ecb, "X-Good: yes"));
    results.push_back(ecb->ServerSupportFunction(ecb->ConnID, 9999, nullptr, nullptr, nullptr));
    results.push_back(ecb->ServerSupportFunction(ecb->ConnID, kPexoReqEndOfHeaders, nullptr, nullptr, nullptr));
    results.push_back(Send(ecb, "X-Late: no"));
    results.push_back(ecb->ServerSupportFunction(ecb->ConnID + 1000000, kPexoReqSendHeader,
                                                 const_cast<char*>("X-Other: no"), nullptr, nullptr));
    return 1;
  };
  ASSERT_TRUE(PexoRegisterIsapiExtension(m_handle, &record));
  httplib::Result res = Client().Get("/KZR/Home.htm");
  ASSERT_TRUE(res);
  EXPECT_EQ(results, (std::vector<int>{0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(res->get_header_value("X-Good"), "yes");
  EXPECT_FALSE(res->has_header("Set-Cookie"));
  EXPECT_FALSE(res->has_header("X-Late"));
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html");
}

std::vector<std::string>& ServerLines() {
  static std::vector<std::string> lines;
  return lines;
}
std::mutex g_linesMutex;
void CollectLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_linesMutex);
  ServerLines().push_back(line);
}

// Every answer, refusals included, forbids sniffing and framing by others.
TEST_F(PexoServerTest, EveryAnswerCarriesTheSafetyHeaders) {
  Start();
  for (const char* path : {"/KZR/Home.htm", "/KZR/Echo", "/KZR/Logo.GIF", "/KZR/Missing.htm", "/KZR/../x"}) {
    httplib::Result res = Client().Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << path;
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "SAMEORIGIN") << path;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "frame-ancestors 'self'") << path;
  }
}

// A request that may change state (a post, a direct action) from another
// origin is refused and logged; pages may be opened from anywhere, and
// requests without any origin (programs) pass.
TEST_F(PexoServerTest, RefusesStateChangesFromOtherOrigins) {
  Start();
  PexoSetLogSink(&CollectLine);
  ServerLines().clear();
  const std::string own = "http://127.0.0.1:" + std::to_string(PexoGetServerPort(m_handle));
  struct Case {
    const char* method;
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"GET", "/KZR/Echo", {}, 200},
      {"GET", "/KZR/Echo", {{"Origin", own}}, 200},
      {"GET", "/KZR/Echo", {{"Referer", own + "/KZR/Home.htm?x=1"}}, 200},
      {"GET", "/KZR/Echo", {{"Sec-Fetch-Site", "same-origin"}}, 200},
      {"GET", "/KZR/Echo", {{"Sec-Fetch-Site", "none"}}, 200},
      {"GET", "/KZR/Echo", {{"Origin", "http://evil.example"}}, 403},
      {"GET", "/KZR/Echo", {{"Origin", "null"}}, 403},
      {"GET", "/KZR/Echo", {{"Origin", ""}}, 403},
      {"POST", "/KZR/Echo", {{"Origin", ""}, {"Referer", own + "/"}}, 403},
      {"GET", "/KZR/Echo", {{"Referer", "http://evil.example/page"}}, 403},
      {"GET",
       "/KZR/Echo",
       {{"Referer", "https://127.0.0.1:" + std::to_string(PexoGetServerPort(m_handle)) + "/"}},
       403},
      {"GET", "/KZR/Echo", {{"Referer", "http://127.0.0.1:1/"}}, 403},
      {"GET", "/KZR/Echo", {{"Sec-Fetch-Site", "cross-site"}}, 403},
      {"GET", "/KZR/Echo", {{"Sec-Fetch-Site", "same-site"}}, 403},
      {"GET", "/KZR/Echo", {{"Origin", "http://evil.example"}, {"Referer", own + "/"}}, 403},
      {"POST", "/KZR/Echo", {{"Origin", own}}, 200},
      {"POST", "/KZR/Home.htm", {{"Origin", "http://evil.example"}}, 403},
      {"POST", "/KZR/Echo", {{"Referer", "http://evil.example/"}}, 403},
      // Opening a page from a link elsewhere is fine.
      {"GET", "/KZR/Home.htm", {{"Referer", "http://evil.example/"}, {"Sec-Fetch-Site", "cross-site"}}, 200},
      // A name of another site pointed at this loopback server is not this server.
      {"GET", "/KZR/Home.htm", {{"Host", "evil.example:80"}}, 403},
      {"GET", "/KZR/Home.htm", {{"Host", "evil.example"}}, 403},
  };
  for (const Case& c : cases) {
    httplib::Headers headers;
    for (const auto& [name, value] : c.headers) headers.emplace(name, value);
    httplib::Client client = Client();
    httplib::Result res = c.method == std::string("GET")
                              ? client.Get(c.path, headers)
                              : client.Post(c.path, headers, "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path << " "
                                     << (c.headers.empty() ? "" : c.headers[0].first + ": " + c.headers[0].second);
  }
  std::lock_guard<std::mutex> lock(g_linesMutex);
  ASSERT_FALSE(ServerLines().empty());
  EXPECT_EQ(ServerLines()[0], "Refused GET /KZR/Echo from 127.0.0.1: it comes from http://evil.example");
  // The host name as it was sent, with the port it named or none.
  ASSERT_GE(ServerLines().size(), 2u);
  EXPECT_EQ(ServerLines()[ServerLines().size() - 2],
            "Refused GET /KZR/Home.htm from 127.0.0.1: the host name evil.example:80 is not this server's");
  EXPECT_EQ(ServerLines().back(),
            "Refused GET /KZR/Home.htm from 127.0.0.1: the host name evil.example is not this server's");
  PexoSetLogSink(nullptr);
}

// Standard error, read through a pipe while the test runs, as a journal or
// a script reads a program's lines; put back when it ends.
class CapturedStandardError {
 public:
  CapturedStandardError() {
    int ends[2];
    if (pipe(ends) != 0) return;
    m_saved = dup(STDERR_FILENO);
    dup2(ends[1], STDERR_FILENO);
    close(ends[1]);
    m_reader = std::thread([this, in = ends[0]] {
      char buffer[65536];
      for (ssize_t n; (n = read(in, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        m_text.append(buffer, static_cast<size_t>(n));
      }
      close(in);
    });
  }
  ~CapturedStandardError() { Stop(); }
  // Ends the capture; what came.
  const std::string& Stop() {
    if (m_saved >= 0) {
      dup2(m_saved, STDERR_FILENO);
      close(m_saved);
      m_saved = -1;
      m_reader.join();
    }
    return m_text;
  }

 private:
  int m_saved = -1;
  std::thread m_reader;
  std::string m_text;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  return lines;
}

// Bytes of 0x80 to 0xFF, which form no character: each is written as four.
std::string ForeignBytes(size_t size, size_t from) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(0x80 + (from + i) % 128);
  return bytes;
}

// Many threads at once, lines of every length: each line on standard error
// is whole, one after another, beginning with "HTTP server: ". A value that
// a request chose (an 8,000-byte foreign Origin) comes cut, with its length
// and digest, so that its line stays short.
TEST_F(PexoServerTest, ItsLinesComeWholeFromManyThreadsAndAClientsValuesCut) {
  constexpr int kThreads = 16;
  std::vector<std::string> written;  // what each thread's lines say
  std::vector<std::string> whole;    // ... and how they come
  for (int t = 0; t < kThreads; ++t) {
    written.push_back(std::to_string(t) + " " + ForeignBytes(12000, static_cast<size_t>(t)));
    whole.push_back("HTTP server: " + LogSafeText(written.back()));
  }
  const std::string origin = ForeignBytes(8000, 0);
  std::string text;
  {
    CapturedStandardError captured;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&written, t] {
        for (int i = 0; i < 20; ++i) PexoWriteServerLine(written[static_cast<size_t>(t)]);
      });
    }
    for (std::thread& thread : threads) thread.join();
    threads.clear();
    Start();
    PexoSetLogSink(&PexoWriteServerLine);
    const int port = PexoGetServerPort(m_handle);
    std::atomic<int> refused{0};
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, port] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
        while (std::chrono::steady_clock::now() < until) {
          RawClient client(RawClient::Connect(port), false);
          if (!client.Send("POST /KZR/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: " + origin +
                           "\r\nContent-Length: 3\r\nConnection: close\r\n\r\na=1")) {
            continue;
          }
          if (client.ReadAnswer().rfind("HTTP/1.1 403", 0) == 0) ++refused;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    PexoSetLogSink(nullptr);
    text = captured.Stop();
    EXPECT_GT(refused.load(), kThreads);
  }
  const std::string refusal = "HTTP server: Refused POST /KZR/Echo from 127.0.0.1: it comes from " +
                              ShownValue(origin, LogTextPlace::kBare, 128);
  EXPECT_NE(refusal.find("... (8000 bytes, SHA-256 "), std::string::npos) << refusal;
  std::vector<int> counts(kThreads, 0);
  size_t refusals = 0, torn = 0;
  for (const std::string& line : Lines(text)) {
    if (line == refusal) {
      ++refusals;
      continue;
    }
    bool found = false;
    for (int t = 0; t < kThreads; ++t) {
      if (line == whole[static_cast<size_t>(t)]) {
        ++counts[static_cast<size_t>(t)];
        found = true;
      }
    }
    if (!found && line.rfind("HTTP server: stopped; ", 0) != 0 && ++torn <= 3) {
      ADD_FAILURE() << "not a whole line: " << line.substr(0, 200) << " (" << line.size() << " bytes)";
    }
  }
  EXPECT_EQ(torn, 0u);
  for (int count : counts) EXPECT_EQ(count, 20);
  EXPECT_GT(refusals, static_cast<size_t>(kThreads));
}

// The lines that the server always says (why a start failed, its stop) go
// through the program's sink, which writes them into its log as well as on
// its console, and, without a sink, on standard error, escaped.
TEST_F(PexoServerTest, ItsComplaintsAndItsStopGoThroughTheSinkEscaped) {
  const std::string address = "\x1b]0;x\x07";
  PexoStartupBlock block = Block(kPexoPortAnyFree);
  PexoServerHandle handle = 0;
  {
    ScopedRegistry bad(std::string(kSettingsSection) + "HttpAddress=" + address + "\n");
    CapturedStandardError captured;
    EXPECT_FALSE(PexoStartupHTTPServer(&block, &handle));
    const std::string text = captured.Stop();
    EXPECT_EQ(text.rfind("HTTP server: refusing to listen on \\x1b]0;x\\x07: ", 0), 0u) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  }
  {
    std::lock_guard<std::mutex> lock(g_linesMutex);
    ServerLines().clear();
  }
  PexoSetLogSink(&CollectLine);
  {
    ScopedRegistry bad(std::string(kSettingsSection) + "HttpAddress=" + address + "\n");
    CapturedStandardError captured;
    EXPECT_FALSE(PexoStartupHTTPServer(&block, &handle));
    EXPECT_EQ(captured.Stop(), "");
  }
  // A request whose handler fails: its path, long and with a control
  // character, cut in the line, as is the failure's text that holds it.
  const std::string page = "Throw\x1b" + std::string(150, 'x') + ".htm";
  WriteFile(m_pages.File(page), "page");
  Start();
  EXPECT_EQ(Status("/KZR/Throw%1b" + std::string(150, 'x') + ".htm"), 500);
  ASSERT_TRUE(PexoShutdownHTTPServer(m_handle));
  m_handle = 0;
  PexoSetLogSink(nullptr);
  std::lock_guard<std::mutex> lock(g_linesMutex);
  ASSERT_EQ(ServerLines().size(), 3u);
  EXPECT_EQ(ServerLines()[0].rfind("refusing to listen on " + address + ": ", 0), 0u) << ServerLines()[0];
  const std::string path = "/KZR/" + page;
  EXPECT_EQ(ServerLines()[1], "request " + ShownValue(path, LogTextPlace::kBare, 128) +
                                  " failed: " + ShownValue("thrown for " + path, LogTextPlace::kBare, 128));
  EXPECT_NE(ServerLines()[1].find("... (165 bytes, SHA-256 "), std::string::npos) << ServerLines()[1];
  EXPECT_EQ(ServerLines()[2].rfind("stopped; its connections held at most ", 0), 0u) << ServerLines()[2];
}

TEST(PexoServerOriginTest, AcceptsTheOriginsOfTheSetting) {
  TempDir pages("kzr-pexo-origins");
  WriteFile(pages.File("Home.htm"), "home");
  ScopedRegistry registry(std::string(kSettingsSection) +
                          "HttpAllowedOrigins=http://console.example:280, https://other.example\n");
  PexoStartupBlock block = Block(kPexoPortAnyFree);
  PexoServerHandle handle = 0;
  ASSERT_TRUE(PexoStartupHTTPServer(&block, &handle));
  PexoExtensionRecord record = Record("/KZR", pages.Path(), true);
  ASSERT_TRUE(PexoRegisterIsapiExtension(handle, &record));
  ASSERT_TRUE(PexoExportHtmlTags(handle, "/KZR", kTags));
  httplib::Client client("127.0.0.1", PexoGetServerPort(handle));
  for (const auto& [origin, status] : std::vector<std::pair<std::string, int>>{{"http://console.example:280", 200},
                                                                               {"https://other.example", 200},
                                                                               {"http://console.example", 403},
                                                                               {"https://other.example:444", 403}}) {
    httplib::Result res = client.Get("/KZR/Echo", {{"Origin", origin}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, status) << origin;
  }
  EXPECT_TRUE(PexoShutdownHTTPServer(handle));
}

// Connections that send their request slowly (a header line every few
// seconds) or not at all must not hold up the others. They come from two
// other machines, each within its share of the connections.
TEST_F(PexoServerTest, SlowClientsDoNotHoldUpOthers) {
  Start();
  const int port = PexoGetServerPort(m_handle);
  std::vector<int> slow;
  for (int i = 0; i < 100; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, i % 2 == 0 ? "127.0.0.3" : "127.0.0.4", &from.sin_addr);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const std::string start = i % 2 == 0 ? "GET /KZR/Home.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n" : "GET /KZR/Ho";
    ASSERT_GT(send(s, start.data(), start.size(), MSG_NOSIGNAL), 0);
    slow.push_back(s);
  }
  std::atomic<bool> dribbling{true};
  std::thread dribble([&] {
    for (int round = 0; round < 30 && dribbling; ++round) {
      for (int s : slow) send(s, "X-Slow: 1\r\n", 11, MSG_NOSIGNAL | MSG_DONTWAIT);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  // A normal client meanwhile gets its page, and its action, long before the
  // slow clients' 10 s are over: held up by them, it would wait for those.
  for (int i = 0; i < 5; ++i) {
    httplib::Client client("127.0.0.1", port);
    client.set_connection_timeout(3, 0);
    client.set_read_timeout(3, 0);
    httplib::Result res = client.Get(i % 2 == 0 ? "/KZR/Home.htm" : "/KZR/Echo?a=1");
    ASSERT_TRUE(res) << "request " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
  }
  dribbling = false;
  dribble.join();
  for (int s : slow) close(s);
}

std::string Hash(const std::string& password, const std::string& setting) {
  auto data = std::make_unique<crypt_data>();
  const char* h = crypt_r(password.c_str(), setting.c_str(), data.get());
  return h != nullptr ? h : "";
}

// A server with the test pages and tags, over HTTPS when `tls` (with a
// fresh certificate in `dir`), with logins when `logins`.
class ServerUnderTest {
 public:
  ServerUnderTest(const TempDir& dir, bool tls, bool logins) {
    WriteFile(dir.File("htm/Home.htm"), "<html>home</html>");
    std::string settings = std::string(kSettingsSection) + "HttpAddress=127.0.0.1\n";
    if (tls) {
      EXPECT_TRUE(MakeCertificate(dir));
      settings += "HttpsCertificate=" + dir.File("cert.pem") + "\nHttpsKey=" + dir.File("key.pem") + "\n";
    }
    if (logins) {
      WriteFile(dir.File("passwords"), "admin:" + Hash("s3cret", "$6$kzrslowtls$") + "\n");
      settings += "HttpPasswordFile=" + dir.File("passwords") + "\n";
    }
    m_registry = std::make_unique<ScopedRegistry>(settings);
    PexoStartupBlock block = Block(kPexoPortAnyFree);
    EXPECT_TRUE(PexoStartupHTTPServer(&block, &m_handle)) << PexoGetStartupError();
    PexoExtensionRecord record = Record("/KZR", dir.File("htm"), true);
    EXPECT_TRUE(PexoRegisterIsapiExtension(m_handle, &record));
    EXPECT_TRUE(PexoExportHtmlTags(m_handle, "/KZR", kTags));
  }
  ~ServerUnderTest() {
    if (m_handle != 0) PexoShutdownHTTPServer(m_handle);
  }
  int Port() const { return PexoGetServerPort(m_handle); }

 private:
  std::unique_ptr<ScopedRegistry> m_registry;
  PexoServerHandle m_handle = 0;
};

// The same over HTTPS with logins: 120 connections that finish their TLS
// handshake and then send a header line every 3 s, without credentials,
// neither hold up an authenticated client nor keep their connection past
// the 10 s that a request has to arrive.
TEST(PexoServerTlsTest, SlowTlsClientsDoNotHoldUpOthers) {
  TempDir dir("kzr-pexo-slow-tls");
  ServerUnderTest server(dir, /*tls=*/true, /*logins=*/true);
  const int port = server.Port();
  ASSERT_GT(port, 0);
  std::vector<std::unique_ptr<RawClient>> slow;
  // From three other machines, each within its share of the connections.
  const char* const from[] = {"127.0.0.3", "127.0.0.4", "127.0.0.5"};
  for (int i = 0; i < 120; ++i) {
    slow.push_back(std::make_unique<RawClient>(RawClient::Connect(port, from[i % 3]), true));
    ASSERT_TRUE(slow.back()->Ok()) << "slow client " << i;
    ASSERT_TRUE(slow.back()->Send("GET /KZR/Home.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  std::atomic<bool> dribbling{true};
  std::thread dribble([&] {
    for (int round = 1; round <= 3; ++round) {
      for (int step = 0; step < 30 && dribbling; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (!dribbling) return;
      for (auto& client : slow) client->Send("X-Slow: " + std::to_string(round) + "\r\n");
    }
  });
  // An authenticated client meanwhile gets its pages and actions, each on a
  // fresh connection (its handshake included), long before the slow
  // clients' 10 s are over: held up by them, it would wait for those.
  std::chrono::milliseconds slowest{0};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(11); ++i) {
    httplib::SSLClient client("127.0.0.1", port);
    client.enable_server_certificate_verification(false);
    client.set_basic_auth("admin", "s3cret");
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    client.set_write_timeout(5, 0);
    const auto asked = std::chrono::steady_clock::now();
    httplib::Result res = client.Get(i % 2 == 0 ? "/KZR/Home.htm" : "/KZR/Echo?a=1");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
    ASSERT_TRUE(res) << "request " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200) << "request " << i;
    EXPECT_LT(took, std::chrono::milliseconds(3000)) << "request " << i;
    slowest = std::max(slowest, took);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  dribbling = false;
  dribble.join();
  std::printf("slowest authenticated answer beside 120 slow TLS clients: %lld ms\n",
              static_cast<long long>(slowest.count()));
  ::testing::Test::RecordProperty("slowest_answer_ms", static_cast<int>(slowest.count()));
  // Each slow request was refused when its 10 s were over, and closed.
  for (size_t i = 0; i < slow.size(); ++i) {
    bool closed = false;
    EXPECT_EQ(slow[i]->ReadUntilClosed(&closed).rfind("HTTP/1.1 408 ", 0), 0u) << "slow client " << i;
    EXPECT_TRUE(closed) << "slow client " << i;
  }
}

// An error answer that may leave part of its request unread ends the
// connection, whatever the request asked, over HTTP and HTTPS alike;
// answers that read their whole request keep it.
TEST(PexoServerConnectionTest, ClosesTheConnectionAfterAnErrorAnswer) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string body(kPexoMaxBodyBytes + 1, 'a');
  struct Case {
    const char* what;
    std::string request;
    const char* status;
    bool closes;
  };
  const std::vector<Case> cases = {
      {"a 15 KB header line",
       "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "X-Big: " + std::string(15000, 'x') + "\r\nConnection: close\r\n\r\n",
       "400", true},
      {"a 15 KB header line, keep-alive",
       "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "X-Big: " + std::string(15000, 'x') + "\r\n\r\n", "400", true},
      {"a 9 KB URL", "GET /KZR/" + std::string(9000, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "414", true},
      {"a 17 KB head", "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "X-Big: " + std::string(17000, 'x') + "\r\n\r\n",
       "431", true},
      {"a body over the bound",
       "POST /KZR/Echo HTTP/1.1\r\n" + host +
           "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
       "413", true},
      {"an unknown version", "GET /KZR/Home.htm HTTP/9.9\r\n" + host + "\r\n", "400", true},
      {"a missing page", "GET /KZR/Missing.htm HTTP/1.1\r\n" + host + "\r\n", "404", false},
      {"a page", "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "\r\n", "200", false},
  };
  for (const bool tls : {false, true}) {
    TempDir dir("kzr-pexo-close");
    ServerUnderTest server(dir, tls, /*logins=*/false);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tls ? "HTTPS, " : "HTTP, ") + c.what);
      RawClient client(RawClient::Connect(server.Port()), tls);
      ASSERT_TRUE(client.Ok());
      ASSERT_TRUE(client.Send(c.request));
      const std::string answer = client.ReadAnswer();
      EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << answer.substr(0, 80);
      if (c.closes) {
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        bool closed = false;
        EXPECT_EQ(client.ReadUntilClosed(&closed), "");
        EXPECT_TRUE(closed);
      } else {
        // The same connection carries the next request.
        ASSERT_TRUE(client.Send("GET /KZR/Home.htm HTTP/1.1\r\n" + host + "\r\n"));
        EXPECT_EQ(client.ReadAnswer().rfind("HTTP/1.1 200 ", 0), 0u);
      }
    }
  }
}

// Every request whose head or body is not framed in one plain way is
// refused and its connection closed, over HTTP and HTTPS alike. Each is
// written together with a valid request in one write: that request must be
// answered exactly when the first one is, since nothing after a refused
// request is read as a request. A body over the bound, declared or in
// chunks, on any method, is refused as soon as the bound is passed. The rows
// that pass show that sound requests keep their connection.
TEST(PexoServerFramingTest, RefusesUnclearFramingAndAnswersNothingAfterIt) {
  const std::string host = "Host: 127.0.0.1\r\n";
  const std::string post = "POST /KZR/Echo HTTP/1.1\r\n" + host + "Content-Type: text/plain\r\n";
  const std::string get = "GET /KZR/Home.htm HTTP/1.1\r\n" + host;
  const std::string chunks = "5\r\nhello\r\n0\r\n\r\n";
  const std::string next = "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "\r\n";
  const std::string tooLong = std::to_string(kPexoMaxBodyBytes + 1);
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  std::string chunksPastTheBound;
  for (size_t sent = 0; sent <= kPexoMaxBodyBytes; sent += 0x10000) {
    chunksPastTheBound += "10000\r\n" + std::string(0x10000, 'c') + "\r\n";
  }
  std::string lines = "GET /KZR/Home.htm HTTP/1.1\r\n" + host;
  for (int i = 2; i < 100; ++i) lines += "X-Line-" + std::to_string(i) + ": 1\r\n";  // 99 lines
  // 2.4 MB of 1-byte chunks with 8,000-byte extensions, and 16 KiB of empty lines.
  std::string extensionsPastTheBound;
  for (int i = 0; i < 300; ++i) extensionsPastTheBound += "1;e=" + std::string(8000, 'x') + "\r\na\r\n";
  std::string emptyLines;
  for (int i = 0; i < 8193; ++i) emptyLines += "\r\n";
  struct Case {
    const char* what;
    std::string request;
    const char* status;  // "200": answered, and the next request too
  };
  const std::vector<Case> cases = {
      {"Content-Length and chunked", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, "400"},
      {"chunked and Content-Length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n" + chunks, "400"},
      {"two lengths that differ", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\nhello!", "400"},
      {"two equal lengths", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\nhello", "400"},
      {"a list of lengths", post + "Content-Length: 5, 5\r\n\r\nhello", "400"},
      {"a blank before the colon of Transfer-Encoding", post + "Transfer-Encoding : chunked\r\n\r\n" + chunks, "400"},
      {"a blank before the colon of Content-Length", post + "Content-Length : 5\r\n\r\nhello", "400"},
      {"a hexadecimal length", post + "Content-Length: 0x5\r\n\r\nhello", "400"},
      {"a signed length", post + "Content-Length: +5\r\n\r\nhello", "400"},
      {"a negative length", post + "Content-Length: -5\r\n\r\nhello", "400"},
      {"an empty length", post + "Content-Length: \r\n\r\nhello", "400"},
      {"a line without a colon", get + "X-No-Colon\r\n\r\n", "400"},
      {"a bare CR in a value", get + "X-Value: a\rb\r\n\r\n", "400"},
      {"a NUL in a value", get + std::string("X-Value: a\0b\r\n\r\n", 16), "400"},
      {"a control byte in a value", get + "X-Value: a\x01z\r\n\r\n", "400"},
      {"a folded line", get + "X-Value: a\r\n b\r\n\r\n", "400"},
      {"a blank before the first header line", "GET /KZR/Home.htm HTTP/1.1\r\n " + host + "\r\n", "400"},
      {"a name with a blank", get + "X Value: 1\r\n\r\n", "400"},
      {"an empty name", get + ": 1\r\n\r\n", "400"},
      {"a line ended by LF alone", post + "X-Value: 1\nContent-Length: 5\r\n\r\nhello", "400"},
      {"a request line with a bare CR", "GET /KZR/Home.htm\rX HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"a request line with a NUL", std::string("GET /KZR/Home.htm\0 HTTP/1.1\r\n", 29) + host + "\r\n", "400"},
      {"chunked not the last coding", post + "Transfer-Encoding: chunked, identity\r\n\r\n" + chunks, "400"},
      {"a coding other than chunked", post + "Transfer-Encoding: identity\r\n\r\nhello", "400"},
      {"chunked twice", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, "400"},
      {"chunked in HTTP/1.0", "POST /KZR/Echo HTTP/1.0\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunks,
       "400"},
      {"a body on a GET", get + "Content-Length: 5\r\n\r\nhello", "400"},
      {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n" + chunks, "501"},
      {"a length over the bound", post + "Content-Length: " + tooLong + "\r\n\r\n", "413"},
      {"a length over the bound, with Expect", post + "Content-Length: " + tooLong + "\r\nExpect: 100-continue\r\n\r\n",
       "413"},
      {"a length past any count", post + "Content-Length: 99999999999999999999999\r\n\r\n", "413"},
      // Chunk lines that are not sound.
      {"a chunk size 0x3", chunked + "0x3\r\na=1\r\n0\r\n\r\n", "400"},
      {"a chunk size +3", chunked + "+3\r\na=1\r\n0\r\n\r\n", "400"},
      {"a chunk size after a blank", chunked + " 3\r\na=1\r\n0\r\n\r\n", "400"},
      {"a chunk size followed by letters", chunked + "3zz\r\na=1\r\n0\r\n\r\n", "400"},
      {"a negative chunk size", chunked + "-2\r\na=\r\n0\r\n\r\n", "400"},
      {"chunk data not followed by CRLF", chunked + "3\r\na=10\r\n\r\n", "400"},
      {"chunk data longer than its size", chunked + "3\r\na=1X\r\n0\r\n\r\n", "400"},
      {"chunk lines ended by LF", chunked + "3\na=1\n0\n\n", "400"},
      {"a request hidden in chunk data", chunked + "3\r\na=1X\r\nGET /KZR/Missing.htm HTTP/1.1\r\n" + host + "\r\n",
       "400"},
      {"a chunk extension with a bare LF", chunked + "3;a=\"x\ny\"\r\na=1\r\n0\r\n\r\n", "400"},
      {"a trailer with Content-Length", chunked + "3\r\na=1\r\n0\r\nContent-Length: 3\r\n\r\n", "400"},
      {"a trailer with Transfer-Encoding", chunked + "3\r\na=1\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n", "400"},
      {"chunk extensions past the bound on the wire", chunked + extensionsPastTheBound + "0\r\n\r\n", "413"},
      {"empty lines past a head's size", emptyLines + get + "\r\n", "431"},
      // Bodies over the bound on every method, refused once it is passed.
      {"a chunked PUT of one chunk of 1 GiB",
       "PUT /KZR/Echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n40000000\r\n" + std::string(1000, 'x'),
       "413"},
      {"a chunked PATCH past the bound",
       "PATCH /KZR/Echo HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + chunksPastTheBound + "0\r\n\r\n",
       "413"},
      {"a chunked POST past the bound", chunked + chunksPastTheBound + "0\r\n\r\n", "413"},
      {"a PUT with a length over the bound",
       "PUT /KZR/Echo HTTP/1.1\r\n" + host + "Content-Length: " + tooLong + "\r\n\r\n", "413"},
      {"a DELETE with a length over the bound",
       "DELETE /KZR/Echo HTTP/1.1\r\n" + host + "Content-Length: " + tooLong + "\r\n\r\n", "413"},
      // Host: one line with a host name or address.
      {"no Host", "GET /KZR/Home.htm HTTP/1.1\r\n\r\n", "400"},
      {"two Host lines, this server's first", get + "Host: evil.example\r\n\r\n", "400"},
      {"two Host lines, this server's last", "GET /KZR/Home.htm HTTP/1.1\r\nHost: evil.example\r\n" + host + "\r\n",
       "400"},
      {"a Host with a blank", "GET /KZR/Home.htm HTTP/1.1\r\nHost: 127.0.0.1 x\r\n\r\n", "400"},
      {"a Host with user information", "GET /KZR/Home.htm HTTP/1.1\r\nHost: u@127.0.0.1\r\n\r\n", "400"},
      {"101 header lines", lines + "X-Line-100: 1\r\nX-Line-101: 1\r\n\r\n", "431"},
      // Sound requests.
      {"100 header lines", lines + "X-Line-100: 1\r\n\r\n", "200"},
      {"a POST without a length or chunks: no body", post + "\r\n", "200"},
      {"a chunk extension", chunked + "3;note=1\r\na=1\r\n0\r\n\r\n", "200"},
      {"a trailer field, dropped", chunked + "3\r\na=1\r\n0\r\nX-Trailer: 1\r\n\r\n", "200"},
      {"a chunked post", post + "Transfer-Encoding: chunked\r\n\r\n" + chunks, "200"},
      {"chunked in capitals", post + "Transfer-Encoding: Chunked\r\n\r\n" + chunks, "200"},
      {"a length without blanks, then blanks", post + "Content-Length:5 \t\r\n\r\nhello", "200"},
      {"a length with leading zeros", post + "Content-Length: 005\r\n\r\nhello", "200"},
      {"a value with a tab and UTF-8", get + "X-Value: a\tb \xc3\xa9\r\n\r\n", "200"},
      {"a GET with a zero length", get + "Content-Length: 0\r\n\r\n", "200"},
      {"an empty line before the request line", "\r\n" + get + "\r\n", "200"},
      {"a later HTTP/1 version, answered as HTTP/1.1", "GET /KZR/Home.htm HTTP/1.2\r\n" + host + "\r\n", "200"},
  };
  std::chrono::milliseconds slowestRefusal{0};
  for (const bool tls : {false, true}) {
    TempDir dir("kzr-pexo-framing");
    ServerUnderTest server(dir, tls, /*logins=*/false);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(tls ? "HTTPS, " : "HTTP, ") + c.what);
      RawClient client(RawClient::Connect(server.Port()), tls, std::chrono::milliseconds(15000));
      ASSERT_TRUE(client.Ok());
      const auto sent = std::chrono::steady_clock::now();
      ASSERT_TRUE(client.Send(c.request + next));
      const std::string answer = client.ReadAnswer();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
      EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + c.status + " ", 0), 0u) << answer.substr(0, 80);
      if (c.status == std::string("200")) {
        EXPECT_EQ(client.ReadAnswer().rfind("HTTP/1.1 200 ", 0), 0u);
        continue;
      }
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
      bool closed = false;
      EXPECT_EQ(client.ReadUntilClosed(&closed), "");
      EXPECT_TRUE(closed);
      // Answered once the fault is there, not when the request's time is out.
      EXPECT_LT(took, std::chrono::seconds(5));
      slowestRefusal = std::max(slowestRefusal, took);
    }
  }
  std::printf("framing cases: %zu over HTTP and over HTTPS; slowest refusal: %lld ms\n", cases.size(),
              static_cast<long long>(slowestRefusal.count()));
  ::testing::Test::RecordProperty("slowest_refusal_ms", static_cast<int>(slowestRefusal.count()));
}

// A client that asks before it sends its body (in any letter case) is told
// to go on at once, chunked or not, and then answered.
TEST(PexoServerFramingTest, AnswersExpectContinueAtOnce) {
  for (const bool tls : {false, true}) {
    TempDir dir("kzr-pexo-expect");
    ServerUnderTest server(dir, tls, /*logins=*/false);
    for (const std::string framing : {"Content-Length: 5", "Transfer-Encoding: chunked"}) {
      for (const std::string expect : {"100-continue", "100-Continue"}) {
        SCOPED_TRACE(std::string(tls ? "HTTPS, " : "HTTP, ") + framing + ", " + expect);
        RawClient client(RawClient::Connect(server.Port()), tls);
        ASSERT_TRUE(client.Ok());
        ASSERT_TRUE(client.Send("POST /KZR/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n" + framing +
                                "\r\nExpect: " + expect + "\r\n\r\n"));
        EXPECT_EQ(client.ReadAnswer(), "HTTP/1.1 100 Continue\r\n\r\n");
        ASSERT_TRUE(client.Send(framing[0] == 'C' ? "hello" : "5\r\nhello\r\n0\r\n\r\n"));
        const std::string answer = client.ReadAnswer();
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 80);
        EXPECT_NE(answer.find("[POST||hello|5]"), std::string::npos);
      }
    }
  }
}

// Connections that send their body a byte a second (in chunks, with a long
// declared length, or after asking to go on) hold no request thread: more
// of them than there are threads leave a client its pages and actions
// within a second or two, over HTTP and HTTPS alike.
TEST(PexoServerFramingTest, SlowBodiesDoNotHoldUpOthers) {
  const std::string head = "Host: 127.0.0.1\r\nContent-Type: text/plain\r\n";
  const std::string starts[] = {
      "PUT /KZR/Echo HTTP/1.1\r\n" + head + "Transfer-Encoding: chunked\r\n\r\n64\r\n",
      "POST /KZR/Echo HTTP/1.1\r\n" + head + "Content-Length: 100000\r\n\r\n",
      "POST /KZR/Echo HTTP/1.1\r\n" + head + "Content-Length: 10\r\nExpect: 100-continue\r\n\r\n",
  };
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    TempDir dir("kzr-pexo-slow-body");
    ServerUnderTest server(dir, tls, /*logins=*/false);
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 72; ++i) {
      // From two other machines, each within its share of the connections.
      slow.push_back(
          std::make_unique<RawClient>(RawClient::Connect(server.Port(), i % 2 == 0 ? "127.0.0.3" : "127.0.0.4"), tls));
      ASSERT_TRUE(slow.back()->Ok()) << "slow client " << i;
      ASSERT_TRUE(slow.back()->Send(starts[i % 3]));
    }
    std::atomic<bool> dribbling{true};
    std::thread dribble([&] {
      while (dribbling) {
        for (auto& client : slow) client->Send("a");
        for (int step = 0; step < 10 && dribbling; ++step) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
    std::chrono::milliseconds slowest{0};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; std::chrono::steady_clock::now() - start < std::chrono::seconds(5); ++i) {
      std::unique_ptr<httplib::ClientImpl> client;
      if (tls) {
        auto secure = std::make_unique<httplib::SSLClient>("127.0.0.1", server.Port());
        secure->enable_server_certificate_verification(false);
        client = std::move(secure);
      } else {
        client = std::make_unique<httplib::ClientImpl>("127.0.0.1", server.Port());
      }
      client->set_connection_timeout(3, 0);
      client->set_read_timeout(3, 0);
      const auto asked = std::chrono::steady_clock::now();
      httplib::Result res = client->Get(i % 2 == 0 ? "/KZR/Home.htm" : "/KZR/Echo?a=1");
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
      if (!res) {
        ADD_FAILURE() << "request " << i << ": " << httplib::to_string(res.error());
        break;
      }
      EXPECT_EQ(res->status, 200) << "request " << i;
      // Generous: a page that waited for a thread until the bodies' time was
      // out would take 8 s and more.
      EXPECT_LT(took, std::chrono::milliseconds(2000)) << "request " << i;
      slowest = std::max(slowest, took);
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
    }
    dribbling = false;
    dribble.join();
    std::printf("slowest answer beside 72 slow bodies over %s: %lld ms\n", tls ? "HTTPS" : "HTTP",
                static_cast<long long>(slowest.count()));
    ::testing::Test::RecordProperty(tls ? "slowest_answer_https_ms" : "slowest_answer_http_ms",
                                    static_cast<int>(slowest.count()));
  }
}

// The resident memory of this process, in bytes.
size_t ResidentBytes() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  char line[256];
  size_t kib = 0;
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmRSS: %zu kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib * 1024;
}

// A chunked PUT far past the bound, sent as fast as the server takes it, is
// refused once its chunks pass 1 MiB, and the server holds little of it.
// The bound on the memory is generous: the sanitizer build keeps freed
// memory a while; a server that read a body like this whole would grow by
// all of it.
TEST(PexoServerFramingTest, AChunkedPutPastTheBoundTakesNoMoreMemoryThanTheBound) {
  TempDir dir("kzr-pexo-memory");
  ServerUnderTest server(dir, /*tls=*/false, /*logins=*/false);
  RawClient client(RawClient::Connect(server.Port()), false, std::chrono::milliseconds(15000));
  ASSERT_TRUE(client.Ok());
  const size_t before = ResidentBytes();
  ASSERT_TRUE(client.Send("PUT /KZR/Echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"));
  const std::string chunk = "10000\r\n" + std::string(0x10000, 'p') + "\r\n";
  size_t sent = 0;
  // Until the answer comes (or 256 MiB have gone).
  while (sent < 256u * 1024 * 1024 && client.Send(chunk)) {
    sent += 0x10000;
    pollfd answer{client.Fd(), POLLIN, 0};
    if (::poll(&answer, 1, 0) > 0) break;
  }
  const std::string answer = client.ReadAnswer();
  // One reading: two could see memory given back in between and wrap.
  const size_t after = ResidentBytes();
  const size_t grown = after - std::min(before, after);
  EXPECT_EQ(answer.rfind("HTTP/1.1 413 ", 0), 0u) << answer.substr(0, 80);
  EXPECT_LT(grown, 32u * 1024 * 1024);
  std::printf("chunked PUT past the bound: 413 after %zu KiB sent, resident memory grown by %zu KiB\n", sent / 1024,
              grown / 1024);
  ::testing::Test::RecordProperty("grown_kib", static_cast<int>(grown / 1024));
}

// A connection carries 100 requests, as its answers' Keep-Alive says: the
// 100th is answered "Connection: close", and what was pipelined behind it
// is not read.
TEST(PexoServerFramingTest, AConnectionCarriesAHundredRequests) {
  TempDir dir("kzr-pexo-keepalive");
  ServerUnderTest server(dir, /*tls=*/false, /*logins=*/false);
  RawClient client(RawClient::Connect(server.Port()), false, std::chrono::milliseconds(15000));
  ASSERT_TRUE(client.Ok());
  std::string pipelined;
  for (int i = 0; i < 105; ++i) pipelined += "GET /KZR/Home.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_TRUE(client.Send(pipelined));
  int answered = 0;
  std::string last;
  for (std::string answer; !(answer = client.ReadAnswer()).empty(); last = answer) {
    ++answered;
    if (answered == 1) {
      EXPECT_NE(answer.find("Keep-Alive: timeout=10, max=100\r\n"), std::string::npos) << answer;
    }
  }
  EXPECT_EQ(answered, 100);
  EXPECT_NE(last.find("Connection: close\r\n"), std::string::npos) << last;
}

// A text of `size` bytes whose every 8-byte group names its offset, so that
// a piece out of place shows.
std::string CountedText(size_t size) {
  std::string text;
  text.reserve(size + 8);
  char group[32];
  for (size_t at = 0; text.size() < size; at += 8) {
    std::snprintf(group, sizeof group, "%07zx.", at / 8 % 0x10000000);
    text.append(group, 8);
  }
  text.resize(size);
  return text;
}

// One answer as it comes: the head, and the body its Content-Length gives
// (none for a HEAD), read in pieces of `piece` bytes, `pause` apart.
struct Answer {
  std::string head;
  std::string body;
};
Answer ReadOne(RawClient& client, bool head = false, size_t piece = 64 * 1024,
               std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
  Answer answer;
  while (answer.head.size() < 4 || answer.head.compare(answer.head.size() - 4, 4, "\r\n\r\n") != 0) {
    const std::string c = client.ReadBytes(1);
    if (c.empty()) return answer;
    answer.head += c;
  }
  const size_t at = answer.head.find("Content-Length: ");
  const size_t length = at == std::string::npos || head ? 0 : std::strtoul(answer.head.c_str() + at + 16, nullptr, 10);
  while (answer.body.size() < length) {
    const std::string got = client.ReadBytes(std::min(piece, length - answer.body.size()));
    if (got.empty()) break;
    answer.body += got;
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  return answer;
}

// The 100th answer of a connection, with requests pipelined behind it
// that the server never reads, reaches a client that reads it slowly
// whole: the server ends its sending side once the answer is written and
// reads and drops what comes until the client closes, rather than closing
// with bytes unread (a reset, which would lose what the client had not yet
// read). 120 requests for a 2 MiB file, heads of about 1 KB, read at 64 KiB
// every 50 ms from the 98th answer on; over HTTP and HTTPS.
TEST(PexoServerConnectionTest, TheLastAnswerReachesASlowReaderWhole) {
  const std::string file = CountedText(2 * 1024 * 1024);
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    TempDir dir("kzr-pexo-last-answer");
    ServerUnderTest server(dir, tls, /*logins=*/false);
    WriteFile(dir.File("htm/large.bin"), file);
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // All 120 requests go out at once; little of an answer waits on this side.
    const int sendBuffer = 1024 * 1024;
    const int receiveBuffer = 64 * 1024;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(server.Port()));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    RawClient client(fd, tls, std::chrono::milliseconds(15000));
    ASSERT_TRUE(client.Ok());
    const std::string request =
        "GET /KZR/large.bin HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Pad: " + std::string(950, 'p') + "\r\n\r\n";
    std::string pipelined;
    for (int i = 0; i < 120; ++i) pipelined += request;
    ASSERT_TRUE(client.Send(pipelined));
    for (int i = 1; i <= 100; ++i) {
      SCOPED_TRACE("answer " + std::to_string(i));
      const bool slowly = i > 97;
      const Answer answer = ReadOne(client, false, 64 * 1024, std::chrono::milliseconds(slowly ? 50 : 0));
      ASSERT_EQ(answer.head.rfind("HTTP/1.1 200 ", 0), 0u) << answer.head;
      ASSERT_EQ(answer.body.size(), file.size());
      ASSERT_TRUE(answer.body == file);
      EXPECT_EQ(answer.head.find("Connection: close\r\n") != std::string::npos, i == 100);
    }
    // Then the end, and nothing of the requests behind the 100th.
    bool closed = false;
    EXPECT_EQ(client.ReadUntilClosed(&closed), "");
    EXPECT_TRUE(closed);
  }
}

// A file larger than a piece of an answer (64 KiB) is written from the
// file, not read into its answer: it is answered as before, whole, as a
// range of it, or its head alone; a page with markers too is served as it
// stands, neither read whole nor scanned; only compression is left to the
// small files. A file of 300,000 bytes beside one of 60,000.
TEST_F(PexoServerTest, ServesALargeFileFromTheFile) {
  const std::string large = CountedText(300000);
  const std::string small = CountedText(60000);
  WriteFile(m_pages.File("large.bin"), large);
  WriteFile(m_pages.File("small.bin"), small);
  WriteFile(m_pages.File("large.js"), large);
  WriteFile(m_pages.File("marked.js"), large + "<%=Echo%>");
  Start();
  struct Case {
    const char* what;
    std::string request;
    std::string status;
    std::vector<std::string> headers;  // lines the head has
    std::string body;
  };
  const std::string host = "Host: 127.0.0.1\r\n";
  auto get = [&](const std::string& path, const std::string& more = "") {
    return "GET /KZR/" + path + " HTTP/1.1\r\n" + host + more + "\r\n";
  };
  const std::vector<Case> cases = {
      {"a large file", get("large.bin"), "200", {"Content-Length: 300000"}, large},
      {"its head",
       "HEAD /KZR/large.bin HTTP/1.1\r\n" + host + "\r\n",
       "200",
       {"Content-Length: 300000", "Accept-Ranges: bytes"},
       ""},
      {"a range",
       get("large.bin", "Range: bytes=1000-70999\r\n"),
       "206",
       {"Content-Length: 70000", "Content-Range: bytes 1000-70999/300000"},
       large.substr(1000, 70000)},
      {"a large script to a browser that takes gzip",
       get("large.js", "Accept-Encoding: gzip, br\r\n"),
       "200",
       {"Content-Length: 300000", "Content-Type: text/html"},
       large},
      {"a large page with a marker, as it stands",
       get("marked.js"),
       "200",
       {"Content-Type: text/html", "Content-Length: 300009"},
       large + "<%=Echo%>"},
      {"a small file", get("small.bin"), "200", {"Content-Length: 60000"}, small},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(RawClient::Connect(PexoGetServerPort(m_handle)), false, std::chrono::milliseconds(15000));
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(client.Send(c.request));
    const Answer answer = ReadOne(client, c.request.rfind("HEAD", 0) == 0);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << answer.head;
    for (const std::string& line : c.headers) {
      EXPECT_NE(answer.head.find("\r\n" + line + "\r\n"), std::string::npos) << line << "\n" << answer.head;
    }
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.body.size(), c.body.size());
    EXPECT_TRUE(answer.body == c.body);
    // The connection carries the next request.
    ASSERT_TRUE(client.Send(get("Home.htm")));
    EXPECT_EQ(ReadOne(client).body, "<html>home</html>");
  }
}

// Ranges as RFC 9110 section 14 has them, of a file as it stands, small
// (answered from memory) or large (from the file): 206 with the range cut
// at the end of the file, 416 with "bytes */size" past it, the whole file
// with 200 for several ranges or a range that is none; never a 200 with
// a part, never a range of a compressed answer, of a page with its markers
// expanded, of an action's answer or of an error.
TEST_F(PexoServerTest, AnswersRangesOfAFileAsItStands) {
  const std::string large = CountedText(300000);
  const std::string small = CountedText(20000);
  WriteFile(m_pages.File("large.bin"), large);
  WriteFile(m_pages.File("small.js"), small);
  Start();
  const std::string host = "Host: 127.0.0.1\r\n";
  auto get = [&](const std::string& path, const std::string& more) {
    return "GET /KZR/" + path + " HTTP/1.1\r\n" + host + more + "\r\n";
  };
  struct Case {
    const char* what;
    std::string request;
    std::string status;
    std::string contentRange;  // "" for none
    std::string body;
  };
  const std::string br = "Accept-Encoding: br\r\n";
  const std::vector<Case> cases = {
      {"a range past the end", get("large.bin", "Range: bytes=299990-300099\r\n"), "206", "bytes 299990-299999/300000",
       large.substr(299990)},
      {"a range beyond the file", get("large.bin", "Range: bytes=300000-300100\r\n"), "416", "bytes */300000",
       "416 Range Not Satisfiable"},
      {"several ranges", get("large.bin", "Range: bytes=0-9,20-29\r\n"), "200", "", large},
      {"a range of a browser that takes br", get("large.bin", "Range: bytes=1000-70999\r\n" + br), "206",
       "bytes 1000-70999/300000", large.substr(1000, 70000)},
      {"the last 5 bytes", get("large.bin", "Range: bytes=-5\r\n"), "206", "bytes 299995-299999/300000",
       large.substr(299995)},
      {"from a byte on", get("large.bin", "Range: bytes=299000-\r\n"), "206", "bytes 299000-299999/300000",
       large.substr(299000)},
      {"another unit", get("large.bin", "Range: items=0-5\r\n"), "200", "", large},
      {"a last byte before the first", get("large.bin", "Range: bytes=5-1\r\n"), "200", "", large},
      {"under If-Range", get("large.bin", "If-Range: \"x\"\r\nRange: bytes=0-9\r\n"), "200", "", large},
      {"two Range lines", get("large.bin", "Range: bytes=0-9\r\nRange: bytes=0-9\r\n"), "200", "", large},
      {"a small file's range", get("small.js", "Range: bytes=10-19\r\n"), "206", "bytes 10-19/20000",
       small.substr(10, 10)},
      {"a small file's range past the end", get("small.js", "Range: bytes=19990-20099\r\n"), "206",
       "bytes 19990-19999/20000", small.substr(19990)},
      {"a small file's range beyond it", get("small.js", "range: bytes=20000-\r\n"), "416", "bytes */20000",
       "416 Range Not Satisfiable"},
      {"several ranges of a small file", get("small.js", "Range: bytes=0-9,20-29\r\n"), "200", "", small},
      {"a small file's range, to a browser that takes br", get("small.js", "Range: bytes=10-19\r\n" + br), "206",
       "bytes 10-19/20000", small.substr(10, 10)},
      {"several ranges of a small file, to a browser that takes br", get("small.js", "Range: bytes=0-9,20-29\r\n" + br),
       "200", "", small},
      {"a page with its markers expanded", get("Sub/Page.htm", "Range: bytes=0-1\r\n"), "200", "",
       "A[GET|||0]BC[GET|||0]D"},
      {"an action", get("Echo?a=1", "Range: bytes=0-1\r\n"), "200", "", "[GET|a=1||0]"},
      {"an error", get("missing.htm", "Range: bytes=0-1\r\n"), "404", "", "404 Not Found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawClient client(RawClient::Connect(PexoGetServerPort(m_handle)), false, std::chrono::milliseconds(15000));
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(client.Send(c.request));
    const Answer answer = ReadOne(client);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << answer.head;
    if (c.contentRange.empty()) {
      EXPECT_EQ(answer.head.find("Content-Range"), std::string::npos) << answer.head;
    } else {
      EXPECT_NE(answer.head.find("\r\nContent-Range: " + c.contentRange + "\r\n"), std::string::npos) << answer.head;
    }
    EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.head.find("multipart"), std::string::npos) << answer.head;
    EXPECT_NE(answer.head.find("\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n"), std::string::npos)
        << answer.head;
    EXPECT_TRUE(answer.body == c.body) << answer.body.substr(0, 100);
    // The connection carries the next request.
    ASSERT_TRUE(client.Send(get("Home.htm", "")));
    EXPECT_EQ(ReadOne(client).body, "<html>home</html>");
  }
}

// The header's value in a head ("" when it has none).
std::string HeaderOf(const std::string& head, const std::string& name) {
  const size_t at = head.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const size_t from = at + name.size() + 4;
  return head.substr(from, head.find("\r\n", from) - from);
}

// Answers made in memory go compressed as the client accepts, with brotli or
// gzip, when they are text of 1 KiB or more: a file as it stands, a page
// with its markers expanded, an action's answer. A short answer, an image
// and a large file (written from the file) go as they are.
TEST_F(PexoServerTest, CompressesAnswersAsTheClientAccepts) {
  const std::string script = ReadFile(SourceDir() + "/htm/common.js");
  const std::string large = CountedText(300000);
  WriteFile(m_pages.File("common.js"), script);
  WriteFile(m_pages.File("large.js"), large);
  Start();
  const std::string big = std::string(100000, 'x') + "7";
  struct Case {
    const char* what;
    std::string path;
    std::string accept;  // "" for no Accept-Encoding
    std::string coding;  // "" for none
    bool varies;         // whether it says Vary: Accept-Encoding
    std::string body;    // read back
  };
  const std::vector<Case> cases = {
      {"a script, to a client that takes nothing", "common.js", "", "", true, script},
      {"a script, to a browser", "common.js", "gzip, deflate, br, zstd", "br", true, script},
      {"a script, gzip", "common.js", "gzip", "gzip", true, script},
      {"a script, br refused", "common.js", "br;q=0, gzip", "gzip", true, script},
      {"a script, identity", "common.js", "identity", "", true, script},
      {"a page with its markers expanded", "Big.htm", "br", "br", true, big},
      {"an action's answer", "Big", "gzip", "gzip", true, big},
      {"a short page", "Home.htm", "br", "", false, "<html>home</html>"},
      {"an image", "Logo.GIF", "br", "", false, std::string("GIF89a\0\1", 8)},
      {"a large file", "large.js", "br", "", false, large},
  };
  for (bool head : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (head ? ", its head" : ""));
      RawClient client(RawClient::Connect(PexoGetServerPort(m_handle)), false, std::chrono::milliseconds(15000));
      ASSERT_TRUE(client.Ok());
      ASSERT_TRUE(client.Send(std::string(head ? "HEAD" : "GET") + " /KZR/" + c.path +
                              " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                              (c.accept.empty() ? "" : "Accept-Encoding: " + c.accept + "\r\n") + "\r\n"));
      const Answer answer = ReadOne(client, head);
      EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 ", 0), 0u) << answer.head;
      EXPECT_EQ(HeaderOf(answer.head, "Content-Encoding"), c.coding) << answer.head;
      EXPECT_EQ(HeaderOf(answer.head, "Vary"), c.varies ? "Accept-Encoding" : "") << answer.head;
      const size_t length = std::strtoul(HeaderOf(answer.head, "Content-Length").c_str(), nullptr, 10);
      if (c.coding.empty()) {
        EXPECT_EQ(length, c.body.size());
      } else {
        EXPECT_LT(length, c.body.size() / 2);
      }
      if (head) continue;
      EXPECT_TRUE((c.coding.empty() ? answer.body : Decoded(c.coding, answer.body)) == c.body);
    }
  }
}

// The CPU time of this process but the calling thread's: the server's,
// in milliseconds.
double ServerCpuMs() {
  timespec process{};
  timespec thread{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
  return static_cast<double>(process.tv_sec - thread.tv_sec) * 1000.0 +
         static_cast<double>(process.tv_nsec - thread.tv_nsec) / 1e6;
}

// A script of 20 KB asked for with br costs the server a millisecond or so
// of CPU (at brotli's slowest quality, 25 to 40 ms). The bound, 15 ms each
// on average, leaves room for a sanitizer's build and a busy machine.
TEST_F(PexoServerTest, CompressingAScriptCostsLittleCpu) {
  WriteFile(m_pages.File("common.js"), ReadFile(SourceDir() + "/htm/common.js"));
  Start();
  RawClient client(RawClient::Connect(PexoGetServerPort(m_handle)), false, std::chrono::milliseconds(30000));
  ASSERT_TRUE(client.Ok());
  const std::string request = "GET /KZR/common.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: br\r\n\r\n";
  // The server's first answers warm it up (of the 100 requests that a
  // connection carries).
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(client.Send(request));
    ReadOne(client);
  }
  constexpr int kAsked = 80;
  const double before = ServerCpuMs();
  for (int i = 0; i < kAsked; ++i) {
    ASSERT_TRUE(client.Send(request));
    EXPECT_EQ(HeaderOf(ReadOne(client).head, "Content-Encoding"), "br");
  }
  const double used = ServerCpuMs() - before;
  std::printf("%d answers compressed with br: %.1f ms of the server's CPU, %.2f ms each\n", kAsked, used,
              used / kAsked);
  EXPECT_LT(used, kAsked * 15.0);
}

// A page that the server cannot open for want of descriptors (a crowd has
// them all) gets a whole 503 that asks the client to come again, before any
// byte of the page; once descriptors are free again the page is served.
TEST_F(PexoServerTest, APageWithoutADescriptorGetsAWhole503) {
  const std::string large = CountedText(300000);
  WriteFile(m_pages.File("large.bin"), large);
  Start();
  const std::pair<const char*, std::string> pages[] = {{"Home.htm", "<html>home</html>"}, {"large.bin", large}};
  for (const auto& [page, body] : pages) {
    SCOPED_TRACE(page);
    const std::string request = std::string("GET /KZR/") + page + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // The connection's first request is served while descriptors are free
    // (its socket accepted; what the sanitizers check once with a pipe of
    // their own checked), its second while none is.
    RawClient client(RawClient::Connect(PexoGetServerPort(m_handle)), false, std::chrono::milliseconds(15000));
    ASSERT_TRUE(client.Ok());
    ASSERT_TRUE(client.Send(request));
    Answer answer = ReadOne(client);
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 200 ", 0), 0u) << answer.head;
    {
      kzr::test::NoFreeDescriptors none;
      ASSERT_TRUE(none.Held());
      ASSERT_TRUE(client.Send(request));
      answer = ReadOne(client);
    }
    EXPECT_EQ(answer.head.rfind("HTTP/1.1 503 ", 0), 0u) << answer.head;
    EXPECT_NE(answer.head.find("\r\nRetry-After: 1\r\n"), std::string::npos) << answer.head;
    EXPECT_EQ(answer.body, "503 Service Unavailable");
    EXPECT_EQ(Status(std::string("/KZR/") + page), 200);
  }
}

TEST(PexoServerSettingsTest, ListensOnThePortItsSettingNames) {
  const std::string port = FreePort();
  ScopedRegistry registry(std::string(kSettingsSection) + "PlaybackHttpPort=" + port + "\n" + "HttpPort=not-a-port\n");
  PexoStartupBlock playback = Block(kPexoPortPlayback);
  PexoServerHandle handle = 0;
  ASSERT_TRUE(PexoStartupHTTPServer(&playback, &handle));
  EXPECT_EQ(std::to_string(PexoGetServerPort(handle)), port);
  EXPECT_EQ(PexoGetServerUrl(handle), "http://127.0.0.1:" + port);

  // A second server on the same port cannot start.
  PexoServerHandle second = 0;
  EXPECT_FALSE(PexoStartupHTTPServer(&playback, &second));
  EXPECT_EQ(second, 0u);
  EXPECT_TRUE(PexoShutdownHTTPServer(handle));

  PexoStartupBlock analyser = Block(kPexoPortHttp);
  EXPECT_FALSE(PexoStartupHTTPServer(&analyser, &second));
  EXPECT_EQ(second, 0u);
  EXPECT_FALSE(PexoStartupHTTPServer(nullptr, &second));
}

TEST(PexoServerSettingsTest, ServesHttpsWithTheConfiguredCertificate) {
  TempDir dir("kzr-pexo-tls");
  WriteFile(dir.File("htm/Home.htm"), "secure <%=Echo%>");
  ASSERT_TRUE(MakeCertificate(dir));

  ScopedRegistry registry(std::string(kSettingsSection) + "HttpsCertificate=" + dir.File("cert.pem") +
                          "\nHttpsKey=" + dir.File("key.pem") + "\n");
  PexoStartupBlock block = Block(kPexoPortAnyFree);
  PexoServerHandle handle = 0;
  ASSERT_TRUE(PexoStartupHTTPServer(&block, &handle));
  PexoExtensionRecord record = Record("/kzrplayback", dir.File("htm"), true);
  ASSERT_TRUE(PexoRegisterIsapiExtension(handle, &record));
  ASSERT_TRUE(PexoExportHtmlTags(handle, "/kzrplayback", kTags));
  const int port = PexoGetServerPort(handle);
  EXPECT_EQ(PexoGetServerUrl(handle), "https://127.0.0.1:" + std::to_string(port));

  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(dir.File("cert.pem").c_str());
  client.enable_server_certificate_verification(true);
  httplib::Result res = client.Get("/KZRPlayback/home.htm?x=1");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "secure [GET|x=1||0]");

  httplib::Client plain("127.0.0.1", port);
  plain.set_read_timeout(5, 0);
  httplib::Result refused = plain.Get("/KZRPlayback/home.htm");
  EXPECT_TRUE(!refused || refused->status != 200);
  EXPECT_TRUE(PexoShutdownHTTPServer(handle));

  // A certificate that cannot be read stops the start.
  registry.Rewrite(std::string(kSettingsSection) + "HttpsCertificate=" + dir.File("none.pem") +
                   "\nHttpsKey=" + dir.File("key.pem") + "\n");
  EXPECT_FALSE(PexoStartupHTTPServer(&block, &handle));
  EXPECT_EQ(handle, 0u);
}

}  // namespace
