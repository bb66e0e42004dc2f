#pragma once
// Line reader of a recorded-session file. The file is never parsed whole: a
// caller cuts one section at a time out of it by comparing lines with tag
// texts, or takes the lines of a CDATA section. Whole lines are read, and a
// CR before the line feed is dropped, so a file written with CR LF line ends
// reads like one written with LF. The reader remembers where the last line
// began that opened a section and held "<Sample>", so a caller can return to
// it. One thread at a time.
//
// Every read (a line searched for or skipped, a section, a sample, a CDATA
// section) takes at most kReadBound bytes from the file and so holds at most
// that much: a read that would take more stops there, as at the end of the
// file, and IsTooLarge says so. No read goes past the size that the file had
// when it was opened: what is appended after the open (a file still being
// written) is not read until the file is opened again. Only a regular file
// is read: a folder, a device or a pipe is refused when it is opened,
// without waiting for a writer. StopReading ends every read at once, so that
// a program that is asked to end is not held up by a file; IsReadingStopped
// then tells such an end from the end of the file.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class RecordedFile {
 public:
  // The most one read takes: four times a sample of 10,000 nodes (about
  // 4 MB), far beyond any recorded sample, line or section.
  static constexpr int64_t kReadBound = int64_t{16} << 20;

  RecordedFile() = default;
  ~RecordedFile() = default;
  RecordedFile(const RecordedFile&) = delete;
  RecordedFile& operator=(const RecordedFile&) = delete;

  void SetFileName(const std::string& name) { m_strFileName = name; }
  const std::string& GetFileName() const { return m_strFileName; }
  // False for an empty name, a file that cannot be opened, or one that is no
  // regular file (IsNotAFile); otherwise the file is open for reading at its
  // start (an open file is closed first), and its size now is where every
  // read ends. Opening never waits.
  bool Open();
  // The last Open refused the name because it is no regular file.
  bool IsNotAFile() const { return m_bNotAFile; }
  // The last read stopped at kReadBound: what it read holds a line or a
  // section of more than that.
  bool IsTooLarge() const { return m_bTooLarge; }
  // Ends every read of every recorded file, now and from then on, as at the
  // end of the file. For the end of the program; there is no way back.
  static void StopReading();
  // StopReading has been called: what a read found since then says nothing
  // of the file.
  static bool IsReadingStopped();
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
  // that comes first (the position is after it), or at the end of the file
  // (or the read's bound).
  enum class Found { kLine, kMetricsEnd, kFileEnd };
  // Reads on to the first line holding `tag`; `at` takes where it begins.
  Found FindLine(const std::string& tag, int64_t& at);
  // Reads past one line; false at the end of the file.
  bool SkipLine();
  // How a sample read ends: at its end line, at a line holding "</Metrics>"
  // (both belong to it), before a further line holding the start tag (that
  // line is left to be read next), or at the end of the file (or the read's
  // bound).
  enum class SampleEnd { kEndLine, kMetricsEnd, kNextStart, kFileEnd };
  // Appends the line at the reading position (which holds `startTag`) and
  // the lines after it up to the end that the result names; whole lines
  // only, so at the read's bound `out` holds the lines before it.
  SampleEnd ReadSampleLines(std::string& out, const std::string& startTag, const std::string& endTag);

  // Appends the lines from the first line holding `startTag` through the
  // first line holding `endTag` (or "</Metrics>") to `out`, line feeds kept.
  // An end line met before the start line ends the call with nothing
  // written; so does the end of the file. True when the reading stopped at
  // such an end line, false when the file ended first (a file cut short) or
  // the read's bound was reached (nothing written then either).
  bool ReadSection(std::string& out, const std::string& startTag, const std::string& endTag);
  // Appends one entry per content line of the CDATA section between the
  // lines holding the two tags, white space at its end removed; an empty
  // line adds nothing. False only when the read's bound was reached (each
  // entry counts with its bytes and the room of its text).
  bool ReadCData(std::vector<std::string>& lines, const std::string& startTag, const std::string& endTag);
  // The same content lines appended to `out` unchanged and without any
  // separator (the line feed of each line is dropped); false likewise.
  bool ReadCData2(std::string& out, const std::string& startTag, const std::string& endTag);

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  // A read begins: it may take kReadBound bytes.
  void BeginRead();
  // Appends one whole line with its line feed (CR LF read as LF) to `text`;
  // false, with nothing appended, at the end of the file (or of its size at
  // the open), on a read error, at the read's bound or once reading has been
  // stopped.
  bool AppendLine(std::string& text);
  // The same into `line`, which it empties first.
  bool ReadLine(std::string& line);
  // Takes `bytes` more from what the read may hold; false (and too large)
  // when that passes its bound.
  bool Charge(size_t bytes);
  // Hands each content line of a CDATA section to `sink`, each counted with
  // `entryRoom` bytes more; false at the read's bound.
  template <typename Sink>
  bool ReadCDataLines(const std::string& startTag, const std::string& endTag, size_t entryRoom, Sink sink);

  std::string m_strFileName;
  std::unique_ptr<std::FILE, FileCloser> m_pStream;
  int64_t m_iSampleOffset = -1;
  bool m_bNotAFile = false;
  // The file's size when it was opened: no read goes beyond it.
  int64_t m_iSizeAtOpen = 0;
  // What the read under way may still take, and whether one reached it.
  int64_t m_iLeft = kReadBound;
  bool m_bTooLarge = false;
};
