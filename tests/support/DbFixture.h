#pragma once
// Real databases for tests: a SQLite file or a throwaway PostgreSQL 15
// cluster, each registered as ODBC data sources in a private ODBCSYSINI
// folder, and the project's schema and data scripts loaded into them.
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSource.h"
#include "platform/db/Db.h"
#include "tests/support/TestEnv.h"

namespace kzr::test {

// Full path of a file that an installed Debian package holds, found through
// dpkg ("" when it has none).
std::string FindPackageFile(const std::string& package, const std::string& fileName);

// The repository's data/sql, data/catalogue and data/lang folders.
std::string SchemaScript(const std::string& name);  // data/sql/<name>

// Runs a script file on a fresh connection to the data source; "" on
// success, else the error with the failing statement.
std::string LoadScript(const std::string& dsn, const std::string& path);

// Which engine a fixture runs.
enum class Engine { kSqlite, kPostgres };
const char* EngineName(Engine engine);

// The driver manager keeps what it read of the data-source files for the life
// of the process, so a test program meets one engine per process: its main()
// calls RunTestsPerEngine, which runs the program's tests once per engine,
// each in a child process, and CurrentEngine() tells a run which one it is.
int RunTestsPerEngine(int argc, char** argv);
Engine CurrentEngine();

// One engine with two data sources: the own database "KZR_DB_V2" and the
// management stand-in (MgmtDsn()), both with their schema loaded. Activate()
// points ODBCSYSINI/ODBCINI at this fixture's files (the constructor does it
// too); the previous values come back when the fixture goes.
class DbFixture {
 public:
  virtual ~DbFixture();
  DbFixture(const DbFixture&) = delete;
  DbFixture& operator=(const DbFixture&) = delete;

  // Makes a fixture of the engine; throws std::runtime_error when it cannot.
  static std::unique_ptr<DbFixture> Create(Engine engine);

  Engine GetEngine() const { return m_engine; }
  void Activate() const;
  // The folder that ODBCSYSINI names (one per process, see Activate).
  static const std::string& SharedOdbcFolder();
  static constexpr const char* kOwnDsn = "KZR_DB_V2";
  static constexpr const char* kMgmtDsn = "KZR_MGMT";

  // Loads data/catalogue/*.sql and data/lang/<language>/*.sql into the own
  // database; "" on success.
  std::string LoadData(const std::string& language = "en") const;
  // Empties every table of both databases (rows only).
  void ClearTables() const;
  // Takes the own database away (SQLite: its file renamed; PostgreSQL: the
  // cluster stopped) and brings it back as it was, for outage tests.
  virtual void TakeOwnDatabaseAway() = 0;
  virtual void BringOwnDatabaseBack() = 0;
  // The own data source as this fixture wrote it: its driver's name and its
  // other attribute lines, in order.
  kzr::db::DataSourceAttributes OwnDataSource(std::string& driver) const;
  // A connection string for the data source, with no user or password.
  static std::string ConnectionString(const std::string& dsn) { return "DSN=" + dsn + ";"; }
  // Opens a connection to the data source; throws std::runtime_error on failure.
  static std::unique_ptr<kzr::db::Connection> Connect(const std::string& dsn);
  // The first column of every row that the query gives on a fresh
  // connection, NULL as "<null>"; throws std::runtime_error on failure.
  static std::vector<std::string> FirstColumn(const std::string& dsn, const std::string& query,
                                              const std::vector<kzr::db::Param>& params = {});

  // Data-source attributes of a data source that cannot be reached, for the
  // failure tests (registered as "KZR_UNREACHABLE").
  static constexpr const char* kUnreachableDsn = "KZR_UNREACHABLE";

 protected:
  explicit DbFixture(Engine engine);
  void WriteOdbcFiles(const std::string& driverLines, const std::string& dsnSections);
  void LoadSchemas();

  Engine m_engine;
  TempDir m_dir;  // the engine's own files (SQLite databases)
  std::string m_sDrivers, m_sDataSources;
  std::string m_prevSysIni, m_prevIni;
  bool m_hadSysIni = false, m_hadIni = false;
};

// While it lives, the own data source carries `changes`: each attribute set
// to its value, or left out when the value is empty; the others stay as the
// fixture wrote them. Written through the installer library, so that this
// process's driver manager sees the change, as do the programs started
// meanwhile; the fixture's data source is written back when it goes.
class ChangedOwnDataSource {
 public:
  ChangedOwnDataSource(const DbFixture& fixture, const kzr::db::DataSourceAttributes& changes);
  ~ChangedOwnDataSource();
  ChangedOwnDataSource(const ChangedOwnDataSource&) = delete;
  ChangedOwnDataSource& operator=(const ChangedOwnDataSource&) = delete;
  // "" once written, else why it was not.
  const std::string& Failure() const { return m_failure; }

 private:
  std::string m_driver;
  kzr::db::DataSourceAttributes m_original;
  std::string m_failure;
};

// While it lives, every delete from one table of the own database fails (a
// trigger that raises an error with `message`), so that a test sees what a
// failed delete leaves. The table keeps its rows and takes inserts.
class FailingDeletes {
 public:
  FailingDeletes(Engine engine, const std::string& table, const std::string& message);
  ~FailingDeletes();
  FailingDeletes(const FailingDeletes&) = delete;
  FailingDeletes& operator=(const FailingDeletes&) = delete;

 private:
  Engine m_engine;
  std::string m_table;
};

}  // namespace kzr::test
