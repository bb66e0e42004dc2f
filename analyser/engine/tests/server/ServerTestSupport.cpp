/*
 * Builds and resets what the server tests run against. The environment's SetUp fills the
 * file-level pointers for the database fixture and the installation folder once, and TearDown
 * empties them, so Db() and InstallFolder() may be called only between the two. The derived
 * simulator joins them on first use. Before each test the fixture's SetUp clears the rows and
 * files an earlier test left, while the catalogue and message data stay loaded.
 */
#include "analyser/engine/tests/server/ServerTestSupport.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"

namespace fs = std::filesystem;

namespace kzr::test {

namespace {

std::unique_ptr<DbFixture> g_db;
std::unique_ptr<SnmpSimulator> g_derived;
std::unique_ptr<TempDir> g_derivedDir;
std::unique_ptr<TempDir> g_install;

// Copies the fragments of the shared test server into `target`; a record
// whose identifier is a key of `changed` is replaced by that value's record,
// or left out when the value is empty.
void DeriveServer(const std::string& target, const std::map<std::string, std::string>& changed) {
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(SnmpSimulator::AgentsFolder() + "/testsrv.d")) {
    if (entry.path().extension() != ".snmprec") continue;
    std::ifstream in(entry.path());
    std::ofstream out(fs::path(target) / entry.path().filename());
    std::string line;
    while (std::getline(in, line)) {
      // The identifier is the text before the first bar; a line without a bar is looked up whole.
      const auto found = changed.find(line.substr(0, line.find('|')));
      if (found == changed.end()) {
        out << line << "\n";
      } else if (!found->second.empty()) {
        // The replacement holds everything after the identifier, so its value must carry its own
        // type field.
        out << found->first << "|" << found->second << "\n";
      }
    }
  }
}

// The own database's tables that the server writes (not the catalogue or
// message tables).
std::vector<std::string> WrittenTables() {
  std::ifstream in(SchemaScript("kzr_schema.sql"));
  std::stringstream text;
  text << in.rdbuf();
  const std::string script = text.str();
  std::vector<std::string> tables;
  const std::regex create(R"(CREATE TABLE\s+(\w+))", std::regex::icase);
  for (auto it = std::sregex_iterator(script.begin(), script.end(), create); it != std::sregex_iterator(); ++it) {
    const std::string name = (*it)[1];
    // rfind at position 0 is a starts-with test: Supported_NICs is skipped. These tables are
    // filled once for the whole run, so clearing them would leave later tests without a catalogue.
    if (name.rfind("Supported_", 0) == 0 || name.find("_Message") != std::string::npos) continue;
    tables.push_back(name);
  }
  return tables;
}

}  // namespace

std::string LongText::Cut() const {
  // The prefix must be ASCII and at most 255 long, because its byte count serves as its character
  // count. "Serveur " has 8 characters, so 247 wide ones follow: 255 characters in 749 bytes.
  std::string cut = prefix;
  for (size_t i = 0; i < 255 - prefix.size(); ++i) cut += kWide;
  return cut;
}

const std::vector<LongText>& LongTexts() {
  auto make = [](const std::string& oid, const std::string& prefix) {
    LongText t{oid, prefix, prefix};
    // Here i counts characters, not bytes: "Serveur " gets 292 wide ones, 300 characters in 884
    // bytes.
    for (size_t i = prefix.size(); i < 300; ++i) t.value += LongText::kWide;
    return t;
  };
  // Tests pick these by index, so the order must stay.
  static const std::vector<LongText> texts = {
      make("1.3.6.1.4.1.232.2.2.4.2.0", "Brenmar  LONG"),                                // server model
      make("1.3.6.1.4.1.232.11.2.2.3.0", "Serveur "),                                    // OS description
      make("1.3.6.1.4.1.232.1.2.13.1.1.5.2.1", "Orvan KD1 Dual Port Gigabit Adapter "),  // NIC card's PCI name
  };
  return texts;
}

void ServerEnvironment::SetUp() {
  g_install = std::make_unique<TempDir>("kzr-server");
  g_db = DbFixture::Create(CurrentEngine());
  // LoadData reports failure as a text; an empty one means success.
  const std::string error = g_db->LoadData("en");
  if (!error.empty()) throw std::runtime_error("loading data: " + error);
  Sim();
}

