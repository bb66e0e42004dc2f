// Reading a whole request, head and body: each raw request of the table,
// with another request behind it, read at once and byte by byte alike; what
// passes is handed on de-chunked with one plain length, what does not is
// refused with its code, and nothing after the request is taken.
#include "platform/pexo/RequestReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using kzr::pexo::ReaderLimits;
using kzr::pexo::RequestReader;

constexpr size_t kBound = 1024 * 1024;

struct Outcome {
  int refusal = 0;
  bool done = false;
  size_t taken = 0;  // of the request and what follows it
  std::string head;
  std::string body;
  size_t capacity = 0;
};

// Reads `bytes` given all at once, or one more byte at each call.
Outcome Read(const std::string& bytes, bool byteByByte) {
  RequestReader reader{ReaderLimits{}};
  Outcome out;
  std::string pending;
  for (size_t at = 0; at < bytes.size() && !reader.Done() && reader.Refusal() == 0;) {
    const size_t more = byteByByte ? 1 : bytes.size();
    pending.append(bytes, at, more);
    at += std::min(more, bytes.size() - at);
    const size_t used = reader.Take(pending);
    pending.erase(0, used);
    out.taken += used;
  }
  out.refusal = reader.Refusal();
  out.done = reader.Done();
  if (out.done) {
    out.head = reader.Head();
    out.body = reader.Body();
    out.capacity = reader.Body().capacity();
  }
  return out;
}

