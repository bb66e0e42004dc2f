/*
 * Feeds the library from a connection or from a string in memory. A connection's first read takes
 * in the head, moves its encoding and range headers to t_askedForm and buffers the rest; reads
 * drain that buffer before they go to the connection.
 */
#include "platform/pexo/ServerStreams.h"

#include <algorithm>
#include <cstring>

#include "platform/pexo/HttpText.h"
#include "platform/pexo/ServingRequest.h"

namespace kzr::pexo {

ssize_t GateStream::read(char* ptr, size_t size) {
  if (!m_HeadTaken) TakeHead();
  if (m_At == m_Head.size()) return m_Conn.Read(ptr, size);
  const size_t n = std::min(size, m_Head.size() - m_At);
  std::memcpy(ptr, m_Head.data() + m_At, n);
  m_At += n;
  return static_cast<ssize_t>(n);
}

void GateStream::TakeHead() {
  m_HeadTaken = true;
  std::string raw;
  size_t end = std::string::npos;
  char piece[4096];
  for (ssize_t n; end == std::string::npos && (n = m_Conn.Read(piece, sizeof piece)) > 0;) {
    raw.append(piece, static_cast<size_t>(n));
    // Searched from the start, since the blank line's bytes may be split between two pieces.
    end = raw.find("\r\n\r\n");
  }
  if (end == std::string::npos) {
    m_Head = std::move(raw);
    return;
  }
  AskedForm& asked = t_askedForm;
  // The bound takes in the last header's CRLF but not the blank line: with "Range: x" at 16, end
  // is 24 and the loop stops at 26.
  for (size_t at = 0; at < end + 2;) {
    const size_t next = raw.find("\r\n", at) + 2;
    const std::string_view line(raw.data() + at, next - at);
    const size_t colon = line.find(':');
    // The request line gets no name, so a colon in its target is not taken for a header's.
    const std::string_view name = at == 0 || colon == std::string_view::npos ? "" : line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? "" : Trimmed(line.substr(colon + 1));
    if (SameNoCase(name, "Accept-Encoding")) {
      if (!asked.acceptEncoding.empty()) asked.acceptEncoding += ",";
      asked.acceptEncoding += value;
    } else if (SameNoCase(name, "Range")) {
      asked.range = value;
      ++asked.rangeLines;
    } else if (SameNoCase(name, "If-Range")) {
      asked.ifRange = true;
    } else {
      m_Head += line;
    }
    at = next;
  }
  m_Head.append(raw, end + 2, std::string::npos);
}

ssize_t TextStream::read(char* ptr, size_t size) {
  // At the end of the text this is 0, which ends the input.
  const size_t n = std::min(size, m_In.size() - m_At);
  std::memcpy(ptr, m_In.data() + m_At, n);
  m_At += n;
  return static_cast<ssize_t>(n);
}

}  // namespace kzr::pexo
