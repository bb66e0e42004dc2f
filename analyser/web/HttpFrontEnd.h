#pragma once
// Start of the HTTP server and of the service's extension under "/KZR": the
// page folder "htm" of the installation, the extension callbacks, the action
// table, then the databases, the status rows, the monitored servers.
#include <cstdint>

#include "platform/pexo/PexoServer.h"

// Runs the service until the HTTP server shuts down. Returns 0, or non-zero
// when the monitoring engine could not start (the process then ends with that
// status so that the service manager restarts it).
int RunHttpServer();
// Asks a running HTTP server to shut down; nothing when none runs.
void SignalHttpShutdown();

// The action tags exported under "/KZR" (ended by a pair of nulls).
const PexoHtmlTag* GetActionTable();

void GetExtensionInfo(PexoStartupBlock* block);
void FillExtensionRecord(PexoExtensionRecord* record);

int GetExtensionVersion(PexoVersionInfo* version);
uint32_t HttpExtensionProc(PexoControlBlock* ecb);
int TerminateExtension(uint32_t flags);
