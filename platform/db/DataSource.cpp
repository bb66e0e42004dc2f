#include "platform/db/DataSource.h"

#include <odbcinst.h>

#include <mutex>
#include <vector>

// Exported by the installer library, declared only in its own sources: the
// folder of the system files (ODBCSYSINI, else the one it was built with)
// and the drivers' file name (ODBCINSTINI, else odbcinst.ini).
extern "C" char* odbcinst_system_file_path(char* buffer);
extern "C" char* odbcinst_system_file_name(char* buffer);

namespace kzr::db {

namespace {

constexpr const char* kIniFile = "ODBC.INI";
constexpr const char* kDriverIniFile = "ODBCINST.INI";

// The installer library's configuration mode is one process-wide value.
std::mutex g_configMutex;

class SystemMode {
 public:
  SystemMode() : m_guard(g_configMutex) { SQLSetConfigMode(ODBC_SYSTEM_DSN); }
  ~SystemMode() { SQLSetConfigMode(ODBC_BOTH_DSN); }
  SystemMode(const SystemMode&) = delete;
  SystemMode& operator=(const SystemMode&) = delete;

 private:
  std::lock_guard<std::mutex> m_guard;
};

std::string InstallerError() {
  std::string text;
  for (WORD i = 1; i <= 8; ++i) {
    DWORD code = 0;
    char message[SQL_MAX_MESSAGE_LENGTH] = {};
    WORD length = 0;
    if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
    if (!text.empty()) text += " ";
    text += "[" + std::to_string(code) + "] " + message;
  }
  return text.empty() ? "The data source could not be written." : text;
}

// A line break in a name or value would add lines of its own to the file;
// "[" or "=" in a name would start a section or end the name.
bool SafeName(const std::string& s) { return !s.empty() && s.find_first_of("[]=\r\n") == std::string::npos; }
bool SafeValue(const std::string& s) { return s.find_first_of("\r\n") == std::string::npos; }

Error CheckAttributes(const DataSourceAttributes& attributes) {
  for (const auto& [name, value] : attributes) {
    if (!SafeName(name) || !SafeValue(value)) {
      return Error::Make(kErrInvalidArgument, "A data-source attribute holds a line break or is malformed.");
    }
  }
  return {};
}

bool Exists(const std::string& dsn) {
  std::vector<char> names(65536);
  const int n =
      SQLGetPrivateProfileString(nullptr, nullptr, "", names.data(), static_cast<int>(names.size()), kIniFile);
  // A list of NUL-terminated section names.
  for (int i = 0; i < n;) {
    std::string name(names.data() + i);
    if (name.empty()) break;
    if (name == dsn) return true;
    i += static_cast<int>(name.size()) + 1;
  }
  return false;
}

Error WriteAttributes(const std::string& dsn, const DataSourceAttributes& attributes) {
  for (const auto& [name, value] : attributes) {
    if (!SQLWritePrivateProfileString(dsn.c_str(), name.c_str(), value.c_str(), kIniFile)) {
      return Error::Make(kErrFail, InstallerError());
    }
  }
  return {};
}

}  // namespace

Error WriteSystemDataSource(const std::string& dsn, const std::string& driver, const DataSourceAttributes& attributes) {
  if (!SafeName(dsn) || !SafeName(driver)) {
    return Error::Make(kErrInvalidArgument, "The data-source or driver name is empty or malformed.");
  }
  if (Error e = CheckAttributes(attributes)) return e;
  SystemMode mode;
  if (!SQLWriteDSNToIni(dsn.c_str(), driver.c_str())) return Error::Make(kErrFail, InstallerError());
  return WriteAttributes(dsn, attributes);
}

Error UpdateSystemDataSource(const std::string& dsn, const DataSourceAttributes& attributes) {
  if (!SafeName(dsn)) return Error::Make(kErrInvalidArgument, "The data-source name is empty or malformed.");
  if (Error e = CheckAttributes(attributes)) return e;
  SystemMode mode;
  if (!Exists(dsn)) return Error::Make(kErrFail, "There is no data source " + dsn + ".");
  return WriteAttributes(dsn, attributes);
}

std::optional<std::string> ReadSystemDataSource(const std::string& dsn, const std::string& name) {
  if (!SafeName(dsn) || !SafeName(name)) return std::nullopt;
  SystemMode mode;
  if (!Exists(dsn)) return std::nullopt;
  // A default that no real value has tells a missing attribute apart.
  const char* kMissing = "\x01";
  std::vector<char> value(4096);
  SQLGetPrivateProfileString(dsn.c_str(), name.c_str(), kMissing, value.data(), static_cast<int>(value.size()),
                             kIniFile);
  std::string text(value.data());
  if (text == kMissing) return std::nullopt;
  return text;
}

std::string SystemDataSourceFile() {
  std::vector<char> folder(4096);
  std::lock_guard<std::mutex> guard(g_configMutex);
  return std::string(odbcinst_system_file_path(folder.data())) + "/odbc.ini";
}

std::string DriverFile() {
  std::vector<char> folder(4096);
  std::vector<char> name(4096);
  std::lock_guard<std::mutex> guard(g_configMutex);
  const std::string path = odbcinst_system_file_path(folder.data());
  return path + "/" + odbcinst_system_file_name(name.data());
}

bool DriverRegistered(const std::string& driver) {
  if (!SafeName(driver)) return false;
  std::vector<char> library(4096);
  std::lock_guard<std::mutex> guard(g_configMutex);
  SQLGetPrivateProfileString(driver.c_str(), "Driver", "", library.data(), static_cast<int>(library.size()),
                             kDriverIniFile);
  return library[0] != '\0';
}

}  // namespace kzr::db
