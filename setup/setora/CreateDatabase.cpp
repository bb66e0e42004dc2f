// CreateDatabase: the own database, its tables and its data source, made
// in-process through the database layer (no command-line tool, so no
// password on any command line). It may run again on an installation: what
// exists stays, what is missing is made, and the data source is written.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/InstallFolder.h"
#include "platform/db/DataSource.h"
#include "platform/db/Db.h"
#include "platform/db/Script.h"
#include "platform/registry/Registry.h"
#include "setup/setora/DatabaseProps.h"
#include "setup/setora/Setora.h"

namespace setora {

namespace {

constexpr int32_t kConnectTimeoutSeconds = 30;

// What a connection to the settings' server is opened with: "uid"/"pwd" for
// SQL authentication, otherwise the settings' user alone (the server then
// trusts the account).
std::string Credentials(const DatabaseProps& props) {
  if (props.GetAuthentication() == "SQL") {
    return "uid=" + ConnectionStringName(props.GetUser()) + ";pwd=" + kzr::db::BraceValue(props.GetPassword()) + ";";
  }
  return props.GetUser().empty() ? std::string() : "uid=" + ConnectionStringName(props.GetUser()) + ";";
}

// A connection string for one database of the settings' server, without a
// data source (the data source is written only once the database is
// ready). Empty when the settings name no usable server or file.
std::string DirectConnectionString(const DatabaseProps& props, const std::string& postgresDatabase) {
  if (props.IsEmbedded()) {
    const std::string file = DatabaseProps::EmbeddedDatabaseFile();
    // The file name goes into the string as it is: no character may end it.
    if (file.empty() || file.find_first_of(";{}") != std::string::npos) return "";
    return std::string("DRIVER={") + kSqliteDriver + "};Database=" + file + ";Timeout=30000;";
  }
  std::string host, port;
  if (!props.ServerAddress(host, port)) return "";
  return std::string("DRIVER={") + kPostgresDriver + "};Servername=" + host + ";Port=" + port +
         ";Database=" + postgresDatabase + ";" + Credentials(props);
}

std::unique_ptr<kzr::db::Connection> Open(const std::string& connectionString) {
  auto connection = kzr::db::Connection::Create();
  if (kzr::db::Error e = connection->Open(connectionString, kConnectTimeoutSeconds)) {
    DebugOutput("Cannot connect: " + e.description);
    return nullptr;
  }
  return connection;
}

// "CREATE TABLE t" and "CREATE [UNIQUE] INDEX i" as "... IF NOT EXISTS ...",
// which both engines take; any other statement as it is.
std::string CreateIfMissing(const std::string& statement) {
  static const std::regex create(R"(^(\s*CREATE\s+(?:TABLE|(?:UNIQUE\s+)?INDEX)\s+)(?!IF\s+NOT\s+EXISTS\b))",
                                 std::regex::icase);
  return std::regex_replace(statement, create, "$1IF NOT EXISTS ", std::regex_constants::format_first_only);
}

// Where the settings come from, for the messages that ask to change them.
std::string InManagementKey(const std::string& value) {
  return value + " under [HKEY_LOCAL_MACHINE\\" + kManagementKey + "] in " + kzr::registry::SettingsFilePath();
}
std::string InAnalyzerKey(const std::string& value) {
  return value + " under [HKEY_LOCAL_MACHINE\\" + kAnalyzerKey + "] in " + kzr::registry::SettingsFilePath();
}

bool Refuse(const std::string& why) {
  DebugOutput(why + "; nothing was changed");
  return false;
}

// The embedded database's file can be made or opened for writing: the
// nearest existing folder on its path is a folder that can be written, and
// an existing file is a file that can be written.
bool CheckEmbeddedFile(const std::string& file) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string install = GetInstallFolder();
  const std::string setting = InAnalyzerKey("ExtensionBase");
  if (fs::exists(file, ec)) {
    if (!fs::is_regular_file(file, ec) || access(file.c_str(), R_OK | W_OK) != 0) {
      return Refuse("The database file " + file + " is not a file that can be written: give the installing account " +
                    "write access to it, or set " + setting + " to another installation folder");
    }
  }
  for (fs::path p = fs::absolute(file, ec).parent_path(); !p.empty(); p = p.parent_path()) {
    if (!fs::exists(p, ec)) {
      if (p == p.parent_path()) break;
      continue;
    }
    if (!fs::is_directory(p, ec)) {
      return Refuse("The installation folder " + install + " (" + setting + ") cannot hold the database: " +
                    p.string() + " is a file, not a folder; remove it or set ExtensionBase to a folder");
    }
    if (access(p.c_str(), W_OK | X_OK) != 0) {
      return Refuse("The installation folder " + install + " (" + setting + ") cannot hold the database: " +
                    p.string() + " cannot be written; give the installing account write access to it or set " +
                    "ExtensionBase to another folder");
    }
    return true;
  }
  return Refuse("The installation folder " + install + " (" + setting + ") is not a usable path");
}

// The data source can be written: the data sources' file is there and can
// be written, and the driver is registered.
bool CheckDataSourceFiles(const DatabaseProps& props) {
  const std::string ini = kzr::db::SystemDataSourceFile();
  const std::string drivers = kzr::db::DriverFile();
  const std::string dsn = std::string("System DSN ") + kDataSourceName + " cannot be written: ";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(ini, ec)) {
    return Refuse(dsn + ini + " does not exist; create it (an empty file will do), or set ODBCSYSINI to the " +
                  "folder that holds odbc.ini and odbcinst.ini");
  }
  if (access(ini.c_str(), R_OK | W_OK) != 0) {
    return Refuse(dsn + ini + " cannot be written; give the installing account write access to it");
  }
  const std::string driver = props.IsEmbedded() ? kSqliteDriver : kPostgresDriver;
  if (!kzr::db::DriverRegistered(driver)) {
    return Refuse(dsn + "the ODBC driver \"" + driver + "\" is not registered in " + drivers + "; install " +
                  (props.IsEmbedded() ? "libsqliteodbc" : "odbc-postgresql") + " (scripts/install-deps) and add " +
                  "a section [" + driver + "] that names its library in Driver=");
  }
  return true;
}

