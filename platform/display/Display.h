#pragma once
// Whether a display lets this program in, asked of the display itself with
// the window system's own client library, as a toolkit would open it: libxcb
// for an X display (its connect, which sends the account's authorisation and
// reads the server's answer, and its connection error), libwayland-client
// for a Wayland compositor (its connect and a round trip). A toolkit aborts
// or hangs on a display that does not answer so; this asks first.
//
// Each display is asked in a child process of its own, all at once, and a
// child that has not answered by the bound is killed: neither a server that
// takes the connection and says nothing nor an address that never takes it
// holds the caller longer than the bound.
#include <chrono>
#include <string>
#include <vector>

namespace kzr::display {

enum class Protocol { kX, kWayland };

struct Question {
  Protocol protocol;
  std::string name;  // X: "[protocol/][host]:number[.screen]"; Wayland: a socket's name or path
};

struct Answer {
  enum Kind {
    kLetIn,     // it answered and lets this program in
    kNoServer,  // nothing takes a connection at its address
    kClosed,    // the connection was taken, then closed before the display answered
    kRefused,   // the server refused this program (detail: the reason it gave)
    kNoAnswer,  // no answer within the bound
    kNoScreen,  // X: the server has no screen of that number
    kBadName,   // no name of a display of its kind
    kFailed,    // anything else (detail: what the library or the system said)
  };
  Kind kind;
  std::string detail;  // the server's or the library's words, as they came (not yet plain text)
};

// Asks every display at once and gives their answers in the same order,
// within `bound` (and the moment it takes to end the children); once one
// lets the program in, the others are not waited for (kNoAnswer). A Wayland
// connection handed over in WAYLAND_SOCKET is taken as letting in, unasked:
// it can be used only once, by the toolkit.
std::vector<Answer> AskDisplays(const std::vector<Question>& questions, std::chrono::milliseconds bound);

}  // namespace kzr::display
