#pragma once
// The set-up library's exports, which an installer calls (libSetora.so, or
// the kzr-setup front): C functions that take NUL-terminated texts and
// answer a 32-bit result. Progress texts go to standard error. A null text
// counts as an empty one.
//
// Nothing runs through a shell and no secret stands on any command line:
// the database is created, its tables made and its rows loaded in-process
// through the database layer.
#include <cstdint>
#include <string>
#include <vector>

#define SETORA_EXPORT __attribute__((visibility("default")))

extern "C" {

// Runs the command line, split into words without a shell (see
// setora::SplitCommandLine): the program's exit status; 127 when it cannot
// be executed; -1 when there is no program or it did not exit normally.
SETORA_EXPORT int32_t RunProgram(const char* commandLine);
// Creates the own database when it is missing (a SQLite file, or a
// PostgreSQL database on the settings' server), makes the tables and
// indexes of the table script "<toolsDir>/kzr_schema.sql" that it lacks
// (existing ones keep their rows) and writes the data source KZR_DB_V2.
// 0, or the step that failed: setora::kCreateFailed, kTablesFailed,
// kDataSourceFailed. The settings, the installation folder or server, the
// table script and the data source's files are checked first: a refusal
// says what to change and makes nothing. The driver folder is not needed
// (drivers are registered by name).
SETORA_EXPORT int32_t CreateDatabase(const char* odbcDriverDir, const char* toolsDir);
// Stops the management software's service (the ManagementServiceUnit
// setting), then appends the given lines that the file does not hold yet.
// 0, or -1 when the file cannot be opened or written or a line holds a line
// break.
SETORA_EXPORT int32_t EditGlobalSettings(const char* settingsFile, const char* line1, const char* line2);
// Loads the data files named by "<dataDir>/DataLoad.txt" and then by the
// language list ("DataLoadJpn.txt" for exactly "ja", else
// "DataLoadEng.txt") into the tables they name, through KZR_DB_V2; each
// table named is emptied by its first line, so a second load replaces the
// rows. 0; -1 when a list file cannot be opened; setora::kLoadFailed when a
// line cannot be loaded (its table stays as it was).
SETORA_EXPORT int32_t LoadData(const char* dataDir, const char* language);
}

namespace setora {

// Results of the database steps.
inline constexpr int32_t kCreateFailed = 1;      // the database could not be reached or created
inline constexpr int32_t kTablesFailed = 2;      // the table script failed
inline constexpr int32_t kDataSourceFailed = 3;  // the data source could not be written
inline constexpr int32_t kLoadFailed = 4;        // a list line could not be loaded

// How long the management software's service may take to stop.
inline constexpr int kStopServiceTimeoutMs = 120000;

// A command line's words: separated by blanks and tabs outside double
// quotes; a double quote starts or ends a quoted part and is dropped; a
// backslash is literal, except that 2n backslashes before a quote give n
// and 2n+1 give n and a literal quote.
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// RunProgram with the progress text "Executing " and the command line,
// every occurrence of `secret` left out of the text.
int32_t ExecuteCommand(const std::string& commandLine, const std::string& secret = "");
// True when the file has a line that, without its trailing white space,
// equals `line` exactly; false too when the file cannot be read.
bool FileHasLine(const std::string& path, const std::string& line);
// Stops the unit that the ManagementServiceUnit setting names, bounded; 0,
// also when no unit is named or it does not stop.
int32_t StopManagementService();
// The tables that a table script creates ("CREATE TABLE name"), in order.
std::vector<std::string> SchemaTables(const std::string& scriptPath);

}  // namespace setora
