#pragma once
// The handlers of the action tags that the pages under "/KZR" name. Each is
// called on a request thread with the request's control block and a
// printf-like writer, answers with lines of JavaScript assignments, and
// returns 0.
#include <cstdint>

#include "platform/pexo/PexoServer.h"

// Connect and disconnect. Connect adds at most this many servers in any
// minute (a caller that invents keys cannot flood the service); beyond it,
// it answers "device_key= '';" and logs the refusal. Tests change the limit.
inline constexpr int32_t kConnectAddsPerMinute = 60;
void SetConnectAddsPerMinute(int32_t limit);
int ConnectAction(PexoControlBlock* ecb, PexoWriter write);
int AdminConnect(PexoControlBlock* ecb, PexoWriter write);
int DisconnectAction(PexoControlBlock* ecb, PexoWriter write);
// The device tree.
int TreeInputAction(PexoControlBlock* ecb, PexoWriter write);
int TreeUpdateAction(PexoControlBlock* ecb, PexoWriter write);
// Status and graph of a node.
int GetStatusDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int GetGraphDetailsAction(PexoControlBlock* ecb, PexoWriter write);
// Menu, inventory, state.
int MenuDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int InventoryDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int DeviceMonitoredAction(PexoControlBlock* ecb, PexoWriter write);
int StaticAnalysisDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int IsDeviceActiveAction(PexoControlBlock* ecb, PexoWriter write);
// Server-list pages.
int GetDiscoveredServerListAction(PexoControlBlock* ecb, PexoWriter write);
int GetLicensedServerListAction(PexoControlBlock* ecb, PexoWriter write);
int GetModifyServerListAction(PexoControlBlock* ecb, PexoWriter write);
