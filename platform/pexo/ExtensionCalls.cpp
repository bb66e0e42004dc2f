/*
 * Connects calls made by connection id to the request being answered. A LiveRequest enters its
 * context in a locked map under a new id and removes it when destroyed. In between, ServerSupport
 * adds header lines to that context and Write appends text to its answer; with an id not in the
 * map, both leave everything unchanged.
 */
#include "platform/pexo/ExtensionCalls.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "platform/pexo/HttpText.h"

namespace kzr::pexo {
namespace {

std::mutex g_liveMutex;
std::unordered_map<PexoConnId, RequestContext*> g_live;
std::atomic<PexoConnId> g_nextConnId{1};

RequestContext* LiveContext(PexoConnId id) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  auto it = g_live.find(id);
  return it != g_live.end() ? it->second : nullptr;
}

}  // namespace

// The context is not owned: it must outlive this object, since calls use the bare pointer after
// the map's lock is released.
LiveRequest::LiveRequest(RequestContext* context) : m_id(g_nextConnId.fetch_add(1)) {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live.emplace(m_id, context);
}

LiveRequest::~LiveRequest() {
  std::lock_guard<std::mutex> lock(g_liveMutex);
  g_live.erase(m_id);
}

int ServerSupport(PexoConnId connId, uint32_t request, void* buffer, uint32_t* /*size*/, uint32_t* /*type*/) {
  RequestContext* context = LiveContext(connId);
  if (context == nullptr) return 0;
  if (request == kPexoReqEndOfHeaders) {
    context->headersDone = true;
    return 1;
  }
  if (request != kPexoReqSendHeader || buffer == nullptr || context->headersDone) return 0;
  std::string line(static_cast<const char*>(buffer));
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return 0;
  const std::string name(Trimmed(std::string_view(line).substr(0, colon)));
  const std::string value(Trimmed(std::string_view(line).substr(colon + 1)));
  // A header line must stay one line, with a plain token as its name.
  if (name.empty() || value.find_first_of("\r\n") != std::string::npos) return 0;
  // Bytes from 128 up fail either way: as a signed char they are negative, as an unsigned one
  // above 127.
  for (char c : name) {
    if (c <= ' ' || c >= 127 || c == ':') return 0;
  }
  context->headers.emplace_back(name, value);
  return 1;
}

void Write(PexoControlBlock* ecb, const char* format, ...) {
  if (ecb == nullptr || format == nullptr) return;
  RequestContext* context = LiveContext(ecb->ConnID);
  if (context == nullptr) return;
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the second pass needs its own copy.
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (needed > 0) {
    const size_t start = context->answer.size();
    // One byte extra for vsnprintf's closing null, cut off afterwards: 5 bytes plus "42" grow to
    // 8, then shrink to 7.
    context->answer.resize(start + static_cast<size_t>(needed) + 1);
    std::vsnprintf(context->answer.data() + start, static_cast<size_t>(needed) + 1, format, again);
    context->answer.resize(start + static_cast<size_t>(needed));
  }
  va_end(again);
}

}  // namespace kzr::pexo
