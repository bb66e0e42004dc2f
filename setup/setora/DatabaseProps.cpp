/*
 * Turns the management software's database settings into the system data source through which the
 * own database is opened. Load fills the fields, IsEmbedded chooses SQLite or PostgreSQL from the
 * server text, and ServerAddress or EmbeddedDatabaseFile supplies the target. WriteDsn runs this
 * whole path and comes first; RegisterDsn then works on the fields as they stand, without loading
 * again, and passes on a new Database value alone. Both stop when the data-source name is empty.
 */
#include "setup/setora/DatabaseProps.h"

#include <cctype>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Utilities.h"
#include "platform/db/DataSource.h"
#include "platform/text/AsciiText.h"

namespace setora {

namespace {

// Checks characters and length, not whether the name resolves. IPv4 addresses pass too; blanks,
// brackets, "=" and line breaks do not, so none of them reaches the Servername attribute.
bool IsHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return kzr::text::IsLetterOrDigit(c) || c == '.' || c == '-' || c == '_'; });
}

bool IsIpv6(const std::string& host) {
  if (host.find(':') == std::string::npos) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isxdigit(c) != 0 || c == ':' || c == '.'; });
}

bool IsPort(const std::string& port) {
  // Five digits at most keep the value within 99999, so strtol cannot overflow, and digits alone
  // shut out the sign and leading blanks it would accept. The range test then refuses 0 and 65536.
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
    return false;
  const long n = std::strtol(port.c_str(), nullptr, 10);
  return n >= 1 && n <= 65535;
}

}  // namespace

void DebugOutput(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void TrimTrailingBlanks(std::string& text) { TrimRight(text); }

std::string ReadRegistryValue(const char* root, const std::string& keyPath, const std::string& valueName) {
  return ReadRegistryString(root, keyPath, valueName);
}

void DatabaseProps::Load() {
  ::DatabaseProps file;
  try {
    file = ReadDatabaseProps();
  } catch (const CKZRException&) {
    return;  // no settings: every field stays as it was
  }
  // A setting absent from the file keeps the value its field had before, so loading twice does not
  // clear it.
  if (file.hasServer) m_sServer = file.server;
  if (file.hasUserName) m_sUser = file.userName;
  if (file.hasAuthentication) SetAuthentication(file.authentication);
  if (file.hasEncodedPassword) {
    m_sEncodedPassword = file.encodedPassword;
    m_sPassword = DecodePassword(m_sEncodedPassword);
  }
  // Set only after a successful read, because WriteDsn and RegisterDsn take a non-empty name as
  // the sign that there are settings to use.
  m_sDsn = kDataSourceName;
}

void DatabaseProps::SetAuthentication(const std::string& authentication) {
  std::string text = authentication;
  TrimTrailingBlanks(text);
  m_sAuthentication = NormalizeAuthentication(text);
}

bool DatabaseProps::IsEmbedded() const {
  // Apart from case these are whole names: "LOCAL" is embedded, while "localhost" is not in the
  // list and so means a PostgreSQL server.
  for (const char* local : {"", "local", "(local)", "."}) {
    if (kzr::text::SameNoCase(m_sServer, local)) return true;
  }
  return false;
}

bool DatabaseProps::ServerAddress(std::string& host, std::string& port) const {
  if (IsEmbedded()) return false;
  const std::string& s = m_sServer;
  std::string h = s;
  std::string p = kPostgresDefaultPort;
  if (!s.empty() && s.front() == '[') {
    const size_t close = s.find(']');
    if (close == std::string::npos) return false;
    // For "[::1]:5433" the bracket closes at index 4, so three characters from index 1 give "::1",
    // and the rest, ":5433", gives port 5433. With nothing after the bracket the default port
    // stays.
    h = s.substr(1, close - 1);
    const std::string rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':' && rest.front() != ',') return false;
      p = rest.substr(1);
    }
    if (!IsIpv6(h)) return false;
  } else if (const size_t comma = s.find(','); comma != std::string::npos) {
    h = s.substr(0, comma);
    p = s.substr(comma + 1);
    if (!IsHostName(h)) return false;
  } else if (std::count(s.begin(), s.end(), ':') == 1) {
    // Exactly one colon separates host and port, as in "db1:5433". A bare "::1" has two, so it
    // falls to the last branch and keeps the default port.
    h = s.substr(0, s.find(':'));
    p = s.substr(s.find(':') + 1);
    if (!IsHostName(h)) return false;
  } else if (!IsHostName(h) && !IsIpv6(h)) {
    return false;
  }
  // A separator with nothing after it, as in "db1,", leaves an empty port and is refused here. The
  // outputs are assigned only past this check, so a refusal leaves the caller's values untouched.
  if (!IsPort(p)) return false;
  host = h;
  port = p;
  return true;
}

