/*
 * Runs the web actions against a live HTTP server inside the test process, with a temporary
 * installation folder, registry, databases and a simulated agent behind it. The environment builds
 * these once; each test then starts with fresh device rows, an empty htm folder and an empty log,
 * and hands back its servers at the end. Tests send requests over loopback while they run the
 * server objects themselves. Both sides meet in the process-wide server manager, whose list lock
 * guards the list.
 */
#include "analyser/web/tests/server/ActionTestSupport.h"

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/web/HttpFrontEnd.h"
#include "platform/pexo/PexoServer.h"

namespace fs = std::filesystem;

namespace kzr::test {

namespace {

// Set up in the order folder, registry, databases, HTTP server, because the registry text holds
// the folder's path; released in reverse.
std::unique_ptr<TempDir> g_install;
std::unique_ptr<ScopedRegistry> g_registry;
std::unique_ptr<DbFixture> g_db;
PexoServerHandle g_http = 0;

void Exec(const std::string& dsn, const std::string& sql) {
  auto c = DbFixture::Connect(dsn);
  kzr::db::Error e = c->Execute(sql);
  if (e.Failed()) throw std::runtime_error(sql + ": " + e.description);
}

}  // namespace

void ActionEnvironment::SetUp() {
  g_install = std::make_unique<TempDir>("kzr-actions");
  fs::create_directories(g_install->File("htm"));
  WriteFile(g_install->File("VDXLog.txt"), "");
  // Status-change events go nowhere: a closed loopback port refuses at once.
  g_registry = std::make_unique<ScopedRegistry>("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                                "ExtensionBase=" +
                                                g_install->Path() +
                                                "\nWebAgentUrl=http://127.0.0.1:9/tlvevent\nHttpAddress=127.0.0.1\n");

  g_db = DbFixture::Create(CurrentEngine());
  const std::string error = g_db->LoadData("en");
  if (!error.empty()) throw std::runtime_error("loading data: " + error);
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  Sim();

  // The service's own start sequence, on a free port.
  PexoStartupBlock block{};
  GetExtensionInfo(&block);
  // Set after GetExtensionInfo has filled the block, so that it replaces the port choice made
  // there. The port really taken is asked from the running server by Port().
  block.dwPortChoice = kPexoPortAnyFree;
  if (!PexoStartupHTTPServer(&block, &g_http)) throw std::runtime_error("the HTTP server did not start");
  PexoExtensionRecord record{};
  FillExtensionRecord(&record);
  if (!PexoRegisterIsapiExtension(g_http, &record) || !PexoExportHtmlTags(g_http, "/KZR", GetActionTable())) {
    throw std::runtime_error("the extension could not be registered");
  }
}

void ActionEnvironment::TearDown() {
  // The server stops first, since its requests use the databases, registry and folder released
  // below. The handle is still 0 when the setup failed before the start.
  if (g_http != 0) PexoShutdownHTTPServer(g_http);
  g_http = 0;
  g_db.reset();
  g_registry.reset();
  g_install.reset();
}

DbFixture& ActionEnvironment::Db() { return *g_db; }
SnmpSimulator& ActionEnvironment::Sim() { return SnmpSimulator::Shared(); }
const std::string& ActionEnvironment::InstallFolder() { return g_install->Path(); }
int ActionEnvironment::Port() { return PexoGetServerPort(g_http); }

void ActionTest::SetUp() {
  ActionEnvironment::Db().Activate();
  for (const char* table : {"devices", "kzrstatus"}) {
    Exec(DbFixture::kMgmtDsn, std::string("DELETE FROM ") + table);
  }
  // The status publisher keeps a server only while its device exists.
  for (int key : {1, 2, 3}) {
    Exec(DbFixture::kMgmtDsn, "INSERT INTO devices (devicekey, name) VALUES (" + std::to_string(key) + ", 'server" +
                                  std::to_string(key) + "')");
  }
  const std::string htm = ActionEnvironment::InstallFolder() + "/htm";
  // Removes subfolders too, so no tree file of an earlier test is left to be found.
  fs::remove_all(htm);
  fs::create_directories(htm);
  ClearLog();
}

void ActionTest::TearDown() {
  ServerManager& manager = *GetServerManager();
  std::vector<ServerPtr> servers;
  {
    // Collecting and removing happen under one lock, so the indexes stay valid. The copies in the
    // vector keep the servers alive until the lock is released.
    LockHolder hold(manager.GetListLock());
    for (int32_t i = 0; i < manager.Count(); ++i) {
      if (ServerPtr s = manager.GetServer(i)) servers.push_back(s);
    }
    for (const ServerPtr& s : servers) manager.RemoveServer(*s);
  }
  // The servers read the test's clock: they go before the fixture does.
  for (ServerPtr& s : servers) {
    // The one reference left is the vector's own.
    ASSERT_EQ(s.use_count(), 1) << s->GetName() << " is still held by a request";
    s.reset();
  }
}

std::string ActionTest::Get(const std::string& action, const std::string& query) {
  // A client per call, so tests may call this from several threads at once.
  httplib::Client client("127.0.0.1", ActionEnvironment::Port());
  client.set_read_timeout(60, 0);
  // The query goes out as the caller encoded it, which lets a test send bytes such as %ff.
  client.set_url_encode(false);
  const std::string path = "/KZR/" + action + (query.empty() ? "" : "?" + query);
  httplib::Result res = client.Get(path.c_str());
  if (!res) {
    ADD_FAILURE() << path << ": no answer";
    return "";
  }
  EXPECT_EQ(res->status, 200) << path;
  return res->body;
}

ServerPtr ActionTest::AddServer(const std::string& key, const std::string& community, const std::string& name,
                                int32_t deviceKey, int32_t mode) {
  auto server = std::make_shared<ServerDevice>(key, ActionEnvironment::Sim().Address(), community);
  server->SetName(name);
  server->SetDeviceKey(deviceKey);
  server->SetMode(mode);
  server->SetAnalysisSamples(3);
  server->SetActive(true);
  // Reads m_now at each call, so moving the test's clock moves the server's time as well.
  server->SetClock([this] { return m_now; });
  GetServerManager()->AddServer(server);
  return server;
}

void ActionTest::RunAt(ServerDevice& server, uint32_t now) {
  m_now = now;
  ASSERT_TRUE(server.TryLock());
  // When no session opens the run is skipped without a failure, and the server is still unlocked;
  // callers notice by the state they check afterwards.
  if (server.OpenSNMP()) {
    server.DoWork(now);
    server.CloseSession();
  }
  server.Unlock();
}

void ActionTest::Load(ServerDevice& server) {
  RunAt(server, m_now);
  ASSERT_FALSE(server.IsConfigInvalid()) << LogText();
}

// A sample counts as taken when the server's sample time changes, with at most 20 runs to get
// there. Only for "testsrv" must the simulator accept the marker.
void ActionTest::Sample(ServerDevice& server, const std::string& community) {
  const std::string before = server.GetSampleTime();
  for (int run = 0; run < 20; ++run) {
    ASSERT_TRUE(
        ActionEnvironment::Sim().SetOctets(community, ServerDevice::kNewDataOid, "m" + std::to_string(++m_marker)) ||
        community != "testsrv");
    // Jumps to the next run time without waiting, and never turns the clock back when that time
    // has already passed.
    RunAt(server, std::max(server.NextRunTime(), m_now));
    if (server.GetSampleTime() != before) return;
  }
  FAIL() << "no sample taken: " << LogText();
}

std::string ActionTest::LogText() { return ReadFile(ActionEnvironment::InstallFolder() + "/VDXLog.txt"); }

bool ActionTest::Logged(const std::string& text) {
  for (const std::string& line : AnswerLines(LogText())) {
    // "<time stamp>: <text>\n"
    const std::string tail = ": " + text + "\n";
    // Only the end of the line is compared: "Enter DisconnectAction" gives a tail of 25 characters
    // with its ": " and line break. A text that follows a later ": " within a message matches too.
    if (line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0) {
      return true;
    }
  }
  return false;
}

void ActionTest::ClearLog() { WriteFile(ActionEnvironment::InstallFolder() + "/VDXLog.txt", ""); }

// Puts the name in unchanged, so it suits only names that need no escaping; the tree of "rack/1"
// lies elsewhere.
std::string ActionTest::TreeFile(const std::string& serverName) {
  return ActionEnvironment::InstallFolder() + "/htm/" + serverName + ".txt";
}

std::vector<std::string> ActionTest::OwnRows(const std::string& query, const std::vector<kzr::db::Param>& params) {
  return DbFixture::FirstColumn(DbFixture::kOwnDsn, query, params);
}

void ExpectWrittenOut(const std::string& answer, const WrittenOut& expected) {
  // The added line break lets the first line match like the others; both searches want a break on
  // either side.
  const std::string lines = "\n" + answer;
  EXPECT_NE(lines.find("\nnavigation_text='" + std::string(expected.label) + "';\n"), std::string::npos)
      << expected.key << "\n"
      << answer;
  EXPECT_NE(lines.find("\n" + std::string(expected.line) + "\n"), std::string::npos) << expected.key << "\n" << answer;
}

// "a\nb" gives "a\n" and "b", "a\n" gives one piece, and an empty answer none. As the breaks are
// kept, Joined restores the text exactly.
std::vector<std::string> AnswerLines(const std::string& answer) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < answer.size()) {
    const size_t end = answer.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(answer.substr(start));
      break;
    }
    lines.push_back(answer.substr(start, end + 1 - start));
    start = end + 1;
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

}  // namespace kzr::test
