// kzr-add-server on an installation that the set-up made (its own database
// on SQLite, and on PostgreSQL in the second run), in a folder whose name
// holds characters that a shell or a URI reads as its own, against
// simulated agents: what it stores is what the service reads of the agent,
// cut as the service cuts it, and it refuses what the service could not
// use. Each run is the program itself, as scripts/add-server starts it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "platform/db/Db.h"
#include "platform/db/Script.h"
#include "setup/addserver/AddServer.h"
#include "tests/support/DbFixture.h"
#include "tests/support/ScratchAgents.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using kzr::test::DbFixture;
using kzr::test::Engine;
using kzr::test::ReadFile;
using kzr::test::WriteFile;

namespace {

constexpr const char* kSerial = "1.3.6.1.4.1.232.2.2.2.1.0";
constexpr const char* kModel = "1.3.6.1.4.1.232.2.2.4.2.0";
constexpr const char* kOsName = "1.3.6.1.4.1.232.11.2.2.1.0";
// Characters that a shell, a URI ("#", "?", "&", "=", "%") or a settings
// file might read as their own; ";", "{" and "}" cannot stand in a
// connection string and the set-up refuses them.
constexpr const char* kFolderName = "inst #1?mode=rw&x=%41 'a'";

// What a child process said and how it ended.
struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs the program with the arguments and the test's environment; -1 when
// it did not end within `seconds`.
Outcome RunProgram(const std::vector<std::string>& args, const std::vector<std::string>& env = {}, int seconds = 120) {
  kzr::test::TempDir dir("kzr-add-server-child");
  const std::string out = dir.File("out"), err = dir.File("err");
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    if (freopen(out.c_str(), "w", stdout) == nullptr || freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  Outcome o;
  int status = 0;
  for (int i = 0; i < seconds * 20; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (o.status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  o.out = ReadFile(out);
  o.err = ReadFile(err);
  return o;
}

std::string Program(const char* variable) {
  const char* path = std::getenv(variable);
  return path != nullptr ? path : "";
}

std::string Repeat(const std::string& text, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += text;
  return out;
}

// The rows of the management stand-in's server tables, each row one text.
using Rows = std::map<std::string, std::vector<std::string>>;

// An installation as scripts/setup lays it out, made once per engine: the
// settings file, the management stand-in (SQLite), its settings, the ODBC
// files, and the own database that kzr-setup install creates and loads.
struct World {
  std::unique_ptr<DbFixture> db;
  std::unique_ptr<kzr::test::TempDir> top;
  std::string dir;
  std::string port;  // the PostgreSQL cluster's
  std::unique_ptr<kzr::test::SnmpSimulator> simulator;

  std::string Mgmt() const { return dir + "/mgmt/mgmt.db"; }
  // A connection to the stand-in's file, without a data source.
  std::unique_ptr<kzr::db::Connection> Management() const {
    auto c = kzr::db::Connection::Create();
    const kzr::db::Error e = c->Open("DRIVER={SQLite3};Database=" + Mgmt() + ";", 30);
    if (e) throw std::runtime_error("the stand-in: " + e.description);
    return c;
  }
};

World& TheWorld() {
  static World world;
  return world;
}

class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    World& w = TheWorld();
    w.db = DbFixture::Create(kzr::test::CurrentEngine());
    const bool sqlite = w.db->GetEngine() == Engine::kSqlite;
    std::smatch m;
    const std::string fixtureIni = ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini");
    if (std::regex_search(fixtureIni, m, std::regex(R"(\[KZR_DB_V2\][^\[]*?Port=(\d+))"))) w.port = m[1].str();
    w.top = std::make_unique<kzr::test::TempDir>("kzr-add-server");
    w.dir = w.top->File(kFolderName);
    fs::create_directories(w.dir + "/install/htm");
    WriteFile(w.dir + "/registry.ini",
              "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + w.dir +
                  "/install\nLanguage=en\nWebAgentUrl=http://127.0.0.1:1/tlvevent\n\n"
                  "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" +
                  w.dir + "/mgmt\nCurrentDir=" + w.dir + "/mgmt\n");
    WriteFile(w.dir + "/mgmt/Config/Database.Props",
              "# The management software's database settings.\ntelvar.Database.server=" +
                  (sqlite ? std::string() : "127.0.0.1:" + w.port) +
                  "\ntelvar.Database.ep=\ntelvar.Database.username=postgres\n"
                  "telvar.Database.authentication=Windows\ntelvar.Database.install.databaseName=KZR_MGMT\n");
    WriteFile(w.dir + "/odbc/odbcinst.ini", ReadFile(DbFixture::SharedOdbcFolder() + "/odbcinst.ini"));
    WriteFile(w.dir + "/odbc/odbc.ini", "[KZR_MGMT]\nDriver=SQLite3\nDatabase=" + w.Mgmt() + "\nTimeout=1\n\n");
    {
      auto c = w.Management();
      for (const std::string& sql : kzr::db::SplitScript(ReadFile(kzr::test::SchemaScript("mgmt_schema.sql")))) {
        ASSERT_FALSE(c->Execute(sql)) << sql;
      }
      EXPECT_FALSE(c->Close());
    }
    const Outcome install = RunProgram({Program("KZR_SETUP_FRONT"), "install", kzr::test::SourceDir() + "/data", "en"},
                                       {"KZR_REGISTRY_FILE=" + w.dir + "/registry.ini", "ODBCSYSINI=" + w.dir + "/odbc",
                                        "ODBCINI=" + w.dir + "/odbc/odbc.ini"},
                                       300);
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    kzr::test::ScratchAgents agents;
    auto record = [](const char* oid, const std::string& text) { return std::string(oid) + "|4|" + text; };
    agents.Add("likemodel", {record(kSerial, "KZRTEST0005"), record(kModel, "Brenmar  BX38_G3"),
                             record(kOsName, "Microsoft Windows Server 2003")});
    agents.Add("cutserial", {std::string(kSerial) + "|4x|4b5a52e282", record(kModel, "Brenmar  BX380 G3"),
                             record(kOsName, "Microsoft Windows Server 2003")});
    agents.Add("plan9",
               {record(kSerial, "KZRTEST0009"), record(kModel, "Brenmar  BX380 G3"), record(kOsName, "Plan 9")});
    w.simulator = agents.Start();
  }

  void TearDown() override {
    World& w = TheWorld();
    w.simulator.reset();
    if (w.db && w.db->GetEngine() == Engine::kPostgres) {
      // The set-up's database goes with the cluster; dropped first all the same.
      auto admin = kzr::db::Connection::Create();
      if (!admin->Open(
              "DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + w.port + ";Database=postgres;uid=postgres;",
              30)) {
        EXPECT_FALSE(admin->Execute("DROP DATABASE IF EXISTS kzr_db_v2 WITH (FORCE)"));
        EXPECT_FALSE(admin->Close());
      }
    }
    w.db.reset();
    w.top.reset();
  }
};
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

class AddServer : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = TheWorld().Management();
    for (const char* table : {"devices", "DB_DEVICEINFOEX", "IPADDRESS", "DEVICESNMPSETTINGS", "DC_SWINVENTORY"}) {
      ASSERT_FALSE(c->Execute(std::string("DELETE FROM ") + table)) << table;
    }
    EXPECT_FALSE(c->Close());
  }

