#pragma once
// A recorded session stored as the service stores it, for the export's
// tests: configuration, inventory, three samples of 2003-09-02 19:44:28 to
// 19:46:28 with NIC, NIC port and PCI bus rows.
#include <string>

#include "platform/db/Db.h"

namespace kzr::test {

// Times as sortable literals. `withPci` adds the PCISUBSYSTEM node,
// `withTree` the Cfg_Tree row; the Server_Cfg row carries the name, the
// serial number "SN<server>" and the IP address (NULL when empty).
void StoreSession(kzr::db::Connection& db, const std::string& server, const std::string& cfg, bool withPci,
                  bool withTree, const std::string& serverName = "WEB<01>", const std::string& serverIp = "");

}  // namespace kzr::test
