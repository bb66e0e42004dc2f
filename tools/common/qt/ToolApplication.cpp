#include "tools/common/qt/ToolApplication.h"

#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "analyser/foundation/Log.h"
#include "platform/display/Display.h"
#include "platform/text/AsciiText.h"
#include "platform/text/ShownValue.h"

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

std::optional<int> RefuseSecondCopy(kzr::instance::SingleInstance& lock, const std::string& text,
                                    const std::string& title, Language language) {
  switch (lock.Acquire()) {
    case kzr::instance::SingleInstance::kAcquired: return std::nullopt;
    case kzr::instance::SingleInstance::kHeldElsewhere: ShowMessage(text, title, MessageIcon::kInformation); return 0;
    case kzr::instance::SingleInstance::kFailed: break;
  }
  ShowMessage(lock.FailureText(language), title, MessageIcon::kCritical);
  return 1;
}

namespace {

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The value of Qt's option "-NAME VALUE" (also written with two dashes), the
// last one given as Qt takes it; "" when there is none.
std::string QtOption(int argc, char** argv, const char* name) {
  std::string value;
  for (int i = 1; i + 1 < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '-' && argument[1] == '-') ++argument;
    if (argument[0] == '-' && std::strcmp(argument + 1, name) == 0) value = argv[++i];
  }
  return value;
}

// A display that the window may open on, and where it was named.
struct Display {
  std::string name;
  std::string from;  // "DISPLAY", "-display", "WAYLAND_DISPLAY"
  bool wayland;
};

// The displays that Qt would open the window on, for the platform given by
// -platform or QT_QPA_PLATFORM (a list of names, each perhaps followed by
// ":" and its options, tried in turn): its X display (-display, else
// DISPLAY) for "xcb", its Wayland display (WAYLAND_DISPLAY, else
// "wayland-0") for "wayland...". With no platform given, the X display and
// WAYLAND_DISPLAY, as far as they are set. Nothing when a platform that
// needs no display is among them (offscreen, minimal, vnc, ...): Qt answers
// for it.
std::optional<std::vector<Display>> Displays(int argc, char** argv) {
  std::string x = QtOption(argc, argv, "display");
  const std::string xFrom = x.empty() ? "DISPLAY" : "-display";
  if (x.empty()) x = Variable("DISPLAY");
  std::vector<Display> displays;
  std::string platform = QtOption(argc, argv, "platform");
  if (platform.empty()) platform = Variable("QT_QPA_PLATFORM");
  if (platform.empty()) {
    if (!x.empty()) displays.push_back({x, xFrom, false});
    if (!Variable("WAYLAND_DISPLAY").empty())
      displays.push_back({Variable("WAYLAND_DISPLAY"), "WAYLAND_DISPLAY", true});
    return displays;
  }
  bool xAdded = false, waylandAdded = false;
  for (size_t begin = 0; begin <= platform.size();) {
    size_t end = platform.find(';', begin);
    if (end == std::string::npos) end = platform.size();
    const std::string entry = platform.substr(begin, end - begin);
    const std::string plugin = entry.substr(0, entry.find(':'));
    begin = end + 1;
    if (plugin.empty()) continue;
    if (plugin == "xcb") {
      if (!x.empty() && !xAdded) displays.push_back({x, xFrom, false});
      xAdded = true;
    } else if (plugin.rfind("wayland", 0) == 0) {
      const std::string name = Variable("WAYLAND_DISPLAY");
      if (!waylandAdded) displays.push_back({name.empty() ? "wayland-0" : name, "WAYLAND_DISPLAY", true});
      waylandAdded = true;
    } else {
      return std::nullopt;
    }
  }
  return displays;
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
         kzr::text::LowerCase(usage.name) +
         " DIR starts it so. One copy runs per installation. The window's\n"
         "language follows LC_ALL, LC_MESSAGES or LANG (ja: Japanese). The window\n"
         "needs a display that answers (DISPLAY or Qt's -display, or WAYLAND_DISPLAY;\n"
         "over ssh, ssh -X); Qt's own options, such as -platform offscreen, go to Qt.\n";
}

// How long a display may take to let a window program in: a display
// across a slow link answers well within it.
constexpr std::chrono::seconds kDisplayAnswerBound(10);

