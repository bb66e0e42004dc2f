#pragma once
// An expansion card or on-board controller of a server: network adapters, the
// remote management board and the storage controllers derive from it. Adds the
// card's model, PCI slot, supported and operating PCI modes, throughput
// metric and status as the agent reports it, and the sentence on the card's
// PCI mode that every card page shows.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/PCIBusMode.h"
#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/SnmpSession.h"

class KZRController : public Device {
 public:
  // Kinds of card (m_iCntlrType); code 3 is not used.
  enum CntlrType : int32_t {
    kPlainController = 0,
    kScsiController = 1,
    kArrayController = 2,
    kFcaController = 4,
    kFcHostController = 5,
    kIdeController = 6,
    kNetworkAdapter = 7,
    kRemoteManagementBoard = 8,
  };

  KZRController();  // device name "KZR Controller"
  explicit KZRController(const std::string& name);
  ~KZRController() override;

  // Device operations this class overrides.
  std::string GetTreeLabel() override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // Operations of its own, after Device's, in their fixed order.
  // Stores the model number and fills the model texts from the catalogue.
  virtual void LookupModel(int32_t modelId) = 0;
  // Appends the card's issue lines; whether the card has issues.
  virtual bool AppendConfigIssues(std::vector<std::string>& lines);
  // Appends further advice lines; whether any were added.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t flags);

  // The PCI mode sentence of the card pages.
  std::string GetPciModeText() const;

  int32_t GetModelId() const { return m_iModelId; }
  const std::string& GetModelName() const { return m_sModelName; }
  void SetModelName(const std::string& name) { m_sModelName = name; }
  const std::string& GetShortModelName() const { return m_sShortModelName; }
  void SetShortModelName(const std::string& name) { m_sShortModelName = name; }
  int32_t GetCntlrStatus() const { return m_iCntlrStatus; }
  void SetCntlrStatus(int32_t status) { m_iCntlrStatus = status; }
  const PCIBusMode& GetSupportedMode() const { return m_SupportedMode; }
  PCIBusMode& SupportedMode() { return m_SupportedMode; }
  const PCIBusMode& GetOperatingMode() const { return m_OperatingMode; }
  PCIBusMode& OperatingMode() { return m_OperatingMode; }
  int32_t GetPCISlot() const { return m_iPCISlot; }
  void SetPCISlot(int32_t slot) { m_iPCISlot = slot; }
  int32_t GetCntlrType() const { return m_iCntlrType; }
  Metric& BytesPerSec() { return m_BytesPerSec; }
  const std::string& GetStatusOid() const { return m_sStatusOid.GetText(); }
  void SetStatusOid(const std::string& oid) { m_sStatusOid = oid; }

 protected:
  int32_t m_iModelId = -1;
  std::string m_sModelName;
  std::string m_sShortModelName;
  int32_t m_iCntlrStatus = -1;
  PCIBusMode m_SupportedMode{PCIBusMode::kUnknown};
  PCIBusMode m_OperatingMode{PCIBusMode::kUnknown};
  int32_t m_iPCISlot = -1;  // 0: on the system board
  int32_t m_iCntlrType = kPlainController;
  Metric m_BytesPerSec;
  SnmpRequestOid m_sStatusOid;
};