std::string Repeat(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

std::string Chunks(size_t count, size_t size) {
  char line[32];
  std::snprintf(line, sizeof line, "%zx\r\n", size);
  std::string out;
  for (size_t i = 0; i < count; ++i) out += line + std::string(size, 'c') + "\r\n";
  return out;
}

TEST(RequestReaderTest, ReadsEachRequestWholeOrRefusesIt) {
  const std::string host = "Host: h\r\n";
  const std::string post = "POST /KZR/Echo HTTP/1.1\r\n" + host;
  const std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string next = "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "\r\n";
  std::string manyLines = "GET / HTTP/1.1\r\n" + host;
  for (int i = 2; i < 100; ++i) manyLines += "X-Line-" + std::to_string(i) + ": 1\r\n";  // 99 lines
  struct Case {
    const char* what;
    std::string request;
    int refusal;       // 0: read whole
    std::string body;  // as handed on
  };
  const std::vector<Case> cases = {
      // Read whole.
      {"a length", post + "Content-Length: 5\r\n\r\nhello", 0, "hello"},
      {"a zero length", post + "Content-Length: 0\r\n\r\n", 0, ""},
      {"no length and no chunks: no body", post + "\r\n", 0, ""},
      {"a GET", "GET /KZR/Home.htm HTTP/1.1\r\n" + host + "\r\n", 0, ""},
      {"empty lines before the request line", "\r\n\r\n" + post + "Content-Length: 2\r\n\r\nab", 0, "ab"},
      {"chunks", chunked + "5\r\nhello\r\n0\r\n\r\n", 0, "hello"},
      {"several chunks, sizes in both letter cases", chunked + "a\r\n0123456789\r\nA\r\n0123456789\r\n0\r\n\r\n", 0,
       "01234567890123456789"},
      {"a size with leading zeros", chunked + "0005\r\nhello\r\n000\r\n\r\n", 0, "hello"},
      {"an extension", chunked + "5;note=1\r\nhello\r\n0\r\n\r\n", 0, "hello"},
      {"extensions with blanks, a quoted value and a name alone",
       chunked + "5 ; a = \"x y\" ;b\r\nhello\r\n0;end\r\n\r\n", 0, "hello"},
      {"a trailer field, dropped", chunked + "5\r\nhello\r\n0\r\nX-Trailer: 1\r\n\r\n", 0, "hello"},
      {"an empty chunked body", chunked + "0\r\n\r\n", 0, ""},
      {"chunks up to the bound", chunked + Chunks(16, 0x10000) + "0\r\n\r\n", 0, std::string(kBound, 'c')},
      {"a length at the bound", post + "Content-Length: 1048576\r\n\r\n" + std::string(kBound, 'l'), 0,
       std::string(kBound, 'l')},
      {"asks to go on", post + "Content-Length: 2\r\nExpect: 100-continue\r\n\r\nab", 0, "ab"},
      {"100 header lines", manyLines + "X-Line-100: 1\r\n\r\n", 0, ""},
      {"empty lines and a head within a head's size", Repeat("\r\n", 8000) + post + "Content-Length: 2\r\n\r\nab", 0,
       "ab"},
      {"long chunk extensions within the bound on the wire",
       chunked + Repeat("1;e=" + std::string(8000, 'x') + "\r\na\r\n", 200) + "0\r\n\r\n", 0, std::string(200, 'a')},
      {"a later HTTP/1 version", "POST /KZR/Echo HTTP/1.2\r\n" + host + "Content-Length: 2\r\n\r\nab", 0, "ab"},
      // Chunk lines that are not sound.
      {"a size 0x3", chunked + "0x3\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a size +3", chunked + "+3\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a size after a blank", chunked + " 3\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a size followed by letters", chunked + "3zz\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a size followed by a blank", chunked + "3 \r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a negative size", chunked + "-2\r\na=\r\n0\r\n\r\n", 400, ""},
      {"no size", chunked + "\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a size past any count", chunked + "10000000000000000\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"data not followed by CRLF", chunked + "3\r\na=10\r\n\r\n", 400, ""},
      {"data longer than its size", chunked + "3\r\na=1X\r\n0\r\n\r\n", 400, ""},
      {"a request hidden in the data", chunked + "3\r\na=1X\r\nGET /KZR/1.gif HTTP/1.1\r\n" + host + "\r\n", 400, ""},
      {"chunk lines ended by LF", chunked + "3\na=1\n0\n\n", 400, ""},
      {"a size line ended by LF", chunked + "3\na=1\r\n0\r\n\r\n", 400, ""},
      {"data ended by LF", chunked + "3\r\na=1\n0\r\n\r\n", 400, ""},
      {"a size line ended by CR", chunked + "3\ra=1\r\n0\r\n\r\n", 400, ""},
      {"a last chunk ended by LF", chunked + "3\r\na=1\r\n0\n\r\n", 400, ""},
      {"an extension without a name", chunked + "3;\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"an extension with a bare LF in quotes", chunked + "3;a=\"x\ny\"\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"an extension with a NUL in quotes", chunked + std::string("3;a=\"x\0y\"\r\na=1\r\n0\r\n\r\n", 22), 400, ""},
      {"a trailer line without a colon", chunked + "3\r\na=1\r\n0\r\nX-Trailer\r\n\r\n", 400, ""},
      {"a trailer that frames again", chunked + "3\r\na=1\r\n0\r\nContent-Length: 3\r\n\r\n", 400, ""},
      {"a trailer that frames again in chunks", chunked + "3\r\na=1\r\n0\r\nTransfer-Encoding: chunked\r\n\r\n", 400,
       ""},
      {"a chunk line longer than a head", chunked + "3;a=" + std::string(17000, 'x'), 400, ""},
      {"a quoted extension across lines", chunked + "3;a=\"x\r\ny\"\r\na=1\r\n0\r\n\r\n", 400, ""},
      {"a trailer section longer than a head",
       chunked + "3\r\na=1\r\n0\r\nX-Trailer: " + std::string(17000, 't') + "\r\n\r\n", 400, ""},
      // Over the bound.
      {"a chunk of 1 GiB", chunked + "40000000\r\n" + std::string(1000, 'x'), 413, ""},
      {"chunks past the bound", chunked + Chunks(17, 0x10000) + "0\r\n\r\n", 413, ""},
      {"one byte past the bound", chunked + Chunks(16, 0x10000) + "1\r\nx\r\n0\r\n\r\n", 413, ""},
      {"chunk extensions past the bound on the wire",
       chunked + Repeat("1;e=" + std::string(8000, 'x') + "\r\na\r\n", 300) + "0\r\n\r\n", 413, ""},
      // Heads over their bounds.
      {"101 header lines", manyLines + "X-Line-100: 1\r\nX-Line-101: 1\r\n\r\n", 431, ""},
      {"a head over 16 KiB", "GET / HTTP/1.1\r\n" + host + "X: " + std::string(16500, 'x') + "\r\n\r\n", 431, ""},
      {"empty lines past a head's size", Repeat("\r\n", 8193) + "GET / HTTP/1.1\r\n" + host + "\r\n", 431, ""},
  };
  for (const Case& c : cases) {
    for (const bool byteByByte : {false, true}) {
      // Large requests byte by byte would take long and find nothing new.
      if (byteByByte && c.request.size() > 100000) continue;
      SCOPED_TRACE(std::string(c.what) + (byteByByte ? ", byte by byte" : ", at once"));
      const Outcome out = Read(c.request + next, byteByByte);
      EXPECT_EQ(out.refusal, c.refusal);
      if (c.refusal != 0) {
        EXPECT_FALSE(out.done);
        continue;
      }
      ASSERT_TRUE(out.done);
      EXPECT_EQ(out.taken, c.request.size());  // the request behind is left
      EXPECT_EQ(out.body, c.body);
      EXPECT_LE(out.capacity, kBound);
      // One plain length, and no line of the client's own framing.
      const std::string length = "\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n";
      ASSERT_GE(out.head.size(), length.size());
      EXPECT_EQ(out.head.substr(out.head.size() - length.size()), length);
      EXPECT_EQ(out.head.find("Transfer-Encoding"), std::string::npos);
      EXPECT_EQ(out.head.find("Expect"), std::string::npos);
      EXPECT_EQ(out.head.find("Content-Length"), out.head.size() - length.size() + 2);
      EXPECT_EQ(out.head.rfind("\r\n", 0), std::string::npos);  // the empty lines before it are gone
    }
  }
}

// What goes on besides the framing: a later HTTP/1.x as HTTP/1.1, the
// newest the library speaks (another version is refused); an empty Origin
// (which the library would drop) as the origin that is none; every other
// line as it came.
TEST(RequestReaderTest, HandsOnWhatTheLibraryCanRead) {
  struct Case {
    std::string head;
    std::string forwarded;
  };
  const std::vector<Case> cases = {
      {"GET /a HTTP/1.2\r\nHost: h\r\n\r\n", "GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"GET /a HTTP/1.9\r\nHost: h\r\n\r\n", "GET /a HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n"},
      {"GET /a HTTP/1.0\r\n\r\n", "GET /a HTTP/1.0\r\nContent-Length: 0\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nHost: h\r\nOrigin:\r\nOrigins: \r\n\r\n",
       "POST /a HTTP/1.1\r\nHost: h\r\nOrigin: null\r\nOrigins: \r\nContent-Length: 0\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nHost: h\r\norigin: \t \r\n\r\n",
       "POST /a HTTP/1.1\r\nHost: h\r\nOrigin: null\r\nContent-Length: 0\r\n\r\n"},
      {"POST /a HTTP/1.1\r\nHost: h\r\nOrigin: http://h\r\n\r\n",
       "POST /a HTTP/1.1\r\nHost: h\r\nOrigin: http://h\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    const Outcome out = Read(c.head, false);
    ASSERT_TRUE(out.done);
    EXPECT_EQ(out.head, c.forwarded);
  }
  for (const char* version : {"HTTP/2.0", "HTTP/0.9", "HTTP/9.9"}) {
    EXPECT_EQ(Read(std::string("GET /a ") + version + "\r\nHost: h\r\n\r\n", false).refusal, 400) << version;
  }
}

// A body over the bound is refused as soon as a chunk size passes it, not
// once the data has come; a client that waits for "100 Continue" is told.
TEST(RequestReaderTest, RefusesAsSoonAsTheBoundIsPassed) {
  const std::string head = "PUT /KZR/Echo HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  RequestReader reader{ReaderLimits{}};
  EXPECT_EQ(reader.Take(head), head.size());
  EXPECT_TRUE(reader.HeadDone());
  EXPECT_FALSE(reader.WantsContinue());
  std::string pending = Chunks(15, 0x10000);
  pending.erase(0, reader.Take(pending));
  EXPECT_EQ(reader.BodyBytes(), 15u * 0x10000);
  EXPECT_EQ(reader.Refusal(), 0);
  // The next chunk's size line alone, none of its data.
  pending += "20000\r\n";
  reader.Take(pending);
  EXPECT_EQ(reader.Refusal(), 413);
  EXPECT_EQ(reader.BodyBytes(), 15u * 0x10000);

  RequestReader asking{ReaderLimits{}};
  asking.Take("POST /KZR/Echo HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nExpect: 100-Continue\r\n\r\n");
  EXPECT_TRUE(asking.WantsContinue());
  asking.ContinueSent();
  EXPECT_FALSE(asking.WantsContinue());
  asking.Take("a=1");
  EXPECT_TRUE(asking.Done());
}

}  // namespace
