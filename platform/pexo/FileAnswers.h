#pragma once
// The answers made of the page folder's files: a file read into its answer
// or written from the file as the socket takes it, its content type, the
// range a request asks of it (ByteRanges.h), and the compression of an
// answer made in memory (AnswerCoding.h).
#include <httplib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/pexo/GateConnection.h"
#include "platform/pexo/ServingRequest.h"

namespace kzr::pexo {

// A file larger than one piece of an answer is not read into its answer:
// the connection writes it from the file, a piece at a time as the socket
// takes it, so that neither a request thread nor a connection holds more of
// any file than a piece, whatever the page folder holds and however many
// clients ask for it. Such a file is served as it stands, a page's markers
// too (the pages' largest is 39 KiB): no request reads, scans or expands
// more of a page than this. It is not compressed (a smaller answer is, for
// a browser that asks).
inline constexpr uint64_t kWholeFileBytes = GateLimits::kWriteBytes;

// The page's bytes, read into one buffer of its size (a page is served from
// it as it stands, or once expanded); or, for a large file, the open file
// itself in `large`. False when it cannot be read (errno says why). The
// file is closed before this returns, but for a large file, whose
// descriptor its connection takes over.
bool ReadPage(const std::filesystem::path& path, std::string* out, std::unique_ptr<FileAnswer>* large);

// The content type of a file by its extension.
std::string ContentTypeFor(const std::string& fileName);

// The answer of a large file (ReadPage): the whole file, or the range the
// request asks (206, or 416 when it begins past the end). The connection
// writes the bytes once the library has written the head; a HEAD gets the
// head alone.
void AnswerFromFile(const httplib::Request& req, httplib::Response& res, std::unique_ptr<FileAnswer> file);

// The form of an answer made in memory (status 200): a range of a file as
// it stands (`whole`, its bytes unchanged), else compressed as the request
// accepts, when its type and length make that worth it. An answer that a
// compression could change says so to caches (Vary).
void ShapeAnswer(const httplib::Request& req, httplib::Response& res, const std::string& contentType, bool whole);

}  // namespace kzr::pexo
