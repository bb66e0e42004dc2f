#include "playback/lib/RecordedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string_view>

#include "analyser/foundation/Utilities.h"

namespace {

bool Contains(const std::string& line, const std::string& tag) { return line.find(tag) != std::string::npos; }

const char kMetricsEnd[] = "</Metrics>";
const char kSampleStart[] = "<Sample>";
const char kCDataStart[] = "<![CDATA[";
const char kCDataEnd[] = "]]>";

// Set once the program is to end; looked at before every line and every
// few kilobytes of a long one.
std::atomic<bool> g_stopReading{false};

}  // namespace

void RecordedFile::StopReading() { g_stopReading = true; }

bool RecordedFile::IsReadingStopped() { return g_stopReading; }

bool RecordedFile::Open() {
  m_pStream.reset();
  m_bNotAFile = false;
  m_iSizeAtOpen = 0;
  if (m_strFileName.empty()) return false;
  // Without waiting: a pipe would wait here for a writer. What it is shows
  // on the open file, so that a name changed in between is caught as well.
  const int fd = ::open(m_strFileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    // A folder, a device (one that never ends, like /dev/zero) or a pipe.
    m_bNotAFile = true;
    ::close(fd);
    return false;
  }
  // A file that is still being written would be read for as long as it
  // grows: what it holds now is what is read.
  m_iSizeAtOpen = static_cast<int64_t>(status.st_size);
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* stream = ::fdopen(fd, "rb");
  if (stream == nullptr) {
    ::close(fd);
    return false;
  }
  m_pStream.reset(stream);
  return true;
}

bool RecordedFile::Close() {
  m_pStream.reset();
  return true;
}

