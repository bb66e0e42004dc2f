#pragma once
// One row of the host-bus catalogue (Supported_Server_PCI): the name, place
// on the pages, fastest mode and visibility of one PCI bus of a server model.
#include <cstdint>
#include <string>

#include "analyser/foundation/PCIBusMode.h"

class HostBus {
 public:
  HostBus() = default;

  void Set(int32_t busNumber, const std::string& name, int32_t modeCode, int32_t sortOrder, bool display);
  // Fills the record from the catalogue row of the server model and bus;
  // true when exactly one row matched. Otherwise the record describes an
  // uncatalogued bus: "Bus <n>", mode unknown, sort order n, shown.
  bool LookUp(const std::string& modelText, int32_t busNumber);

  int32_t m_iBusNumber = 0;
  bool m_bDisplay = false;
  int32_t m_iSortOrder = 0;
  PCIBusMode m_SupportedMode{PCIBusMode::kUnknown};
  std::string m_sBusName = "<!=KPHT_Unknown=KZRMSG>Unknown<!/KPHT_Unknown>";
};
