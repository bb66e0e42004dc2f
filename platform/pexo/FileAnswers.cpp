#include "platform/pexo/FileAnswers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "platform/pexo/AnswerCoding.h"
#include "platform/pexo/ByteRanges.h"
#include "platform/pexo/HttpText.h"

namespace kzr::pexo {
namespace {

// Reads `size` bytes from `fd` into `out`; false when it cannot.
bool ReadAll(int fd, uint64_t size, std::string* out) {
  out->assign(static_cast<size_t>(size), '\0');
  for (size_t got = 0; got < out->size();) {
    const ssize_t n = ::pread(fd, out->data() + got, out->size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The range that a request asks of a file as it stands, of `size` bytes:
// only a GET's, given on one line, and not under If-Range (the server
// gives no validator that it could match, so the whole file goes).
ByteRange AskedRange(const httplib::Request& req, uint64_t size) {
  const AskedForm& asked = t_askedForm;
  if (req.method != "GET" || asked.rangeLines != 1 || asked.ifRange) return ByteRange();
  return ChooseRange(asked.range, size);
}

// Gives a range's status and Content-Range to the answer; false when the
// range cannot be served (416, the answer's body the error's).
bool TakeRange(const ByteRange& range, uint64_t size, httplib::Response& res) {
  if (range.kind == ByteRange::Kind::kWhole) return true;
  res.set_header("Content-Range", range.ContentRange(size));
  res.status = range.kind == ByteRange::Kind::kPart ? 206 : 416;
  return res.status == 206;
}

}  // namespace

bool ReadPage(const std::filesystem::path& path, std::string* out, std::unique_ptr<FileAnswer>* large) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  auto file = std::make_unique<FileAnswer>(fd, regular ? static_cast<uint64_t>(info.st_size) : 0);
  if (!regular) return false;
  if (file->Size() > kWholeFileBytes) {
    *large = std::move(file);
    return true;
  }
  return ReadAll(fd, file->Size(), out);
}

std::string ContentTypeFor(const std::string& fileName) {
  const size_t dot = fileName.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : LowerCase(std::string_view(fileName).substr(dot + 1));
  static const std::map<std::string, std::string> kTypes = {
      {"htm", "text/html"},  {"html", "text/html"},   {"js", "application/javascript"},
      {"css", "text/css"},   {"gif", "image/gif"},    {"png", "image/png"},
      {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},  {"txt", "text/plain"},
      {"xml", "text/xml"},   {"ico", "image/x-icon"}, {"svg", "image/svg+xml"},
  };
  auto it = kTypes.find(ext);
  return it != kTypes.end() ? it->second : "application/octet-stream";
}

void AnswerFromFile(const httplib::Request& req, httplib::Response& res, std::unique_ptr<FileAnswer> file) {
  const uint64_t size = file->Size();
  const ByteRange range = AskedRange(req, size);
  if (!TakeRange(range, size, res)) return;
  file->offset = range.kind == ByteRange::Kind::kPart ? range.first : 0;
  file->length = range.kind == ByteRange::Kind::kPart ? range.length : size;
  res.set_header("Content-Length", std::to_string(file->length));
  file->send = req.method != "HEAD" && file->length > 0;
  t_fileAnswer = std::move(file);
}

void ShapeAnswer(const httplib::Request& req, httplib::Response& res, const std::string& contentType, bool whole) {
  const AskedForm& asked = t_askedForm;
  if (whole) {
    const uint64_t size = res.body.size();
    const ByteRange range = AskedRange(req, size);
    if (!TakeRange(range, size, res)) {
      res.body.clear();
      return;
    }
    if (range.kind == ByteRange::Kind::kPart) {
      res.body = res.body.substr(static_cast<size_t>(range.first), static_cast<size_t>(range.length));
      return;
    }
  }
  // A request that asks a range gets bytes as they are, whole or in part:
  // never a compressed answer, whose bytes no range names.
  if (asked.rangeLines > 0 || res.body.size() < kMinCompressedBytes || !CompressibleType(contentType) ||
      res.has_header("Content-Encoding")) {
    return;
  }
  res.set_header("Vary", "Accept-Encoding");
  const AnswerCoding coding = ChooseCoding(asked.acceptEncoding);
  std::string compressed;
  if (!Compress(coding, res.body, &compressed)) return;
  res.body = std::move(compressed);
  res.set_header("Content-Encoding", CodingName(coding));
}

}  // namespace kzr::pexo
