#pragma once
// The process-wide handle of the running HTTP server (0 while none runs).
// The web front end sets it when the server starts; the event poster reads it.
#include <cstdint>

uint32_t GetHttpServerHandle();
void SetHttpServerHandle(uint32_t handle);
