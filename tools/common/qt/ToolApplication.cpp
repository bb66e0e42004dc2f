#include "tools/common/qt/ToolApplication.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QMessageBox>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analyser/foundation/Log.h"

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

// Whether a stream socket at `address` takes a connection. The connection
// is closed at once, before anything is sent.
bool Connects(int family, const sockaddr* address, socklen_t length) {
  const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int rc;
  while ((rc = connect(fd, address, length)) != 0 && errno == EINTR) {
  }
  const int error = errno;
  close(fd);
  errno = error;
  return rc == 0;
}

// A local socket by its path, or by its abstract name (a leading NUL).
bool ConnectsLocal(const std::string& path, bool abstract) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  const socklen_t length =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
  return Connects(AF_UNIX, reinterpret_cast<const sockaddr*>(&address), length);
}

bool ConnectsTcp(std::string host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* each = found; each != nullptr && !connected; each = each->ai_next) {
    connected = Connects(each->ai_family, each->ai_addr, each->ai_addrlen);
  }
  freeaddrinfo(found);
  return connected;
}

bool AllDigits(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether an X server takes connections at the display `name`
// ("[protocol/][host]:number[.screen]"), where the X library looks for it:
// with no host (or "unix"), the local socket of that number, by its
// abstract name and then by its path under /tmp/.X11-unix, then TCP on the
// local host; with a host, TCP port 6000 + number there. A name of any
// other form is no display.
bool XDisplayAnswers(const std::string& name) {
  const size_t slash = name.rfind('/');
  const std::string protocol = slash == std::string::npos ? "" : name.substr(0, slash);
  const std::string rest = slash == std::string::npos ? name : name.substr(slash + 1);
  const size_t colon = rest.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string host = rest.substr(0, colon);
  const size_t dot = rest.find('.', colon);
  const std::string number = rest.substr(colon + 1, dot == std::string::npos ? std::string::npos : dot - colon - 1);
  if (!AllDigits(number) || number.size() > 5 || (dot != std::string::npos && !AllDigits(rest.substr(dot + 1)))) {
    return false;
  }
  const int port = 6000 + std::stoi(number);
  if (protocol != "unix" && !host.empty() && host != "unix") {
    const bool tcp = protocol.empty() || protocol == "tcp" || protocol == "inet" || protocol == "inet6";
    return tcp && port <= 65535 && ConnectsTcp(host, port);
  }
  if (!protocol.empty() && protocol != "unix") return false;
  const std::string socket = "/tmp/.X11-unix/X" + number;
  if (ConnectsLocal(socket, true)) return true;
  if (ConnectsLocal(socket, false)) return true;
  return protocol.empty() && host.empty() && port <= 65535 && ConnectsTcp("localhost", port);
}

// Whether a Wayland compositor takes connections at the display `name`: a
// socket of that name in XDG_RUNTIME_DIR, or at that path.
bool WaylandDisplayAnswers(const std::string& name) {
  if (!Variable("WAYLAND_SOCKET").empty()) return true;  // a connection handed over: the library's to try
  if (name.front() == '/') return ConnectsLocal(name, false);
  const std::string runtime = Variable("XDG_RUNTIME_DIR");
  return !runtime.empty() && ConnectsLocal(runtime + "/" + name, false);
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
         "needs a display that answers (DISPLAY or Qt's -display, or WAYLAND_DISPLAY;\n"
         "over ssh, ssh -X); Qt's own options, such as -platform offscreen, go to Qt.\n";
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
  // Qt would abort on a display that no server answers (a stale ssh -X
  // session, a display that has ended): the same answer, naming it.
  std::string names;
  for (const Display& display : *displays) {
    if (display.wayland ? WaylandDisplayAnswers(display.name) : XDisplayAnswers(display.name)) return std::nullopt;
    if (!names.empty()) names += " or ";
    names += LogSafeText(display.name) + " (" + display.from + ")";
  }
  std::fprintf(stderr,
               "%s: no display: no server answers at %s: the window needs one; start it in a desktop session, or "
               "over ssh -X\n",
               usage.name.c_str(), names.c_str());
  return 1;
}

bool isSelected(const QListWidget& list) { return list.selectedItems().isEmpty(); }

ToolWindow::ToolWindow(const StringTable& strings, QWidget* parent) : QMainWindow(parent), m_strings(strings) {}

}  // namespace kzr::tools
