#include "tools/common/qt/tests/support/OffscreenWindow.h"

#include <gtest/gtest.h>

#include <QImage>

#include "tools/common/qt/ToolApplication.h"
#include <QPixmap>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace kzr::tools::test {

namespace {

std::unique_ptr<ToolApplication> g_app;

// Qt cannot end after main has returned: the application goes when the
// test program's tests are over.
class ApplicationEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { g_app.reset(); }
};

}  // namespace

QApplication& Application() {
  static int argc = 1;
  static char name[] = "kzr-tool-test";
  static char* argv[] = {name, nullptr};
  // The tool's own application, message boxes left to the test.
  if (!g_app) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    g_app = std::make_unique<ToolApplication>(argc, argv, true);
    ::testing::AddGlobalTestEnvironment(std::make_unique<ApplicationEnvironment>().release());
  }
  return g_app->App();
}

std::string ArtefactFolder() {
  const char* build = std::getenv("KZR_BINARY_DIR");
  std::filesystem::path folder = std::filesystem::path(build != nullptr ? build : ".") / "tool-artefacts";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  return folder.string();
}

std::string SaveScreenshot(QWidget& window, const std::string& name) {
  Application();
  window.show();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QPixmap shot = window.grab();
  const std::string path = ArtefactFolder() + "/" + name + ".png";
  if (shot.isNull() || !shot.save(QString::fromStdString(path), "PNG")) return "";
  return path;
}

}  // namespace kzr::tools::test
