#pragma once
// The management software's settings file as both database classes read it:
// "<DestDir>/config/database.props", lines of key=value.
#include <cstdint>
#include <string>

// What the file says; a key that is absent leaves its field unset.
struct DatabaseProps {
  bool hasServer = false, hasEncodedPassword = false, hasUserName = false, hasAuthentication = false,
       hasDatabaseName = false, hasDomain = false;
  std::string server;
  std::string encodedPassword;
  std::string userName;
  std::string authentication;  // as written; the classes keep "Windows" or "SQL"
  std::string databaseName;
  std::string domain;
};

// The settings file's path: the management folder (registry value "DestDir"
// under HKEY_LOCAL_MACHINE "Software\Telvar\Calder Manager VZ") followed by
// config/database.props, matched without regard to case when needed.
std::string DatabasePropsPath();

// Reads the file. Throws CKZRException kind 5 with errno when it cannot be
// opened; nothing else fails. Keys match exactly; a later line wins.
DatabaseProps ReadDatabaseProps();

// Why the service cannot read the file (`osError`, the error that
// ReadDatabaseProps threw with): "The database settings could not be read:
// PATH: REASON" and where the management folder that holds it is set.
std::string DatabasePropsTrouble(uint32_t osError);

// The password text of a Base64 setting: the decoded bytes up to the first NUL.
std::string DecodePassword(const std::string& encoded);

// "Windows" for exactly "Windows", else "SQL".
std::string NormalizeAuthentication(const std::string& authentication);

// A data-source or user name as a connection-string value: braced (with
// every "}" doubled) only when it holds ";", "{", "}" or blanks at its
// edges, because some drivers read braces in names literally.
std::string ConnectionStringName(const std::string& name);

// The ODBC connection string for the authentication kept ("SQL", "Windows",
// or empty: one blank). User name and password are braced so that ";" or "}"
// in them cannot add attributes. The result holds the password: never log it.
std::string BuildConnectionString(const std::string& authentication, const std::string& dsn,
                                  const std::string& userName, const std::string& password);
