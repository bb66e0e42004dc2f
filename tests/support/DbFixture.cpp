/*
 * Gives tests real SQLite or PostgreSQL databases, reached through ODBC. RunTestsPerEngine runs
 * the program once per engine and names the engine in an environment variable that CurrentEngine
 * reads. A fixture's base constructor points ODBC at a folder shared by the process; the derived
 * one prepares its databases, writes the driver and data source files, then loads the schemas.
 * Those files belong to whichever fixture wrote them last, so another must call Activate before
 * connecting. ChangedOwnDataSource and FailingDeletes disturb the own database during their
 * lifetime and undo that when destroyed.
 */
#include "tests/support/DbFixture.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/db/Script.h"

namespace kzr::test {

namespace {

namespace fs = std::filesystem;

// A full path, because Debian keeps initdb and pg_ctl out of the usual PATH.
constexpr const char* kPgBin = "/usr/lib/postgresql/15/bin";

// Returns what the command writes to standard output; errors are included only if the command
// itself redirects them. The status is the raw wait status, where exit code 1 reads as 256, so
// compare it with 0 only. It is -1 when the command could not be started.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) {
    if (status != nullptr) *status = -1;
    return out;
  }
  std::array<char, 4096> buf{};
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
  int rc = pclose(p);
  if (status != nullptr) *status = rc;
  return out;
}

// Inside single quotes the shell takes everything literally except the quote itself, so a quote
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

std::string Driver(const std::string& package, const std::string& file) {
  std::string path = FindPackageFile(package, file);
  if (path.empty()) throw std::runtime_error("ODBC driver " + file + " of " + package + " not installed");
  return path;
}

// The driver manager unloads a driver when its last connection closes; the
// leak checker can then no longer name the library of the driver's own
// start-up allocations. Keeping the drivers mapped lets the suppressions match.
void PinDriver(const std::string& path) { dlopen(path.c_str(), RTLD_NOW | RTLD_NODELETE); }

// The section names here are what the Driver= lines of the data sources refer to, so both must
// change together. The flag is set after both look-ups, so a missing driver throws again on the
// next call.
std::string DriverSections() {
  static bool pinned = false;
  if (!pinned) {
    PinDriver(Driver("libsqliteodbc", "libsqlite3odbc.so"));
    PinDriver(Driver("odbc-postgresql", "psqlodbcw.so"));
    pinned = true;
  }
  return "[SQLite3]\nDescription=SQLite 3\nDriver=" + Driver("libsqliteodbc", "libsqlite3odbc.so") +
         "\n\n[PostgreSQL Unicode]\nDescription=PostgreSQL Unicode\nDriver=" +
         Driver("odbc-postgresql", "psqlodbcw.so") + "\n\n";
}

std::string UnreachableSection() {
  // Nothing listens on port 1 of the loopback address: refused at once.
  return std::string("[") + DbFixture::kUnreachableDsn +
         "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=1\nDatabase=none\nUsername=nobody\n\n";
}

std::vector<std::string> ScriptFiles(const std::string& folder) {
  std::vector<std::string> files;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() == ".sql") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes scripts run in the order of their names.
  std::sort(files.begin(), files.end());
  return files;
}

// Finds table names in the script's text, in the order they are created. The name must directly
// follow CREATE TABLE: with IF NOT EXISTS in between, the pattern would take IF as the name.
std::vector<std::string> TablesOf(const std::string& scriptPath) {
  std::vector<std::string> tables;
  std::string text = ReadFile(scriptPath);
  std::regex re(R"(CREATE\s+TABLE\s+(\w+))", std::regex::icase);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
    tables.push_back((*it)[1].str());
  }
  return tables;
}

// Binding to port 0 makes the kernel choose a free port, which getsockname then tells. The port is
// free again once the socket closes, so another process may take it before the server does; the
// caller therefore tries several times. Returns 0 on failure.
int FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  close(fd);
  return port;
}

class SqliteFixture final : public DbFixture {
 public:
  SqliteFixture() : DbFixture(Engine::kSqlite) {
    auto section = [&](const std::string& dsn, const std::string& file) {
      return "[" + dsn + "]\nDriver=SQLite3\nDatabase=" + m_dir.File(file) + "\nTimeout=1\n\n";
    };
    WriteOdbcFiles(DriverSections(), section(kOwnDsn, "kzr.db") + section(kMgmtDsn, "mgmt.db") + UnreachableSection());
    LoadSchemas();
  }

