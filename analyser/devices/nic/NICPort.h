#pragma once
// One physical network port of a server (a row of the maker's physical
// adapter table): link, duplex and role as the agent reports them, MAC
// address, PCI location and the catalogue data of its card, its adapter and
// its logical interface, its team role and speed. From these it derives its
// connection state, configuration issues, page texts, four metrics split
// from its logical interface's byte rates, and its analysis. A tree node
// below its adapter; the adapter writes its tree record and rows.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/devices/nic/SupportedNIC.h"
#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/SnmpSession.h"

class IPAddressList;
class NICAdapter;
class NICTeam;
class SnmpSession;

class NICPort : public Device {
 public:
  // Team role codes.
  enum TeamRole : int32_t {
    kRoleSinglePort = 0,
    kRoleFaultTolerantActive = 1,
    kRoleFaultTolerantStandby = 2,
    kRoleSwitchAssistedMember = 3,
    kRoleTransmitPrimary = 4,
    kRoleTransmitSecondary = 5,
    kRoleUndetermined = 6,
  };
  // Configuration issue bits.
  enum Issue : int32_t {
    kIssueLinkUnknown = 0x01,
    kIssueTeamRoleUnknown = 0x02,
    kIssueDuplexUnknown = 0x04,
    kIssueHalfDuplex = 0x08,
    kIssueReducedSpeed = 0x10,
    kIssueMemberNotConnected = 0x20,
  };
  // Connection states.
  enum ConnectionState : int32_t { kConnected = 0, kNotConnected = 1, kUndetermined = 2 };
  // Agent values.
  static constexpr int32_t kLinkConnected = 2;
  static constexpr int32_t kHalfDuplex = 2;
  static constexpr int32_t kFullDuplex = 3;
  static constexpr int32_t kRolePrimary = 2;
  static constexpr int32_t kRoleSecondary = 3;
  static constexpr int32_t kRoleMember = 4;
  static constexpr int32_t kGigabitBps = 1000000000;
  static constexpr int32_t k100MbitBps = 100000000;
  static constexpr int32_t k10MbitBps = 10000000;
  // Columns of the physical adapter table this class re-checks.
  static constexpr const char* kRoleColumn = ".1.3.6.1.4.1.232.18.2.3.1.1.3";
  static constexpr const char* kDuplexColumn = ".1.3.6.1.4.1.232.18.2.3.1.1.11";
  static constexpr const char* kLinkStatusColumn = ".1.3.6.1.4.1.232.18.2.3.1.1.14";

  NICPort();
  ~NICPort() override;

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

  // The catalogue data of the card named by the PCI description.
  bool LookupSupportedNic();
  // Team role from the logical interface's type and the own role column;
  // true unless it is undetermined.
  bool SetTeamRole(int32_t teamType);
  // 10, 100 or 1000 Mbit/s from the logical interface's speed; true.
  bool SetSpeed(int64_t bitsPerSecond);
  // False when the state is undetermined.
  bool SetConnectionState();
  void SetActionMessage();
  // Re-reads role, duplex and link; true when one changed or a read failed.
  // The stored values stay.
  bool InValidateConfig(SnmpSession& session);
  bool BuildPortCounterList();
  // Addresses of the interface record bound to the logical interface;
  // nullptr when there is none.
  IPAddressList* GetIpAddressList() const;

  bool AppendIssueTexts(std::vector<std::string>& lines);
  void AppendAdapterPageLine(std::vector<std::string>& lines) const;
  void AppendTeamMemberLine(std::vector<std::string>& lines) const;
  std::string GetSpeedSentence() const;
  static std::string GetSpeedText(int32_t bitsPerSecond);

  // Stores the row index and the three column identifiers of row `index`.
  void SetPortIndex(int32_t index);

  // Predicates.
  bool IsLinkKnown() const;
  bool IsDuplexKnown() const;
  bool IsTeamRoleKnown() const { return m_iTeamRole != kRoleUndetermined; }
  bool IsConfigKnown() const;
  // Connected and in a role that carries traffic (not standby, not undetermined).
  bool CountsForAdapter() const;
  // What the network subsystem counts in its analysis: performance known,
  // connected and a role from 0 to 5 other than standby.
  bool CountsForAnalysis();
  bool IsEmbedded() const { return m_SupportedNic.GetEmbedded() > 0; }
  bool IsOnBaseCard() const { return m_SupportedNic.GetBaseCard() > 0; }
  bool IsOnUpgradeModule() const { return m_SupportedNic.GetDaughterCard() > 0; }
  bool IsGigabitCapable() const { return m_SupportedNic.GetSupportedMbit() == SupportedNIC::kGigabitMbit; }
  bool IsFullSpeed() const;

