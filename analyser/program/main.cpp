#include "analyser/engine/ServiceEntry.h"
#include "analyser/web/HttpFrontEnd.h"

int main(int argc, char** argv) {
  return ServiceProgramMain(argc, argv, ServiceBody{&RunHttpServer, &SignalHttpShutdown});
}