  // Renamed rather than deleted, so that the schema and data return with the file. The management
  // database is a file of its own and stays reachable.
  void TakeOwnDatabaseAway() override { std::filesystem::rename(m_dir.File("kzr.db"), m_dir.File("kzr.db.away")); }
  void BringOwnDatabaseBack() override {
    // A connection made meanwhile may have left an empty file in its place.
    std::filesystem::remove(m_dir.File("kzr.db"));
    std::filesystem::rename(m_dir.File("kzr.db.away"), m_dir.File("kzr.db"));
  }
};

// Runs a private PostgreSQL server whose data, log and socket lie in a temporary folder. Both
// databases live in this one server.
class PostgresFixture final : public DbFixture {
 public:
  PostgresFixture() : DbFixture(Engine::kPostgres), m_cluster("kzr-pg") {
    bool root = geteuid() == 0;
    std::string data = m_cluster.File("data");
    std::string sock = m_cluster.Path();
    std::string asUser = root ? "runuser -u postgres -- " : "";
    // PostgreSQL refuses to run as root, so its commands then run as the user postgres, who must
    // own the folder to create the data in it.
    if (root) {
      passwd* pw = getpwnam("postgres");
      if (pw == nullptr) throw std::runtime_error("no user postgres");
      if (chown(m_cluster.Path().c_str(), pw->pw_uid, pw->pw_gid) != 0) throw std::runtime_error("chown failed");
      chmod(m_cluster.Path().c_str(), 0700);
    }
    int status = 0;
    // Trust authentication lets the data sources below connect without a password. Skipping the
    // sync is fine for data that no crash needs to outlive.
    std::string out = RunCommand(
        asUser + kPgBin + "/initdb --no-sync -A trust -U postgres -E UTF8 --locale=C -D " + ShellQuote(data) + " 2>&1",
        &status);
    if (status != 0) throw std::runtime_error("initdb failed: " + out);
    // The log file also matters to RunCommand: a server that inherited its pipe would hold it
    // open, and the read would not end while the server runs.
    m_ctl = asUser + kPgBin + "/pg_ctl -D " + ShellQuote(data) + " -l " + ShellQuote(m_cluster.File("log"));
    // A start can fail because the port was taken after FreePort let it go, so each of up to five
    // attempts picks a new one.
    for (int attempt = 0; attempt < 5 && !m_bStarted; ++attempt) {
      m_iPort = FreePort();
      // Kept as a member so that BringOwnDatabaseBack starts the server on the same port, which
      // the data sources already name. The -w makes pg_ctl wait until the server accepts
      // connections, at most 60 seconds.
      m_start =
          m_ctl + " -w -t 60 start -o " +
          ShellQuote("-c listen_addresses=127.0.0.1 -p " + std::to_string(m_iPort) + " -k " + sock + " -c fsync=off") +
          " 2>&1";
      out = RunCommand(m_start, &status);
      m_bStarted = status == 0;
    }
    if (!m_bStarted) throw std::runtime_error("PostgreSQL did not start: " + out + ReadFile(m_cluster.File("log")));
    auto section = [&](const std::string& dsn, const std::string& db) {
      return "[" + dsn + "]\nDriver=PostgreSQL Unicode\nServername=127.0.0.1\nPort=" + std::to_string(m_iPort) +
             "\nDatabase=" + db + "\nUsername=postgres\n\n";
    };
    // CREATE DATABASE needs a connection to a database that exists already, hence the extra data
    // source for postgres. The files must be written before the first Connect.
    WriteOdbcFiles(DriverSections(), section("KZR_PG_ADMIN", "postgres") + section(kOwnDsn, "kzr") +
                                         section(kMgmtDsn, "mgmt") + UnreachableSection());
    auto admin = Connect("KZR_PG_ADMIN");
    for (const char* db : {"kzr", "mgmt"}) {
      if (kzr::db::Error e = admin->Execute(std::string("CREATE DATABASE ") + db)) {
        throw std::runtime_error("CREATE DATABASE failed: " + e.description);
      }
    }
    static_cast<void>(admin->Close());  // the databases exist: the admin link is done
    LoadSchemas();
  }

  ~PostgresFixture() override {
    // Runs before the members are destroyed, so the server has stopped when m_cluster, which holds
    // its data, goes. Fast mode breaks off open connections instead of waiting for them.
    if (m_bStarted) RunCommand(m_ctl + " -m fast -w stop >/dev/null 2>&1");
  }

