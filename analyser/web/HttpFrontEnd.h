#pragma once
// Start of the HTTP server and of the service's extension under "/KZR": the
// page folder "htm" of the installation, the extension callbacks, the action
// table, then the databases, the status rows, the monitored servers.
#include <cstdint>

#include "analyser/engine/WebInterface.h"
#include "platform/pexo/PexoServer.h"

// The action tags exported under "/KZR" (ended by a pair of nulls).
const PexoHtmlTag* GetActionTable();

void GetExtensionInfo(PexoStartupBlock* block);
void FillExtensionRecord(PexoExtensionRecord* record);

int GetExtensionVersion(PexoVersionInfo* version);
uint32_t HttpExtensionProc(PexoControlBlock* ecb);
int TerminateExtension(uint32_t flags);
