// kzr-setup: the set-up library's exports from the command line, for
// installers and administrators. The exit code is the export's result
// (255 for -1; any other result that does not fit becomes 1).
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/registry/Registry.h"
#include "setup/setora/Setora.h"

namespace {

constexpr const char* kUsage = "Usage:\n"
                               "  kzr-setup install DATA_DIR [LANGUAGE]\n"
                               "      create the own database, its tables and the data source KZR_DB_V2,\n"
                               "      then load the rows that DATA_DIR's list files name (LANGUAGE: en or\n"
                               "      ja; default the Language setting)\n"
                               "  kzr-setup create-database TABLE_SCRIPT_DIR [DRIVER_DIR]\n"
                               "  kzr-setup load-data DATA_DIR LANGUAGE\n"
                               "  kzr-setup edit-global-settings FILE LINE1 LINE2\n"
                               "  kzr-setup run-program COMMAND_LINE\n"
                               "The database settings come from the management software's settings file\n"
                               "(DestDir), the installation folder from ExtensionBase; see the README.\n";

int ExitCode(int32_t result) {
  if (result == -1) return 255;
  if (result < 0 || result > 255) return 1;
  return result;
}

std::string LanguageSetting() {
  std::optional<std::string> v = kzr::registry::ReadValue(kzr::registry::kLocalMachine,
                                                          "software\\Orvan\\Brenmar Performance Analyzer", "Language");
  return v.value_or("en");
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  auto arg = [&](int i) { return i < argc ? argv[i] : ""; };
  if (command == "install" && (argc == 3 || argc == 4)) {
    const std::string data = arg(2);
    const std::string language = argc == 4 ? arg(3) : LanguageSetting();
    const int32_t created = CreateDatabase("", (data + "/sql").c_str());
    if (created != 0) return ExitCode(created);
    return ExitCode(LoadData(data.c_str(), language.c_str()));
  }
  if (command == "create-database" && (argc == 3 || argc == 4)) return ExitCode(CreateDatabase(arg(3), arg(2)));
  if (command == "load-data" && argc == 4) return ExitCode(LoadData(arg(2), arg(3)));
  if (command == "edit-global-settings" && argc == 5) return ExitCode(EditGlobalSettings(arg(2), arg(3), arg(4)));
  if (command == "run-program" && argc == 3) return ExitCode(RunProgram(arg(2)));
  std::fputs(kUsage, command == "-h" || command == "--help" ? stdout : stderr);
  return command == "-h" || command == "--help" ? 0 : 2;
}
