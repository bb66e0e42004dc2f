#pragma once
// One network card of a server, or a network controller on the system board:
// the expansion-card base with the ports that sit on the card's PCI bus and
// device numbers, its catalogue data, the number of ports it should have, its
// configuration page and issue lines, two throughput metrics summed from its
// ports, its analysis and the rows of NIC_Cfg, NIC_Port_Cfg, NIC_Metrics and
// NIC_Port_Metrics.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Metric.h"

class NICPort;
class SupportedNIC;

class NICAdapter : public KZRController {
 public:
  // Configuration issue bits.
  enum Issue : int32_t {
    kAllPortsDisabled = 0x01,
    kNoPortConnected = 0x02,
    kUnknownConfiguration = 0x04,
    kHalfDuplex = 0x08,
    kReducedSpeed = 0x10,
    kMemberNotConnected = 0x20,
  };

  NICAdapter();
  ~NICAdapter() override;

  std::string GetTreeLabel() override;
  int32_t GetSubtreeStatus() override;
  // Keys and tree records of the ports, "<adapter key>-NP-<i>".
  bool WriteTreeRecord(std::FILE* file) override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The catalogue data come from the supported-NIC look-up instead.
  void LookupModel(int32_t modelId) override;
  bool AppendConfigIssues(std::vector<std::string>& lines) override;

  // Appends the port and makes this adapter the port's adapter.
  void AddPort(NICPort* port);
  // Takes a look-up's catalogue data: an upgrade module's as the daughter
  // card, any other row as the base card's.
  void ApplySupportedNic(const SupportedNIC& nic);
  // Expected and disabled port counts; once per load, after every AddPort.
  void ComputePortCounts();
  // Ascending by port number.
  void SortPorts();
  void AddPortsToTree();
  int32_t GetTotalPortCount() const;
  int32_t GetConnectedPortCount() const;
  bool AppendIssueTexts(std::vector<std::string>& lines);
  // The ports' graph lists, then the adapter's own.
  bool BuildCounterLists();
  void AppendConfigSQL(const std::string& serverId, const std::string& cfgTime, std::vector<std::string>& statements);
  void AppendMetricsSQL(const std::string& serverId, const std::string& cfgTime, const std::string& sampleTime,
                        std::vector<std::string>& statements);

  int32_t GetNicId() const { return m_iNicId; }
  void SetNicId(int32_t id) { m_iNicId = id; }
  int32_t GetDisabledPorts() const { return m_iDisabledPorts; }
  int32_t GetExpectedPorts() const { return m_iExpectedPorts; }
  bool IsBaseCard() const { return m_bBaseCard; }
  bool HasDaughterCard() const { return m_bHasDaughterCard; }
  bool IsDaughterMultiPort() const { return m_bDaughterMultiPort; }
  bool IsMultiPort() const { return m_bMultiPort; }
  const std::string& GetModelIdText() const { return m_sModelId; }
  const std::string& GetDaughterModelId() const { return m_sDaughterModelId; }
  const std::string& GetDaughterModelName() const { return m_sDaughterModelName; }
  const std::vector<NICPort*>& GetAdapterPorts() const { return m_AdapterPorts; }
  Metric& BytesSent() { return m_BytesSent; }
  Metric& BytesReceived() { return m_BytesReceived; }

 private:
  int32_t m_iNicId = -1;
  int32_t m_iDisabledPorts = 0;
  bool m_bBaseCard = false;
  bool m_bHasDaughterCard = false;
  bool m_bDaughterMultiPort = false;
  bool m_bMultiPort = false;
  int32_t m_iExpectedPorts = 0;
  std::string m_sModelId;
  std::string m_sDaughterModelId;
  std::string m_sDaughterModelName;
  std::vector<NICPort*> m_AdapterPorts;  // not owned: the network subsystem owns the ports
  Metric m_BytesSent;
  Metric m_BytesReceived;
  std::string m_sTreeLabel;
};