std::string DatabaseProps::EmbeddedDatabaseFile() {
  const std::string install = GetInstallFolder();
  // A single blank counts as "not set", just like an empty text; without this test it would become
  // part of a path.
  if (install == " " || install.empty()) return "";
  return JoinPath(install, "data", "kzr.db");
}

bool DatabaseProps::WriteDsn(const std::string& /*driverFolder*/) {
  Load();
  if (m_sDsn.empty()) {
    DebugOutput("No data source written: the database settings file " + DatabasePropsPath() +
                " could not be read (its folder is DestDir under the management software's key)");
    return false;
  }
  std::string driver;
  kzr::db::DataSourceAttributes attributes = {{"Description", "KZR DSN"}};
  if (IsEmbedded()) {
    const std::string file = EmbeddedDatabaseFile();
    if (file.empty()) {
      DebugOutput("No data source written: the installation folder (ExtensionBase) is not set");
      return false;
    }
    driver = kSqliteDriver;
    attributes.push_back({"Database", file});
    // The driver's own wait (ms) after SQLite's busy time-out, which the
    // programs set on each connection: 1 makes it one more try, so a locked
    // database fails a store within seconds instead of holding its worker.
    attributes.push_back({"Timeout", "1"});
    // Write-ahead log with a sync at every commit: as durable as the
    // rollback journal, and the store's commit costs less.
    attributes.push_back({"JournalMode", "WAL"});
    attributes.push_back({"SyncPragma", "FULL"});
  } else {
    std::string host, port;
    if (!ServerAddress(host, port)) {
      DebugOutput("No data source written: the database server setting is not a host with an optional port");
      return false;
    }
    driver = kPostgresDriver;
    attributes.push_back({"Servername", host});
    attributes.push_back({"Port", port});
    // The server's own database until the own one is registered.
    attributes.push_back({"Database", "postgres"});
    // The password is not put among the attributes; LoadData passes it when it builds its
    // connection string.
    if (!m_sUser.empty()) attributes.push_back({"Username", m_sUser});
  }
  if (kzr::db::Error e = kzr::db::WriteSystemDataSource(m_sDsn, driver, attributes)) {
    DebugOutput("System DSN " + m_sDsn + " not written to " + kzr::db::SystemDataSourceFile() + ": " + e.description);
    return false;
  }
  return true;
}

bool DatabaseProps::RegisterDsn() {
  if (m_sDsn.empty()) {
    DebugOutput("No data source registered: the database settings file " + DatabasePropsPath() + " could not be read");
    return false;
  }
  // For PostgreSQL this replaces the "postgres" entry that WriteDsn made with "kzr_db_v2"; for
  // SQLite it names the same file again.
  const std::string database = IsEmbedded() ? EmbeddedDatabaseFile() : std::string(kPostgresDatabase);
  if (database.empty()) {
    DebugOutput("No data source registered: the installation folder (ExtensionBase) is not set");
    return false;
  }
  if (kzr::db::Error e = kzr::db::UpdateSystemDataSource(m_sDsn, {{"Database", database}})) {
    DebugOutput("System DSN " + m_sDsn + " not registered in " + kzr::db::SystemDataSourceFile() + ": " +
                e.description);
    return false;
  }
  return true;
}

}  // namespace setora
