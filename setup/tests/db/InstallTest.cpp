// A fresh installation made by the set-up library alone, on SQLite and on
// PostgreSQL: the front creates the database, its tables and its data
// source and loads the rows; the service then runs on it. And the data
// load's list rules.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Db.h"
#include "platform/db/Script.h"
#include "setup/setora/DatabaseProps.h"
#include "setup/setora/Setora.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;
using kzr::test::DbFixture;
using kzr::test::Engine;
using kzr::test::ReadFile;
using kzr::test::WriteFile;

namespace {

// The exit code of a child, -1 when it did not end within `seconds`.
int WaitChild(pid_t pid, int seconds) {
  // Twenty polls of 50 ms make one second, so the default of 120 seconds in RunChild gives 2400
  // polls.
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    // With WNOHANG waitpid returns 0 while the child still runs. A child ended by a signal has no
    // exit code and is reported as 128.
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // SIGKILL cannot be caught or ignored, so the blocking wait that follows comes back and leaves
  // no zombie process.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

// Runs a program with the test's environment, changed by `env` ("NAME=value"),
// its standard error into `errors` when given; its exit code, -1 when it did
// not end within `seconds`.
int RunChild(const std::vector<std::string>& args, int seconds = 120, const std::vector<std::string>& env = {},
             std::string* errors = nullptr) {
  // execv wants a null-terminated array of non-const pointers. They point into the strings of
  // args, which stay alive for the whole call, and the child works on its own copy of them after
  // the fork.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  kzr::test::TempDir dir("kzr-setup-child");
  const std::string errorFile = dir.File("stderr");
  const pid_t pid = fork();
  if (pid == 0) {
    // putenv keeps the pointer rather than a copy, which is enough because the strings live until
    // execv. It runs in the child only, so the test's own environment stays as it is.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    // 126 means that standard error could not be redirected, 127 that the program could not be
    // started. _exit is used so that the child does not flush the parent's buffered output or run
    // its exit handlers.
    if (errors != nullptr && freopen(errorFile.c_str(), "w", stderr) == nullptr) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const int code = WaitChild(pid, seconds);
  // Read after the child has ended, so the text is complete, and before the temporary folder goes
  // at the end of the function.
  if (errors != nullptr) *errors = ReadFile(errorFile);
  return code;
}

int FreeTcpPort() {
  // A port the kernel picks, released again for the service.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed structure leaves sin_port at 0, which makes bind choose a free port; getsockname
  // then reads the choice back in network byte order.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// SetUp lays out a management folder and an installation folder and points the registry at both.
// Tests that check what the set-up writes first hide the fixture's data source, then run the front
// as a child process or call the library directly, and compare RowCounts of the resulting database
// with RowsInDataFiles. TearDown drops the PostgreSQL database, so that the next test again starts
// without one.
class SetoraInstall : public ::testing::Test {
 protected:
  // The suite owns the fixture through the raw pointer after release(), and TearDownTestSuite
  // deletes it.
  static void SetUpTestSuite() { s_db = DbFixture::Create(kzr::test::CurrentEngine()).release(); }
  static void TearDownTestSuite() {
    delete s_db;
    s_db = nullptr;
  }

  void SetUp() override {
    s_db->Activate();
    // From the file itself: the installer library may still hold what an
    // earlier suite's fixture wrote.
    std::smatch m;
    const std::string ini = ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini");
    // The class [^\[] cannot cross the bracket that opens the next section, so a Port of another
    // data source is not taken. For "[KZR_DB_V2]", "Driver=X", "Port=5433" on three lines, m_port
    // becomes "5433"; without a match it stays empty.
    if (std::regex_search(ini, m, std::regex(R"(\[KZR_DB_V2\][^\[]*?Port=(\d+))"))) m_port = m[1].str();
    // install/data is deliberately not made here: the refusal tests check that it does not exist
    // afterwards.
    fs::create_directories(m_dir.File("install/htm"));
    WriteFile(m_dir.File("install/VDXLog.txt"), "");
    // An empty server value selects the embedded database, so SQLite needs no address.
    const std::string server = Sqlite() ? "" : "127.0.0.1:" + m_port;
    WriteFile(m_dir.File("mgmt/config/database.props"),
              "telvar.Database.server=" + server +
                  "\ntelvar.Database.username=postgres\ntelvar.Database.authentication=Windows\n"
                  "telvar.Database.install.databaseName=KZR_MGMT\n");
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + m_dir.File("mgmt") +
        "\n[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_dir.File("install") + "\nLanguage=en\nWebAgentUrl=http://127.0.0.1:1/tlvevent\n");
  }

  void TearDown() override {
    m_registry.reset();
    if (!Sqlite()) {
      // The created database goes; the fixture's server stays for the next test.
      auto admin = kzr::db::Connection::Create();
      // Open returns an error value, so the negation means that the connection was made. The
      // connection string names the driver and server itself, because a test may have renamed or
      // rewritten the data source, and it uses the postgres database because the one being dropped
      // must not be the session's own.
      if (!admin->Open(
              "DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + m_port + ";Database=postgres;uid=postgres;",
              30)) {
        // IF EXISTS covers the tests that end without creating a database; FORCE ends sessions
        // that are still connected to it.
        EXPECT_FALSE(admin->Execute("DROP DATABASE IF EXISTS kzr_db_v2 WITH (FORCE)"));
        EXPECT_FALSE(admin->Close());
      }
    }
  }

  static bool Sqlite() { return s_db->GetEngine() == Engine::kSqlite; }

  // The fixture's own data source renamed, so that only the set-up library
  // can write KZR_DB_V2.
  static void ForgetOwnDataSource() {
    const std::string path = DbFixture::SharedOdbcFolder() + "/odbc.ini";
    // The closing bracket is part of the pattern, so a section already renamed to
    // KZR_DB_V2_FIXTURE is not matched again when a test calls this twice.
    WriteFile(path, std::regex_replace(ReadFile(path), std::regex(R"(\[KZR_DB_V2\])"), "[KZR_DB_V2_FIXTURE]"));
    // A fatal failure here returns from this helper only, not from the test that called it.
    ASSERT_FALSE(kzr::db::ReadSystemDataSource(DbFixture::kOwnDsn, "Driver").has_value());
  }

  // The own data source as the set-up wrote it, as a connection string without
  // the data source name: this process's driver manager keeps the odbc.ini it
  // read before the front (another process) rewrote it.
  static std::string WrittenDataSource() {
    // From the file itself, as SetUp reads the port: the installer library
    // keeps what it read before too.
    std::map<std::string, std::string> values;
    std::istringstream ini(ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini"));
    bool inOwn = false;
    for (std::string line; std::getline(ini, line);) {
      if (!line.empty() && line[0] == '[') {
        // A prefix test: rfind from position 0 can match only at the start of the line. The
        // closing bracket keeps [KZR_DB_V2_FIXTURE] out, and any other header switches the
        // collecting off again.
        inOwn = line.rfind("[" + std::string(DbFixture::kOwnDsn) + "]", 0) == 0;
      } else if (const size_t eq = line.find('='); inOwn && eq != std::string::npos) {
        // The split is at the first equals sign, so later ones stay in the value. Nothing is
        // trimmed, and a repeated key keeps its last value.
        values[line.substr(0, eq)] = line.substr(eq + 1);
      }
    }
    // An EXPECT, because the fatal form cannot be used in a function that returns a value. Without
    // a driver the string becomes "DRIVER={};", and the caller's attempt to connect shows the
    // rest.
    EXPECT_TRUE(values.count("Driver")) << "no data source " << DbFixture::kOwnDsn;
    std::string out = "DRIVER={" + values["Driver"] + "};";
    for (const char* key : {"Database", "Servername", "Port"}) {
      // Absent keys are left out, so one routine serves both engines: SQLite gives only the driver
      // and "Database=", while PostgreSQL adds the server, the port and, below, the user under the
      // keyword UID.
      if (values.count(key)) out += std::string(key) + "=" + values[key] + ";";
    }
    if (values.count("Username")) out += "UID=" + values["Username"] + ";";
    return out;
  }

  // Rows per table of the own database, through the data source.
  static std::map<std::string, int> RowCounts(const std::string& connectionString) {
    std::map<std::string, int> counts;
    auto c = kzr::db::Connection::Create();
    const kzr::db::Error opened = c->Open(connectionString, 30);
    EXPECT_FALSE(opened.Failed()) << connectionString << ": " << opened.description;
    // The table names come from the table script and not from the database, so a table that was
    // not created shows up as a failed query.
    for (const std::string& table : setora::SchemaTables(kzr::test::SchemaScript("kzr_schema.sql"))) {
      std::unique_ptr<kzr::db::Recordset> rows;
      EXPECT_FALSE(c->Execute("SELECT COUNT(*) AS n FROM " + table, {}, &rows).Failed()) << table;
      std::optional<std::string> n;
      if (rows) {
        EXPECT_FALSE(rows->GetValue("n", n)) << table;
      }
      // -1 marks a table that could not be counted and keeps it apart from an empty one, which
      // gives 0.
      counts[table] = n ? std::atoi(n->c_str()) : -1;
    }
    EXPECT_FALSE(c->Close());
    return counts;
  }

  // Statements per table in the data files of scripts/setup-db's globs.
  static std::map<std::string, int> RowsInDataFiles(const std::string& language) {
    std::map<std::string, int> counts;
    // Every table starts at 0, so the map has the same keys as that of RowCounts and the two can
    // be compared as a whole.
    for (const std::string& t : setora::SchemaTables(kzr::test::SchemaScript("kzr_schema.sql"))) counts[t] = 0;
    // Each statement that starts with INSERT INTO counts as one row, whatever its letter case. The
    // comparison with the database therefore holds only while the data files insert a single row
    // per statement.
    const std::regex insert(R"(^\s*INSERT\s+INTO\s+(\w+))", std::regex::icase);
    for (const std::string& folder : {std::string("catalogue"), "lang/" + language}) {
      for (const auto& f : fs::directory_iterator(kzr::test::SourceDir() + "/data/" + folder)) {
        for (const std::string& s : kzr::db::SplitScript(ReadFile(f.path().string()))) {
          std::smatch m;
          // The name is counted as the data file spells it. A spelling that differs from the table
          // script would add a key of its own and make the comparison fail.
          if (std::regex_search(s, m, insert)) ++counts[m[1].str()];
        }
      }
    }
    return counts;
  }

  static DbFixture* s_db;
  // Declared before the registry, so the folder outlives it when the members are destroyed in
  // reverse order.
  kzr::test::TempDir m_dir{"kzr-setora-install"};
  std::unique_ptr<kzr::test::ScopedRegistry> m_registry;
  std::string m_port;
};

DbFixture* SetoraInstall::s_db = nullptr;

}  // namespace

TEST_F(SetoraInstall, AFreshInstallationServesTheService) {
  ForgetOwnDataSource();
  const char* front = std::getenv("KZR_SETUP_FRONT");
  ASSERT_NE(front, nullptr);
  // The front runs as a separate process and gets the settings through the environment it
  // inherits.
  ASSERT_EQ(RunChild({front, "install", kzr::test::SourceDir() + "/data", "ja"}), 0);

  EXPECT_EQ(kzr::db::ReadSystemDataSource(DbFixture::kOwnDsn, "Database").value_or(""),
            Sqlite() ? m_dir.File("install/data/kzr.db") : "kzr_db_v2");
  const std::map<std::string, int> loaded = RowCounts(WrittenDataSource());
  // Comparing the whole maps also proves that tables without data files stayed empty. The next
  // check guards against both sides being empty, which would be equal too.
  EXPECT_EQ(loaded, RowsInDataFiles("ja"));
  EXPECT_GT(loaded.at("Analysis_Message"), 0);

  // The database exists: the create step changes nothing, the table step
  // makes nothing new, and nothing is lost.
  testing::internal::CaptureStderr();
  // Called in this process, unlike the front, so the progress it writes to standard error can be
  // captured.
  EXPECT_EQ(CreateDatabase("", (kzr::test::SourceDir() + "/data/sql").c_str()), 0);
  const std::string progress = testing::internal::GetCapturedStderr();
  // The text is matched letter for letter, so a change of wording in the library has to be made
  // here as well.
  EXPECT_NE(progress.find("Database KZR_DB_V2 sucessfully created"), std::string::npos) << progress;
  EXPECT_NE(progress.find("System DSN KZR_DB_V2 sucessfully created"), std::string::npos) << progress;
  EXPECT_EQ(RowCounts(WrittenDataSource()), loaded);

  if (Sqlite()) {
    // scripts/setup-db makes the same database, where kzr-setup reads the
    // settings to be: install on it keeps its rows and its data source.
    kzr::test::TempDir demo("kzr-setup-db");
    // The script is given a folder of its own, so its database and its odbc.ini are separate from
    // those the front has just made.
    ASSERT_EQ(RunChild({"/bin/bash", kzr::test::SourceDir() + "/scripts/setup-db", demo.Path(), "--lang", "ja"}), 0);
    const std::string own = "DRIVER={SQLite3};Database=" + demo.File("install/data/kzr.db") + ";";
    EXPECT_EQ(RowCounts(own), loaded);
    // Only the child gets these variables; this process keeps using the fixture's odbc.ini and
    // registry.
    const std::vector<std::string> env = {"ODBCSYSINI=" + demo.File("odbc"), "ODBCINI=" + demo.File("odbc/odbc.ini"),
                                          "KZR_REGISTRY_FILE=" + demo.File("registry.ini")};
    // Kept from before the install, so that the checks below show the database path in the data
    // source both before and after it.
    const std::string ini = ReadFile(demo.File("odbc/odbc.ini"));
    std::string errors;
    EXPECT_EQ(RunChild({front, "install", kzr::test::SourceDir() + "/data", "ja"}, 120, env, &errors), 0) << errors;
    EXPECT_EQ(RowCounts(own), loaded);
    EXPECT_NE(ReadFile(demo.File("odbc/odbc.ini")).find("Database=" + demo.File("install/data/kzr.db")),
              std::string::npos)
        << ReadFile(demo.File("odbc/odbc.ini"));
    EXPECT_NE(ini.find("Database=" + demo.File("install/data/kzr.db")), std::string::npos) << ini;
  }

  // The service on the result: it loads a monitored server with the loaded
  // catalogue and writes its tree, and stops in order.
  kzr::test::SnmpSimulator simulator;
  {
    // The server is entered in both databases under key 1 and serial KZRTEST0001, with the
    // simulator's address in each. The simulator is declared outside this block so that it still
    // answers while the service runs.
    auto c = kzr::db::Connection::Create();
    ASSERT_FALSE(c->Open(WrittenDataSource(), 30).Failed());
    ASSERT_FALSE(c->Execute("INSERT INTO KZR_Monitored_Servers (Device_Key, Community_String, Server_Serial_No, "
                            "Server_Name, Server_IP, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, "
                            "Is_Monitored) VALUES (1, 'testsrv', 'KZRTEST0001', 'testsrv', ?, 1, 60, 5, 1)",
                            {kzr::db::Param(simulator.Address())}, nullptr)
                     .Failed());
    EXPECT_FALSE(c->Close());
    auto m = DbFixture::Connect(DbFixture::kMgmtDsn);
    for (const std::string& sql :
         {std::string("INSERT INTO devices (devicekey, name) VALUES (1, 'testsrv')"),
          std::string("INSERT INTO DB_DEVICEINFOEX (DeviceKey, SerialNumber, OSName) VALUES (1, 'KZRTEST0001', "
                      "'Microsoft Windows Server 2003')"),
          std::string("INSERT INTO IPADDRESS (DeviceKey, ipindex, IPAddress, IPAddressNumber) VALUES (1, 0, '") +
              simulator.Address() + "', 2130706433)",
          std::string("INSERT INTO DEVICESNMPSETTINGS (DeviceKey, monitorCommunity) VALUES (1, 'testsrv')")}) {
      ASSERT_FALSE(m->Execute(sql).Failed()) << sql;
    }
    EXPECT_FALSE(m->Close());
  }
  // The port goes into a second section of the same name at the end of the text, so the folder and
  // language settings above it stay. It is picked just before the service starts, to keep the time
  // in which it is unused short.
  m_registry->Rewrite(ReadFile(m_registry->Path()) +
                      "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nHttpPort=" +
                      std::to_string(FreeTcpPort()) + "\n");
  const char* service = std::getenv("KZR_SERVICE_BINARY");
  ASSERT_NE(service, nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The end marker is cast because a variadic call passes a plain null constant without
    // converting it to a pointer.
    execl(service, service, static_cast<char*>(nullptr));
    _exit(127);
  }
  const std::string tree = m_dir.File("install/htm/testsrv.txt");
  // Waits at most 600 times 100 ms, one minute, and leaves the loop as soon as the tree file
  // appears.
  for (int i = 0; i < 600 && !fs::exists(tree); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const bool loadedTree = fs::exists(tree);
  // The result of the wait is only remembered above and checked after the stop, so a missing tree
  // still gets the service its signal and is reported together with the log.
  kill(pid, SIGTERM);
  int status = 0;
  for (int i = 0; i < 1200 && waitpid(pid, &status, WNOHANG) != pid; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string log = ReadFile(m_dir.File("install/VDXLog.txt"));
  EXPECT_TRUE(loadedTree) << log;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;
  // Clean for the next test on this engine.
  s_db->Activate();
  s_db->ClearTables();
}

TEST_F(SetoraInstall, RunAgainItKeepsTheRowsAndRestoresTheDataSource) {
  ForgetOwnDataSource();
  const char* front = std::getenv("KZR_SETUP_FRONT");
  ASSERT_NE(front, nullptr);
  const std::string data = kzr::test::SourceDir() + "/data";
  ASSERT_EQ(RunChild({front, "install", data, "en"}), 0);
  const std::string own = WrittenDataSource();
  {
    // Rows the service records.
    auto c = kzr::db::Connection::Create();
    // The connection uses the string built from odbc.ini, since this process may still hold the
    // data source as it was before the front wrote it.
    ASSERT_FALSE(c->Open(own, 30).Failed());
    for (const std::string& sql :
         {std::string("INSERT INTO KZR_Monitored_Servers (Device_Key, Community_String, Server_Serial_No, Server_Name, "
                      "Server_IP, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored) VALUES (1, "
                      "'public', 'KZRTEST0001', 'testsrv', '127.0.0.1:1161', 1, 60, 5, 1)"),
          std::string("INSERT INTO Recorded_Session (Server_Id, Session_Start, Session_End, Cfg_Time, Sample_Seconds, "
                      "Analysis_Samples) VALUES ('KZRTEST0001', '2024-01-02 03:04:05', '2024-01-02 03:05:05', "
                      "'2024-01-02 03:04:05', 60, 5)"),
          std::string("INSERT INTO Server_Metrics (Server_Id, Cfg_Time, Sample_Time) VALUES ('KZRTEST0001', "
                      "'2024-01-02 03:04:05', '2024-01-02 03:05:05')")}) {
      ASSERT_FALSE(c->Execute(sql).Failed()) << sql;
    }
    EXPECT_FALSE(c->Close());
  }
  const std::map<std::string, int> recorded = RowCounts(own);
  // Both counts are pinned at 1 first. Otherwise the comparison after the second install could
  // succeed with these tables empty before and after.
  ASSERT_EQ(recorded.at("Recorded_Session"), 1);
  ASSERT_EQ(recorded.at("Server_Metrics"), 1);

  // The data source is lost; install again, in the other language.
  ForgetOwnDataSource();
  std::string errors;
  ASSERT_EQ(RunChild({front, "install", data, "ja"}, 120, {}, &errors), 0) << errors;
  EXPECT_EQ(kzr::db::ReadSystemDataSource(DbFixture::kOwnDsn, "Database").value_or(""),
            Sqlite() ? m_dir.File("install/data/kzr.db") : "kzr_db_v2");
  // Tables that the Japanese files fill take the count from the files, whatever the English
  // install left there; the others keep what was recorded. With no file filling it,
  // Recorded_Session has to stay at 1.
  std::map<std::string, int> expected = recorded;
  for (const auto& [table, rows] : RowsInDataFiles("ja")) {
    if (rows > 0) expected[table] = rows;  // reloaded, not added twice
  }
  // The string is built again, because the second install wrote the data source anew.
  EXPECT_EQ(RowCounts(WrittenDataSource()), expected);
  EXPECT_NE(errors.find("System DSN KZR_DB_V2 sucessfully created"), std::string::npos) << errors;
  s_db->Activate();
  s_db->ClearTables();
}

TEST_F(SetoraInstall, UnusableSettingsCreateNothing) {
  ForgetOwnDataSource();
  WriteFile(m_dir.File("mgmt/config/database.props"), "telvar.Database.server=db;Port=1\n");
  // The semicolon would add a Port attribute to a connection string, so the value is refused at
  // the create step.
  EXPECT_EQ(CreateDatabase("", (kzr::test::SourceDir() + "/data/sql").c_str()), setora::kCreateFailed);
  EXPECT_FALSE(kzr::db::ReadSystemDataSource(DbFixture::kOwnDsn, "Driver").has_value());
  // A missing table script: nothing is made.
  WriteFile(m_dir.File("mgmt/config/database.props"),
            Sqlite() ? "telvar.Database.server=\n"
                     : "telvar.Database.server=127.0.0.1:" + m_port + "\ntelvar.Database.username=postgres\n");
  // The settings are usable this time, so the separate result code shows that the table script
  // stopped the run.
  EXPECT_EQ(CreateDatabase("", m_dir.File("no-such-folder").c_str()), setora::kTablesFailed);
  EXPECT_FALSE(kzr::db::ReadSystemDataSource(DbFixture::kOwnDsn, "Driver").has_value());
  // Not even the folder for the embedded database may be left behind.
  EXPECT_FALSE(fs::exists(m_dir.File("install/data")));
}

// What install refuses, and what it says: the file, folder or setting, and
// what to do; nothing is made.
TEST_F(SetoraInstall, RefusalsNameWhatToChangeAndMakeNothing) {
  ForgetOwnDataSource();
  const char* front = std::getenv("KZR_SETUP_FRONT");
  ASSERT_NE(front, nullptr);
  const std::string data = kzr::test::SourceDir() + "/data";
  const std::string odbc = DbFixture::SharedOdbcFolder() + "/odbc.ini";
  // An existing folder with no odbc.ini in it; the first case points ODBCSYSINI at it.
  kzr::test::TempDir empty("kzr-setup-no-odbc");
  WriteFile(m_dir.File("a-file"), "");
  const std::string props = ReadFile(m_dir.File("mgmt/config/database.props"));
  // Only the two folders vary between the cases, so each case can break one of them and leave the
  // other good.
  auto settings = [](const std::string& destDir, const std::string& extensionBase) {
    return "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + destDir +
           "\n[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + extensionBase +
           "\nLanguage=en\n";
  };
  const std::string mgmt = m_dir.File("mgmt");
  const std::string install = m_dir.File("install");
  struct Case {
    const char* name;
    // Cases that depend on the installation folder as the place of the database file are skipped
    // on PostgreSQL.
    bool embeddedOnly;
    std::string registry;
    std::vector<std::string> env;
    std::string dataDir;
    int exitCode;
    std::vector<std::string> said;  // each in the output
  };
  // Each case breaks one thing and leaves the rest usable, so the exit code and the words in the
  // output can be tied to it. The last case passes the management folder as DATA_DIR: it is a real
  // folder, so it gets past the check of the case before and fails on the missing table script.
  const Case cases[] = {
      {"no odbc.ini yet",
       false,
       settings(mgmt, install),
       {"ODBCSYSINI=" + empty.Path()},
       data,
       setora::kDataSourceFailed,
       {empty.File("odbc.ini") + " does not exist", "ODBCSYSINI", "nothing was changed"}},
      {"management settings unreadable",
       false,
       settings(m_dir.File("nowhere"), install),
       {},
       data,
       setora::kCreateFailed,
       {m_dir.File("nowhere/config/database.props"), "DestDir", m_registry->Path(), "nothing was changed"}},
      {"installation folder is a file",
       true,
       settings(mgmt, m_dir.File("a-file")),
       {},
       data,
       setora::kCreateFailed,
       {m_dir.File("a-file"), "is a file", "ExtensionBase", "nothing was changed"}},
      {"no DATA_DIR",
       false,
       settings(mgmt, install),
       {},
       m_dir.File("no-data"),
       2,
       {m_dir.File("no-data") + " is not a folder", "nothing was changed"}},
      {"DATA_DIR without its lists",
       false,
       settings(mgmt, install),
       {},
       mgmt,
       2,
       {mgmt + "/sql/kzr_schema.sql cannot be read", "nothing was changed"}},
  };
  for (const Case& c : cases) {
    if (c.embeddedOnly && !Sqlite()) continue;
    SCOPED_TRACE(c.name);
    m_registry->Rewrite(c.registry);
    // Taken anew for each case, right before the front runs, and compared with the file
    // afterwards.
    const std::string before = ReadFile(odbc);
    std::string errors;
    EXPECT_EQ(RunChild({front, "install", c.dataDir, "en"}, 120, c.env, &errors), c.exitCode) << errors;
    for (const std::string& text : c.said) EXPECT_NE(errors.find(text), std::string::npos) << text << "\n" << errors;
    EXPECT_EQ(ReadFile(odbc), before);
    EXPECT_FALSE(fs::exists(m_dir.File("install/data")));
    // In the first case the front is told to use this folder, and it must report the missing file
    // rather than create it.
    EXPECT_FALSE(fs::exists(empty.File("odbc.ini")));
    EXPECT_EQ(ReadFile(m_dir.File("mgmt/config/database.props")), props);
  }
  if (Sqlite() && geteuid() != 0) {
    // A folder that cannot be written (the superuser writes anywhere).
    fs::permissions(install, fs::perms::owner_write, fs::perm_options::remove);
    m_registry->Rewrite(settings(mgmt, install));
    std::string errors;
    EXPECT_EQ(RunChild({front, "install", data, "en"}, 120, {}, &errors), setora::kCreateFailed) << errors;
    EXPECT_NE(errors.find("cannot be written"), std::string::npos) << errors;
    // Given back before the temporary folder is removed. The checks in between are non-fatal, so
    // this line is reached even when one of them fails.
    fs::permissions(install, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_FALSE(fs::exists(m_dir.File("install/data")));
  }
  if (!Sqlite()) {
    // Nothing was made on the server either.
    auto admin = kzr::db::Connection::Create();
    // Connects to the server directly, because the refused installs have left no data source to go
    // through.
    ASSERT_FALSE(admin
                     ->Open("DRIVER={PostgreSQL Unicode};Servername=127.0.0.1;Port=" + m_port +
                                ";Database=postgres;uid=postgres;",
                            30)
                     .Failed());
    std::unique_ptr<kzr::db::Recordset> rows;
    // pg_database lists the databases of the whole server, so it can be asked from postgres. The
    // name is compared in its folded, lower-case form.
    ASSERT_FALSE(admin->Execute("SELECT 1 FROM pg_database WHERE datname = 'kzr_db_v2'", {}, &rows).Failed());
    // Starts at -1, so that a count which was never filled in does not pass for 0.
    int32_t count = -1;
    EXPECT_FALSE(rows->RecordCount(count));
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(admin->Close());
  }
}

// The list rules, against the fixture's own database.
TEST_F(SetoraInstall, LoadDataFollowsItsListFiles) {
  const std::string data = kzr::test::SourceDir() + "/data";
  // This test leaves the fixture's data source in place, so the rows are counted through it by
  // name. Each call counts all tables and picks one; at() throws for a name that is not in the
  // table script.
  auto count = [](const std::string& table) { return RowCounts("DSN=KZR_DB_V2;").at(table); };
  struct Case {
    const char* name;
    // A null pointer and an empty string are different cases: a list that is missing gives -1, a
    // list without lines loads nothing and gives 0.
    const char* common;    // DataLoad.txt; nullptr: no file
    const char* language;  // the language list; nullptr: no file
    const char* languageArg;
    int32_t result;
    int servers;   // Supported_Servers rows afterwards
    int messages;  // Analysis_Message rows afterwards
  };
  // The counts show how far a load gets. Without the common list nothing is loaded, although the
  // language list is good. Without the language list the 8 servers are already in, so the common
  // list is loaded first. An unknown table on the first line also keeps the good second line out,
  // giving 0 servers. The English base.sql has rows for two tables, so naming only
  // Analysis_Message fails with 0 messages. In the last case the repeated line fails on its
  // duplicate, and the message from the first line stays.
  const Case cases[] = {
      {"both lists", "catalogue/servers.sql\tSupported_Servers\n",
       "lang/base.sql\tAnalysis_Message\nlang/base.sql\tAction_Message\n", "en", 0, 8, 1},
      {"no line end on the last line", "catalogue/servers.sql\tSupported_Servers", "", "en", 0, 8, 0},
      {"no common list", nullptr, "lang/base.sql\tAnalysis_Message\n", "en", -1, 0, 0},
      {"no language list", "catalogue/servers.sql\tSupported_Servers\n", nullptr, "en", -1, 8, 0},
      {"empty lists", "", "", "en", 0, 0, 0},
      {"a blank line is a line", "catalogue/servers.sql\tSupported_Servers\n\n", "", "en", setora::kLoadFailed, 8, 0},
      {"a table that is not in the table script",
       "catalogue/servers.sql\tNo_Such_Table\ncatalogue/servers.sql\tSupported_Servers\n", "", "en",
       setora::kLoadFailed, 0, 0},
      {"rows into a table the list does not name", "", "lang/base.sql\tAnalysis_Message\n", "en", setora::kLoadFailed,
       0, 0},
      {"rows of another table", "catalogue/servers.sql\tSupported_NICs\n", "", "en", setora::kLoadFailed, 0, 0},
      {"a path out of the data folder", "../data/catalogue/servers.sql\tSupported_Servers\n", "", "en",
       setora::kLoadFailed, 0, 0},
      {"anything after a second TAB is ignored", "catalogue/servers.sql\tSupported_Servers\tnote\n", "", "en", 0, 8, 0},
      {"a duplicate row fails its line only", "",
       "lang/base.sql\tAnalysis_Message\nlang/base.sql\tAction_Message\nlang/base.sql\tAnalysis_Message\n", "en",
       setora::kLoadFailed, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The tables are shared by all cases, so they are emptied first; otherwise rows of an earlier
    // case would be counted or would collide as duplicates.
    s_db->ClearTables();
    kzr::test::TempDir dir("kzr-setora-lists");
    fs::create_directories(dir.File("sql"));
    fs::copy_file(data + "/sql/kzr_schema.sql", dir.File("sql/kzr_schema.sql"));
    fs::create_directories(dir.File("catalogue"));
    fs::copy_file(data + "/catalogue/servers.sql", dir.File("catalogue/servers.sql"));
    // The English file is placed directly under lang, the path that the lists above name.
    WriteFile(dir.File("lang/base.sql"), ReadFile(data + "/lang/en/base.sql"));
    if (c.common != nullptr) WriteFile(dir.File("DataLoad.txt"), c.common);
    if (c.language != nullptr) WriteFile(dir.File("DataLoadEng.txt"), c.language);
    EXPECT_EQ(LoadData(dir.Path().c_str(), c.languageArg), c.result);
    EXPECT_EQ(count("Supported_Servers"), c.servers);
    EXPECT_EQ(count("Analysis_Message"), c.messages);
  }
  // Only exactly "ja" picks the Japanese list.
  for (const char* language : {"JA", "ja-JP", "", "en"}) {
    s_db->ClearTables();
    kzr::test::TempDir dir("kzr-setora-lists");
    fs::create_directories(dir.File("sql"));
    fs::copy_file(data + "/sql/kzr_schema.sql", dir.File("sql/kzr_schema.sql"));
    WriteFile(dir.File("DataLoad.txt"), "");
    WriteFile(dir.File("DataLoadEng.txt"), "");
    // Only the English list exists in this folder, so 0 proves that it was the one read. The call
    // with "ja" then gives -1, because it looks for another list that is not there.
    EXPECT_EQ(LoadData(dir.Path().c_str(), language), 0) << language;
    EXPECT_EQ(LoadData(dir.Path().c_str(), "ja"), -1);
  }
  // Leaves the shared database empty for the test that follows.
  s_db->ClearTables();
}
