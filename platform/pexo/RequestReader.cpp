#include "platform/pexo/RequestReader.h"

#include <algorithm>
#include <boost/asio/buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <climits>
#include <string>

#include "platform/pexo/HttpText.h"
#include "platform/pexo/RequestHead.h"

namespace kzr::pexo {
namespace {

namespace http = boost::beast::http;
using boost::beast::error_code;
using boost::beast::string_view;

// A later HTTP/1.x is read, and answered, as HTTP/1.1: the newest this
// server speaks (RFC 9110 section 2.5), and the only later one the parsers
// know.
void ReadAsHttp11(std::string& head) {
  const size_t end = head.find("\r\n");
  if (end >= 8 && head.compare(end - 8, 7, "HTTP/1.") == 0 && head[end - 1] > '1') head[end - 1] = '1';
}

// The head as the library is to read it: the framing lines of the client
// replaced by one plain length of the body as it now stands, and an empty
// Origin by "null".
std::string ForwardedHead(std::string_view head, size_t bodySize) {
  std::string out;
  out.reserve(head.size() + 64);
  size_t at = head.find("\r\n") + 2;
  out.append(head.substr(0, at));
  for (;;) {
    const size_t end = head.find("\r\n", at);
    const std::string_view line = head.substr(at, end - at);
    at = end + 2;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    const std::string_view name = line.substr(0, colon);
    if (SameNoCase(name, "Content-Length") || SameNoCase(name, "Transfer-Encoding") || SameNoCase(name, "Expect"))
      continue;
    if (SameNoCase(name, "Origin") && Trimmed(line.substr(colon + 1)).empty()) {
      out.append("Origin: null\r\n");
      continue;
    }
    out.append(line).append("\r\n");
  }
  out.append("Content-Length: ").append(std::to_string(bodySize)).append("\r\n\r\n");
  return out;
}

}  // namespace

// Beast's parser with the body kept in a string that never holds (nor
// reserves) more than the bound; the fields are checked by the head check
// already, and trailer fields are dropped.
class RequestReader::Parser : public http::basic_parser<true> {
 public:
  Parser(std::string& body, uint64_t maxBody) : m_Body(body), m_MaxBody(maxBody) {}

 private:
  void on_request_impl(http::verb, string_view, string_view, int, error_code&) override {}
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(http::field, string_view, string_view, error_code&) override {}
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(string_view data, error_code& ec) override { return Append(data, ec); }
  void on_chunk_header_impl(std::uint64_t size, string_view extensions, error_code& ec) override {
    // The parser lets a quoted extension value hold any byte; a control
    // byte there (a bare LF above all) is no part of a sound chunk line.
    for (char c : extensions) {
      const unsigned char u = static_cast<unsigned char>(c);
      if ((u < 0x20 && c != '\t') || u == 0x7f) {
        ec = http::error::bad_chunk_extension;
        return;
      }
    }
    // The bound, as soon as a chunk's size would pass it. (The parser's own
    // body limit would count a chunk line again each time it waits for the
    // rest of it.)
    if (size > m_MaxBody - m_Body.size()) ec = http::error::body_limit;
  }
  std::size_t on_chunk_body_impl(std::uint64_t, string_view data, error_code& ec) override { return Append(data, ec); }
  void on_finish_impl(error_code&) override {}

  std::size_t Append(string_view data, error_code& ec) {
    const size_t need = m_Body.size() + data.size();
    if (need > m_MaxBody) {
      ec = http::error::body_limit;
      return 0;
    }
    if (need > m_Body.capacity()) {
      // Doubling, as a string grows, but never past the bound: a fresh
      // string reserves just what it is asked for (a string's own reserve
      // would double past it).
      std::string grown;
      grown.reserve(std::min<size_t>(m_MaxBody, std::max(need, 2 * m_Body.capacity())));
      grown.append(m_Body);
      m_Body.swap(grown);
    }
    m_Body.append(data.data(), data.size());
    return data.size();
  }

