#pragma once
// What the request that the current thread serves asks of its answer's
// form, and what its answer carries beside the library's response. A
// request thread serves one request at a time: GuardedServer::ServeOne
// sets these afresh before each, the answers fill them, and ServeOne reads
// them once the library has written the head.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace kzr::pexo {

// What a request asks of its answer's form, taken out of its head before
// the library reads it: the library would compress an answer at brotli's
// slowest quality, and cut the range of any answer (compressed, an
// error's) into a 200. The answers take them from here (ShapeAnswer,
// AnswerFromFile).
struct AskedForm {
  std::string acceptEncoding;  // its lines joined by ","
  std::string range;
  int rangeLines = 0;
  bool ifRange = false;
};
extern thread_local AskedForm t_askedForm;

// Set by the answer when the connection must close after it.
extern thread_local bool t_closeAfterAnswer;

// A file's bytes that the answer carries, written from the file once the
// library has written the head (GateConnection::WriteFile): a large file is
// never read whole.
class FileAnswer {
 public:
  FileAnswer(int fd, uint64_t size) : m_Fd(fd), m_Size(size) {}
  ~FileAnswer();
  FileAnswer(const FileAnswer&) = delete;
  FileAnswer& operator=(const FileAnswer&) = delete;
  uint64_t Size() const { return m_Size; }
  // The descriptor, no longer closed here.
  int Release() { return std::exchange(m_Fd, -1); }

  bool send = false;    // the answer carries bytes of it (not a HEAD) ...
  uint64_t offset = 0;  // ... these
  uint64_t length = 0;

 private:
  int m_Fd;
  uint64_t m_Size;
};
extern thread_local std::unique_ptr<FileAnswer> t_fileAnswer;

}  // namespace kzr::pexo