bool RecordedFile::Seek(int64_t offset) {
  if (offset < 2 || !m_pStream) return false;
  return fseeko(m_pStream.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

void RecordedFile::BeginRead() {
  m_iLeft = kReadBound;
  m_bTooLarge = false;
}

bool RecordedFile::Charge(size_t bytes) {
  if (static_cast<int64_t>(bytes) > m_iLeft) {
    m_iLeft = 0;
    m_bTooLarge = true;
    return false;
  }
  m_iLeft -= static_cast<int64_t>(bytes);
  return true;
}

bool RecordedFile::AppendLine(std::string& text) {
  if (g_stopReading) return false;
  const size_t begin = text.size();
  // The text never takes room beyond what the read may still hold.
  const size_t most = begin + static_cast<size_t>(m_iLeft);
  auto append = [&text, most](const char* bytes, size_t count) {
    if (text.size() + count > text.capacity()) {
      // Made anew: a string's own growth may take twice its room.
      std::string grown;
      grown.reserve(std::min(std::max(2 * text.capacity(), text.size() + count), most));
      grown.append(text);
      text.swap(grown);
    }
    text.append(bytes, count);
  };
  std::FILE* f = m_pStream.get();
  // What is left of the file as it was opened; past it the file ends.
  const int64_t at = ftello(f);
  int64_t unread = at < 0 ? 0 : m_iSizeAtOpen - at;
  // Bytes gather in a piece of the stack and go to the text a piece at a
  // time; the stop is looked at with each piece.
  char piece[8192];
  size_t n = 0;
  int c = EOF;
  while (unread > 0 && (c = getc_unlocked(f)) != EOF) {
    --unread;
    if (m_iLeft == 0) {
      m_bTooLarge = true;
      text.resize(begin);
      return false;
    }
    --m_iLeft;
    piece[n++] = static_cast<char>(c);
    if (c == '\n') break;
    if (n == sizeof piece) {
      append(piece, n);
      n = 0;
      if (g_stopReading) {
        text.resize(begin);
        return false;
      }
    }
  }
  append(piece, n);
  const size_t size = text.size();
  if (size == begin) return false;
  if (size - begin >= 2 && text[size - 1] == '\n' && text[size - 2] == '\r') text.erase(size - 2, 1);
  return true;
}

bool RecordedFile::ReadLine(std::string& line) {
  line.clear();
  return AppendLine(line);
}

RecordedFile::Position RecordedFile::GetPosition() const {
  return {m_pStream ? static_cast<int64_t>(ftello(m_pStream.get())) : -1, m_iSampleOffset};
}

void RecordedFile::SetPosition(const Position& position) {
  if (m_pStream && position.at >= 0) fseeko(m_pStream.get(), static_cast<off_t>(position.at), SEEK_SET);
  m_iSampleOffset = position.sampleOffset;
}

RecordedFile::Found RecordedFile::FindLine(const std::string& tag, int64_t& at) {
  BeginRead();
  if (!m_pStream) return Found::kFileEnd;
  std::string line;
  for (;;) {
    const int64_t position = ftello(m_pStream.get());
    if (!ReadLine(line)) return Found::kFileEnd;
    if (Contains(line, tag)) {
      at = position;
      fseeko(m_pStream.get(), static_cast<off_t>(position), SEEK_SET);
      return Found::kLine;
    }
    if (Contains(line, kMetricsEnd)) return Found::kMetricsEnd;
  }
}

bool RecordedFile::SkipLine() {
  BeginRead();
  if (!m_pStream) return false;
  std::string line;
  return ReadLine(line);
}

RecordedFile::SampleEnd RecordedFile::ReadSampleLines(std::string& out, const std::string& startTag,
                                                      const std::string& endTag) {
  BeginRead();
  if (!m_pStream) return SampleEnd::kFileEnd;
  for (bool first = true;; first = false) {
    const int64_t position = ftello(m_pStream.get());
    const size_t begin = out.size();
    if (!AppendLine(out)) return SampleEnd::kFileEnd;
    const std::string_view line(out.data() + begin, out.size() - begin);
    if (!first && line.find(startTag) != std::string_view::npos) {
      out.resize(begin);
      fseeko(m_pStream.get(), static_cast<off_t>(position), SEEK_SET);
      return SampleEnd::kNextStart;
    }
    if (line.find(endTag) != std::string_view::npos) return SampleEnd::kEndLine;
    if (line.find(kMetricsEnd) != std::string_view::npos) return SampleEnd::kMetricsEnd;
  }
}

bool RecordedFile::ReadSection(std::string& out, const std::string& startTag, const std::string& endTag) {
  BeginRead();
  if (!m_pStream) return false;
  const size_t start = out.size();
  bool inSection = false;
  for (;;) {
    const int64_t position = ftello(m_pStream.get());
    // Each line is read into `out` and taken back when it is no part of the
    // section, so no line is held twice.
    const size_t begin = out.size();
    if (!AppendLine(out)) {
      if (m_bTooLarge) out.resize(start);
      return false;
    }
    const std::string_view line(out.data() + begin, out.size() - begin);
    const bool end = line.find(endTag) != std::string_view::npos || line.find(kMetricsEnd) != std::string_view::npos;
    if (line.find(startTag) != std::string_view::npos) {
      inSection = true;
      if (line.find(kSampleStart) != std::string_view::npos) m_iSampleOffset = position;
    } else if (!inSection) {
      out.resize(begin);
    }
    if (end) return true;
  }
}

template <typename Sink>
bool RecordedFile::ReadCDataLines(const std::string& startTag, const std::string& endTag, size_t entryRoom, Sink sink) {
  BeginRead();
  if (!m_pStream) return true;
  bool inSection = false;
  std::string line;
  while (ReadLine(line)) {
    if (Contains(line, startTag)) {
      inSection = true;
      continue;
    }
    if (Contains(line, endTag)) break;
    if (!inSection) continue;
    std::string& piece = line;
    const size_t open = piece.find(kCDataStart);
    if (open != std::string::npos) piece.erase(0, open + sizeof kCDataStart - 1);
    const size_t close = piece.find(kCDataEnd);
    if (close != std::string::npos) piece.resize(close);
    if (piece.empty()) continue;
    if (piece.back() == '\n') piece.pop_back();
    if (piece.empty()) continue;
    // The bytes of the line were counted as they were read; its entry's
    // room comes on top.
    if (!Charge(entryRoom)) return false;
    sink(piece);
  }
  return !m_bTooLarge;
}

bool RecordedFile::ReadCData(std::vector<std::string>& lines, const std::string& startTag, const std::string& endTag) {
  return ReadCDataLines(startTag, endTag, sizeof(std::string),
                        [&lines](std::string& piece) { lines.push_back(TrimRight(piece)); });
}

bool RecordedFile::ReadCData2(std::string& out, const std::string& startTag, const std::string& endTag) {
  return ReadCDataLines(startTag, endTag, 0, [&out](std::string& piece) { out += piece; });
}
