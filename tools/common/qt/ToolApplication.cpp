#include "tools/common/qt/ToolApplication.h"

#include <QMessageBox>
#include <cctype>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kzr::tools {

MessageAnswer QtMessageBoxes::Show(const std::string& text, const std::string& title, MessageIcon icon,
                                   MessageButtons buttons) {
  QMessageBox box;
  box.setText(Q(text));
  box.setWindowTitle(Q(title));
  switch (icon) {
    case MessageIcon::kInformation: box.setIcon(QMessageBox::Information); break;
    case MessageIcon::kQuestion: box.setIcon(QMessageBox::Question); break;
    case MessageIcon::kWarning: box.setIcon(QMessageBox::Warning); break;
    case MessageIcon::kCritical: box.setIcon(QMessageBox::Critical); break;
    case MessageIcon::kNone: break;
  }
  switch (buttons) {
    case MessageButtons::kOk: box.setStandardButtons(QMessageBox::Ok); break;
    case MessageButtons::kOkCancel: box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel); break;
    case MessageButtons::kYesNo: box.setStandardButtons(QMessageBox::Yes | QMessageBox::No); break;
    case MessageButtons::kYesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
    case MessageButtons::kRetryCancel: box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel); break;
  }
  switch (box.exec()) {
    case QMessageBox::Cancel: return MessageAnswer::kCancel;
    case QMessageBox::Yes: return MessageAnswer::kYes;
    case QMessageBox::No: return MessageAnswer::kNo;
    case QMessageBox::Retry: return MessageAnswer::kRetry;
    default: return MessageAnswer::kOk;
  }
}

namespace {

// Scripted runs (the set-up's test starts each program offscreen) read the
// boxes on standard error instead of answering dialogs.
bool BoxesOnStandardError() {
  const char* boxes = std::getenv("KZR_MESSAGE_BOXES");
  return boxes != nullptr && std::string(boxes) == "stderr";
}

}  // namespace

ToolApplication::ToolApplication(int& argc, char** argv, bool keepMessageBoxes)
    : m_pApp(std::make_unique<QApplication>(argc, argv)), m_bSetBoxes(!keepMessageBoxes && !BoxesOnStandardError()) {
  std::setlocale(LC_NUMERIC, "C");
  if (m_bSetBoxes) m_previous = SetMessageBoxes(std::make_unique<QtMessageBoxes>());
}

ToolApplication::~ToolApplication() {
  if (m_bSetBoxes) SetMessageBoxes(std::move(m_previous));
}

std::optional<int> RefuseSecondCopy(SingleInstance& lock, const std::string& text, const std::string& title,
                                    Language language) {
  switch (lock.Acquire()) {
    case SingleInstance::kAcquired: return std::nullopt;
    case SingleInstance::kHeldElsewhere: ShowMessage(text, title, MessageIcon::kInformation); return 0;
    case SingleInstance::kFailed: break;
  }
  ShowMessage(lock.FailureText(language), title, MessageIcon::kCritical);
  return 1;
}

namespace {

bool Set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// Qt takes "-platform NAME", also written with two dashes.
bool PlatformGiven(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return true;
  }
  return Set("QT_QPA_PLATFORM");
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string UsageText(const ProgramUsage& usage) {
  return "Usage: " + usage.name + " [--help | --version] [Qt options]\n" + usage.name + " " + usage.purpose +
         "\n"
         "\n"
         "  -h, --help  this text\n"
         "  --version   the version, as the version window shows it\n"
         "\n"
         "It works on the installation whose settings file KZR_REGISTRY_FILE names\n"
         "(default /etc/kzr/registry.ini), with the data sources that ODBCSYSINI and\n"
         "ODBCINI name: \". DIR/env\" sets them for the installation DIR, and\n"
         "scripts/" +
         Lower(usage.name) +
         " DIR starts it so. One copy runs per installation. The window's\n"
         "language follows LC_ALL, LC_MESSAGES or LANG (ja: Japanese). The window\n"
         "needs a display (DISPLAY or WAYLAND_DISPLAY; over ssh, ssh -X); Qt's own\n"
         "options, such as -platform offscreen, go to Qt.\n";
}

}  // namespace

std::optional<int> AnswerWithoutWindow(int argc, char** argv, const ProgramUsage& usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      std::fputs(UsageText(usage).c_str(), stdout);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--version") {
      for (const std::string& line : usage.version) std::printf("%s\n", line.c_str());
      return 0;
    }
  }
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY") || PlatformGiven(argc, argv)) return std::nullopt;
  // The sentence of the scripts that start the windows.
  std::fprintf(stderr,
               "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window needs one; start it in a "
               "desktop session, or over ssh -X\n",
               usage.name.c_str());
  return 1;
}

bool isSelected(const QListWidget& list) { return list.selectedItems().isEmpty(); }

ToolWindow::ToolWindow(const StringTable& strings, QWidget* parent) : QMainWindow(parent), m_strings(strings) {}

}  // namespace kzr::tools
