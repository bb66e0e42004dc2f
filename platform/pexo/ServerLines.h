#pragma once
// Where the server says its own lines, "HTTP server: " and the line: a
// program's sink (its console, and the service's log too), or standard
// error. Each line is escaped (LogSafeText) and written whole, in one write
// of its own, whatever other threads write at once; a value that a request
// chose is shown cut past a bound (ShownRequestValue), so that a line stays
// short and no client's bytes can start a line of their own.
#include <cstddef>
#include <string>

#include "platform/pexo/PexoServer.h"

namespace kzr::pexo {

// The bytes of a request's value (its method, path, a header) that a line
// shows whole: a path of the pages with its query fits.
inline constexpr size_t kShownRequestBytes = 128;

// A request's value as a line shows it: escaped, and past
// kShownRequestBytes cut, with its length and digest (ShownValue).
std::string ShownRequestValue(const std::string& value);

void SetLogSink(PexoLogSink sink);
// A line about a request or a client (a refused request, a failed login):
// to the sink, when one is set.
void ServerLog(const std::string& line);
// A line the server always says (what stops a start, a request or the
// acceptor, and the stop): through the sink when one is set, so that it is
// in the program's log as on its console, else on standard error.
void ServerLine(const std::string& line);

// "HTTP server: " and `line`, escaped, on standard error in one write
// (PexoWriteServerLine).
void WriteServerLine(const std::string& line);

}  // namespace kzr::pexo
