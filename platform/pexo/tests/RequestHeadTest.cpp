// The strict head check: each head of the table with what it must give,
// the refusals and the heads that pass alike.
#include "platform/pexo/RequestHead.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using kzr::pexo::CheckRequestHead;
using kzr::pexo::HeadFraming;

// Feeds whole request heads, as text, to CheckRequestHead and compares the framing it gives back
// with what a table expects: a refusal code or 0, the length of the body, whether the body comes
// in chunks, and whether the client asks to be told to go on. One loop runs all rows with the same
// bound and the same checks, so a new case is just one more row. The test itself carries nothing
// over from one row to the next.
constexpr uint64_t kBound = 1024 * 1024;

// Rows that differ in one detail pin down where a rule begins and which code wins. A
// Content-Length of 1048576 passes and 1048577 gives 413, but 2000000 followed by the broken line
// "X V: 1" gives 400: a size over the bound must not end the check before the later lines are
// looked at. With codings, "gzip, chunked" gives 501, as chunked still ends the list, while
// "identity" alone and "chunked, identity" give 400.
TEST(RequestHeadTest, ChecksTheFramingOfEachHead) {
  // Stops short of the empty line that ends a head, so a row adds its own header lines and one
  // more CRLF: with "Content-Length: 5\r\n\r\n" behind it the head is whole. The Host line has to
  // be here, because an HTTP/1.1 head without one is refused with 400 and would never show what
  // the row is about.
  const std::string post = "POST /KZR/Echo HTTP/1.1\r\nHost: h\r\n";
  // For rows that need no body, or that show a body being refused: "Content-Length: 5" behind this
  // GET gives 400, while "Content-Length: 0" passes. Since a Host line is already in it, a row
  // that adds a second one, in whatever letters, makes the duplicate that must give 400.
  const std::string get = "GET /KZR/Home.htm HTTP/1.1\r\nHost: h\r\n";
  // Rows fill these fields by position. The last two are both bool, so swapping them in a row
  // still compiles and only shows as a failed check.
  struct Case {
    const char* what;
    // A std::string rather than a C string, since some heads hold a NUL. Those rows give the byte
    // count themselves, as the constructor would otherwise stop at the NUL: "X-V: a", the NUL, "b"
    // and two CRLFs make 6 + 1 + 1 + 4 = 12. Change such a text and its count must change too.
    std::string head;
    // 0 for a head that passes, otherwise the HTTP status to refuse it with: 400 for bad syntax or
    // unclear framing, 413 for a body over the bound, 501 for a coding before chunked.
    int refuse;
    // Stays 0 for a chunked body as well as for none, so it has to be read together with the next
    // field.
    uint64_t length;
    bool chunked;
    // True needs HTTP/1.1 or a later 1.x: the same Expect line in an HTTP/1.0 head is passed over
    // without a refusal. The letters of its value may be of either case.
    bool expectContinue;
  };
  // Two things to watch when adding rows. A \x escape takes in all hex digits that follow it,
  // which is why the control byte rows go on with "z": "\x01b" would be one escape, not a byte and
  // a letter. And the row with the long run of nines holds a number that does not fit in uint64_t;
  // it must give 413, so a count that wrapped round to a small value would fail here.
  const std::vector<Case> cases = {
      // Heads that pass.
      {"no body", get + "\r\n", 0, 0, false, false},
      {"only a Host", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, false, false},
      {"a length", post + "Content-Length: 5\r\n\r\n", 0, 5, false, false},
      {"a length without blanks", post + "Content-Length:5\r\n\r\n", 0, 5, false, false},
      {"a length with blanks and a tab after it", post + "Content-Length: 5 \t\r\n\r\n", 0, 5, false, false},
      {"a length with leading zeros", post + "Content-Length: 007\r\n\r\n", 0, 7, false, false},
      {"a name in other letters", post + "content-LENGTH: 5\r\n\r\n", 0, 5, false, false},
      {"the bound itself", post + "Content-Length: 1048576\r\n\r\n", 0, kBound, false, false},
      {"a zero length on a GET", get + "Content-Length: 0\r\n\r\n", 0, 0, false, false},
      {"chunks", post + "Transfer-Encoding: chunked\r\n\r\n", 0, 0, true, false},
      {"chunks in capitals", post + "Transfer-Encoding: CHUNKED\r\n\r\n", 0, 0, true, false},
      {"a PUT with a body", "PUT /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\n\r\n", 0, 1, false, false},
      {"asks to go on", post + "Content-Length: 5\r\nExpect: 100-continue\r\n\r\n", 0, 5, false, true},
      {"an HTTP/1.0 post", "POST /x HTTP/1.0\r\nContent-Length: 2\r\n\r\n", 0, 2, false, false},
      {"a value with a tab, UTF-8 and symbols", get + "X-V: a\tb \xc3\xa9 \"q\" (c), %41\r\n\r\n", 0, 0, false, false},
      {"an empty value", get + "X-Empty:\r\n\r\n", 0, 0, false, false},
      {"a name of token symbols", get + "X!#$%&'*+-.^_`|~9: 1\r\n\r\n", 0, 0, false, false},
      {"a target of UTF-8 bytes", "GET /KZR/\xc3\xa9 HTTP/1.1\r\nHost: h\r\n\r\n", 0, 0, false, false},
      {"an unknown version, left to the parser", "GET / HTTP/9.9\r\nHost: h\r\n\r\n", 0, 0, false, false},
      {"a later HTTP/1 version, read as HTTP/1.1",
       "POST /x HTTP/1.2\r\nHost: h\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n", 0, 0, true, true},
      {"a later HTTP/1 version without Host", "GET / HTTP/1.2\r\n\r\n", 400, 0, false, false},
      {"an HTTP/1.0 request without Host", "GET / HTTP/1.0\r\n\r\n", 0, 0, false, false},
      {"HTTP/1.0 asking to go on: ignored", "POST /x HTTP/1.0\r\nContent-Length: 2\r\nExpect: 100-continue\r\n\r\n", 0,
       2, false, false},
      {"asks to go on in other letters", post + "Content-Length: 5\r\nExpect: 100-Continue\r\n\r\n", 0, 5, false, true},
      {"a Host with a port", "GET / HTTP/1.1\r\nHost: 127.0.0.1:2381\r\n\r\n", 0, 0, false, false},
      {"a Host of an IPv6 address", "GET / HTTP/1.1\r\nHost: [::1]:2381\r\n\r\n", 0, 0, false, false},
      {"a Host of a future address form", "GET / HTTP/1.1\r\nHost: [v1.a:b]\r\n\r\n", 0, 0, false, false},
      {"a Host name of every kind of character", "GET / HTTP/1.1\r\nHost: a-b.c_d~e!$&'()*+,;=%41\r\n\r\n", 0, 0, false,
       false},
      {"a Host with an empty port", "GET / HTTP/1.1\r\nHost: h:\r\n\r\n", 0, 0, false, false},
      {"an empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", 0, 0, false, false},
      {"a Host name in other letters", "GET / HTTP/1.1\r\nhOST: h\r\n\r\n", 0, 0, false, false},
      // Host: one line with a host name or address.
      {"an HTTP/1.1 request without Host", "GET / HTTP/1.1\r\n\r\n", 400, 0, false, false},
      {"two Host lines", get + "Host: h\r\n\r\n", 400, 0, false, false},
      {"two Host lines in other letters", get + "HOST: other\r\n\r\n", 400, 0, false, false},
      {"a Host with a blank", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", 400, 0, false, false},
      {"a Host with user information", "GET / HTTP/1.1\r\nHost: u@h\r\n\r\n", 400, 0, false, false},
      {"a Host with a path", "GET / HTTP/1.1\r\nHost: h/p\r\n\r\n", 400, 0, false, false},
      {"a Host with a port of letters", "GET / HTTP/1.1\r\nHost: h:x\r\n\r\n", 400, 0, false, false},
      {"a Host with two ports", "GET / HTTP/1.1\r\nHost: h:80:81\r\n\r\n", 400, 0, false, false},
      {"a Host with a cut percent code", "GET / HTTP/1.1\r\nHost: a%4\r\n\r\n", 400, 0, false, false},
      {"a Host with an open bracket", "GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", 400, 0, false, false},
      {"a Host with no IPv6 address in brackets", "GET / HTTP/1.1\r\nHost: [zz]\r\n\r\n", 400, 0, false, false},
      {"a Host with text after its brackets", "GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", 400, 0, false, false},
      {"a Host with UTF-8 bytes", "GET / HTTP/1.1\r\nHost: \xc3\xa9\r\n\r\n", 400, 0, false, false},
      // Two readings of where the body ends.
      {"a length and chunks", post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0, false, false},
      {"chunks and a length", post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n", 400, 0, false, false},
      {"two lengths", post + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", 400, 0, false, false},
      {"two equal lengths", post + "Content-Length: 5\r\nContent-Length: 5\r\n\r\n", 400, 0, false, false},
      {"a list of lengths", post + "Content-Length: 5, 5\r\n\r\n", 400, 0, false, false},
      {"a hexadecimal length", post + "Content-Length: 0x5\r\n\r\n", 400, 0, false, false},
      {"a signed length", post + "Content-Length: +5\r\n\r\n", 400, 0, false, false},
      {"a negative length", post + "Content-Length: -5\r\n\r\n", 400, 0, false, false},
      {"an empty length", post + "Content-Length: \r\n\r\n", 400, 0, false, false},
      {"a length with a blank inside", post + "Content-Length: 1 0\r\n\r\n", 400, 0, false, false},
      {"a length in percent codes", post + "Content-Length: %35\r\n\r\n", 400, 0, false, false},
      {"a blank before the colon", post + "Transfer-Encoding : chunked\r\n\r\n", 400, 0, false, false},
      {"a tab before the colon", post + "Content-Length\t: 5\r\n\r\n", 400, 0, false, false},
      {"chunked not last", post + "Transfer-Encoding: chunked, identity\r\n\r\n", 400, 0, false, false},
      {"no chunked", post + "Transfer-Encoding: identity\r\n\r\n", 400, 0, false, false},
      {"an empty coding list", post + "Transfer-Encoding: ,\r\n\r\n", 400, 0, false, false},
      {"chunked twice on one line", post + "Transfer-Encoding: chunked, chunked\r\n\r\n", 400, 0, false, false},
      {"chunked on two lines", post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0, false,
       false},
      {"chunked after an empty item", post + "Transfer-Encoding: , chunked\r\n\r\n", 400, 0, false, false},
      {"chunked with a parameter", post + "Transfer-Encoding: chunked;x=1\r\n\r\n", 400, 0, false, false},
      {"chunked in HTTP/1.0", "POST /x HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0, false, false},
      {"a coding before chunked", post + "Transfer-Encoding: gzip, chunked\r\n\r\n", 501, 0, false, false},
      {"codings on two lines", post + "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n", 501, 0, false,
       false},
      {"a body on a GET", get + "Content-Length: 5\r\n\r\n", 400, 0, false, false},
      {"chunks on a HEAD", "HEAD / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 400, 0, false, false},
      // Lines that do not parse.
      {"a line without a colon", get + "X-No-Colon\r\n\r\n", 400, 0, false, false},
      {"an empty name", get + ": 1\r\n\r\n", 400, 0, false, false},
      {"a name with a blank", get + "X V: 1\r\n\r\n", 400, 0, false, false},
      {"a name with a separator", get + "X(V): 1\r\n\r\n", 400, 0, false, false},
      {"a name of UTF-8 bytes", get + "X-\xc3\xa9: 1\r\n\r\n", 400, 0, false, false},
      {"a folded line", get + "X-V: a\r\n b\r\n\r\n", 400, 0, false, false},
      {"a folded line with a tab", get + "X-V: a\r\n\tb\r\n\r\n", 400, 0, false, false},
      {"a blank before the first header", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", 400, 0, false, false},
      {"a bare CR in a value", get + "X-V: a\rb\r\n\r\n", 400, 0, false, false},
      {"a CR before the end of a line", get + "X-V: a\r\r\n\r\n", 400, 0, false, false},
      {"a NUL in a value", get + std::string("X-V: a\0b\r\n\r\n", 12), 400, 0, false, false},
      {"a control byte in a value", get + "X-V: a\x01z\r\n\r\n", 400, 0, false, false},
      {"DEL in a value", get + "X-V: a\x7fz\r\n\r\n", 400, 0, false, false},
      {"a line ended by LF alone", post + "X-V: 1\nContent-Length: 5\r\n\r\n", 400, 0, false, false},
      {"a head ended by LF alone", "GET / HTTP/1.1\n\n", 400, 0, false, false},
      {"a head ended by LF and CRLF", "GET / HTTP/1.1\r\nHost: h\n\r\n", 400, 0, false, false},
      {"an empty request line", "\r\n\r\n", 400, 0, false, false},
      {"a request line with a bare CR", "GET /\rx HTTP/1.1\r\n\r\n", 400, 0, false, false},
      {"a request line with a NUL", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), 400, 0, false, false},
      {"a request line with a tab", "GET\t/ HTTP/1.1\r\n\r\n", 400, 0, false, false},
      {"a request line with two blanks", "GET  / HTTP/1.1\r\n\r\n", 400, 0, false, false},
      {"a request line with a blank at its end", "GET / HTTP/1.1 \r\n\r\n", 400, 0, false, false},
      {"a request line without a version", "GET /\r\n\r\n", 400, 0, false, false},
      {"a request line with a short version", "GET / HTTP/1\r\n\r\n", 400, 0, false, false},
      {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400, 0, false, false},
      {"a target with a control byte", "GET /\x01 HTTP/1.1\r\n\r\n", 400, 0, false, false},
      {"no empty line at the end", "GET / HTTP/1.1\r\n", 400, 0, false, false},
      // Bodies too large: refused at once.
      {"one byte over the bound", post + "Content-Length: 1048577\r\n\r\n", 413, 0, false, false},
      {"over the bound, asking to go on", post + "Content-Length: 1048577\r\nExpect: 100-continue\r\n\r\n", 413, 0,
       false, false},
      {"a length past any count", post + "Content-Length: 99999999999999999999999999\r\n\r\n", 413, 0, false, false},
      {"a syntax fault before the size", post + "Content-Length: 2000000\r\nX V: 1\r\n\r\n", 400, 0, false, false},
  };
  // The checks are EXPECT and not ASSERT, so a row that fails does not keep the rows after it from
  // running.
  for (const Case& c : cases) {
    // All rows fail at the same few source lines, so only this text tells which one it was.
    SCOPED_TRACE(c.what);
    // The head goes in with its closing empty line; without that, "GET / HTTP/1.1\r\n" is expected
    // to give 400.
    const HeadFraming framing = CheckRequestHead(c.head, kBound);
    EXPECT_EQ(framing.refuse, c.refuse);
    // Goes by the expected code, not the one received. In refused rows the 0 and the two false are
    // mere filler, and what the framing holds after a refusal is left open. A head refused by
    // mistake still runs the three checks below and may report several failures for one row.
    if (c.refuse == 0) {
      // Decimal whatever the leading zeros: "007" must give 7.
      EXPECT_EQ(framing.length, c.length);
      EXPECT_EQ(framing.chunked, c.chunked);
      EXPECT_EQ(framing.expectContinue, c.expectContinue);
    }
  }
}

}  // namespace