  // Stops the whole server, so unlike on SQLite the management database is gone too. Clearing the
  // flag keeps the destructor from stopping it a second time.
  void TakeOwnDatabaseAway() override {
    if (m_bStarted) RunCommand(m_ctl + " -m fast -w stop >/dev/null 2>&1");
    m_bStarted = false;
  }
  void BringOwnDatabaseBack() override {
    int status = 0;
    const std::string out = RunCommand(m_start, &status);
    m_bStarted = status == 0;
    if (!m_bStarted) throw std::runtime_error("PostgreSQL did not start again: " + out);
  }

 private:
  TempDir m_cluster;
  std::string m_ctl;
  std::string m_start;
  int m_iPort = 0;
  bool m_bStarted = false;
};

}  // namespace

// Returns the first path in the package's file list with this name, or an empty string, also when
// the package is not installed. The list can name files no longer on disk, hence the test that the
// path exists.
std::string FindPackageFile(const std::string& package, const std::string& fileName) {
  std::string out = RunCommand("dpkg -L " + ShellQuote(package) + " 2>/dev/null");
  size_t pos = 0;
  while (pos < out.size()) {
    size_t end = out.find('\n', pos);
    if (end == std::string::npos) end = out.size();
    std::string line = out.substr(pos, end - pos);
    if (fs::path(line).filename() == fileName && fs::exists(line)) return line;
    pos = end + 1;
  }
  return "";
}

// Reads the section back from the text this fixture wrote, not from the file, so later changes to
// the file do not show. Driver goes to the reference parameter and the other lines become name and
// value pairs, split at the first equals sign so that a value may contain more of them.
kzr::db::DataSourceAttributes DbFixture::OwnDataSource(std::string& driver) const {
  kzr::db::DataSourceAttributes attributes;
  driver.clear();
  bool inOwn = false;
  std::istringstream lines(m_sDataSources);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.front() == '[') {
      inOwn = line == std::string("[") + kOwnDsn + "]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inOwn || eq == std::string::npos) continue;
    const std::string name = line.substr(0, eq);
    if (name == "Driver") {
      driver = line.substr(eq + 1);
    } else {
      attributes.emplace_back(name, line.substr(eq + 1));
    }
  }
  return attributes;
}

// A change replaces the attribute of exactly the same name, and an empty value removes it: Port=1
// moves the port, Port= drops the line. The initialiser of m_original also fills m_driver, so
// m_driver must be declared before it. A failed write is kept in m_failure instead of thrown.
ChangedOwnDataSource::ChangedOwnDataSource(const DbFixture& fixture, const kzr::db::DataSourceAttributes& changes)
    : m_original(fixture.OwnDataSource(m_driver)) {
  kzr::db::DataSourceAttributes changed;
  for (const auto& [name, value] : m_original) {
    const bool replaced = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == name; });
    if (!replaced) changed.emplace_back(name, value);
  }
  for (const auto& [name, value] : changes) {
    if (!value.empty()) changed.emplace_back(name, value);
  }
  if (kzr::db::Error e = kzr::db::WriteSystemDataSource(DbFixture::kOwnDsn, m_driver, changed)) {
    m_failure = e.description;
  }
}

ChangedOwnDataSource::~ChangedOwnDataSource() {
  kzr::db::Error e = kzr::db::WriteSystemDataSource(DbFixture::kOwnDsn, m_driver, m_original);
  // A destructor must not throw, so a failed restore is reported as a test failure.
  EXPECT_FALSE(e) << e.description;
}

std::string SchemaScript(const std::string& name) { return SourceDir() + "/data/sql/" + name; }

// Returns an empty string on success, otherwise a message with the script's path and the statement
// that failed, or with the data source that could not be opened.
std::string LoadScript(const std::string& dsn, const std::string& path) {
  auto connection = kzr::db::Connection::Create();
  if (kzr::db::Error e = connection->Open(DbFixture::ConnectionString(dsn), 30)) {
    return "connect " + dsn + ": " + e.description;
  }
  std::string failed;
  kzr::db::Error e = kzr::db::RunScriptFile(*connection, path, &failed);
  static_cast<void>(connection->Close());  // the script's outcome is what counts
  if (e) return path + ": " + e.description + " in: " + failed;
  return "";
}

// Without the variable, this process runs no tests itself: it starts the program again for each
// engine, and the child, which finds the variable set, takes the first branch. Setting it by hand
// runs one engine alone. The second engine runs even when the first fails.
int RunTestsPerEngine(int argc, char** argv) {
  if (std::getenv("KZR_TEST_DB_ENGINE") != nullptr) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
  }
  int result = 0;
  for (const char* engine : {"sqlite", "postgres"}) {
    // Output still buffered here would otherwise appear after the child's.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("KZR_TEST_DB_ENGINE", engine, 1);
      // The link leads to this same program whatever argv[0] says, and the arguments go along, so
      // a test filter applies to both engines.
      execv("/proc/self/exe", argv);
      // Reached only when exec fails. Unlike exit, _exit does not run the exit handlers copied
      // from the parent.
      _exit(127);
    }
    int status = 0;
    // A child ended by a signal has no exit code, so it is tested for separately and counts as
    // failed.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "database tests on %s failed\n", engine);
      result = 1;
    }
  }
  return result;
}

