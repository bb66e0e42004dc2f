#pragma once
// Recorded files for the playback tests: the committed sample session and
// helpers that write broken variants of it.
#include <string>

namespace playback_test {

// The sample session: four samples of one server, written as the export
// tool writes a recorded file (CR LF line ends).
std::string SampleSessionPath();
// The sample session's bytes.
std::string SampleSessionText();
// `text` with every occurrence of `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to);

}  // namespace playback_test
