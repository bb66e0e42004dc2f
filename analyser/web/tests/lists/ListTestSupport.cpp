/*
 * Sets up the surroundings of the list tests and gives them their helpers. ListEnvironment builds
 * a temporary install folder, registry, databases, SNMP simulator, HTTP server and running server
 * manager, and keeps them in the file's global pointers until TearDown. ListTest empties the
 * tables and stops all servers before a test, then offers SQL, HTTP and waiting helpers. Tests
 * thus act on the same manager as the worker threads, which is why they take its list lock and
 * poll for results.
 */
#include "analyser/web/tests/lists/ListTestSupport.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/web/HttpFrontEnd.h"

namespace fs = std::filesystem;

namespace kzr::test {

namespace {

// Filled by ListEnvironment::SetUp and released by its TearDown. The accessors dereference them
// unchecked, so they may be called only between the two.
std::unique_ptr<TempDir> g_install;
std::unique_ptr<ScopedRegistry> g_registry;
std::unique_ptr<DbFixture> g_db;
std::unique_ptr<TempDir> g_agents;
std::unique_ptr<SnmpSimulator> g_sim;
// Zero means that no server is running; TearDown relies on this before shutting it down.
PexoServerHandle g_http = 0;

constexpr const char* kIntervalOid = "1.3.6.1.4.1.232.19.2.1.4.1.0";

// A copy of a whole test server whose agent asks for a sample every two
// seconds, so that the workers run it often.
void CopyFastServer(const std::string& source, const std::string& target) {
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(SnmpSimulator::AgentsFolder() + "/" + source)) {
    if (entry.path().extension() != ".snmprec") continue;
    std::ifstream in(entry.path());
    std::ofstream out(fs::path(target) / entry.path().filename());
    std::string line;
    while (std::getline(in, line)) {
      // The bar belongs to the prefix, so a longer identifier that merely begins with the same
      // digits is left alone. The new line keeps the record's three fields: identifier, type 2
      // (integer) and value 2.
      if (line.rfind(std::string(kIntervalOid) + "|", 0) == 0) line = std::string(kIntervalOid) + "|2|2";
      out << line << "\n";
    }
  }
}

// One connection per data source for the tests' own statements (opening one
// per statement is slow on PostgreSQL).
std::unique_ptr<kzr::db::Connection> g_own, g_mgmt;

// Opens the connection at first use and keeps it until ListEnvironment::TearDown. Every dsn other
// than kMgmtDsn gets g_own, so a further data source would need a pointer of its own here.
kzr::db::Connection& Connection(const std::string& dsn) {
  std::unique_ptr<kzr::db::Connection>& c = dsn == DbFixture::kMgmtDsn ? g_mgmt : g_own;
  if (!c) c = DbFixture::Connect(dsn);
  return *c;
}

// A failed ASSERT leaves only this function. The calling test is marked as failed but runs on, so
// later failures may just be consequences of the first.
void RunSql(const std::string& dsn, const std::string& sql, const std::vector<kzr::db::Param>& params) {
  kzr::db::Error e = Connection(dsn).Execute(sql, params, nullptr);
  ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
}

}  // namespace

// The order matters: the registry text needs the install folder's path, and the databases, their
// connection strings and the simulator are in place before the HTTP server and the workers start.
// A step that reports failure throws.
void ListEnvironment::SetUp() {
  g_install = std::make_unique<TempDir>("kzr-lists");
  fs::create_directories(g_install->File("htm"));
  WriteFile(g_install->File("VDXLog.txt"), "");
  // Status-change events go nowhere: a closed loopback port refuses at once.
  g_registry = std::make_unique<ScopedRegistry>("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                                "ExtensionBase=" +
                                                g_install->Path() + "\nWebAgentUrl=http://127.0.0.1:9/tlvevent\n");

  g_db = DbFixture::Create(CurrentEngine());
  const std::string error = g_db->LoadData("en");
  if (!error.empty()) throw std::runtime_error("loading data: " + error);
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));

  g_agents = std::make_unique<TempDir>("kzr-list-agents");
  // The folder names without ".d" are the community strings that the page tests give their
  // simulated servers, so both have to change together.
  CopyFastServer("testsrv.d", g_agents->File("listsrv1.d"));
  CopyFastServer("testsrv2.d", g_agents->File("listsrv2.d"));
  g_sim = std::make_unique<SnmpSimulator>(g_agents->Path());

  PexoStartupBlock block{};
  GetExtensionInfo(&block);
  // Any free port avoids clashes with other programs; Port() asks the server which one it got.
  block.dwPortChoice = kPexoPortAnyFree;
  if (!PexoStartupHTTPServer(&block, &g_http)) throw std::runtime_error("the HTTP server did not start");
  PexoExtensionRecord record{};
  FillExtensionRecord(&record);
  PexoRegisterIsapiExtension(g_http, &record);
  PexoExportHtmlTags(g_http, "/KZR", GetActionTable());

  ServerManager* manager = GetServerManager();
  // Both settings are made before Start. The short idle sleep lets the workers notice started and
  // stopped servers quickly, which keeps the polling tests fast.
  manager->SetWorkerCountForStart(3);
  manager->SetIdleSleepMs(20);
  if (!manager->Start()) throw std::runtime_error("the server manager did not start");
}

