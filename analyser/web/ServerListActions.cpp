// Server-list pages: answer nothing until they are built.
#include "analyser/web/Actions.h"

int GetDiscoveredServerListAction(PexoControlBlock*, PexoWriter) { return 0; }
int GetLicensedServerListAction(PexoControlBlock*, PexoWriter) { return 0; }
int GetModifyServerListAction(PexoControlBlock*, PexoWriter) { return 0; }
