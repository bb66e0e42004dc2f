/*
 * Builds altered copies of one recorded session as strings, and appends to a file from a second
 * thread while a test reads it. The damaging functions find the byte range of a sample through
 * SampleBlock, then cut, overwrite or insert at an offset from it. They match exact indentation
 * and CR LF, and the small numbers added to offsets are the lengths of the matched texts, so both
 * must change together with the sample file's layout.
 */
#include "playback/tests/support/PlaybackTestFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "playback/lib/RecordedFile.h"
#include "tests/support/TestEnv.h"

namespace playback_test {

std::string SampleSessionPath() { return kzr::test::SourceDir() + "/playback/tests/data/session.xml"; }

std::string SampleSessionText() { return kzr::test::ReadFile(SampleSessionPath()); }

// The search resumes behind the inserted text, so a `to` that contains `from` is not replaced
// again. `from` must not be empty: it would match at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string SessionWithSampleTimes(const std::vector<std::string>& times) {
  const std::string whole = SampleSessionText();
  const size_t first = whole.find("   <Sample>");
  const size_t firstEnd = whole.find("   </Sample>\r\n", first) + 14;
  const size_t metricsEnd = whole.find("\r\n</Metrics>");
  const std::string block = whole.substr(first, firstEnd - first);
  std::string samples;
  for (const std::string& time : times) {
    // The literal must equal the first sample's time in the data file; otherwise Replace finds
    // nothing and every copy keeps that time.
    samples += Replace(block, "12/14/2026 09:01:00 AM", time);
  }
  return whole.substr(0, first) + samples + whole.substr(metricsEnd);
}

// 3725 gives "12/14/2026 10:02:05 AM". The suffix is fixed, so `seconds` must stay within 0 to
// 10799 (11:59:59).
std::string TimeAfterNine(int seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "12/14/2026 %02d:%02d:%02d AM", 9 + seconds / 3600, seconds / 60 % 60, seconds % 60);
  return buf;
}

namespace {

// The sample session's sample n (0 to 3): from its "<Sample>" line to the
// line after its "</Sample>" line.
struct Block {
  size_t begin;
  size_t end;
};
// `n` must name an existing sample, as no search result is checked. `end` is exclusive: 14 is the
// length of the indented end tag with its CR LF.
Block SampleBlock(const std::string& whole, int n) {
  size_t begin = whole.find("   <Sample>\r\n");
  for (int i = 0; i < n; ++i) begin = whole.find("   <Sample>\r\n", begin + 1);
  return {begin, whole.find("   </Sample>\r\n", begin) + 14};
}

}  // namespace

std::string BadBytesIn(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  // Searching from the sample's midpoint to the next node end puts the bytes between two nodes,
  // not inside one.
  const size_t at = whole.find("      </Node>\r\n", (b.begin + b.end) / 2) + 15;
  return whole.substr(0, at) + "\x01<&\xff>> garbage\r\n" + whole.substr(at);
}
std::string NulsIn(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  const size_t at = (b.begin + b.end) / 2;
  // Overwrites 300 bytes instead of inserting them, so the length and all later offsets stay the
  // same.
  return whole.substr(0, at) + std::string(300, '\0') + whole.substr(at + 300);
}
std::string NulsOverTheEndOf(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  // 200 bytes on each side of the boundary, enough to wipe out both the end tag and the next start
  // tag.
  return whole.substr(0, b.end - 200) + std::string(400, '\0') + whole.substr(b.end + 200);
}
std::string WithoutEndTag(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  return whole.substr(0, b.end - 14) + whole.substr(b.end);
}
std::string TimeUnreadable(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  const size_t open = whole.find("<SampleTime>", b.begin) + 12;
  return whole.substr(0, open) + "not a time" + whole.substr(whole.find("</SampleTime>", open));
}
std::string WithoutTime(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  const size_t line = whole.find("      <SampleTime>", b.begin);
  return whole.substr(0, line) + whole.substr(whole.find("\r\n", line) + 2);
}
std::string CutAfter(const std::string& whole, int n, size_t more) {
  return whole.substr(0, SampleBlock(whole, n).end + more);
}
std::string WithoutSample(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  return whole.substr(0, b.begin) + whole.substr(b.end);
}
std::string LineBeyondTheBoundIn(const std::string& whole, int n) {
  const Block b = SampleBlock(whole, n);
  const size_t at = whole.find("</SampleTime>\r\n", b.begin) + 15;
  // The run of x alone is one byte over the bound, before its line end is counted.
  return whole.substr(0, at) + std::string(static_cast<size_t>(RecordedFile::kReadBound) + 1, 'x') + "\r\n" +
         whole.substr(at);
}
std::string WithoutNode(const std::string& whole, int n, const std::string& key) {
  const Block b = SampleBlock(whole, n);
  // The search does not stop at the sample's end: a key that sample n lacks would match in a later
  // sample.
  const size_t at = whole.find("         <Key>" + key + "</Key>", b.begin);
  const size_t begin = whole.rfind("      <Node>", at);
  const size_t end = whole.find("      </Node>\r\n", at) + 15;
  return whole.substr(0, begin) + whole.substr(end);
}
std::string KeyDamaged(const std::string& whole, int n, const std::string& key) {
  const Block b = SampleBlock(whole, n);
  // Lands just before "</Key>", so a key "abc" becomes "abc#".
  const size_t at = whole.find("<Key>" + key + "</Key>", b.begin) + 5 + key.size();
  return whole.substr(0, at) + "#" + whole.substr(at);
}

Appender::Appender(const std::string& path, std::string piece, size_t most) {
  // Without O_CREAT the file must exist already; O_APPEND puts each write at the file's current
  // end.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  if (fd < 0) return;
  m_thread = std::thread([this, fd, piece = std::move(piece), most] {
    while (!m_stop && m_count < most) {
      if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) {
        ADD_FAILURE() << "cannot append";
        break;
      }
      // Counted only after the whole piece is written, so a count WaitFor has seen is already in
      // the file.
      ++m_count;
    }
    ::close(fd);
  });
}

Appender::~Appender() { Stop(); }

bool Appender::WaitFor(size_t count) const {
  // At most 6000 sleeps of 10 ms, about a minute.
  for (int i = 0; i < 6000 && m_count < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return m_count >= count;
}

// Joins before returning, so the count is final; a repeated call, as from the destructor, just
// returns it again.
size_t Appender::Stop() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  return m_count;
}

}  // namespace playback_test
