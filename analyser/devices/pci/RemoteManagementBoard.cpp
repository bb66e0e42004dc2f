/*
 * Builds the controller object for a management board from its PCI slot record, matching the
 * record's name against two exact names. The constructor does all the work; the SQL and model
 * look-up overrides return nothing and change nothing.
 */
#include "analyser/devices/pci/RemoteManagementBoard.h"

#include "analyser/devices/pci/PCIDevice.h"

RemoteManagementBoard::RemoteManagementBoard(const PCIDevice& record) {
  m_iCntlrType = kRemoteManagementBoard;
  if (record.m_sName == kBoardName) {
    m_SupportedMode.SetMode(PCIBusMode::kPci32At33);
  } else if (record.m_sName == kDusklaneName) {
    m_SupportedMode.SetMode(PCIBusMode::kPci64At33);
  } else {
    // An unmatched name leaves model, slot and mode as the base class set them, though the
    // controller type is already assigned.
    return;
  }
  m_sModelName = record.m_sName;
  m_iPCISlot = record.m_iSlotNumber;
}

RemoteManagementBoard::~RemoteManagementBoard() = default;

std::vector<std::string> RemoteManagementBoard::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> RemoteManagementBoard::GetMetricsSQL(const std::string&, const std::string&,
                                                              const std::string&) {
  return {};
}

void RemoteManagementBoard::LookupModel(int32_t) {}

bool RemoteManagementBoard::IsRemoteManagementBoard(const std::string& name) {
  return name == kBoardName || name == kDusklaneName;
}
