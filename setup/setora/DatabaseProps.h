#pragma once
// What the set-up library needs to reach the own database: the management
// software's database settings (server, user, password, authentication) and
// the ODBC system data source KZR_DB_V2 that every program opens.
//
// The service reads the same settings file into a struct of the same name;
// the set-up library's class lives in a namespace of its own.
//
// The data source on Linux: an empty server (or "local", "(local)", ".")
// means the embedded default, a SQLite file in the installation's data
// folder (driver "SQLite3"); any other server names a PostgreSQL host,
// optionally with a port ("db1", "db1:5433", "db1,5433", "[::1]:5433"),
// reached through the driver "PostgreSQL Unicode".
#include <string>

namespace setora {

// The data source's name and the own database's name as created. PostgreSQL
// folds the unquoted name of CREATE DATABASE to lower case, and a connection
// names it exactly as it is stored.
inline constexpr const char* kDataSourceName = "KZR_DB_V2";
inline constexpr const char* kPostgresDatabase = "kzr_db_v2";
inline constexpr const char* kSqliteDriver = "SQLite3";
inline constexpr const char* kPostgresDriver = "PostgreSQL Unicode";
inline constexpr const char* kPostgresDefaultPort = "5432";
// The management software's settings key (its folder: DestDir).
inline constexpr const char* kManagementKey = "Software\\Telvar\\Calder Manager VZ";

// A progress text on the debug output (standard error), one line per text.
void DebugOutput(const std::string& text);

// Removes white space (blank, tab, LF, CR, VT, FF) from the end, in place.
void TrimTrailingBlanks(std::string& text);

// The value's text, or " " (one blank) when the key or value is missing or
// holds an empty text.
std::string ReadRegistryValue(const char* root, const std::string& keyPath, const std::string& valueName);

// The management software's settings and the data source written from them.
class DatabaseProps {
 public:
  DatabaseProps() = default;

  // Reads the settings file ("<DestDir>/config/database.props") in whole
  // lines and sets the data source's name. An unreadable file changes
  // nothing, so the name stays empty.
  void Load();
  // "Windows" for exactly "Windows" once trailing white space is removed,
  // otherwise "SQL".
  void SetAuthentication(const std::string& authentication);

  // Writes the system data source from the settings as they are now (loaded
  // again), pointed at the server's own maintenance database for PostgreSQL
  // and at the database file for SQLite. The driver folder is not needed:
  // drivers are registered by name in odbcinst.ini. False (with a debug
  // text) when there is no data-source name, the server or the
  // installation folder is unusable, or the write fails.
  bool WriteDsn(const std::string& driverFolder);
  // Points the written data source at the own database. False when there is
  // no data-source name, the data source is missing, or the write fails.
  bool RegisterDsn();

  // The embedded default (SQLite) rather than a database server.
  bool IsEmbedded() const;
  // The PostgreSQL host and port named by the server setting; false when
  // it is embedded or not a host name or address with an optional port.
  bool ServerAddress(std::string& host, std::string& port) const;
  // The SQLite file of the embedded default: "<ExtensionBase>/data/kzr.db";
  // empty when the installation folder is not set.
  static std::string EmbeddedDatabaseFile();

  std::string GetDsn() const { return m_sDsn; }
  void SetDsn(const std::string& v) { m_sDsn = v; }
  std::string GetUser() const { return m_sUser; }
  void SetUser(const std::string& v) { m_sUser = v; }
  std::string GetEncodedPassword() const { return m_sEncodedPassword; }
  void SetEncodedPassword(const std::string& v) { m_sEncodedPassword = v; }
  std::string GetPassword() const { return m_sPassword; }
  void SetPassword(const std::string& v) { m_sPassword = v; }
  std::string GetServer() const { return m_sServer; }
  void SetServer(const std::string& v) { m_sServer = v; }
  std::string GetAuthentication() const { return m_sAuthentication; }

 private:
  std::string m_sDsn;
  std::string m_sUser;
  std::string m_sEncodedPassword;
  std::string m_sPassword;
  std::string m_sServer;
  std::string m_sAuthentication;
};

}  // namespace setora
