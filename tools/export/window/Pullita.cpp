// Pullita: writes a recorded session of the own database, or a range of it,
// to a recorded-session file.
#include "platform/instance/SingleInstance.h"
#include "platform/registry/Registry.h"
#include "tools/common/qt/ToolApplication.h"
#include "tools/export/window/MainAll.h"

using kzr::instance::SingleInstance;
using namespace kzr::tools;
using namespace kzr::tools::exporter;

int main(int argc, char** argv) {
  const StringTable strings(ExportStrings(), SystemLanguage());
  const ProgramUsage usage{
      "Pullita",
      "writes a recorded session of the own database, or a range of it, to a recorded-session file.",
      {strings.Get(226), strings.Get(225)}};
  if (const std::optional<int> status = AnswerWithoutWindow(argc, argv, usage)) return *status;
  ToolApplication app(argc, argv);
  ExportState state;
  MainAll window(state);
  // One copy per installation, which the settings file names: a copy for
  // another installation runs beside it.
  SingleInstance lock("Pullita", kzr::registry::SettingsFilePath());
  if (const std::optional<int> status =
          RefuseSecondCopy(lock, state.Strings.Get(119), state.AppTitle, state.Strings.GetLanguage()))
    return *status;
  const std::string connectionString = MainAll::ConnectionStringFromSettings(state);
  if (connectionString.empty()) return 1;
  if (!window.Load(connectionString)) return 1;
  window.show();
  return app.App().exec();
}
