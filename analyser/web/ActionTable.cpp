/*
 * Maps each tag name to the function that answers it, as constant data that the HTTP front end
 * exports at start.
 */
#include "analyser/web/ActionTable.h"

#include "analyser/web/Actions.h"

// The header's extern declaration gives this const array external linkage. It carries no size, so
// new entries belong before the closing nulls.
const PexoHtmlTag ActionTable[] = {
    {"Connect", &ConnectAction},
    {"AdminConnect", &AdminConnect},
    {"Disconnect", &DisconnectAction},
    {"TreeInput", &TreeInputAction},
    {"TreeUpdate", &TreeUpdateAction},
    {"GetStatusDetails", &GetStatusDetailsAction},
    {"MenuDetails", &MenuDetailsAction},
    {"InventoryDetails", &InventoryDetailsAction},
    {"DeviceMonitored", &DeviceMonitoredAction},
    {"StaticAnalysis", &StaticAnalysisDetailsAction},
    {"GetGraphDetails", &GetGraphDetailsAction},
    {"IsDeviceActive", &IsDeviceActiveAction},
    {"GetDiscoveredServerList", &GetDiscoveredServerListAction},
    {"GetLicensedServerList", &GetLicensedServerListAction},
    {"GetModifyServerList", &GetModifyServerListAction},
    {nullptr, nullptr},
};
