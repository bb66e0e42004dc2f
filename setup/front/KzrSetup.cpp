// kzr-setup: the set-up library's exports from the command line, for
// installers and administrators. The exit code is the export's result
// (255 for -1; any other result that does not fit becomes 1).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/registry/Registry.h"
#include "setup/setora/Setora.h"

namespace {

constexpr const char* kUsage = "Usage:\n"
                               "  kzr-setup install DATA_DIR [LANGUAGE]\n"
                               "      create the own database and the tables it lacks, write the data\n"
                               "      source KZR_DB_V2, then load the rows that DATA_DIR's list files name\n"
                               "      (LANGUAGE: en or ja; default the Language setting). Run again, it\n"
                               "      keeps every recorded row and reloads the catalogue and messages.\n"
                               "  kzr-setup create-database TABLE_SCRIPT_DIR [DRIVER_DIR]\n"
                               "  kzr-setup load-data DATA_DIR LANGUAGE\n"
                               "  kzr-setup edit-global-settings FILE LINE1 LINE2\n"
                               "  kzr-setup run-program COMMAND_LINE\n"
                               "The database settings come from the management software's settings file\n"
                               "(DestDir), the installation folder from ExtensionBase; see the README.\n";

// The installation's data folder holds what install reads, looked at before
// anything is made.
bool CheckDataFolder(const std::string& data, const std::string& language) {
  namespace fs = std::filesystem;
  // Passing an error code keeps the file tests from throwing; a path that cannot be examined is
  // reported like a missing one.
  std::error_code ec;
  const std::string remedy = "; give the installation's data folder (data/ of the source tree); nothing was changed\n";
  if (!fs::is_directory(data, ec)) {
    std::fprintf(stderr, "kzr-setup: DATA_DIR %s is not a folder%s", data.c_str(), remedy.c_str());
    return false;
  }
  // Only "ja" selects the Japanese list; any other language is checked against the English one.
  const std::string lists[] = {"sql/kzr_schema.sql", "DataLoad.txt",
                               language == "ja" ? "DataLoadJpn.txt" : "DataLoadEng.txt"};
  for (const std::string& name : lists) {
    const fs::path file = fs::path(data) / name;
    // Being a regular file is not enough: access also asks whether the account running the program
    // may read it. The first file that fails ends the check, so one message appears at a time.
    if (!fs::is_regular_file(file, ec) || access(file.c_str(), R_OK) != 0) {
      std::fprintf(stderr, "kzr-setup: %s cannot be read%s", file.c_str(), remedy.c_str());
      return false;
    }
  }
  return true;
}

// A process's exit status keeps only eight bits, so a result of 256 would arrive as 0 and look
// like success; here it becomes 1. Results from 0 to 255 pass unchanged, and -2 becomes 1.
int ExitCode(int32_t result) {
  if (result == -1) return 255;
  if (result < 0 || result > 255) return 1;
  return result;
}

std::string LanguageSetting() {
  // Only a missing value falls back to "en"; a value that is present is returned as it stands.
  std::optional<std::string> v = kzr::registry::ReadValue(kzr::registry::kLocalMachine,
                                                          "software\\Orvan\\Brenmar Performance Analyzer", "Language");
  return v.value_or("en");
}

}  // namespace

// Each command is accepted only with its exact number of arguments. A known command with too few
// or too many falls through to the usage text, just like an unknown one.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  // An index past the end gives an empty string, so optional arguments can be passed on without a
  // test of their own.
  auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
  if (command == "install" && (argc == 3 || argc == 4)) {
    const std::string data = arg(2);
    const std::string language = argc == 4 ? arg(3) : LanguageSetting();
    // This comes before CreateDatabase so that a wrong folder is refused before any database
    // exists.
    if (!CheckDataFolder(data, language)) return 2;
    // The table script is taken from the sql folder inside the data folder, and the driver folder
    // is left empty. Loading needs the tables, so a result other than 0 ends the command here.
    const int32_t created = CreateDatabase("", (data + "/sql").c_str());
    if (created != 0) return ExitCode(created);
    return ExitCode(LoadData(data.c_str(), language.c_str()));
  }
  // The order is swapped on purpose: the command line gives the script folder first, while
  // CreateDatabase takes the driver folder first. With argc 3 the driver folder is an empty
  // string.
  if (command == "create-database" && (argc == 3 || argc == 4)) return ExitCode(CreateDatabase(arg(3), arg(2)));
  if (command == "load-data" && argc == 4) return ExitCode(LoadData(arg(2), arg(3)));
  if (command == "edit-global-settings" && argc == 5) return ExitCode(EditGlobalSettings(arg(2), arg(3), arg(4)));
  if (command == "run-program" && argc == 3) return ExitCode(RunProgram(arg(2)));
  // Help that was asked for goes to standard output with status 0. After a wrong call the same
  // text goes to standard error with status 2, so scripts notice it.
  std::fputs(kUsage, command == "-h" || command == "--help" ? stdout : stderr);
  return command == "-h" || command == "--help" ? 0 : 2;
}
