#pragma once
// Line reader of a recorded-session file. The file is never parsed whole: a
// caller cuts one section at a time out of it by comparing lines with tag
// texts, or takes the lines of a CDATA section. Whole lines are read however
// long they are, and a CR before the line feed is dropped, so a file written
// with CR LF line ends reads like one written with LF. The reader remembers
// where the last line began that opened a section and held "<Sample>", so a
// caller can return to it. One thread at a time.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class RecordedFile {
 public:
  RecordedFile() = default;
  ~RecordedFile() = default;
  RecordedFile(const RecordedFile&) = delete;
  RecordedFile& operator=(const RecordedFile&) = delete;

  void SetFileName(const std::string& name) { m_strFileName = name; }
  const std::string& GetFileName() const { return m_strFileName; }
  // False for an empty name or a file that cannot be opened; otherwise the
  // file is open for reading at its start (an open file is closed first).
  bool Open();
  // Closes the file; nothing happens when none is open. Always true.
  bool Close();
  bool IsOpen() const { return m_pStream != nullptr; }
  // Moves to `offset` from the start of the file. Offsets below 2 (the
  // initial -1 among them) are refused and the position stays.
  bool Seek(int64_t offset);
  // The position of the last "<Sample>" line that opened a section; -1 until
  // one has been read. Kept across Close.
  int64_t GetSampleOffset() const { return m_iSampleOffset; }
  // Where the next read begins, with the sample offset: a caller whose read
  // went wrong returns to it with SetPosition, as if it had read nothing.
  struct Position {
    int64_t at = -1;
    int64_t sampleOffset = -1;
  };
  Position GetPosition() const;
  void SetPosition(const Position& position);

  // How a search for a line ends: at a line holding the tag (the reading
  // position is then at that line's start), at a line holding "</Metrics>"
  // that comes first (the position is after it), or at the end of the file.
  enum class Found { kLine, kMetricsEnd, kFileEnd };
  // Reads on to the first line holding `tag`; `at` takes where it begins.
  Found FindLine(const std::string& tag, int64_t& at);
  // Reads past one line; false at the end of the file.
  bool SkipLine();
  // How a sample read ends: at its end line, at a line holding "</Metrics>"
  // (both belong to it), before a further line holding the start tag (that
  // line is left to be read next), or at the end of the file.
  enum class SampleEnd { kEndLine, kMetricsEnd, kNextStart, kFileEnd };
  // Appends the line at the reading position (which holds `startTag`) and
  // the lines after it up to the end that the result names.
  SampleEnd ReadSampleLines(std::string& out, const std::string& startTag, const std::string& endTag);

  // Appends the lines from the first line holding `startTag` through the
  // first line holding `endTag` (or "</Metrics>") to `out`, line feeds kept.
  // An end line met before the start line ends the call with nothing
  // written; so does the end of the file. True when the reading stopped at
  // such an end line, false when the file ended first (a file cut short).
  bool ReadSection(std::string& out, const std::string& startTag, const std::string& endTag);
  // Appends one entry per content line of the CDATA section between the
  // lines holding the two tags, white space at its end removed; an empty
  // line adds nothing. Always true.
  bool ReadCData(std::vector<std::string>& lines, const std::string& startTag, const std::string& endTag);
  // The same content lines appended to `out` unchanged and without any
  // separator (the line feed of each line is dropped).
  void ReadCData2(std::string& out, const std::string& startTag, const std::string& endTag);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // One whole line with its line feed (CR LF read as LF); false at the end
  // of the file or on a read error.
  bool ReadLine(std::string& line);
  // Hands each content line of a CDATA section to `sink`.
  template <typename Sink>
  void ReadCDataLines(const std::string& startTag, const std::string& endTag, Sink sink);

  std::string m_strFileName;
  std::unique_ptr<std::FILE, FileCloser> m_pStream;
  int64_t m_iSampleOffset = -1;
};