// Why the displays `names` do not let the window in.
std::string Reason(display::Answer::Kind kind, const std::string& names, const std::string& detail) {
  switch (kind) {
    case display::Answer::kNoServer: return "no server answers at " + names;
    case display::Answer::kClosed: return names + " took the connection and closed it without answering as a display";
    case display::Answer::kNoAnswer:
      return names + " did not answer within " + std::to_string(kDisplayAnswerBound.count()) + " s";
    case display::Answer::kRefused: return names + " refused this program (\"" + detail + "\")";
    case display::Answer::kNoScreen: return names + " has no screen " + detail;
    case display::Answer::kBadName: return names + " is no display's name";
    case display::Answer::kLetIn:
    case display::Answer::kFailed: break;
  }
  return names + " could not be asked (" + detail + ")";
}

}  // namespace

std::optional<int> AnswerWithoutWindow(int argc, char** argv, const ProgramUsage& usage) {
  auto isHelp = [](const std::string& word) { return word == "-h" || word == "--help"; };
  int answered = 0;  // the word answered: --help before --version
  for (int i = 1; i < argc && answered == 0; ++i) {
    if (isHelp(argv[i])) answered = i;
  }
  for (int i = 1; i < argc && answered == 0; ++i) {
    if (std::string(argv[i]) == "--version") answered = i;
  }
  if (answered != 0 && argc > 2) {
    // The answer stands alone: a word beside it (a mistyped option, a
    // stray file name) is refused rather than passed over.
    const int other = answered == 1 ? 2 : 1;
    std::fprintf(stderr,
                 "%s: unknown argument %s beside %s: %s takes --help or --version alone, or Qt's options; nothing "
                 "was started\n",
                 usage.name.c_str(), ShownValue(argv[other], LogTextPlace::kQuoted).c_str(),
                 ShownValue(argv[answered], LogTextPlace::kQuoted).c_str(), usage.name.c_str());
    return 2;
  }
  if (answered != 0 && isHelp(argv[answered])) {
    std::fputs(UsageText(usage).c_str(), stdout);
    return 0;
  }
  if (answered != 0) {
    for (const std::string& line : usage.version) std::printf("%s\n", line.c_str());
    return 0;
  }
  const std::optional<std::vector<Display>> displays = Displays(argc, argv);
  if (!displays) return std::nullopt;
  if (displays->empty()) {
    // The sentence of the scripts that start the windows.
    std::fprintf(stderr,
                 "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set): the window needs one; start it in a "
                 "desktop session, or over ssh -X\n",
                 usage.name.c_str());
    return 1;
  }
  // Qt aborts, or waits without end, on a display that does not let it in
  // (a stale ssh -X session, a display that has ended, a server that
  // refuses the account): each is asked first, at once, as Qt's own
  // library would open it, and for a while only.
  std::vector<display::Question> questions;
  for (const Display& each : *displays) {
    questions.push_back({each.wayland ? display::Protocol::kWayland : display::Protocol::kX, each.name});
  }
  const std::vector<display::Answer> answers = display::AskDisplays(questions, kDisplayAnswerBound);
  for (const display::Answer& answer : answers) {
    if (answer.kind == display::Answer::kLetIn) return std::nullopt;
  }
  // What each said, those that said the same together.
  std::vector<std::pair<std::pair<display::Answer::Kind, std::string>, std::string>> said;
  for (size_t i = 0; i < answers.size(); ++i) {
    const std::string name = LogSafeText((*displays)[i].name) + " (" + (*displays)[i].from + ")";
    const bool shown = answers[i].kind == display::Answer::kRefused || answers[i].kind == display::Answer::kNoScreen ||
                       answers[i].kind == display::Answer::kFailed;
    const std::pair<display::Answer::Kind, std::string> what{answers[i].kind,
                                                             shown ? LogSafeText(answers[i].detail) : ""};
    auto same = std::find_if(said.begin(), said.end(), [&](const auto& each) { return each.first == what; });
    if (same == said.end()) {
      said.push_back({what, name});
    } else {
      same->second += " or " + name;
    }
  }
  std::string reasons;
  for (const auto& [what, names] : said) {
    if (!reasons.empty()) reasons += "; ";
    reasons += Reason(what.first, names, what.second);
  }
  std::fprintf(stderr, "%s: no display: %s: the window needs one; start it in a desktop session, or over ssh -X\n",
               usage.name.c_str(), reasons.c_str());
  return 1;
}

bool isSelected(const QListWidget& list) { return list.selectedItems().isEmpty(); }

ToolWindow::ToolWindow(const StringTable& strings, QWidget* parent) : QMainWindow(parent), m_strings(strings) {}

}  // namespace kzr::tools