// Everything that the steps need, looked at before the first of them makes
// anything: the settings file, the server or installation folder it leads
// to, the table script, and the data source's files.
int32_t CheckInputs(const DatabaseProps& props, const std::string& script) {
  if (props.GetDsn().empty()) {
    const std::string folder = ReadRegistryValue(HKEY_LOCAL_MACHINE, kManagementKey, "DestDir");
    if (folder == " ") {
      Refuse("The database settings cannot be read: the management folder is not set (" + InManagementKey("DestDir") +
             "); set it to the folder that holds config/database.props");
    } else {
      Refuse("The database settings file " + DatabasePropsPath() + " cannot be read (the management folder is " +
             InManagementKey("DestDir") + "); create it, with telvar.Database.server= left empty for the " +
             "embedded database, or set DestDir to the folder that holds it");
    }
    return kCreateFailed;
  }
  if (props.IsEmbedded()) {
    const std::string file = DatabaseProps::EmbeddedDatabaseFile();
    if (file.empty()) {
      Refuse("The installation folder is not set: set " + InAnalyzerKey("ExtensionBase") +
             " (the embedded database goes to its data folder)");
      return kCreateFailed;
    }
    if (file.find_first_of(";{}") != std::string::npos) {
      Refuse("The installation folder " + GetInstallFolder() + " (" + InAnalyzerKey("ExtensionBase") +
             ") holds one of ; { }, which a connection string cannot carry; choose another folder");
      return kCreateFailed;
    }
    if (!CheckEmbeddedFile(file)) return kCreateFailed;
  } else {
    std::string host, port;
    if (!props.ServerAddress(host, port)) {
      Refuse("The database server setting telvar.Database.server=" + props.GetServer() + " in " + DatabasePropsPath() +
             " is not a host with an optional port; correct it, or leave it empty for the embedded database");
      return kCreateFailed;
    }
  }
  std::ifstream in(script, std::ios::binary);
  if (!in) {
    Refuse("The table script " + script + " cannot be read; give the folder of the installation's table script");
    return kTablesFailed;
  }
  if (!CheckDataSourceFiles(props)) return kDataSourceFailed;
  return 0;
}