// Takes things down roughly in reverse: first the workers, which use the databases and the
// simulator, then the tests' own connections, and only later the fixture that holds the databases.
void ListEnvironment::TearDown() {
  GetServerManager()->Destroy();
  g_own.reset();
  g_mgmt.reset();
  if (g_http != 0) PexoShutdownHTTPServer(g_http);
  g_http = 0;
  g_sim.reset();
  g_agents.reset();
  g_db.reset();
  g_registry.reset();
  g_install.reset();
}

DbFixture& ListEnvironment::Db() { return *g_db; }
SnmpSimulator& ListEnvironment::Sim() { return *g_sim; }
int ListEnvironment::Port() { return PexoGetServerPort(g_http); }
const std::string& ListEnvironment::InstallFolder() { return g_install->Path(); }

// ---- ListTest ----

void ListTest::SetUp() {
  // A test may have pointed the connection strings at an unreachable source, so they are set again
  // first. Servers are stopped before the tables are emptied, so that no worker is still running a
  // server whose rows disappear.
  ListEnvironment::Db().Activate();
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  StopAllServers();
  for (const char* table : {"KZR_Monitored_Servers", "KZR_Discovered_Servers"}) {
    Own(std::string("DELETE FROM ") + table);
  }
  for (const char* table :
       {"devices", "kzrstatus", "DB_DEVICEINFOEX", "IPADDRESS", "DEVICESNMPSETTINGS", "DC_SWINVENTORY"}) {
    Mgmt(std::string("DELETE FROM ") + table);
  }
}

// Runs even when an ASSERT ended the test early, so a broken connection string does not reach the
// next test.
void ListTest::TearDown() {
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  StopAllServers();
}

void ListTest::Own(const std::string& sql, const std::vector<kzr::db::Param>& params) {
  RunSql(DbFixture::kOwnDsn, sql, params);
}

void ListTest::Mgmt(const std::string& sql, const std::vector<kzr::db::Param>& params) {
  RunSql(DbFixture::kMgmtDsn, sql, params);
}

void ListTest::AddDevice(const StandInDevice& d) {
  using kzr::db::Param;
  auto text = [](const std::optional<std::string>& v) { return v ? Param(*v) : Param::Null(); };
  Mgmt("INSERT INTO devices (devicekey, GUID, name, ProductType) VALUES (?, ?, ?, ?)",
       {Param(d.key), Param("guid-" + std::to_string(d.key)), Param(d.name), Param(d.productType)});
  Mgmt("INSERT INTO DB_DEVICEINFOEX (DeviceKey, SerialNumber, OSName, OSVersion, OSDescription, ProductName) "
       "VALUES (?, ?, ?, '5.2', 'Enterprise', 'BX380 G3')",
       {Param(d.key), text(d.serial), text(d.os)});
  if (d.ip) {
    // An address without a number still gets its row, with a null number; the discovery test
    // depends on that difference.
    Mgmt("INSERT INTO IPADDRESS (DeviceKey, ipindex, IPAddress, IPAddressNumber) VALUES (?, ?, ?, ?)",
         {Param(d.key), Param(d.ipIndex), Param(*d.ip), d.ipNumber ? Param(*d.ipNumber) : Param::Null()});
  }
  if (d.community) {
    Mgmt("INSERT INTO DEVICESNMPSETTINGS (DeviceKey, monitorCommunity) VALUES (?, ?)",
         {Param(d.key), Param(*d.community)});
  }
  if (d.agentVersion) {
    // Another program of the inventory, then the agent's host program.
    Mgmt("INSERT INTO DC_SWINVENTORY (devicekey, keyfilename, swversion) VALUES (?, 'svchost.exe', '5.2')",
         {Param(d.key)});
    Mgmt("INSERT INTO DC_SWINVENTORY (devicekey, keyfilename, swversion) VALUES (?, 'TvMgHost.exe', ?)",
         {Param(d.key), Param(*d.agentVersion)});
  }
}

