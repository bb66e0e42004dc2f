#pragma once
// The frames of the per-server actions.
//
// RunServerAction is the guard around a handler's body: a handler returns 0
// whatever happened, and a CKZRException that escapes a device (a message or
// catalogue look-up whose database could not be reached) must neither reach
// the HTTP server's request thread nor pass unnoticed. A held server is
// released by its HeldServer as the exception leaves the body.
//
// RunOnServer adds what every action on the request's server does around its
// own work: the enter line, the server named by "device_key" held for the
// length of the body, the answer for a missing server, and the leave line.
#include <string>
#include <utility>

#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/web/ActionSupport.h"
#include "analyser/web/QueryString.h"
#include "platform/pexo/PexoServer.h"

template <typename Body>
int RunServerAction(const char* handler, Body&& body) {
  try {
    body();
  } catch (const CKZRException& e) {
    LogMessage(std::string("Leave ") + handler + " - exception of kind " + std::to_string(e.Kind()));
  }
  return 0;
}

// `body(query, server)` writes the answer while the server is held and
// returns the outcome of the leave line ("" for none), which is logged under
// the server's name. A body that releases the server early (so that the
// workers may run it while the answer is written) writes its own leave line.
// `onMissing(query)` answers and logs when no server has the key or it stays
// busy.
template <typename Body, typename OnMissing>
int RunOnServer(const char* handler, PexoControlBlock* ecb, Body&& body, OnMissing&& onMissing) {
  return RunServerAction(handler, [&] {
    LogEnter(handler);
    const QueryString query(ecb->lpszQueryString);
    HeldServer server(AcquireServerByKey(RequestDeviceKey(query)));
    if (!server) {
      onMissing(query);
      return;
    }
    const std::string outcome = body(query, server);
    if (server) LogLeave(server->GetName(), handler, outcome);
  });
}

// The same with the usual missing-server leave line and no answer.
template <typename Body>
int RunOnServer(const char* handler, PexoControlBlock* ecb, Body&& body) {
  return RunOnServer(handler, ecb, std::forward<Body>(body), [handler](const QueryString& query) {
    LogLeaveNullServer(query.GetValue("device_key"), handler);
  });
}
