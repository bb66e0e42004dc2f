#include "tools/common/Browser.h"

#include <strings.h>

#include "analyser/foundation/InstallFolder.h"
#include "platform/registry/Registry.h"
#include "platform/service/Service.h"

namespace kzr::tools {

bool OpenUrl(const std::string& url) {
  std::optional<std::string> open = kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, kAnalyzerKey, "OpenBrowser");
  if (open && (*open == "0" || strcasecmp(open->c_str(), "no") == 0 || strcasecmp(open->c_str(), "false") == 0)) {
    return true;
  }
  // The address is one argument; one that looks like an option or carries
  // control characters is refused rather than handed on.
  if (url.empty() || url.front() == '-') return false;
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  std::optional<std::string> command = kzr::registry::ReadValue(HKEY_LOCAL_MACHINE, kAnalyzerKey, "BrowserCommand");
  const std::string program = command && !command->empty() ? *command : "xdg-open";
  return kzr::service::StartProgram({program, url});
}

}  // namespace kzr::tools
