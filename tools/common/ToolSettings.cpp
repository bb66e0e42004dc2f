/*
 * Fills one ToolSettings object in steps. GetInstallDir takes the management folder from the
 * registry, ReadDatabaseProps derives the settings file's path from it and passes the lines to
 * ParsePropsLine, and BuildConnectionString turns the gathered fields into the connection string.
 * The order matters, since each step reads what the one before it stored.
 */
#include "tools/common/ToolSettings.h"

#include <filesystem>
#include <fstream>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/InstallFolder.h"
#include "platform/decrypt/Decrypt.h"
#include "platform/text/AsciiText.h"

namespace kzr::tools {
namespace {

constexpr const char* kManagementKey = "Software\\Telvar\\Calder Manager VZ";

}  // namespace

std::string TrimNull(const std::string& text) {
  const size_t nul = text.find('\0');
  return nul == std::string::npos ? text : text.substr(0, nul);
}

std::string TrimBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

bool IsValidFileName(const std::string& text) { return text.find_first_of("/\\:\"*?<>|") == std::string::npos; }

std::string reg_QueryKey(HKEY root, const std::string& subKey, const std::string& valueName) {
  std::optional<std::string> value = kzr::registry::ReadValue(root, subKey, valueName);
  if (!value) return "";
  std::string text = TrimNull(*value);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

void GetInstallDir(ToolSettings& settings) {
  settings.ManagerDir = reg_QueryKey(HKEY_LOCAL_MACHINE, kManagementKey, "CurrentDir");
}

std::string DatabasePropsPath(const std::string& managerDir) {
  return ResolvePathNoCase(JoinPath(managerDir.empty() ? "/" : managerDir, "\\Config\\Database.Props"));
}

PropsResult ReadDatabaseProps(ToolSettings& settings) {
  const std::string path = DatabasePropsPath(settings.ManagerDir);
  std::error_code ec;
  // With the error_code form, a path that cannot be looked up counts as missing instead of
  // throwing.
  if (!std::filesystem::is_regular_file(path, ec)) return PropsResult::kMissing;
  std::ifstream in(path);
  std::string line;
  // This getline uses up the uninterpreted first line, so an empty file ends here as kFailed.
  if (!in.is_open() || !std::getline(in, line)) return PropsResult::kFailed;
  while (std::getline(in, line)) {
    // A file written on Windows ends its lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    ParsePropsLine(settings, line);
  }
  // Reaching the end of the file also stops the loop, so only bad() tells a read error from a
  // normal end.
  return in.bad() ? PropsResult::kFailed : PropsResult::kRead;
}

void ParsePropsLine(ToolSettings& settings, const std::string& line) {
  const size_t eq = line.find('=');
  if (eq == std::string::npos || eq == 0) return;
  const std::string key = kzr::text::UpperCase(line.substr(0, eq));
  // Only the first "=" splits, so "Database.EP=ab==" keeps "ab=="; blanks in the value stay too.
  const std::string value = line.substr(eq + 1);
  if (key.find("DATABASE.AUTHENTICATION") != std::string::npos) {
    settings.DbAuthentication = value;
  } else if (key.find("DATABASE.USERNAME") != std::string::npos) {
    settings.DbUserName = value;
  } else if (key.find("DATABASE.EP") != std::string::npos) {
    settings.DbPassword = value;
  } else if (key.find("DATABASE.SERVER") != std::string::npos) {
    settings.DbServer = value;
  }
}

void BuildConnectionString(ToolSettings& settings) {
  // DbPassword itself stays encoded, so a repeated call starts from the same text.
  const std::string password = kzr::decrypt::GetQX7DecryptedPassword(settings.DbPassword);
  // Any other spelling than WINDOWS (in any case) logs on with the user name
  // and password, which the service's builder braces.
  const std::string kind = kzr::text::SameNoCase(settings.DbAuthentication, "WINDOWS") ? "Windows" : "SQL";
  // The leading :: reaches the four-argument builder, which this function's own name would
  // otherwise hide.
  settings.DbConnectionString = ::BuildConnectionString(kind, kOwnDsn, settings.DbUserName, password);
}

}  // namespace kzr::tools
