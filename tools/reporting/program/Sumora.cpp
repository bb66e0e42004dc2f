// Sumora: reports on a recorded session of one server, as an HTML summary
// and a CSV extract of its rows.
#include "tools/common/Messages.h"
#include "tools/common/ToolSettings.h"
#include "tools/reporting/window/SumoraStrings.h"
#include "tools/reporting/window/frmMain.h"

using namespace kzr::tools;
using namespace kzr::tools::reporting;

int main(int argc, char** argv) {
  ToolApplication app(argc, argv);
  const StringTable strings(SumoraStrings(), SystemLanguage());
  frmMain window(strings, [](kzr::db::Error& error) -> std::unique_ptr<kzr::db::Connection> {
    ToolSettings settings;
    GetInstallDir(settings);
    const std::string path = DatabasePropsPath(settings.ManagerDir);
    switch (ReadDatabaseProps(settings)) {
      case PropsResult::kMissing:
        error = kzr::db::Error::Make(kzr::db::kErrFail, "File not found: " + path);
        return nullptr;
      case PropsResult::kFailed:
        error = kzr::db::Error::Make(kzr::db::kErrFail, "File could not be read: " + path);
        return nullptr;
      case PropsResult::kRead: break;
    }
    BuildConnectionString(settings);
    std::unique_ptr<kzr::db::Connection> db = kzr::db::Connection::Create();
    error = db->Open(settings.DbConnectionString, 30);
    return db;
  });
  SingleInstance lock("Sumora");
  if (!RefuseSecondCopy(lock, strings.Get(217), strings.Get(103))) return 0;
  window.show();
  if (!window.Load()) return 1;
  return app.App().exec();
}
