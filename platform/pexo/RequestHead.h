#pragma once
// The strict check of a request head that the request gate makes before the
// HTTP library reads it.
//
// The library reads heads loosely: it skips a header line without a colon,
// takes "Transfer-Encoding : chunked" for a header of another name, reads a
// Content-Length of "0x5" as 0 and of "+5" as 5, takes the first of two
// lengths, and leaves the body of a GET unread. Where two readers could
// find different ends of a body, the rest of it would be read as a request
// of its own. So a head passes only when its framing has one plain reading
// (what an HTTP/1.1 server must refuse with 400 is refused here):
//
// - Lines end with CRLF; a CR elsewhere or a NUL anywhere is refused, as is
//   a line ended by LF alone.
// - The request line is a method token, one blank, a target of visible
//   characters, one blank and "HTTP/d.d".
// - A header line is a name of token characters, then at once ":", then a
//   value of visible characters, blanks and tabs (bytes of UTF-8 and other
//   text at 0x80 and above pass; other control bytes do not). A line that
//   begins with a blank (a folded line) is refused.
// - Content-Length is one line of digits; a second Content-Length line is
//   refused even when it says the same, and so is a list ("5, 5").
// - Transfer-Encoding: only "chunked" as the one coding, on one line, and
//   not together with Content-Length nor in an HTTP/1.0 request; chunked
//   after another coding is refused with 501 (no other coding is
//   understood), every other form with 400.
// - A body (a length above 0, or chunks) only on a method whose body the
//   server reads: POST, PUT, PATCH, DELETE.
// - Host: one line, whose value is a host name or address with an optional
//   port (RFC 9112 section 3.2); HTTP/1.1 requests must carry it.
// - A declared length above the bound: 413.
#include <cstdint>
#include <string_view>

namespace kzr::pexo {

struct HeadFraming {
  int refuse = 0;               // 0 when the head passes; else 400, 413 or 501
  bool chunked = false;         // the body comes in chunks
  uint64_t length = 0;          // the declared Content-Length; 0 without one
  bool expectContinue = false;  // an HTTP/1.1 client waits for "100 Continue" before its body
};

// Checks `head`: the request line, the header lines and the empty line that
// ends them (up to and with its LF). `maxBody`: the largest body a request
// may declare.
HeadFraming CheckRequestHead(std::string_view head, uint64_t maxBody);

}  // namespace kzr::pexo
