#include "tools/common/Browser.h"

#include <cstdlib>
#include <thread>
#include <utility>

#include "analyser/foundation/InstallFolder.h"
#include "platform/registry/Registry.h"
#include "platform/service/Service.h"
#include "platform/text/AsciiText.h"

namespace kzr::tools {
namespace {

constexpr const char* kDefaultBrowser = "xdg-open";

bool BrowserOff() {
  std::optional<std::string> open = kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, kAnalyzerKey, "OpenBrowser");
  return open && (*open == "0" || kzr::text::SameNoCase(*open, "no") || kzr::text::SameNoCase(*open, "false"));
}

// The address is one argument; one that looks like an option or carries
// control characters is refused rather than handed on.
bool PlainUrl(const std::string& url) {
  if (url.empty() || url.front() == '-') return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string BrowserProgram() {
  std::optional<std::string> command = kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, kAnalyzerKey, "BrowserCommand");
  return command && !command->empty() ? *command : kDefaultBrowser;
}

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

bool OpenUrl(const std::string& url) {
  if (BrowserOff()) return true;
  if (!PlainUrl(url)) return false;
  return kzr::service::StartProgram({BrowserProgram(), url});
}

void OpenUrlFromConsole(const std::string& url, BrowserTroubleTeller tell) {
  if (BrowserOff()) return;
  const std::string program = BrowserProgram();
  if (!PlainUrl(url)) {
    tell(BrowserTrouble::kNotStarted, program, "the address is no plain one");
    return;
  }
  if (program == kDefaultBrowser && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
    tell(BrowserTrouble::kNoDesktop, program, std::string());
    return;
  }
  // The program may run as long as the browser it starts: waited for on a
  // thread that nothing joins, which ends with the program or the process.
  std::thread([url, program, tell = std::move(tell)] {
    std::string notStarted;
    const int status = kzr::service::RunProgramQuietly({program, url}, &notStarted);
    if (!notStarted.empty()) {
      tell(BrowserTrouble::kNotStarted, program, notStarted);
    } else if (status != 0) {
      tell(BrowserTrouble::kFailed, program, status < 0 ? std::string() : std::to_string(status));
    }
  }).detach();
}

}  // namespace kzr::tools
