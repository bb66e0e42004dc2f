#pragma once
// Opening a web address in the user's browser.
#include <string>

namespace kzr::tools {

// Starts the browser on the address and returns without waiting for it.
// The program is the "BrowserCommand" setting under the analyser's key
// (default xdg-open), run without a shell with the address as its one
// argument. The setting "OpenBrowser" = 0 (or "no", "false") turns it off:
// nothing is started and the result is true. False when the address is
// empty, begins with "-" or holds a control character, or when the program
// cannot be started.
bool OpenUrl(const std::string& url);

}  // namespace kzr::tools