  static Outcome Add(const std::string& name, const std::string& community, const std::string& address = "") {
    return RunProgram({Program("KZR_ADD_SERVER"), TheWorld().dir, name,
                       address.empty() ? TheWorld().simulator->Address() : address, community});
  }

  static Rows Management() {
    Rows rows;
    auto c = TheWorld().Management();
    for (const char* table : {"devices", "DB_DEVICEINFOEX", "IPADDRESS", "DEVICESNMPSETTINGS", "DC_SWINVENTORY"}) {
      std::unique_ptr<kzr::db::Recordset> rs;
      EXPECT_FALSE(c->Execute(std::string("SELECT * FROM ") + table, {}, &rs)) << table;
      for (bool eof = false; rs && !rs->IsEOF(eof).Failed() && !eof; static_cast<void>(rs->MoveNext())) {
        std::string row;
        for (int32_t i = 0; i < rs->FieldCount(); ++i) {
          std::optional<std::string> v;
          static_cast<void>(rs->GetValue(i, v));
          row += (i > 0 ? "|" : "") + v.value_or("<null>");
        }
        rows[table].push_back(row);
      }
    }
    EXPECT_FALSE(c->Close());
    return rows;
  }

  // What the service's session reads of the agent, cut to the column as the
  // service cuts it; "" for an object the agent does not have.
  static std::string ServiceReads(const std::string& community, const char* oid, size_t width) {
    SnmpSession s;
    s.SetAgent(TheWorld().simulator->Address());
    s.SetCommunity(community);
    s.OpenSession();
    try {
      return FitColumn(s.SNMPGetString(oid), width);
    } catch (const CKZRException&) {
      return std::string();
    }
  }
};

}  // namespace

