/*
 * Describes one bus of a server model, from its catalogue row where exactly one matches and from
 * the bus number otherwise. Both paths end in Set, which overwrites all five fields, so nothing of
 * an earlier look-up remains.
 */
#include "analyser/devices/pci/HostBus.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/ServerCatalogue.h"
#include "analyser/foundation/Utilities.h"

void HostBus::Set(int32_t busNumber, const std::string& name, int32_t modeCode, int32_t sortOrder, bool display) {
  m_iBusNumber = busNumber;
  m_sBusName = name;
  m_SupportedMode.SetModeCode(modeCode);
  m_iSortOrder = sortOrder;
  m_bDisplay = display;
}

bool HostBus::LookUp(const std::string& modelText, int32_t busNumber) {
  const std::string key = CatalogueModelKey(modelText);
  // A model text that yields no key skips the database and goes straight to the fallback.
  if (!key.empty()) {
    KZRDatabase db;
    RecordSet rs;
    const int32_t rows =
        db.OpenAndGetRecordSet(std::string("SELECT Bus_Sort_Order, Bus_Name, Supported_PCI, Display_Bus FROM "
                                           "Supported_Server_PCI WHERE ") +
                                   kModelNameEndsWith + " AND Bus_Number = ?",
                               rs, false, {kzr::db::Param(EndsWithPattern(key)), kzr::db::Param(busNumber)});
    if (rows == 1) {
      // The values are copied out before the connection is closed.
      const int32_t sortOrder = rs.GetFieldInt("Bus_Sort_Order");
      const std::string name = rs.GetFieldString("Bus_Name");
      const int32_t mode = rs.GetFieldInt("Supported_PCI");
      const bool display = rs.GetFieldInt("Display_Bus") > 0;
      db.CloseConnection();
      Set(busNumber, name, mode, sortOrder, display);
      return true;
    }
  }
  // Bus 3 becomes "Bus 3" with sort order 3, and is shown so that its devices are not hidden.
  Set(busNumber, "Bus " + IntToString(busNumber), PCIBusMode::kUnknown, busNumber, true);
  return false;
}
