#pragma once
// The network node of a monitored server's device tree ("Network
// Connections"). At each configuration load it discovers over SNMP the MIB-II
// ethernet interfaces with their IP addresses, the physical ports and the
// logical interfaces (single ports and teams) of the maker's NIC tables, and
// the network adapters among the PCI slot records that the supported-NIC
// catalogue knows; it binds them to each other, orders them and hangs the
// adapters (with their ports) into the tree. Before each sample it re-checks
// the teams and ports.
//
// Sampling goes through the interface records' octet counters (rate mode);
// between samples the server calls CheckMetricOverflow at the interval of
// GetOverflowCheckInterval so that no 32-bit wrap goes unseen. The byte rates
// flow from the interfaces to the logical interfaces, their member ports, the
// adapters and the node's three metrics.
//
// Everything discovered is owned here; the PCI slot records only refer to
// the adapters bound to them. No lock of its own: every call comes from a
// thread that holds the server object's lock.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/nic/IPAddressList.h"
#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/nic/NetworkInterface.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/MonitoredDevice.h"

class PCISubsystem;
class SnmpSession;

class NICSubsystem : public MonitoredDevice {
 public:
  // Analysis message numbers.
  static constexpr int32_t kMsgHistoryNotFull = 3000;
  static constexpr int32_t kMsgNoPortCounted = 3011;
  static constexpr int32_t kMsgNormal = 3012;
  static constexpr int32_t kMsgHighUtilization = 3026;
  static constexpr int32_t kMsgBottleneck = 3030;

  // Bounds of the overflow-check interval, seconds: the interval at 10 Mbit/s
  // and slower, and the shortest one.
  static constexpr int32_t kSlowestOverflowInterval = 3420;
  static constexpr int32_t kShortestOverflowInterval = 10;

  // The agent's tables.
  static constexpr const char* kIfDescrColumn = ".1.3.6.1.2.1.2.2.1.2";
  static constexpr const char* kIfTypeColumn = ".1.3.6.1.2.1.2.2.1.3";
  static constexpr const char* kIfPhysAddressColumn = ".1.3.6.1.2.1.2.2.1.6";
  static constexpr const char* kIpAdEntIfIndexColumn = ".1.3.6.1.2.1.4.20.1.2";
  static constexpr const char* kPortTable = ".1.3.6.1.4.1.232.18.2.3.1.1";
  static constexpr const char* kLogicalMapTable = ".1.3.6.1.4.1.232.18.2.2.1.1";
  static constexpr const char* kPciAddressColumn = ".1.3.6.1.4.1.232.1.2.13.3.1.5";

  NICSubsystem();
  ~NICSubsystem() override;

  // GenericObject, Device and MonitoredDevice slots.
  std::string GetTreeLabel() override;
  int32_t GetSubtreeStatus() override;
  // Keys "Server" / "NIC", the node's record, then each adapter as
  // "NIC-NA-<i>" with its ports; false without a file.
  bool WriteTreeRecord(std::FILE* file) override;
  // OR of the adapters' issue masks.
  int32_t GetConfigIssues() override;
  // Lines of the network configuration page.
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The adapters' rows (the node itself writes into Server_Metrics, through
  // the server object).
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Discovers everything; false when the configuration was already valid
  // (nothing changes) or a read failed after a table had answered (nothing
  // stays loaded).
  bool LoadConfig(SnmpSession& session) override;
  // True when a logical interface or a port changed (or could not be read);
  // the configuration is then marked invalid.
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  // The interface counters' first readings; false on an invalid
  // configuration or at the first failed read.
  bool InitializeMetrics(SnmpSession& session) override;
  // One sample of every interface counter; failures as InitializeMetrics.
  bool CollectMetrics(SnmpSession& session) override;
  void ReleaseConfig() override;

  // Operations of its own, after MonitoredDevice's.
  // Appends the issue lines of every adapter that has issues; true.
  virtual bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask);
  // Polls every interface counter for wraps; failures as InitializeMetrics.
  virtual bool CheckMetricOverflow(SnmpSession& session);

  // Seconds until the next overflow check: a little under the time in which
  // the fastest logical interface fills a 32-bit octet counter (speeds read
  // unsigned, at least 10 Mbit/s); 3420 without logical interfaces, never
  // below 10.
  int32_t GetOverflowCheckInterval() const;
  // The server configuration page's network line.
  void GetSummaryText(std::vector<std::string>& lines);

  // The server sets its PCI subsystem before every load; the adapters bind
  // to its slot records. It must outlive this object's configuration.
  void SetPciSubsystem(PCISubsystem* pci) { m_pPciSubsystem = pci; }
  PCISubsystem* GetPciSubsystem() const { return m_pPciSubsystem; }

  // Counts over the adapters and logical interfaces.
  int32_t GetTotalPortCount() const;
  int32_t GetConnectedPortCount() const;
  int32_t GetDisabledPortCount() const;
  // Logical interfaces of more than one port.
  int32_t GetTeamCount() const;
  // Every interface record is bound to a logical interface (true when there
  // are none).
  bool AllInterfacesLinked() const;
  // Each of the three metrics holds its history length of samples.
  bool HasEnoughSamples() const;

  // Twelve upper-case hexadecimal digits of a 6-byte physical address read
  // at `oid`; empty for any other length or a failed read.
  static std::string ReadMacAddress(SnmpSession& session, const std::string& oid);
  // '0'-'9', 'A'-'F' for 0 to 15; 'x' otherwise.
  static char HexDigit(uint32_t value);

  const std::vector<std::unique_ptr<NICAdapter>>& GetAdapters() const { return m_Adapters; }
  const std::vector<std::unique_ptr<NICTeam>>& GetTeams() const { return m_Teams; }
  const std::vector<std::unique_ptr<NICPort>>& GetPorts() const { return m_Ports; }
  const std::vector<std::unique_ptr<NetworkInterface>>& GetInterfaces() const { return m_Interfaces; }
  const IPAddressList& GetIpAddresses() const { return m_IpAddresses; }
  // The Server_Metrics values: current values of the three metrics.
  const Metric& GetNetworkBytes() const { return m_NetworkBytes; }
  const Metric& GetBytesSent() const { return m_BytesSent; }
  const Metric& GetBytesReceived() const { return m_BytesReceived; }

 private:
  // Discovery steps, in the order LoadConfig runs them.
  bool LoadInterfaces(SnmpSession& session);
  bool LoadIpAddresses(SnmpSession& session);
  bool LoadPorts(SnmpSession& session);
  bool LoadTeams(SnmpSession& session);
  bool LoadPortPciLocations(SnmpSession& session);
  bool LinkTeamsToInterfaces();
  bool LinkPortsToTeams();
  bool LoadAdapters();
  bool SetPortConnectionStates();
  bool SetPortActionMessages();
  bool SortAdapters();
  bool SortTeams();
  bool AddAdaptersToTree();
  // Takes the adapters out of the PCI slot records that refer to them.
  void UnbindAdapters();

  std::vector<std::unique_ptr<NICAdapter>> m_Adapters;
  std::vector<std::unique_ptr<NICTeam>> m_Teams;
  std::vector<std::unique_ptr<NICPort>> m_Ports;
  std::vector<std::unique_ptr<NetworkInterface>> m_Interfaces;
  IPAddressList m_IpAddresses;
  Metric m_NetworkBytes;
  Metric m_BytesSent;
  Metric m_BytesReceived;
  PCISubsystem* m_pPciSubsystem = nullptr;  // not owned
};
