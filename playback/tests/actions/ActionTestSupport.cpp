#include "playback/tests/actions/ActionTestSupport.h"

#include <chrono>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/pexo/PexoServer.h"
#include "playback/lib/PlaybackActions.h"
#include "tests/support/TestEnv.h"

namespace playback_test {

namespace {

std::unique_ptr<kzr::test::TempDir> g_pages;
std::unique_ptr<kzr::test::ScopedRegistry> g_registry;
PexoServerHandle g_http = 0;

int GetVersion(PexoVersionInfo* version) {
  version->dwExtensionVersion = 1;
  return 1;
}
uint32_t ExtensionProc(PexoControlBlock*) { return 1; }
int Terminate(uint32_t) { return 1; }

}  // namespace

void ActionEnvironment::SetUp() {
  g_pages = std::make_unique<kzr::test::TempDir>("kzr-playback-pages");
  // A port below the system's ephemeral range: tests elsewhere pick a free
  // ephemeral port and bind it a moment later, and a port chosen by the
  // system here could take it from them in between.
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100 && g_http == 0; ++attempt) {
    const int port = 20000 + static_cast<int>(random() % 10000);
    g_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
        "HttpAddress=127.0.0.1\nPlaybackHttpPort=" +
        std::to_string(port) + "\n");
    PexoStartupBlock block{};
    block.dwPortChoice = kPexoPortPlayback;
    PexoStartupHTTPServer(&block, &g_http);
  }
  if (g_http == 0) throw std::runtime_error("the HTTP server did not start");
  PexoExtensionRecord record{};
  std::snprintf(record.szUrlPrefix, sizeof record.szUrlPrefix, "%s", "/kzrplayback");
  std::snprintf(record.szPageFolder, sizeof record.szPageFolder, "%s", g_pages->Path().c_str());
  record.pfnGetExtensionVersion = &GetVersion;
  record.pfnHttpExtensionProc = &ExtensionProc;
  record.pfnTerminateExtension = &Terminate;
  if (!PexoRegisterIsapiExtension(g_http, &record) ||
      !PexoExportHtmlTags(g_http, "/kzrplayback", PlaybackActionTable)) {
    throw std::runtime_error("the playback actions could not be registered");
  }
}

void ActionEnvironment::TearDown() {
  if (auto session = g_Sessions().TakeCurrent()) {
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
  }
  if (g_http != 0) PexoShutdownHTTPServer(g_http);
  g_http = 0;
  g_registry.reset();
  g_pages.reset();
}

int ActionEnvironment::Port() { return PexoGetServerPort(g_http); }

void ActionTest::TearDown() {
  Get("StopPlay");
  EXPECT_EQ(g_Sessions().Current(), nullptr);
}

std::string ActionTest::Get(const std::string& tag, const std::string& query) {
  const std::string path = "/kzrplayback/" + tag + (query.empty() ? "" : "?" + query);
  const kzr::test::HttpAnswer answer = kzr::test::HttpGet(ActionEnvironment::Port(), path);
  EXPECT_EQ(answer.status, 200) << path;
  return answer.body;
}

std::string ActionTest::Post(const std::string& tag, const std::string& body) {
  const std::string path = "/kzrplayback/" + tag;
  const kzr::test::HttpAnswer answer = kzr::test::HttpPost(ActionEnvironment::Port(), path, body);
  EXPECT_EQ(answer.status, 200) << path;
  return answer.body;
}

void ActionTest::Play(const std::string& path, int rate, const std::string& extra) {
  const std::string answer = Get("StartPlay", Form({{"FileURL", path}, {"SampleRate", std::to_string(rate)}}) + extra);
  ASSERT_EQ(answer, "server_id=1 ;");
}

bool ActionTest::WaitForStop() {
  for (int i = 0; i < 6000; ++i) {
    auto session = g_Sessions().Current();
    if (!session || session->GetState() == PlaybackSession::kStopped) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string Form(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += "&";
    out += name + "=" + kzr::test::UrlEncode(value);
  }
  return out;
}

}  // namespace playback_test
