// Sumora: reports on a recorded session of one server, as an HTML summary
// and a CSV extract of its rows.
#include "platform/instance/SingleInstance.h"
#include "platform/registry/Registry.h"
#include "tools/common/Messages.h"
#include "tools/reporting/window/SumoraStrings.h"
#include "tools/reporting/window/frmMain.h"

using kzr::instance::SingleInstance;
using namespace kzr::tools;
using namespace kzr::tools::reporting;

int main(int argc, char** argv) {
  const StringTable strings(SumoraStrings(), SystemLanguage());
  const ProgramUsage usage{"Sumora",
                           "reports on a recorded session of one server, as an HTML summary and a CSV extract.",
                           {strings.Get(237), strings.Get(236)}};
  if (const std::optional<int> status = AnswerWithoutWindow(argc, argv, usage)) return *status;
  ToolApplication app(argc, argv);
  frmMain window(strings, [&strings](kzr::db::Error& error) { return OpenOwnDatabase(strings, error); });
  // One copy per installation, which the settings file names: a copy for
  // another installation runs beside it.
  SingleInstance lock("Sumora", kzr::registry::SettingsFilePath());
  if (const std::optional<int> status =
          RefuseSecondCopy(lock, strings.Get(217), strings.Get(103), strings.GetLanguage()))
    return *status;
  window.show();
  if (!window.Load()) return 1;
  return app.App().exec();
}
