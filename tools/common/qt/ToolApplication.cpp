#include "tools/common/qt/ToolApplication.h"

#include <QMessageBox>
#include <clocale>
#include <cstdlib>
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

bool RefuseSecondCopy(SingleInstance& lock, const std::string& text, const std::string& title) {
  if (lock.Acquire()) return true;
  ShowMessage(text, title, MessageIcon::kInformation, MessageButtons::kOk);
  return false;
}

bool isSelected(const QListWidget& list) { return list.selectedItems().isEmpty(); }

ToolWindow::ToolWindow(const StringTable& strings, QWidget* parent) : QMainWindow(parent), m_strings(strings) {}

}  // namespace kzr::tools