// Any value other than postgres, or none, means SQLite.
Engine CurrentEngine() {
  const char* e = std::getenv("KZR_TEST_DB_ENGINE");
  return e != nullptr && std::string(e) == "postgres" ? Engine::kPostgres : Engine::kSqlite;
}

const char* EngineName(Engine engine) { return engine == Engine::kSqlite ? "SQLite" : "PostgreSQL"; }

// The flags tell a variable that was set but empty from one that was not set, so the destructor
// can restore either. Fixtures that overlap must end in reverse order, or the last one puts back
// the shared folder instead of the original values.
DbFixture::DbFixture(Engine engine) : m_engine(engine), m_dir("kzr-db") {
  if (const char* v = std::getenv("ODBCSYSINI")) {
    m_prevSysIni = v;
    m_hadSysIni = true;
  }
  if (const char* v = std::getenv("ODBCINI")) {
    m_prevIni = v;
    m_hadIni = true;
  }
  // The installer library keeps the system folder it sees first, and loading
  // a driver (see PinDriver) already reads it: point it at ours before that,
  // so that system data sources written in a test never reach /etc.
  setenv("ODBCSYSINI", SharedOdbcFolder().c_str(), 1);
  setenv("ODBCINI", (SharedOdbcFolder() + "/odbc.ini").c_str(), 1);
}

DbFixture::~DbFixture() {
  if (m_hadSysIni) {
    setenv("ODBCSYSINI", m_prevSysIni.c_str(), 1);
  } else {
    unsetenv("ODBCSYSINI");
  }
  if (m_hadIni) {
    setenv("ODBCINI", m_prevIni.c_str(), 1);
  } else {
    unsetenv("ODBCINI");
  }
}

// The constructors do the whole set-up and throw on failure, so a fixture that is returned has its
// schemas loaded.
std::unique_ptr<DbFixture> DbFixture::Create(Engine engine) {
  if (engine == Engine::kSqlite) return std::make_unique<SqliteFixture>();
  return std::make_unique<PostgresFixture>();
}

// The driver manager keeps the ODBC folder it saw first for the life of the
// process, so every fixture of a program shares one folder and switching
// engines rewrites the files in it.
const std::string& DbFixture::SharedOdbcFolder() {
  static TempDir dir("kzr-odbc");
  return dir.Path();
}

// Rewrites both files from this fixture's own text, so any edit made to them since is lost.
void DbFixture::Activate() const {
  const std::string& folder = SharedOdbcFolder();
  WriteFile(folder + "/odbcinst.ini", m_sDrivers);
  WriteFile(folder + "/odbc.ini", m_sDataSources);
  setenv("ODBCSYSINI", folder.c_str(), 1);
  setenv("ODBCINI", (folder + "/odbc.ini").c_str(), 1);
}

void DbFixture::WriteOdbcFiles(const std::string& driverLines, const std::string& dsnSections) {
  m_sDrivers = driverLines;
  m_sDataSources = dsnSections;
  Activate();
}

// Uses whichever data source files are active, not those of a particular fixture. Throws on
// failure, where LoadScript returns a message.
std::unique_ptr<kzr::db::Connection> DbFixture::Connect(const std::string& dsn) {
  auto connection = kzr::db::Connection::Create();
  if (kzr::db::Error e = connection->Open(ConnectionString(dsn), 30)) {
    throw std::runtime_error("cannot connect to " + dsn + ": " + e.description);
  }
  return connection;
}

std::vector<std::string> DbFixture::FirstColumn(const std::string& dsn, const std::string& query,
                                                const std::vector<kzr::db::Param>& params) {
  auto c = Connect(dsn);
  std::unique_ptr<kzr::db::Recordset> rows;
  kzr::db::Error e = c->Execute(query, params, &rows);
  if (e.Failed()) throw std::runtime_error(query + ": " + e.description);
  std::vector<std::string> out;
  bool eof = true;
  if (rows->IsEOF(eof)) return out;  // not open: nothing to read
  while (!eof) {
    std::optional<std::string> v;
    if (rows->GetValue(0, v)) throw std::runtime_error(query + ": no first column");
    // NULL becomes a visible marker, so rows of a and NULL give "a" and "<null>".
    out.push_back(v ? *v : "<null>");
    if (rows->MoveNext() || rows->IsEOF(eof)) throw std::runtime_error(query + ": the walk failed");
  }
  return out;
}

