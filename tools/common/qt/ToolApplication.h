#pragma once
// The common base of the window tools on Qt 6 Widgets: the application with
// the C numeric locale kept, message boxes shown as Qt dialogs, the
// single-instance refusal, and the base of their main windows.
#include <QApplication>
#include <QListWidget>
#include <QMainWindow>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance/SingleInstance.h"
#include "tools/common/Messages.h"
#include "tools/common/StringTable.h"

namespace kzr::tools {

// Message boxes as modal Qt dialogs.
class QtMessageBoxes : public MessageBoxes {
 public:
  MessageAnswer Show(const std::string& text, const std::string& title, MessageIcon icon,
                     MessageButtons buttons) override;
};

// The QApplication of a tool. Constructing it sets the C library's locale
// from the environment; numbers are written with "." everywhere, so the
// numeric locale goes back to "C" at once. Unless `keepMessageBoxes` is set
// (tests) or the environment has KZR_MESSAGE_BOXES=stderr (scripted runs:
// each box is written to standard error and answered with its first
// button), message boxes become Qt dialogs.
class ToolApplication {
 public:
  ToolApplication(int& argc, char** argv, bool keepMessageBoxes = false);
  ~ToolApplication();
  ToolApplication(const ToolApplication&) = delete;
  ToolApplication& operator=(const ToolApplication&) = delete;
  QApplication& App() { return *m_pApp; }

 private:
  std::unique_ptr<QApplication> m_pApp;
  std::unique_ptr<MessageBoxes> m_previous;
  bool m_bSetBoxes;
};

// Takes the program's one-copy lock. The status to end the program with, or
// nothing when this copy runs on: held elsewhere, shows `text` with the
// information icon under `title` (0); when the lock cannot be made, says why
// in `language` with the critical icon (1).
std::optional<int> RefuseSecondCopy(kzr::instance::SingleInstance& lock, const std::string& text,
                                    const std::string& title, Language language);

// What a window program says of itself on the command line.
struct ProgramUsage {
  std::string name;                  // "Pullita"
  std::string purpose;               // what it does, a sentence after its name
  std::vector<std::string> version;  // the lines of its version window
};
// Answers the command line before the application is made (which, with no
// display, would abort): -h or --help prints the usage and --version the
// version lines on standard output (status 0), each alone: beside another
// word it is refused in one line that names that word, shown as a log line
// shows a value (status 2); with no display to open the
// window on, says so on standard error as the scripts do (status 1): none
// is named (neither DISPLAY, Qt's -display nor WAYLAND_DISPLAY), or none
// that is lets the program in when asked as Qt would open it (nothing
// there, a connection closed unanswered, a refusal, no answer within 10 s),
// which the sentence names with the reason. A platform given by
// QT_QPA_PLATFORM or -platform is Qt's to answer, except that "xcb" and
// "wayland" need their displays. Nothing when the window opens.
std::optional<int> AnswerWithoutWindow(int argc, char** argv, const ProgramUsage& usage);

// A UTF-8 text as a QString.
inline QString Q(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string S(const QString& text) { return text.toUtf8().toStdString(); }

// True when NO row of the list is selected.
bool isSelected(const QListWidget& list);

// Base of a tool's main window: its texts come from the tool's string table.
class ToolWindow : public QMainWindow {
 public:
  explicit ToolWindow(const StringTable& strings, QWidget* parent = nullptr);
  const StringTable& Strings() const { return m_strings; }
  // The entry as a QString.
  QString Text(int id) const { return Q(m_strings.Get(id)); }

 private:
  const StringTable& m_strings;
};

}  // namespace kzr::tools