void ServerEnvironment::TearDown() {
  // The simulator goes before the folder it was given to serve.
  g_derived.reset();
  g_derivedDir.reset();
  g_db.reset();
  g_install.reset();
}

const std::string& ServerEnvironment::InstallFolder() { return g_install->Path(); }

DbFixture& ServerEnvironment::Db() { return *g_db; }

SnmpSimulator& ServerEnvironment::Sim() { return SnmpSimulator::Shared(); }

SnmpSimulator& ServerEnvironment::DerivedSim() {
  if (!g_derived) {
    g_derivedDir = std::make_unique<TempDir>("kzr-derived-agents");
    // An empty value leaves the record out. The folder's name without ".d" is the community a test
    // passes to MakeServer.
    DeriveServer(g_derivedDir->File("nohotplug.d"), {{"1.3.6.1.4.1.232.2.2.9.1.0", ""}});
    DeriveServer(g_derivedDir->File("noagent.d"), {{"1.3.6.1.4.1.232.11.2.7.2.1.4.3", ""}});
    std::map<std::string, std::string> longTexts;
    for (const LongText& t : LongTexts()) longTexts[t.oid] = "4|" + t.value;
    DeriveServer(g_derivedDir->File("longtexts.d"), longTexts);
    g_derived = std::make_unique<SnmpSimulator>(g_derivedDir->Path());
  }
  return *g_derived;
}

void ServerTest::SetUp() {
  DbFixture& db = ServerEnvironment::Db();
  db.Activate();
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  // The schema script is parsed once per process, at the first test.
  static const std::vector<std::string> tables = WrittenTables();
  for (const std::string& table : tables) Own("DELETE FROM " + table);
  for (const char* table : {"devices", "kzrstatus", "DB_DEVICEINFOEX", "IPADDRESS"}) {
    Mgmt(std::string("DELETE FROM ") + table);
  }
  // The devices table was just emptied, so the keys that tests pass to MakeServer are put back.
  for (int key : {1, 2, 3}) {
    Mgmt("INSERT INTO devices (devicekey, name) VALUES (" + std::to_string(key) + ", 'server" + std::to_string(key) +
         "')");
  }
  // Status-change events go nowhere: a closed loopback port refuses at once.
  m_registry = std::make_unique<ScopedRegistry>("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                                "ExtensionBase=" +
                                                ServerEnvironment::InstallFolder() +
                                                "\nWebAgentUrl=http://127.0.0.1:9/tlvevent\n");
  const std::string folder = ServerEnvironment::InstallFolder();
  // Removing the whole folder keeps a tree file of an earlier test from being read as this one's.
  fs::remove_all(folder + "/htm");
  fs::create_directories(folder + "/htm");
  WriteFile(folder + "/VDXLog.txt", "");
}

void ServerTest::TearDown() { m_registry.reset(); }

// The server's own clock reads m_now, which this static method cannot set, so callers first set
// m_now to the same time.
void ServerTest::Run(ServerDevice& server, uint32_t now) {
  ASSERT_TRUE(server.OpenSNMP());
  server.DoWork(now);
  server.CloseSession();
}

void ServerTest::Own(const std::string& sql) {
  auto c = DbFixture::Connect(DbFixture::kOwnDsn);
  kzr::db::Error e = c->Execute(sql);
  // A fatal assertion returns from this helper only; the calling test is marked failed but runs
  // on.
  ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
}

void ServerTest::Mgmt(const std::string& sql) {
  auto c = DbFixture::Connect(DbFixture::kMgmtDsn);
  kzr::db::Error e = c->Execute(sql);
  ASSERT_FALSE(e.Failed()) << sql << ": " << e.description;
}

std::vector<std::string> ServerTest::Rows(const std::string& dsn, const std::string& query) {
  return DbFixture::FirstColumn(dsn, query);
}

int ServerTest::Count(const std::string& table, const std::string& where) {
  const auto rows = OwnRows("SELECT COUNT(*) FROM " + table + (where.empty() ? "" : " WHERE " + where));
  // With no row the result is -1, since 0 would pass for an empty table.
  return rows.empty() ? -1 : std::stoi(rows[0]);
}

std::string ServerTest::Sortable(uint32_t t) {
  const std::time_t when = t;
  std::tm tm{};
  // Local time, to match the times the server stores; the 19 characters fit the buffer.
  localtime_r(&when, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

}  // namespace kzr::test
