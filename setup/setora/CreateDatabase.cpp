// CreateDatabase: the own database, its tables and its data source, made
// in-process through the database layer (no command-line tool, so no
// password on any command line).
#include <filesystem>
#include <memory>
#include <string>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/InstallFolder.h"
#include "platform/db/Db.h"
#include "platform/db/Script.h"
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

bool TableStep(const DatabaseProps& props, const std::string& script) {
  auto connection = Open(DirectConnectionString(props, kPostgresDatabase));
  if (!connection) return false;
  std::string failed;
  kzr::db::Error e = kzr::db::RunScriptFile(*connection, script, &failed);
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
  if (!CreateStep(props)) return kCreateFailed;
  DebugOutput(std::string("Database ") + kDataSourceName + " sucessfully created");
  const std::string script = JoinPath(toolsDir != nullptr ? toolsDir : "", "kzr_schema.sql");
  if (!TableStep(props, script)) return kTablesFailed;
  DebugOutput(std::string("Tables ") + kDataSourceName + " sucessfully created");
  if (!props.WriteDsn(odbcDriverDir != nullptr ? odbcDriverDir : "") || !props.RegisterDsn()) {
    return kDataSourceFailed;
  }
  DebugOutput(std::string("System DSN ") + kDataSourceName + " sucessfully created");
  return 0;
}
