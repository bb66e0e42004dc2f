#pragma once
// Recorded files for the playback tests: the committed sample session and
// helpers that write broken variants of it.
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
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

// Damaged copies of the sample session (`whole`), as recorded files were
// found damaged; n counts its samples from 0.
// Bad bytes after a node in the middle of sample n.
std::string BadBytesIn(const std::string& whole, int n);
// A run of NULs in the middle of sample n.
std::string NulsIn(const std::string& whole, int n);
// A run of NULs over the end of sample n and the start of the next one.
std::string NulsOverTheEndOf(const std::string& whole, int n);
// Sample n without its "</Sample>" line.
std::string WithoutEndTag(const std::string& whole, int n);
// Sample n with a SampleTime that is no time, or without a SampleTime.
std::string TimeUnreadable(const std::string& whole, int n);
std::string WithoutTime(const std::string& whole, int n);
// Cut right after sample n's "</Sample>" line, and `more` bytes further.
std::string CutAfter(const std::string& whole, int n, size_t more = 0);
// Without sample n.
std::string WithoutSample(const std::string& whole, int n);
// A line of more than the reader's bound right after sample n's time.
std::string LineBeyondTheBoundIn(const std::string& whole, int n);
// Sample n without the node of `key`, or with that node's key damaged.
std::string WithoutNode(const std::string& whole, int n, const std::string& key);
std::string KeyDamaged(const std::string& whole, int n, const std::string& key);

// Appends `piece` to a file again and again on a thread of its own, as an
// export that is still writing it, until Stop (or the destructor), or until
// it has appended `most` pieces.
class Appender {
 public:
  Appender(const std::string& path, std::string piece, size_t most = 20000);
  ~Appender();
  Appender(const Appender&) = delete;
  Appender& operator=(const Appender&) = delete;
  // Waits (bounded) until it has appended `count` pieces; false when it did
  // not.
  bool WaitFor(size_t count) const;
  // Stops it and says how many pieces it appended.
  size_t Stop();

 private:
  std::atomic<bool> m_stop{false};
  std::atomic<size_t> m_count{0};
  std::thread m_thread;
};

}  // namespace playback_test
