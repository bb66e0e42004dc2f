#pragma once
// Client side of the HTTP server library layer: posts a file to a URL and
// lets the caller take part in the request through a callback that sees the
// client's state, as the event poster expects of the library.
#include <cstdint>
#include <cstdio>
#include <string>

namespace kzr::pexo {
struct ClientRequest;
}

using PexoClientHandle = kzr::pexo::ClientRequest*;
using PexoServerHandle = uint32_t;
using PexoClientCallback = int (*)(PexoClientHandle client);

// Client states in which the callback is called.
enum PexoClientStateCode : int32_t {
  kPexoClientSendingHeaders = 2,  // extra header lines may be sent now
  kPexoClientGotStatus = 4,       // the response's status line arrived
  kPexoClientGotHeaders = 5,      // the response's headers arrived
  kPexoClientGotBody = 10,        // the response's body is in the cache buffer
  kPexoClientDone = 11,
  kPexoClientFailed = 12,
};

// Posts the file at `filePath` to `url` (http:// or https://, host, optional
// port, path) with the given content type. Calls `callback` in each state
// above while the request runs. A failure (file unreadable, URL malformed,
// peer unreachable, no answer) is written as one stamped line to `failureLog`
// when given. Returns true when a response arrived. `server` is kept for
// callers that pass their server handle; the post does not need it.
bool PexoClientPostUrl(PexoServerHandle server, const std::string& url, const std::string& contentType,
                       const std::string& filePath, PexoClientCallback callback, FILE* failureLog);

int32_t PexoClientState(PexoClientHandle client);
void* PexoClientGetUserObject(PexoClientHandle client);
// In the sending-headers state: adds raw header lines ("Name:Value\r\n").
// `sent` receives the number of bytes taken. Returns false in other states
// or for bytes that are not header lines.
bool PexoClientSendBytes(PexoClientHandle client, const char* bytes, uint32_t count, uint32_t* sent);
// The response's status code (0 before it arrived).
int32_t PexoClientStatus(PexoClientHandle client);
// The response's header lines as text.
std::string PexoClientHeader(PexoClientHandle client);
// Points `buffer` at the response body; returns its size.
uint32_t PexoClientCacheBuffer(PexoClientHandle client, const char** buffer);

// Time-outs of a post, in milliseconds (connect, then read and write).
void PexoClientSetTimeouts(int32_t connectMs, int32_t ioMs);