  std::string& m_Body;
  uint64_t m_MaxBody;
};

RequestReader::RequestReader(const ReaderLimits& limits) : m_Limits(limits) {}

RequestReader::~RequestReader() = default;

size_t RequestReader::BodyCapacityAfter(size_t more) const {
  const uint64_t most = m_Chunked ? m_Limits.maxBodyBytes : m_Length;
  const size_t need =
      m_Body.size() + static_cast<size_t>(std::min<uint64_t>(more, most - std::min<uint64_t>(most, m_Body.size())));
  // The read may come in many pieces, each doubling the buffer when it is
  // full: it ends below twice what it needs.
  const size_t grown = need <= m_Body.capacity()
                           ? m_Body.capacity()
                           : static_cast<size_t>(std::min<uint64_t>(m_Limits.maxBodyBytes, 2 * need));
  // A body kept within the string itself takes no memory of its own.
  return grown > std::string().capacity() ? grown : 0;
}

size_t RequestReader::Take(std::string_view data, bool body) {
  if (m_Done || m_Refusal != 0) return 0;
  size_t taken = 0;
  if (!m_HeadDone) {
    taken = TakeHead(data);
    m_Taken += taken;
    if (!m_HeadDone || m_Done || m_Refusal != 0 || !body) return taken;
  }
  if (!body) return 0;
  const size_t more = Parse(data.substr(taken));
  m_Taken += more;
  return taken + more;
}

size_t RequestReader::TakeHead(std::string_view data) {
  // Empty lines before a request line are skipped (a client may end a body
  // with one CRLF too many); they count in the head's size (all this
  // request has taken so far is such lines).
  size_t skipped = 0;
  while (data.substr(skipped, 2) == "\r\n") skipped += 2;
  data.remove_prefix(skipped);
  // The head ends with its first empty line: found whatever its line ends
  // are, so that a head with a line ended by LF alone is refused, not
  // waited for.
  size_t headEnd = std::string_view::npos;
  for (size_t lf = data.find('\n'); lf != std::string_view::npos && lf + 1 < data.size();
       lf = data.find('\n', lf + 1)) {
    if (data[lf + 1] == '\n') {
      headEnd = lf + 2;
      break;
    }
    if (data[lf + 1] == '\r' && lf + 2 < data.size() && data[lf + 2] == '\n') {
      headEnd = lf + 3;
      break;
    }
  }
  const std::string_view head = data.substr(0, headEnd);
  // The whole lines after the request line, without the empty one.
  size_t lines = static_cast<size_t>(std::count(head.begin(), head.end(), '\n'));
  lines -= std::min<size_t>(lines, headEnd == std::string_view::npos ? 1 : 2);
  if (m_Taken + skipped + head.size() > m_Limits.maxHeadBytes || lines > m_Limits.maxHeaderLines) {
    Refuse(431);
    return skipped;
  }
  if (headEnd == std::string_view::npos) return skipped;
  const HeadFraming framing = CheckRequestHead(head, m_Limits.maxBodyBytes);
  if (framing.refuse != 0) {
    Refuse(framing.refuse);
    return skipped;
  }
  m_Head.assign(head);
  ReadAsHttp11(m_Head);
  m_Chunked = framing.chunked;
  m_Length = framing.length;
  m_ExpectContinue = framing.expectContinue && (framing.chunked || framing.length > 0);
  m_Parser = std::make_unique<Parser>(m_Body, m_Limits.maxBodyBytes);
  m_Parser->eager(true);
  m_Parser->header_limit(static_cast<std::uint32_t>(std::min<size_t>(m_Limits.maxHeadBytes + 4, UINT32_MAX)));
  // A declared length is bounded by the head check, chunks here (Parser).
  m_Parser->body_limit(boost::none);
  error_code ec;
  const size_t used = m_Parser->put(boost::asio::buffer(m_Head.data(), m_Head.size()), ec);
  // Both readers must find the same framing, or the request is refused.
  if ((ec && ec != http::error::need_more) || used != head.size() || !m_Parser->is_header_done() ||
      m_Parser->chunked() != framing.chunked ||
      m_Parser->content_length().value_or(0) != (framing.chunked ? 0 : framing.length)) {
    Refuse(400);
    return skipped;
  }
  m_HeadDone = true;
  if (m_Parser->is_done()) {
    // No body: nothing more to read.
    m_Head = ForwardedHead(m_Head, 0);
    m_Parser.reset();
    m_Done = true;
  }
  return skipped + head.size();
}

size_t RequestReader::Parse(std::string_view data) {
  size_t taken = 0;
  while (!m_Done && m_Refusal == 0) {
    const std::string_view rest = data.substr(taken);
    // Once it has begun a last chunk, the parser wants at least its five
    // bytes ("0\r\n\r\n") at each call: fewer, starting as a last chunk
    // does, wait for more (a sound body always has them to come).
    if (rest.empty() || (m_Chunked && rest.size() < 5 && rest.front() == '0')) break;
    // A chunk line (with the CRLF before it) or the trailer section must fit
    // in a head's size: the parser gets that much at a time, so that what
    // passes does not depend on how the bytes arrived. Nor does it get more
    // than the request may still take on the wire.
    const uint64_t left = m_Limits.MaxRequestBytes() - std::min(m_Limits.MaxRequestBytes(), m_Taken + taken);
    const std::string_view window =
        rest.substr(0, static_cast<size_t>(std::min<uint64_t>(m_Limits.maxHeadBytes, left)));
    error_code ec;
    const size_t used = m_Parser->put(boost::asio::buffer(window.data(), window.size()), ec);
    taken += used;
    if (ec && ec != http::error::need_more) {
      Refuse(ec == http::error::body_limit ? 413 : 400);
    } else if (m_Parser->is_done()) {
      m_Head = ForwardedHead(m_Head, m_Body.size());
      m_Parser.reset();
      m_Done = true;
    } else if (used == 0) {
      if (window.size() == m_Limits.maxHeadBytes) {
        Refuse(400);
      } else if (window.size() < rest.size()) {
        Refuse(413);  // the request goes on past what it may take on the wire
      }
      break;
    }
  }
  return taken;
}

}  // namespace kzr::pexo
