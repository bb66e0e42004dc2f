// Per-server actions: answer nothing until they are built.
#include "analyser/web/Actions.h"

int ConnectAction(PexoControlBlock*, PexoWriter) { return 0; }
int AdminConnect(PexoControlBlock*, PexoWriter) { return 0; }
int DisconnectAction(PexoControlBlock*, PexoWriter) { return 0; }
int TreeInputAction(PexoControlBlock*, PexoWriter) { return 0; }
int TreeUpdateAction(PexoControlBlock*, PexoWriter) { return 0; }
int GetStatusDetailsAction(PexoControlBlock*, PexoWriter) { return 0; }
int GetGraphDetailsAction(PexoControlBlock*, PexoWriter) { return 0; }
int MenuDetailsAction(PexoControlBlock*, PexoWriter) { return 0; }
int InventoryDetailsAction(PexoControlBlock*, PexoWriter) { return 0; }
int DeviceMonitoredAction(PexoControlBlock*, PexoWriter) { return 0; }
int StaticAnalysisDetailsAction(PexoControlBlock*, PexoWriter) { return 0; }
int IsDeviceActiveAction(PexoControlBlock*, PexoWriter) { return 0; }