// Creates the database when it is missing; the SQLite file (and its folder)
// is made by the first connection.
bool CreateStep(const DatabaseProps& props) {
  if (props.IsEmbedded()) {
    const std::string file = DatabaseProps::EmbeddedDatabaseFile();
    if (file.empty()) {
      DebugOutput("The installation folder (ExtensionBase) is not set");
      return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
    auto connection = Open(DirectConnectionString(props, ""));
    if (!connection) return false;
    static_cast<void>(connection->Close());  // the open created the file: that was the point
    return true;
  }
  const std::string admin = DirectConnectionString(props, "postgres");
  if (admin.empty()) {
    DebugOutput("The database server setting is not a host with an optional port");
    return false;
  }
  auto connection = Open(admin);
  if (!connection) return false;
  std::unique_ptr<kzr::db::Recordset> rows;
  kzr::db::Error e =
      connection->Execute("SELECT 1 FROM pg_database WHERE datname = ?", {kzr::db::Param(kPostgresDatabase)}, &rows);
  bool exists = false;
  if (!e && rows) {
    int32_t count = 0;
    exists = !rows->RecordCount(count) && count > 0;
  }
  // Unquoted, so that the server keeps it under its folded name.
  if (!e && !exists) e = connection->Execute(std::string("CREATE DATABASE ") + kDataSourceName);
  static_cast<void>(connection->Close());  // the creation's outcome is what counts
  if (e) DebugOutput("Cannot create the database: " + e.description);
  return !e;
}

// The script's tables and indexes made only where missing, so that the step
// can run on an installation's database and keep every row it holds. One
// transaction: a failed script leaves the database as it was.
bool TableStep(const DatabaseProps& props, const std::string& script) {
  std::ifstream in(script, std::ios::binary);
  if (!in.is_open()) {
    DebugOutput("The table script " + script + " cannot be read");
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto connection = Open(DirectConnectionString(props, kPostgresDatabase));
  if (!connection) return false;
  kzr::db::Error e = connection->BeginTrans();
  std::string failed;
  for (const std::string& statement : kzr::db::SplitScript(text.str())) {
    if (e) break;
    const std::string sql = CreateIfMissing(statement);
    e = connection->Execute(sql);
    if (e) failed = sql;
  }
  if (e) {
    static_cast<void>(connection->RollbackTrans());  // the script's failure is what counts
  } else {
    e = connection->CommitTrans();
  }
  static_cast<void>(connection->Close());  // the script's outcome is what counts
  if (e) DebugOutput("The table script failed: " + e.description + (failed.empty() ? "" : " in: " + failed));
  return !e;
}

}  // namespace

}  // namespace setora

extern "C" int32_t CreateDatabase(const char* odbcDriverDir, const char* toolsDir) {
  using namespace setora;
  setora::DatabaseProps props;
  props.Load();
  const std::string script = JoinPath(toolsDir != nullptr ? toolsDir : "", "kzr_schema.sql");
  if (const int32_t refused = CheckInputs(props, script)) return refused;
  if (!CreateStep(props)) return kCreateFailed;
  DebugOutput(std::string("Database ") + kDataSourceName + " sucessfully created");
  if (!TableStep(props, script)) return kTablesFailed;
  DebugOutput(std::string("Tables ") + kDataSourceName + " sucessfully created");
  if (!props.WriteDsn(odbcDriverDir != nullptr ? odbcDriverDir : "") || !props.RegisterDsn()) {
    return kDataSourceFailed;
  }
  DebugOutput(std::string("System DSN ") + kDataSourceName + " sucessfully created");
  return 0;
}
