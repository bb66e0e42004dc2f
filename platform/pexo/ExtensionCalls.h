#pragma once
// What an extension and its tag handlers call while a request runs: the
// server-support function (the answer's header lines) and the writer (the
// answer's text). Both find the request by the control block's connection
// id, which is valid only while the request runs: a handler that keeps a
// control block past its request finds nothing behind it.
#include <string>
#include <utility>
#include <vector>

#include "platform/pexo/PexoServer.h"

namespace kzr::pexo {

// What the extension and the tag handlers give to one request's answer.
struct RequestContext {
  std::string answer;
  std::vector<std::pair<std::string, std::string>> headers;
  bool headersDone = false;
};

// Registers a request's context under a fresh connection id for as long as
// the request runs.
class LiveRequest {
 public:
  explicit LiveRequest(RequestContext* context);
  ~LiveRequest();
  LiveRequest(const LiveRequest&) = delete;
  LiveRequest& operator=(const LiveRequest&) = delete;
  PexoConnId Id() const { return m_id; }

 private:
  PexoConnId m_id;
};

// The server-support function: a header line (kPexoReqSendHeader, one line
// with a plain token as its name) until the end of the headers
// (kPexoReqEndOfHeaders). 1 when taken, 0 otherwise.
int ServerSupport(PexoConnId connId, uint32_t request, void* buffer, uint32_t* size, uint32_t* type);

// The writer: formats like printf and appends to the request's answer.
__attribute__((format(printf, 2, 3))) void Write(PexoControlBlock* ecb, const char* format, ...);

}  // namespace kzr::pexo
