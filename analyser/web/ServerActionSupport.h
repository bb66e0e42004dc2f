#pragma once
// The guard around the body of a per-server action: a handler returns 0
// whatever happened, and a CKZRException that escapes a device (a message or
// catalogue look-up whose database could not be reached) must neither reach
// the HTTP server's request thread nor pass unnoticed. A held server is
// released by its HeldServer as the exception leaves the body.
#include <string>

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"

template <typename Body>
int RunServerAction(const char* handler, Body&& body) {
  try {
    body();
  } catch (const CKZRException& e) {
    LogMessage(std::string("Leave ") + handler + " - exception of kind " + std::to_string(e.Kind()));
  }
  return 0;
}