// Turns each row into one text, with fields joined by bars and nulls written out: 7 and null give
// "7|<null>", which keeps null distinct from empty text. A failed query is recorded as a test
// failure and returns an empty list, so a check for zero rows alone would not reveal it.
std::vector<std::string> ListTest::Rows(const std::string& dsn, const std::string& query) {
  std::unique_ptr<kzr::db::Recordset> rows;
  kzr::db::Error e = Connection(dsn).Execute(query, {}, &rows);
  EXPECT_FALSE(e.Failed()) << query << ": " << e.description;
  std::vector<std::string> out;
  if (e.Failed() || !rows) return out;
  for (bool eof = false; !rows->IsEOF(eof).Failed() && !eof; static_cast<void>(rows->MoveNext())) {
    std::string line;
    for (int32_t i = 0; i < rows->FieldCount(); ++i) {
      std::optional<std::string> v;
      EXPECT_FALSE(rows->GetValue(i, v)) << query;
      if (i > 0) line += "|";
      line += v ? *v : "<null>";
    }
    out.push_back(line);
  }
  return out;
}

void ListTest::AddMonitoredRow(int32_t deviceKey, const std::string& serial, const std::string& name, int64_t ipNumber,
                               int32_t monitored, int32_t mode) {
  using kzr::db::Param;
  Own("INSERT INTO KZR_Monitored_Servers (Device_Key, Server_GUID, Server_Serial_No, Server_Name, Server_IP, "
      "Server_IP_Number, Community_String, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored) "
      "VALUES (?, 'g', ?, ?, ?, ?, 'nobody', ?, 60, 5, ?)",
      {Param(deviceKey), Param(serial), Param(name), Param("10.0.0." + std::to_string(deviceKey)), Param(ipNumber),
       Param(mode), Param(monitored)});
}

// Returns an empty text when no answer came, after recording the failure, so callers can go on
// parsing. The long timeout leaves room for requests that wait on the database or a worker.
std::string ListTest::Get(const std::string& target) {
  httplib::Client client("127.0.0.1", ListEnvironment::Port());
  client.set_read_timeout(120, 0);
  auto res = client.Get("/KZR/" + target);
  EXPECT_TRUE(res) << target;
  if (!res) return "";
  EXPECT_EQ(res->status, 200) << target;
  return res->body;
}

// The form is sent as given, so the caller has to encode it, as in
// "postfunction=Update+Server+List".
std::string ListTest::Post(const std::string& action, const std::string& form) {
  httplib::Client client("127.0.0.1", ListEnvironment::Port());
  client.set_read_timeout(120, 0);
  auto res = client.Post("/KZR/" + action, form, "application/x-www-form-urlencoded");
  EXPECT_TRUE(res) << action;
  if (!res) return "";
  EXPECT_EQ(res->status, 200) << action;
  return res->body;
}

// Keeps only lines that begin with "Server[", which drops the page and sort lines that follow the
// list.
std::vector<std::string> ListTest::ServerLines(const std::string& answer) {
  std::vector<std::string> lines;
  std::istringstream in(answer);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Server[", 0) == 0) lines.push_back(line);
  }
  return lines;
}

// The condition is tested before the clock, so one that already holds succeeds at once. The 60
// seconds are checked only between calls; a condition that blocks is not interrupted.
bool ListTest::WaitFor(const std::function<bool()>& condition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

void ListTest::StopAllServers() {
  ServerManager* manager = GetServerManager();
  {
    // The lock keeps the indexes valid during the loop and is released before the wait. SetActive
    // only marks a server; a worker removes it from the list later, hence the wait for a count of
    // zero.
    LockHolder hold(manager->GetListLock());
    for (int32_t i = 0; i < manager->Count(); ++i) {
      if (ServerPtr s = manager->GetServer(i)) s->SetActive(false);
    }
  }
  ASSERT_TRUE(WaitFor([manager] {
    LockHolder hold(manager->GetListLock());
    return manager->Count() == 0;
  })) << "the workers did not drop the stopped servers";
}

// The server stays held while the callback runs and is released on return, so the callback must
// not keep the reference. An unknown key returns false without calling it.
bool ListTest::WithServer(const std::string& key, const std::function<void(ServerDevice&)>& use) {
  HeldServer server(AcquireServerByKey(key));
  if (!server) return false;
  use(*server.get());
  return true;
}

// Tells whether the server is still in the manager's list. One that was just stopped counts as
// running until a worker drops it, so tests wait for false instead of checking once.
bool ListTest::IsRunning(const std::string& key) {
  ServerManager* manager = GetServerManager();
  LockHolder hold(manager->GetListLock());
  return manager->FindByKey(key) != nullptr;
}

}  // namespace kzr::test