  int32_t GetPortIndex() const { return m_iPortIndex; }
  int32_t GetRole() const { return m_iRole; }
  void SetRole(int32_t role) { m_iRole = role; }
  int32_t GetColumn9() const { return m_iColumn9; }
  void SetColumn9(int32_t value) { m_iColumn9 = value; }
  int32_t GetColumn6() const { return m_iColumn6; }
  void SetColumn6(int32_t value) { m_iColumn6 = value; }
  int32_t GetPortNumber() const { return m_iPortNumber; }
  void SetPortNumber(int32_t number) { m_iPortNumber = number; }
  int32_t GetDuplexState() const { return m_iDuplexState; }
  void SetDuplexState(int32_t state) { m_iDuplexState = state; }
  int32_t GetLinkStatus() const { return m_iLinkStatus; }
  void SetLinkStatus(int32_t status) { m_iLinkStatus = status; }
  int32_t GetPciBus() const { return m_iPciBus; }
  int32_t GetPciDevice() const { return m_iPciDevice; }
  void SetPciLocation(int32_t bus, int32_t device) {
    m_iPciBus = bus;
    m_iPciDevice = device;
  }
  const std::string& GetMacAddress() const { return m_sMacAddress; }
  void SetMacAddress(const std::string& mac) { m_sMacAddress = mac; }
  const std::string& GetPciDescription() const { return m_sPciDescription; }
  void SetPciDescription(const std::string& text) { m_sPciDescription = text; }
  const SupportedNIC& GetSupportedNic() const { return m_SupportedNic; }
  SupportedNIC& SupportedNic() { return m_SupportedNic; }
  NICAdapter* GetAdapter() const { return m_pAdapter; }
  void SetAdapter(NICAdapter* adapter) { m_pAdapter = adapter; }
  NICTeam* GetTeam() const { return m_pTeam; }
  void SetTeam(NICTeam* team) { m_pTeam = team; }
  int32_t GetTeamRole() const { return m_iTeamRole; }
  bool IsLoadBalancing() const { return m_bLoadBalancing; }
  int32_t GetConnectionState() const { return m_iConnectionState; }
  const std::string& GetRoleOid() const { return m_sRoleOid.GetText(); }
  const std::string& GetDuplexOid() const { return m_sDuplexOid.GetText(); }
  const std::string& GetLinkStatusOid() const { return m_sLinkStatusOid.GetText(); }
  int32_t GetPortActionMsgId() const { return m_iPortActionMsgId; }
  int32_t GetOperatingBps() const { return m_iOperatingBps; }
  int32_t GetOperatingBytesPerSec() const { return m_iOperatingBytesPerSec; }
  Metric& BytesSent() { return m_BytesSent; }
  Metric& BytesReceived() { return m_BytesReceived; }
  Metric& SendUtilization() { return m_SendUtilization; }
  Metric& ReceiveUtilization() { return m_ReceiveUtilization; }

 private:
  std::string TeamName() const;

  int32_t m_iPortIndex = 0;
  int32_t m_iRole = 0;
  int32_t m_iColumn9 = 0;
  int32_t m_iColumn6 = 0;
  int32_t m_iPortNumber = 0;
  int32_t m_iDuplexState = 0;
  int32_t m_iLinkStatus = 0;
  int32_t m_iPciBus = 0;
  int32_t m_iPciDevice = 0;
  std::string m_sMacAddress;
  std::string m_sPciDescription;
  SupportedNIC m_SupportedNic;
  NICAdapter* m_pAdapter = nullptr;  // not owned
  NICTeam* m_pTeam = nullptr;        // not owned
  int32_t m_iTeamRole = kRoleUndetermined;
  bool m_bLoadBalancing = false;
  int32_t m_iConnectionState = kUndetermined;
  Metric m_BytesSent;
  Metric m_BytesReceived;
  Metric m_SendUtilization;
  Metric m_ReceiveUtilization;
  SnmpRequestOid m_sRoleOid;
  SnmpRequestOid m_sDuplexOid;
  SnmpRequestOid m_sLinkStatusOid;
  int32_t m_iPortActionMsgId = 0;
  int32_t m_iOperatingBps = 0;
  int32_t m_iOperatingBytesPerSec = 0;
  std::string m_sTreeLabel;
};
