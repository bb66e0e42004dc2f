#pragma once
// Reads one whole request from what a connection has sent, head and body,
// as strictly as the head check reads heads, so that the HTTP library only
// ever sees a request whose body is whole and plainly framed.
//
// The head: empty lines before it are skipped; with them it may take at
// most maxHeadBytes, with at most maxHeaderLines header lines (else 431),
// and must pass CheckRequestHead (RequestHead.h). Head and body are then
// read by Beast's HTTP parser, which also reads chunks strictly: a chunk
// size of hex digits only, lines ended by CRLF only, each chunk's data
// followed by CRLF.
// Chunk extensions are read and dropped (one with a control byte other than
// a tab is refused), and so are trailer fields. A body without
// Content-Length or Transfer-Encoding is empty. A bad body gets 400; a body
// over maxBodyBytes gets 413 as soon as a length or a chunk size passes the
// bound, and no more than the bound is ever held. Chunk lines, extensions
// and trailers may take as many bytes again as the body's bound: a request
// that takes more than MaxRequestBytes on the wire gets 413 there.
//
// A whole request is given back as the library is to read it: the head
// without its Content-Length, Transfer-Encoding and Expect lines and with
// one "Content-Length: <size of the body>", and the body, de-chunked. A
// request of a later HTTP/1.x goes on as HTTP/1.1, the newest the library
// speaks (RFC 9110 section 2.5: it is answered as that). The library drops
// a header field with an empty value: an empty Origin, which names no
// origin, goes on as "Origin: null", the origin that is none, so that the
// check of where a request comes from still sees it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kzr::pexo {

struct ReaderLimits {
  size_t maxHeadBytes = 16 * 1024;
  size_t maxHeaderLines = 100;
  uint64_t maxBodyBytes = 1024 * 1024;
  // The most one request may take on the wire: its head with the empty
  // lines before it, and its body with chunk lines and trailers.
  uint64_t MaxRequestBytes() const { return maxHeadBytes + 2 * maxBodyBytes; }
};

class RequestReader {
 public:
  explicit RequestReader(const ReaderLimits& limits);
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads what it can of `data`, the connection's bytes not yet read, and
  // returns how many it took. What it leaves comes again at the next call,
  // with more behind it; once Done(), it is the start of the next request.
  // Without `body`, it stops where the head ends.
  size_t Take(std::string_view data, bool body = true);

  // The head has come and passed: the body (if any) is being read.
  bool HeadDone() const { return m_HeadDone; }
  // The whole request has come (Head(), Body()).
  bool Done() const { return m_Done; }
  // 400, 413, 431 or 501 once the request is refused; 0 otherwise.
  int Refusal() const { return m_Refusal; }
  // Whether the client waits to be told "100 Continue" before it sends
  // its body (asked once; ContinueSent() when told).
  bool WantsContinue() const { return m_ExpectContinue && m_HeadDone && !m_Done && !m_ContinueSent; }
  void ContinueSent() { m_ContinueSent = true; }
  // The body bytes held so far (never more than maxBodyBytes).
  size_t BodyBytes() const { return m_Body.size(); }
  // The memory the body would take once a read of `more` bytes is added
  // to it (no more than it may still take).
  size_t BodyCapacityAfter(size_t more) const;

  // Once Done(): the request for the library (before, the head as
  // received and the body so far).
  std::string& Head() { return m_Head; }
  std::string& Body() { return m_Body; }

 private:
  class Parser;
  // Takes the head from `data` when it has all come; 0 while it has not.
  size_t TakeHead(std::string_view data);
  // Hands `data` to the parser; how much it took.
  size_t Parse(std::string_view data);
  void Refuse(int status) { m_Refusal = status; }

  ReaderLimits m_Limits;
  std::unique_ptr<Parser> m_Parser;
  std::string m_Head;  // as received until Done(), then as forwarded
  std::string m_Body;
  uint64_t m_Taken = 0;   // bytes of this request taken so far
  uint64_t m_Length = 0;  // the declared length of a body not chunked
  bool m_Chunked = false;
  bool m_HeadDone = false;
  bool m_Done = false;
  bool m_ExpectContinue = false;
  bool m_ContinueSent = false;
  int m_Refusal = 0;
};

}  // namespace kzr::pexo
