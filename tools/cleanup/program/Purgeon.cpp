// Purgeon: deletes a finished recorded session from the own database.
#include "platform/instance/SingleInstance.h"
#include "platform/registry/Registry.h"
#include "tools/cleanup/window/Form4.h"
#include "tools/cleanup/window/PurgeonStrings.h"
#include "tools/common/Messages.h"
#include "tools/common/ToolSettings.h"

using kzr::instance::SingleInstance;
using namespace kzr::tools;
using namespace kzr::tools::cleanup;

int main(int argc, char** argv) {
  const StringTable strings(PurgeonStrings(), SystemLanguage());
  const ProgramUsage usage{
      "Purgeon", "deletes a finished recorded session from the own database.", {strings.Get(265), strings.Get(264)}};
  // A command line that is answered here ends the program before the application object, the lock
  // or the settings come into being.
  if (const std::optional<int> status = AnswerWithoutWindow(argc, argv, usage)) return *status;
  ToolApplication app(argc, argv);
  const std::string title = strings.Get(208);
  // One copy per installation, which the settings file names: a copy for
  // another installation runs beside it.
  SingleInstance lock("Purgeon", kzr::registry::SettingsFilePath());
  if (const std::optional<int> status = RefuseSecondCopy(lock, strings.Get(221), title, strings.GetLanguage()))
    return *status;

  ToolSettings settings;
  GetInstallDir(settings);
  const PropsResult props = ReadDatabaseProps(settings);
  // Without the database properties no connection string can be built, so the program reports this
  // and ends before a window exists.
  if (props != PropsResult::kRead) {
    ShowMessage(strings.Get(226) + "109\n" + strings.Get(209), title, MessageIcon::kCritical);
    ShowMessage(strings.Get(227), title, MessageIcon::kCritical);
    return 1;
  }
  BuildConnectionString(settings);

  // The window receives a way to connect, not a connection. The function holds settings by
  // reference, so settings must be declared before the window and outlive it. It returns the
  // connection object even when Open fails; the outcome is in error.
  Form4 window(strings, [&settings](kzr::db::Error& error) {
    std::unique_ptr<kzr::db::Connection> db = kzr::db::Connection::Create();
    error = db->Open(settings.DbConnectionString, 30);
    return db;
  });
  window.show();
  if (!window.Load()) return 1;
  return app.App().exec();
}