// Called last by the derived constructors, because the databases and data source files must exist
// first.
void DbFixture::LoadSchemas() {
  for (auto [dsn, script] : {std::pair<std::string, std::string>{kOwnDsn, "kzr_schema.sql"},
                             std::pair<std::string, std::string>{kMgmtDsn, "mgmt_schema.sql"}}) {
    std::string error = LoadScript(dsn, SchemaScript(script));
    if (!error.empty()) throw std::runtime_error(error);
  }
}

// The catalogue loads before the language texts, in name order within each. The first failure ends
// the load and returns its message; scripts that ran before it are not undone. A language without
// a folder adds no scripts and is no error.
std::string DbFixture::LoadData(const std::string& language) const {
  Activate();
  std::vector<std::string> files = ScriptFiles(SourceDir() + "/data/catalogue");
  for (const std::string& f : ScriptFiles(SourceDir() + "/data/lang/" + language)) files.push_back(f);
  for (const std::string& f : files) {
    std::string error = LoadScript(kOwnDsn, f);
    if (!error.empty()) return error;
  }
  return "";
}

void DbFixture::ClearTables() const {
  Activate();
  for (auto [dsn, script] : {std::pair<std::string, std::string>{kOwnDsn, "kzr_schema.sql"},
                             std::pair<std::string, std::string>{kMgmtDsn, "mgmt_schema.sql"}}) {
    auto connection = Connect(dsn);
    // Tables are emptied in the order of their creation, so a foreign key from a later table could
    // stop a delete. A live FailingDeletes on a table with rows makes this throw.
    for (const std::string& table : TablesOf(SchemaScript(script))) {
      if (kzr::db::Error e = connection->Execute("DELETE FROM " + table)) {
        throw std::runtime_error("DELETE FROM " + table + ": " + e.description);
      }
    }
    static_cast<void>(connection->Close());  // the tables are empty: the link is done
  }
}

namespace {

// One name serves every FailingDeletes, so keep one alive at a time: SQLite refuses a second
// trigger of the same name.
constexpr const char* kRefuseDelete = "kzr_test_refuse_delete";

void ExecuteOwn(const std::string& sql) {
  auto connection = DbFixture::Connect(DbFixture::kOwnDsn);
  if (kzr::db::Error e = connection->Execute(sql)) throw std::runtime_error(sql + ": " + e.description);
}

}  // namespace

// SQLite can refuse inside the trigger itself, while PostgreSQL needs a function for it to call.
// The triggers fire per row, so a delete that matches nothing still succeeds. The message goes
// into the SQL as it stands: it must hold no single quote, and no percent sign, which RAISE
// EXCEPTION reads as a placeholder.
FailingDeletes::FailingDeletes(Engine engine, const std::string& table, const std::string& message)
    : m_engine(engine), m_table(table) {
  const std::string name = kRefuseDelete;
  if (engine == Engine::kSqlite) {
    ExecuteOwn("CREATE TRIGGER " + name + " BEFORE DELETE ON " + table + " BEGIN SELECT RAISE(ABORT, '" + message +
               "'); END");
  } else {
    ExecuteOwn("CREATE OR REPLACE FUNCTION " + name + "() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN " +
               "RAISE EXCEPTION '" + message + "'; END $$");
    ExecuteOwn("CREATE TRIGGER " + name + " BEFORE DELETE ON " + table + " FOR EACH ROW EXECUTE FUNCTION " + name +
               "()");
  }
}

FailingDeletes::~FailingDeletes() {
  const std::string name = kRefuseDelete;
  try {
    if (m_engine == Engine::kSqlite) {
      ExecuteOwn("DROP TRIGGER IF EXISTS " + name);
    } else {
      // The trigger depends on the function, so it has to go first. PostgreSQL names triggers per
      // table, which is why the table is remembered.
      ExecuteOwn("DROP TRIGGER IF EXISTS " + name + " ON " + m_table);
      ExecuteOwn("DROP FUNCTION IF EXISTS " + name + "()");
    }
  } catch (const std::exception& e) {
    // An exception leaving a destructor would end the program, so the failure is reported to the
    // test instead.
    ADD_FAILURE() << "the trigger that refuses deletes stays: " << e.what();
  }
}

}  // namespace kzr::test
