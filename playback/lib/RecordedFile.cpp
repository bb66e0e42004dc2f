#include "playback/lib/RecordedFile.h"

#include "analyser/foundation/Utilities.h"

namespace {

bool Contains(const std::string& line, const std::string& tag) { return line.find(tag) != std::string::npos; }

const char kMetricsEnd[] = "</Metrics>";
const char kSampleStart[] = "<Sample>";
const char kCDataStart[] = "<![CDATA[";
const char kCDataEnd[] = "]]>";

}  // namespace

bool RecordedFile::Open() {
  m_pStream.reset();
  if (m_strFileName.empty()) return false;
  m_pStream.reset(std::fopen(m_strFileName.c_str(), "rb"));
  return m_pStream != nullptr;
}

bool RecordedFile::Close() {
  m_pStream.reset();
  return true;
}

bool RecordedFile::Seek(int64_t offset) {
  if (offset < 2 || !m_pStream) return false;
  return fseeko(m_pStream.get(), static_cast<off_t>(offset), SEEK_SET) == 0;
}

bool RecordedFile::ReadLine(std::string& line) {
  line.clear();
  std::FILE* f = m_pStream.get();
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    line.push_back(static_cast<char>(c));
    if (c == '\n') break;
  }
  if (line.empty()) return false;
  if (line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r') {
    line.erase(line.size() - 2, 1);
  }
  return true;
}

RecordedFile::Position RecordedFile::GetPosition() const {
  return {m_pStream ? static_cast<int64_t>(ftello(m_pStream.get())) : -1, m_iSampleOffset};
}

void RecordedFile::SetPosition(const Position& position) {
  if (m_pStream && position.at >= 0) fseeko(m_pStream.get(), static_cast<off_t>(position.at), SEEK_SET);
  m_iSampleOffset = position.sampleOffset;
}

RecordedFile::Found RecordedFile::FindLine(const std::string& tag, int64_t& at) {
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
  if (!m_pStream) return false;
  std::string line;
  return ReadLine(line);
}

RecordedFile::SampleEnd RecordedFile::ReadSampleLines(std::string& out, const std::string& startTag,
                                                      const std::string& endTag) {
  if (!m_pStream) return SampleEnd::kFileEnd;
  std::string line;
  for (bool first = true;; first = false) {
    const int64_t position = ftello(m_pStream.get());
    if (!ReadLine(line)) return SampleEnd::kFileEnd;
    if (!first && Contains(line, startTag)) {
      fseeko(m_pStream.get(), static_cast<off_t>(position), SEEK_SET);
      return SampleEnd::kNextStart;
    }
    out += line;
    if (Contains(line, endTag)) return SampleEnd::kEndLine;
    if (Contains(line, kMetricsEnd)) return SampleEnd::kMetricsEnd;
  }
}

bool RecordedFile::ReadSection(std::string& out, const std::string& startTag, const std::string& endTag) {
  if (!m_pStream) return false;
  bool inSection = false;
  std::string line;
  for (;;) {
    const int64_t position = ftello(m_pStream.get());
    if (!ReadLine(line)) return false;
    if (Contains(line, startTag)) {
      inSection = true;
      if (Contains(line, kSampleStart)) m_iSampleOffset = position;
      out += line;
    } else if (inSection) {
      out += line;
    }
    if (Contains(line, endTag) || Contains(line, kMetricsEnd)) return true;
  }
}

template <typename Sink>
void RecordedFile::ReadCDataLines(const std::string& startTag, const std::string& endTag, Sink sink) {
  if (!m_pStream) return;
  bool inSection = false;
  std::string line;
  while (ReadLine(line)) {
    if (Contains(line, startTag)) {
      inSection = true;
      continue;
    }
    if (Contains(line, endTag)) break;
    if (!inSection) continue;
    std::string piece = line;
    const size_t open = piece.find(kCDataStart);
    if (open != std::string::npos) piece.erase(0, open + sizeof kCDataStart - 1);
    const size_t close = piece.find(kCDataEnd);
    if (close != std::string::npos) piece.resize(close);
    if (piece.empty()) continue;
    if (piece.back() == '\n') piece.pop_back();
    if (piece.empty()) continue;
    sink(piece);
  }
}

bool RecordedFile::ReadCData(std::vector<std::string>& lines, const std::string& startTag, const std::string& endTag) {
  ReadCDataLines(startTag, endTag, [&lines](std::string& piece) { lines.push_back(TrimRight(piece)); });
  return true;
}

void RecordedFile::ReadCData2(std::string& out, const std::string& startTag, const std::string& endTag) {
  ReadCDataLines(startTag, endTag, [&out](std::string& piece) { out += piece; });
}
