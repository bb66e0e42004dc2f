#include "analyser/foundation/DatabaseSettings.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "analyser/foundation/Base64Decoder.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Utilities.h"
#include "platform/db/Db.h"
#include "platform/registry/Registry.h"

namespace {
constexpr const char* kManagementKey = "Software\\Telvar\\Calder Manager VZ";
}

std::string DatabasePropsPath() {
  std::string folder = ReadRegistryString(HKEY_LOCAL_MACHINE, kManagementKey, "DestDir");
  return ResolvePathNoCase(JoinPath(folder, "\\config\\database.props"));
}

DatabaseProps ReadDatabaseProps() {
  std::string path = DatabasePropsPath();
  errno = 0;
  std::ifstream in(path);
  if (!in.is_open()) {
    int err = errno != 0 ? errno : ENOENT;
    throw CKZRException(CKZRException::kSettingsNotOpened, static_cast<uint32_t>(err));
  }
  DatabaseProps props;
  std::string line;
  // Whole lines: a long Base64 password must not be cut into pieces.
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    TrimRight(value);
    if (key == "telvar.Database.server") {
      props.server = value;
      props.hasServer = true;
    } else if (key == "telvar.Database.ep") {
      props.encodedPassword = value;
      props.hasEncodedPassword = true;
    } else if (key == "telvar.Database.username") {
      props.userName = value;
      props.hasUserName = true;
    } else if (key == "telvar.Database.authentication") {
      props.authentication = value;
      props.hasAuthentication = true;
    } else if (key == "telvar.Database.install.databaseName") {
      props.databaseName = value;
      props.hasDatabaseName = true;
    } else if (key == "telvar.Database.domain") {
      props.domain = value;
      props.hasDomain = true;
    }
  }
  return props;
}

std::string DatabasePropsTrouble(uint32_t osError) {
  return kzr::registry::SettingMessage("The database settings could not be read: " + DatabasePropsPath() + ": " +
                                           std::strerror(static_cast<int>(osError)),
                                       "the management folder that holds Config/Database.Props is", kManagementKey,
                                       {"DestDir"}, "");
}

std::string DecodePassword(const std::string& encoded) {
  Base64Decoder decoder;
  const char* decoded = decoder.Decode(encoded.c_str());
  // No output buffer: no password rather than a stale one.
  return decoded != nullptr ? std::string(decoded) : std::string();
}

std::string NormalizeAuthentication(const std::string& authentication) {
  return authentication == "Windows" ? "Windows" : "SQL";
}

std::string ConnectionStringName(const std::string& name) {
  const bool plain =
      name.find_first_of(";{}") == std::string::npos && (name.empty() || (name.front() != ' ' && name.back() != ' '));
  return plain ? name : kzr::db::BraceValue(name);
}

std::string BuildConnectionString(const std::string& authentication, const std::string& dsn,
                                  const std::string& userName, const std::string& password) {
  // Values that could end an attribute are braced ("}" doubled), so a user
  // name or password cannot add attributes. Some drivers take braces
  // literally in names, so the data source and the user name are braced only
  // when they need it (a name with such characters then simply fails); the
  // password always is.
  if (authentication == "SQL") {
    return "DSN=" + ConnectionStringName(dsn) + ";uid=" + ConnectionStringName(userName) +
           ";pwd=" + kzr::db::BraceValue(password) + ";";
  }
  if (authentication == "Windows") return "DSN=" + ConnectionStringName(dsn) + ";";
  return " ";
}
