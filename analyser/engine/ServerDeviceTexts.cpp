// The server's texts and files for the browser pages: its tree label, the
// tree file of the whole device tree, the release of the loaded
// configuration (which removes the tree file), the summary page lines and the
// label of the mode of operation.
#include <cstdio>
#include <filesystem>

#include "analyser/devices/cpu/CPUSubsystem.h"
#include "analyser/devices/memory/MemorySubsystem.h"
#include "analyser/devices/nic/NICSubsystem.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/TreeFileName.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageSubsystem.h"

// Trims a copy, so m_sModel itself keeps its text.
std::string ServerDevice::GetTreeLabel() {
  std::string label = m_sModel;
  return TrimRight(label);
}

// The path depends on the server's name. Writing, storing and removing the tree file all come
// here, so they find the same file only while the name stays the same.
std::string ServerDevice::GetTreeFilePath() const {
  return JoinPath(GetInstallFolder(), "htm", TreeFileName(GetName()));
}

// The root opens its own file and hands it down to the subsystems, which is why the parameter is
// not used.
bool ServerDevice::WriteTreeRecord(std::FILE* /*file*/) {
  const std::filesystem::path path = GetTreeFilePath();
  // The folder of encoded names is made when its first file is; the htm
  // folder itself belongs to the installation and is never made here.
  if (path.parent_path().filename() == kEncodedTreeFolder) {
    // The error can be ignored: a folder that exists already is fine, and one that could not be
    // made shows up when the file is opened.
    std::error_code ignored;
    std::filesystem::create_directory(path.parent_path(), ignored);
  }
  // Opening this way empties a tree file left from an earlier configuration.
  std::FILE* tree = std::fopen(path.c_str(), "w+");
  // The root's key fields are set before its record line is written, and even if the file did not
  // open. StoreSample later uses m_sKey as the node key of the server's row.
  m_sParentKey.clear();
  m_iColumnCode = 0;
  m_sKey = "Server";
  if (tree == nullptr) return false;

  bool ok = WriteRecordLine(tree);
  if (ok) {
    for (MonitoredDevice* subsystem : Subsystems()) {
      if (subsystem->IsConfigInvalid()) continue;
      if (!subsystem->WriteTreeRecord(tree)) {
        ok = false;
        break;
      }
    }
  }
  // Closed after a failed record too. Buffered text may reach the disk only now, so a failed close
  // means an incomplete file.
  if (std::fclose(tree) != 0) ok = false;
  return ok;
}

void ServerDevice::ReleaseConfig() {
  m_Cpu->ReleaseConfig();
  m_Memory->ReleaseConfig();
  m_Storage->ReleaseConfig();
  m_Nic->ReleaseConfig();
  m_Pci->ReleaseConfig();
  m_Children.clear();
  m_StatusPublisher.UpdateStatus(m_iDeviceKey, m_iStatus);
  // From here on StoreSample, GetConfigSQL and GetMetricsSQL return early, so nothing of the
  // released configuration is recorded.
  SetConfigInvalid(true);
  m_bAnalysed = false;
  m_bNewSession = false;
  std::error_code ignored;
  std::filesystem::remove(GetTreeFilePath(), ignored);
  m_bTreeChanged = false;
}

// Besides the summary page, these lines become the Cfg_Text of the server's own Node_Cfg row when
// a session opens.
std::vector<std::string> ServerDevice::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("<!=OrvanST_Server_model=KZRMSG>*Server Model<!/OrvanST_Server_model>");
  std::string model = m_sModel;
  // Only a slot above zero adds the enclosure: slot 3 of enclosure E1 gives the model followed by
  // "in Slot 3 of E1."
  if (m_iEnclosureSlot > 0) {
    model += "<!=OrvanST_In_Slot=KZRMSG> in Slot <!/OrvanST_In_Slot>" + IntToString(m_iEnclosureSlot) +
             "<!=OrvanST_Of=KZRMSG> of <!/OrvanST_OF>" + m_sEnclosureName +
             "<!=OrvanST_Period=KZRMSG>.<!/OrvanST_Period>";
  }
  lines.push_back(model);
  lines.push_back(IntToString(m_Cpu->GetProcessorCount()) +
                  "<!=OrvanST_Sp_Phy_Pro=KZRMSG>&nbsp;Physical Processor(s)<!/OrvanST_Sp_Phy_Pro>");
  m_Memory->GetResiliencySummary(lines);
  m_Nic->GetSummaryText(lines);
  m_Storage->GetServerSummaryText(lines);
  m_Pci->GetBusCountText(lines);
  lines.push_back("&nbsp");
  lines.push_back("<!=OrvanST_Operating_system=KZRMSG>*Operating System<!/OrvanST_Operating_system>");
  lines.push_back(m_sOsName + ", " + m_sOsVersion);
  lines.push_back(m_sOsDescription);

  // Falls back to the physical count when the operating system's count is below one: 0 reported
  // with 4 physical processors reads "Using 4 processors".
  int32_t processors = m_Cpu->GetOsProcessorCount();
  if (processors < 1) processors = m_Cpu->GetProcessorCount();
  std::string using_ = "<!=OrvanST_Using_Sp=KZRMSG>Using&nbsp;<!/OrvanST_Using_Sp>";
  if (processors == 1) {
    using_ += "<!=OrvanST_1_Pro=KZRMSG>1 processor<!/OrvanST_1_Pro>";
  } else {
    using_ += IntToString(processors) + "<!=OrvanST_Pros=KZRMSG>&nbsp;processors<!/OrvanST_Pros>";
  }
  using_ += "<!=OrvanST_Space=KZRMSG> <!/OrvanST_Space>";
  lines.push_back(using_);

  // A size of 0 or 1 MB leaves the memory line out altogether.
  if (m_Memory->GetOsMemoryMB() > 1) {
    lines.push_back("<!=OrvanST_Address_Sp=KZRMSG>Addressing&nbsp<!/OrvanST_Address_Sp>" +
                    IntToString(m_Memory->GetOsMemoryMB()) +
                    "<!=OrvanST_Sp_MB_Of_Mem=KZRMSG>&nbsp;MB of Memory<!/OrvanST_Sp_MB_Of_Mem>");
  }
  // No disks also takes the plural form, "0 Windows Physical Disks"; the line is never left out.
  const int32_t disks = m_Storage->PhysicalDisks().GetDiskCount();
  if (disks == 1) {
    lines.push_back("<!=OrvanST_1_Win_Phy_Disk=KZRMSG>1 Windows Physical Disk<!/OrvanST_1_Win_Phy_Disk>");
  } else {
    lines.push_back(IntToString(disks) +
                    "<!=OrvanST_Win_Phy_Disk=KZRMSG> Windows Physical Disks<!/OrvanST_Win_Phy_Disk>");
  }
  return lines;
}

// A mode outside 0 to 3 gives an empty label rather than an error.
std::string ServerDevice::ModeOfOperationLabel() const {
  switch (m_iModeOfOperation) {
    case 0: return "<!=OrvanCT_Monitor=KZRMSG>Monitor<!/OrvanCT_Monitor>";
    case 1: return "<!=OrvanCT_Monitor_Log=KZRMSG>Monitor & Log<!/OrvanCT_Monitor_Log>";
    case 2: return "<!=OrvanCT_Monitor_Alert=KZRMSG>Monitor & Alert<!/OrvanCT_Monitor_Alert>";
    case 3: return "<!=OrvanCT_Monitor_Log_Alert=KZRMSG>Monitor, Log & Alert<!/OrvanCT_Monitor_Log_Alert>";
    default: return "";
  }
}
