#pragma once
// Opening a web address in the user's browser.
#include <functional>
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

// Why a console program's browser did not open (OpenUrlFromConsole).
enum class BrowserTrouble {
  kNoDesktop,   // xdg-open, and neither DISPLAY nor WAYLAND_DISPLAY set: nothing started
  kNotStarted,  // the program could not be started (`detail`: why)
  kFailed,      // the program ended with a failure (`detail`: its exit status; "" for a signal)
};
using BrowserTroubleTeller =
    std::function<void(BrowserTrouble trouble, const std::string& program, const std::string& detail)>;

// For a console program, whose console the browser's start must not fill:
// starts the browser as OpenUrl does (and nothing when OpenBrowser is off),
// its input and output on /dev/null, and returns at once. The default
// xdg-open is not started without a desktop to open a browser on (neither
// DISPLAY nor WAYLAND_DISPLAY set), since it then looks for a text browser
// on the console and fails. `tell` is called once when no browser was
// started, or, on a thread of its own that waits for the program, when the
// program ended with a failure.
void OpenUrlFromConsole(const std::string& url, BrowserTroubleTeller tell);

}  // namespace kzr::tools
