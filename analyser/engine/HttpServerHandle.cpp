/*
 * Holds the handle in an atomic, so threads share it without locking.
 */
#include "analyser/engine/HttpServerHandle.h"

#include <atomic>

namespace {
std::atomic<uint32_t> g_handle{0};
}

uint32_t GetHttpServerHandle() { return g_handle.load(); }
void SetHttpServerHandle(uint32_t handle) { g_handle.store(handle); }
