#pragma once
// The maker's remote management board seen as an expansion card: recognised
// by its name in the agent's PCI slot table, it shows its model on the PCI
// pages and takes part in settling its bus's mode. No catalogue look-up, no
// counters of its own, no database rows.
#include <string>

#include "analyser/foundation/KZRController.h"

class PCIDevice;

class RemoteManagementBoard : public KZRController {
 public:
  static constexpr const char* kBoardName = "Telvar Remote Calder Board";
  static constexpr const char* kDusklaneName = "Telvar Remote Calder Dusklane Edition II";

  // Model, slot and supported mode from the slot record the board was found in.
  explicit RemoteManagementBoard(const PCIDevice& record);
  ~RemoteManagementBoard() override;

  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  void LookupModel(int32_t modelId) override;

  // True when the text is exactly one of the two board names.
  static bool IsRemoteManagementBoard(const std::string& name);
};
