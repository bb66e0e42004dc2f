#pragma once
// Recorded files for the playback tests: the committed sample session and
// helpers that write broken variants of it.
#include <string>
#include <vector>

namespace playback_test {

// The sample session: four samples of one server, written as the export
// tool writes a recorded file (CR LF line ends).
std::string SampleSessionPath();
// The sample session's bytes.
std::string SampleSessionText();
// `text` with every occurrence of `from` replaced by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to);

// The sample session with its samples replaced by copies of its first sample
// at the given times (the session's start and end stay).
std::string SessionWithSampleTimes(const std::vector<std::string>& times);
// "12/14/2026 hh:mm:ss AM" for a count of seconds after 09:00:00.
std::string TimeAfterNine(int seconds);

}  // namespace playback_test