TEST_F(AddServer, StoresWhatTheServiceReadsCutAsTheServiceCutsIt) {
  const std::string accents128 = Repeat("\xC3\xA9", 128);  // 256 bytes
  const std::string accents255 = Repeat("\xC3\xA9", 255);
  struct Case {
    std::string name, community;
    bool warned;  // the catalogue knows no single model
  } cases[] = {
      {accents128, "testsrv", false},
      {accents255, "likemodel", true},  // "BX38_G3": "_" is no wildcard, BX380G3 does not match
      {"cut", "cutserial", false},      // each byte of a cut character is a U+FFFD
  };
  int key = 0;
  for (const Case& c : cases) {
    const Outcome o = Add(c.name, c.community);
    ASSERT_EQ(o.status, addserver::kRegistered) << c.community << "\n" << o.out << o.err;
    ++key;
    const std::string serial = ServiceReads(c.community, ServerDevice::kSerialNumberOid, addserver::kSerialChars);
    EXPECT_NE(o.out.find("  serial number  " + serial + "\n"), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find("knows no single model") != std::string::npos, c.warned) << c.community << ": " << o.err;
    const Rows rows = Management();
    ASSERT_EQ(rows.at("devices").size(), static_cast<size_t>(key));
    EXPECT_NE(rows.at("devices").back().find("|" + FitColumn(c.name, addserver::kNameChars) + "|1"), std::string::npos)
        << c.community;
    // Each text as the service reads it; what the agent does not report
    // is null.
    auto read = [&c](const char* oid) {
      const std::string text = ServiceReads(c.community, oid, addserver::kTextChars);
      return text.empty() ? std::string("<null>") : text;
    };
    EXPECT_EQ(rows.at("DB_DEVICEINFOEX").back(),
              std::to_string(key) + "|" + serial + "|" + read(ServerDevice::kOsNameOid) + "|" +
                  read(ServerDevice::kOsVersionOid) + "|" + read(ServerDevice::kOsDescriptionOid) + "|" +
                  read(ServerDevice::kModelOid));
  }
  // The cut serial number as the service reads it: one U+FFFD per byte.
  EXPECT_EQ(Management().at("DB_DEVICEINFOEX").back().rfind("3|KZR\xEF\xBF\xBD\xEF\xBF\xBD|", 0), 0u);
  // The host agent of the shared test server, found as the service finds it.
  HostAgentVersion hostAgent;
  SnmpSession s;
  s.SetAgent(TheWorld().simulator->Address());
  s.SetCommunity("testsrv");
  s.OpenSession();
  ASSERT_TRUE(hostAgent.UpdateAgentVersion(s));
  EXPECT_EQ(Management().at("DC_SWINVENTORY"),
            std::vector<std::string>{"1|tvmghost.exe|" + hostAgent.GetVersionText()});
  EXPECT_EQ(Management().at("IPADDRESS").front(), "1|0|" + TheWorld().simulator->Address() + "|2130706433");
}

TEST_F(AddServer, RefusesWhatTheServiceCouldNotUseAndChangesNothing) {
  ASSERT_EQ(Add("first", "testsrv").status, addserver::kRegistered);
  const Rows before = Management();
  struct Case {
    std::string name, community, address;
    int status;
    std::string said;
  } cases[] = {
      {Repeat("\xC3\xA9", 256), "testsrv", "", addserver::kWrongInput, "the name is 256 characters long"},
      {"FIRST ", "testsrv", "", addserver::kWrongInput, "begins or ends with a blank"},
      {"First", "likemodel", "", addserver::kWrongInput, "a server named 'first' is registered already"},
      {"bad\xFFname", "testsrv", "", addserver::kWrongInput, "the name 'bad\\xffname' is no UTF-8 text"},
      {"other", std::string(SnmpSession::kMaxTextLength + 1, 'c'), "", addserver::kWrongInput,
       "more than the service's SNMP sessions take"},
      {"other", "testsrv", "", addserver::kRefused, "serial number KZRTEST0001 is registered already as 'first'"},
      {"other", "plan9", "", addserver::kRefused, "reports the operating system 'Plan 9'"},
      {"other", "testsrv", "127.0.0.01", addserver::kWrongInput, "'127.0.0.01' is not an IPv4 address"},
  };
  for (const Case& c : cases) {
    const Outcome o = Add(c.name, c.community, c.address);
    EXPECT_EQ(o.status, c.status) << c.said << "\n" << o.out << o.err;
    EXPECT_NE(o.err.find(c.said), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("Nothing was changed."), std::string::npos) << o.err;
    EXPECT_EQ(Management(), before) << c.said;
  }
}

TEST_F(AddServer, AFolderOfShellAndUriCharactersIsOneFolder) {
  ASSERT_EQ(Add("srv1", "testsrv").status, addserver::kRegistered);
  // Nothing was made where a path read as a URI would end ("#", "?").
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(TheWorld().top->Path())) {
    beside.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(beside, std::vector<std::string>{kFolderName});

  // A folder that is not an installation, and a file: refused, untouched.
  kzr::test::TempDir empty("kzr-add-server-empty");
  for (const std::string& folder : {empty.Path(), empty.Path() + "/none", TheWorld().Mgmt()}) {
    const Outcome o =
        RunProgram({Program("KZR_ADD_SERVER"), folder, "srv2", TheWorld().simulator->Address(), "testsrv"});
    EXPECT_EQ(o.status, addserver::kWrongInput) << folder << o.err;
    EXPECT_NE(o.err.find("Nothing was changed."), std::string::npos) << o.err;
  }
  EXPECT_TRUE(fs::is_empty(empty.Path()));
}

int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
