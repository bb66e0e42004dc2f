#pragma once
// Settings and database connection shared by the window tools: the
// management software's folder, its database settings file, and the
// connection string of the own database.
#include <string>

#include "platform/registry/Registry.h"

namespace kzr::tools {

// The text up to its first NUL; the whole text when it holds none.
std::string TrimNull(const std::string& text);
// The text without leading and trailing blanks.
std::string TrimBlanks(const std::string& text);
// True when a file name (or one folder of a path) holds none of the nine
// characters a file name may not hold: / \ : " * ? < > |. An empty text is
// valid.
bool IsValidFileName(const std::string& text);

// A settings value's text (cut at a NUL, trailing blanks removed), or ""
// when the key or the value is missing.
std::string reg_QueryKey(HKEY root, const std::string& subKey, const std::string& valueName);

// What a tool keeps for its life; all empty until set.
struct ToolSettings {
  std::string ManagerDir;        // the management software's folder
  std::string DbAuthentication;  // as the settings file gives it
  std::string DbUserName;
  std::string DbPassword;          // the encoded password until BuildConnectionString
  std::string DbServer;            // kept, not used by the connection string
  std::string DbConnectionString;  // holds the clear password: never log or show it
};

// How reading the settings file went.
enum class PropsResult {
  kRead,     // read (possibly with no recognised line)
  kMissing,  // no file at the path
  kFailed,   // the file exists but could not be read, or has no first line
};

// The management folder: "CurrentDir" under the management software's key,
// "" when missing. Sets settings.ManagerDir (the tools then read the file).
void GetInstallDir(ToolSettings& settings);

// The settings file's path: the management folder followed by
// Config/Database.Props, each component matched without regard to case
// when the exact name is missing. An empty folder gives the root folder.
std::string DatabasePropsPath(const std::string& managerDir);

// Reads the settings file: the first line is never interpreted, every
// further line goes to ParsePropsLine.
PropsResult ReadDatabaseProps(ToolSettings& settings);

// Keeps the line's value when its key (the text before the first "=",
// compared in upper case) contains one of the recognised marks.
void ParsePropsLine(ToolSettings& settings, const std::string& line);

// Decrypts the password and sets DbConnectionString: the data source alone
// for Windows authentication, else with the user name and password braced.
void BuildConnectionString(ToolSettings& settings);

// The own database's data source.
inline constexpr const char* kOwnDsn = "KZR_DB_V2";

}  // namespace kzr::tools
