#pragma once
// Window tests: one QApplication per test program (offscreen when no
// platform is chosen), and screenshots saved to <build>/tool-artefacts.
#include <QApplication>
#include <QWidget>
#include <string>

namespace kzr::tools::test {

// The program's application, created at the first call.
QApplication& Application();
// <KZR_BINARY_DIR or the current folder>/tool-artefacts, created.
std::string ArtefactFolder();
// Shows the window, lets it lay out and paint, and saves it as <name>.png in
// the artefact folder; the file's path, or "" when it could not be saved.
std::string SaveScreenshot(QWidget& window, const std::string& name);

}  // namespace kzr::tools::test
