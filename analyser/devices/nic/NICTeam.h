#pragma once
// One row of the maker's logical map table: a logical network interface of
// the server, either a single port or a team of ports. It binds the MIB-II
// interface record that carries the traffic to the ports that serve it, gives
// the ports their team role and speed, hands the interface's byte rates on to
// them, names the team and re-checks its three columns before each sample.
// A device, but not a node of the device tree.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/SnmpSession.h"

class IPAddressList;
class NICPort;
class NetworkInterface;
class SnmpSession;

class NICTeam : public Device {
 public:
  // Logical interface types (column 4).
  enum TeamType : int32_t {
    kSinglePort = 2,
    kFaultTolerant = 4,       // NFT
    kSwitchAssisted = 9,      // SLB
    kTransmitBalancing = 10,  // TLB
  };
  // Columns of the logical map table this class re-checks.
  static constexpr const char* kTeamTypeColumn = ".1.3.6.1.4.1.232.18.2.2.1.1.4";
  static constexpr const char* kPortQtyColumn = ".1.3.6.1.4.1.232.18.2.2.1.1.5";
  static constexpr const char* kOperatingBpsColumn = ".1.3.6.1.4.1.232.18.2.2.1.1.14";

  NICTeam();
  ~NICTeam() override;

  std::string GetTreeLabel() override;
  // 1 when a member port is not connected; computed once.
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  // Copies the interface record's byte rates when both counters have a baseline.
  bool ComputeMetrics() override;
  // The team has no status of its own.
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // Re-reads type, port count and speed; true when one changed or a read
  // failed (the subsystem then reloads). The stored values stay.
  bool InValidateConfig(SnmpSession& session);

  // Binds the interface record both ways and marks it linked.
  void BindInterface(NetworkInterface* networkInterface);
  // Makes `port` the next member: appends it, points it back here, gives it
  // its team role and, when it is connected, the team's speed, counting it as
  // connected.
  void AddTeamPort(NICPort* port);
  // Stores the three column identifiers of row `mapIndex` and the index.
  void SetMapIndex(int32_t mapIndex);

  // "NFT-n", "SLB-n", "TLB-n"; empty for other types.
  std::string GetTeamName() const;
  // What carries the logical interface's traffic, for the IP address lines.
  std::string GetSupportName() const;
  // Lines of the network configuration page.
  void AppendDescription(std::vector<std::string>& lines) const;
  // The bound interface record's addresses; nullptr without a record.
  IPAddressList* GetIpAddressList() const;
  uint32_t GetFirstAddressNumber() const;

  int32_t GetMapIndex() const { return m_iMapIndex; }
  int32_t GetIfIndex() const { return m_iIfIndex; }
  void SetIfIndex(int32_t index) { m_iIfIndex = index; }
  int32_t GetTeamType() const { return m_iTeamType; }
  void SetTeamType(int32_t type) { m_iTeamType = type; }
  int32_t GetPortQty() const { return m_iPortQty; }
  void SetPortQty(int32_t qty) { m_iPortQty = qty; }
  int32_t GetConnectedPorts() const { return m_iConnectedPorts; }
  // Bits per second, as the agent's unsigned 32-bit value.
  int64_t GetOperatingBps() const { return m_iOperatingBps; }
  void SetOperatingBps(int64_t bps) { m_iOperatingBps = bps; }
  int32_t GetTeamNumber() const { return m_iTeamNumber; }
  void SetTeamNumber(int32_t number) { m_iTeamNumber = number; }
  const std::string& GetDescription() const { return m_sDescription; }
  void SetDescription(const std::string& text) { m_sDescription = text; }
  NetworkInterface* GetInterface() const { return m_pInterface; }
  const std::vector<uint32_t>& GetMemberIndexes() const { return m_MemberIndexes; }
  void SetMemberIndexes(const std::vector<uint32_t>& members) { m_MemberIndexes = members; }
  const std::vector<NICPort*>& GetTeamPorts() const { return m_TeamPorts; }
  bool AreRatesValid() const { return m_bRatesValid; }
  double GetBytesSentPerSec() const { return m_dBytesSentPerSec; }
  double GetBytesReceivedPerSec() const { return m_dBytesReceivedPerSec; }
  const std::string& GetTeamTypeOid() const { return m_sTeamTypeOid.GetText(); }
  const std::string& GetPortQtyOid() const { return m_sPortQtyOid.GetText(); }
  const std::string& GetOperatingBpsOid() const { return m_sOperatingBpsOid.GetText(); }

 private:
  int32_t m_iMapIndex = 0;
  int32_t m_iIfIndex = 0;
  int32_t m_iTeamType = 0;
  int32_t m_iPortQty = 0;
  int32_t m_iConnectedPorts = 0;
  // Wide enough for the unsigned reading: 2^31 bit/s and more stay positive.
  int64_t m_iOperatingBps = 0;
  int32_t m_iTeamNumber = 0;
  std::string m_sDescription;
  NetworkInterface* m_pInterface = nullptr;  // not owned
  std::vector<uint32_t> m_MemberIndexes;
  std::vector<NICPort*> m_TeamPorts;  // not owned
  bool m_bRatesValid = false;
  double m_dBytesSentPerSec = 0.0;
  double m_dBytesReceivedPerSec = 0.0;
  SnmpRequestOid m_sTeamTypeOid;
  SnmpRequestOid m_sPortQtyOid;
  SnmpRequestOid m_sOperatingBpsOid;
};
