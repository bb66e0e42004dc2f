/*
 * Turns the raw agent values of one port into its derived state, page texts, metrics and analysis.
 * The loader first stores the row index, role, duplex and link, then the team and its role, and
 * only then asks for the connection state and after it the action message, because each of these
 * reads what the step before it stored. In each sampling round ComputeMetrics takes the port's
 * share of the team's byte rates, and AnalyzePerformance compares the averages of the utilization
 * histories with the two limits. The tree label and the issue mask are kept after their first use,
 * so the port must be fully linked by then.
 */
#include "analyser/devices/nic/NICPort.h"

#include "analyser/devices/nic/IPAddressList.h"
#include "analyser/devices/nic/NICAdapter.h"
#include "analyser/devices/nic/NICTeam.h"
#include "analyser/foundation/IssueTexts.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace {

// Analysis message numbers of a port. A busy or bottleneck port's number
// is the base + 1 when it does not run in full duplex, + 2 when it balances
// load in a team.
constexpr int32_t kMsgNotEnoughSamples = 3200;
constexpr int32_t kMsgConfigUnknown = 3202;
constexpr int32_t kMsgNormal = 3210;
constexpr int32_t kMsgNormalLoadBalancing = 3211;
constexpr int32_t kMsgStandby = 3212;
constexpr int32_t kMsgNotConnected = 3213;
constexpr int32_t kMsgBusyBase = 3220;
constexpr int32_t kMsgBottleneckBase = 3230;
// Action message numbers of a busy port. A single port's number is the base
// + 1 in full duplex, + 2 at full speed, + 4 on a gigabit card; a team
// member's + 1 when every port of its team is connected.
constexpr int32_t kActionSinglePortBase = 3240;
constexpr int32_t kActionTeamMemberBase = 3250;

// Issue bits with their texts, in the order the page lists them.
const IssueText kIssueTexts[] = {
    {NICPort::kIssueLinkUnknown,
     "<!=KNPT_Not_Connection=KZRMSG>The connection cannot be determined.<!/KNPT_Not_Connection>"},
    {NICPort::kIssueTeamRoleUnknown, "<!=KNPT_Not_Network_Teaming=KZRMSG>Network teaming cannot be "
                                     "determined.<!/KNPT_Not_Network_Teaming>"},
    {NICPort::kIssueDuplexUnknown, "<!=KNPT_Not_Duplexing_Mode=KZRMSG>The duplexing mode cannot be "
                                   "determined.<!/KNPT_Not_Duplexing_Mode>"},
    {NICPort::kIssueReducedSpeed,
     "<!=KNPT_Running_Port=KZRMSG>This port is running at a reduced speed.<!/KNPT_Running_Port>"},
    {NICPort::kIssueHalfDuplex, "<!=KNPT_Running_Half_Duplex=KZRMSG>This port is running in Half "
                                "Duplex.<!/KNPT_Running_Half_Duplex>"},
    {NICPort::kIssueMemberNotConnected,
     "<!=KNPT_Not_Connect_Network=KZRMSG>This port is a member of a network, and is not connected "
     "to the network.<!/KNPT_Not_Connect_Network>"},
};

const char kPortText[] = "<!=KNPT_Port_Tree=KZRMSG>Port <!/KNPT_Port_Tree>";
const char kNotMappedText[] = "<!=KNPT_Not_Mapped=KZRMSG> cannot be mapped.<!/KNPT_Not_Mapped>";
const char k1GigabitText[] = "<!=KNPT_1_Gigabit=KZRMSG>1 Gigabit<!/KNPT_1_Gigabit>";
const char k100MbpsText[] = "<!=KNPT_100_Mbps=KZRMSG>100 Mbps<!/KNPT_100_Mbps>";

// Utilization thresholds in percent of the port's speed.
constexpr double kNormalLimit = 50.0;
constexpr double kWarningLimit = 60.0;

}  // namespace

NICPort::NICPort()
    : Device("NICPort"),
      m_BytesSent("<!=KNPT_Bytes_Sent_Sec=KZRMSG>Bytes Sent/Sec<!/KNPT_Bytes_Sent_Sec>"),
      m_BytesReceived("<!=KNPT_Bytes_Received_Sec=KZRMSG>Bytes Received/Sec<!/KNPT_Bytes_Received_Sec>"),
      m_SendUtilization("<!=KNPT_Send_Utilization=KZRMSG>Send Utilization%<!/KNPT_Send_Utilization>"),
      m_ReceiveUtilization("<!=KNPT_Receive_Utilization=KZRMSG>Receive Utilization%<!/KNPT_Receive_Utilization>") {
  SetPresent(true);
}

NICPort::~NICPort() = default;

// Link values 2, 3 and 4 count as known, but only 2 is kLinkConnected. Ports with 3 or 4 therefore
// have a known configuration and still end up as not connected. The initial value 0 is unknown.
bool NICPort::IsLinkKnown() const { return m_iLinkStatus == 2 || m_iLinkStatus == 3 || m_iLinkStatus == 4; }

bool NICPort::IsDuplexKnown() const { return m_iDuplexState == kHalfDuplex || m_iDuplexState == kFullDuplex; }

// Team role and duplex are demanded only of a connected port. Without a connection neither affects
// the result, so a port with link value 3 and an undetermined role still has a known
// configuration.
bool NICPort::IsConfigKnown() const {
  if (!IsLinkKnown()) return false;
  if (m_iLinkStatus == kLinkConnected) return IsTeamRoleKnown() && IsDuplexKnown();
  return true;
}

// Unlike CountsForAnalysis, this does not ask whether performance is known, so it depends only on
// the link and the team role and can be used as soon as the port is linked to its team.
bool NICPort::CountsForAdapter() const {
  return m_iLinkStatus == kLinkConnected && m_iTeamRole != kRoleFaultTolerantStandby &&
         m_iTeamRole != kRoleUndetermined;
}

// The range test from 0 to kRoleTransmitSecondary also shuts out kRoleUndetermined, which is 6.
// NICSubsystem uses this to choose the ports whose level may raise its own.
bool NICPort::CountsForAnalysis() {
  return IsPerformanceKnown() && m_iLinkStatus == kLinkConnected && m_iTeamRole >= 0 &&
         m_iTeamRole <= kRoleTransmitSecondary && m_iTeamRole != kRoleFaultTolerantStandby;
}

// The yardstick comes from the card's catalogue data: 100 Mbit/s is full speed for a card that is
// not gigabit capable, but a reduced speed for one that is. LookupSupportedNic and SetSpeed must
// have run for the answer to mean anything.
bool NICPort::IsFullSpeed() const { return m_iOperatingBps == (IsGigabitCapable() ? kGigabitBps : k100MbitBps); }

std::string NICPort::TeamName() const { return m_pTeam != nullptr ? m_pTeam->GetTeamName() : std::string(); }

// The identifiers are a column plus the row, so index 3 gives the role column followed by ".3".
// They must exist before the loader reads role, duplex and link through them, and InValidateConfig
// uses the same three later.
void NICPort::SetPortIndex(int32_t index) {
  m_iPortIndex = index;
  const std::string row = "." + IntToString(index);
  m_sRoleOid = kRoleColumn + row;
  m_sDuplexOid = kDuplexColumn + row;
  m_sLinkStatusOid = kLinkStatusColumn + row;
}

// The text is built on the first call and returned unchanged from then on; the setters of this
// class do not clear it. Link status, team, role and addresses must be in place before the first
// call. A connected member of a team gets its number, then the address summary, then the team name
// in parentheses; an unconnected port shows only its number.
std::string NICPort::GetTreeLabel() {
  if (m_sTreeLabel.empty()) {
    std::string label = kPortText + IntToString(m_iPortNumber);
    if (m_iLinkStatus == kLinkConnected) {
      if (const IPAddressList* list = GetIpAddressList()) label += ": " + list->GetSummaryText();
      if (m_iTeamRole >= kRoleFaultTolerantActive && m_iTeamRole <= kRoleTransmitSecondary) {
        label += " (" + TeamName() + ")";
      }
    }
    m_sTreeLabel = label;
  }
  return m_sTreeLabel;
}

// The mask is computed once and then served from m_iConfigIssues, so a value set after the first
// call has no effect on it. Speed and duplex are judged only when link and role are both known and
// the port is connected. For example, a gigabit card connected at 100 Mbit/s in half duplex gives
// 0x08 | 0x10 = 0x18.
int32_t NICPort::GetConfigIssues() {
  if (m_bIssuesComputed) return m_iConfigIssues;
  int32_t mask = 0;
  if (IsLinkKnown() && IsTeamRoleKnown()) {
    if (m_iLinkStatus == kLinkConnected) {
      if (IsDuplexKnown() && m_iDuplexState == kHalfDuplex) mask |= kIssueHalfDuplex;
      if (!IsDuplexKnown()) mask |= kIssueDuplexUnknown;
      if (!IsFullSpeed()) mask |= kIssueReducedSpeed;
    } else if (m_iTeamRole != kRoleSinglePort) {
      mask |= kIssueMemberNotConnected;
    }
  } else {
    if (!IsLinkKnown()) mask |= kIssueLinkUnknown;
    if (!IsTeamRoleKnown()) mask |= kIssueTeamRoleUnknown;
  }
  m_iConfigIssues = mask;
  m_bIssuesComputed = true;
  return m_iConfigIssues;
}

bool NICPort::AppendIssueTexts(std::vector<std::string>& lines) {
  return AppendIssueLines(lines, GetConfigIssues(), kIssueTexts);
}

std::vector<std::string> NICPort::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("<!=KNPT_Port_Configuration=KZRMSG>*Port Configuration<!/KNPT_Port_Configuration>");
  if (m_pAdapter != nullptr) {
    lines.push_back(m_pAdapter->GetModelName());
    if (IsOnBaseCard()) {
      lines.push_back("<!=KNPT_Base_Card=KZRMSG>This port is on the base card.<!/KNPT_Base_Card>");
    }
    if (IsOnUpgradeModule()) {
      lines.push_back("<!=KNPT_This_Post=KZRMSG>This port is on the <!/KNPT_This_Post>" + m_sPciDescription +
                      "<!=KNPT_Period1=KZRMSG>.<!/KNPT_Period1>");
    }
  } else {
    lines.push_back(m_sPciDescription);
  }
  lines.push_back("<!=KNPT_Mac_Address=KZRMSG>MAC Address:&nbsp;<!/KNPT_Mac_Address>" + m_sMacAddress);

  // Indexed by team role minus 1, so the entries must stay in the order of the role codes 1 to 5.
  // The range test before the access keeps out the single port role 0 and the undetermined role 6.
  static const char* const kRoleLines[] = {
      "<!=KNPT_Active_Network_Fault_Tolerant=KZRMSG>Active Port of Network Fault Tolerant team "
      "<!/KNPT_Active_Network_Fault_Tolerant>",
      "<!=KNPT_Standby_Network_Fault_Tolerant=KZRMSG>Standby Port of Network Fault Tolerant team "
      "<!/KNPT_Standby_Network_Fault_Tolerant>",
      "<!=KNPT_Switch_Assisted_Load_Balancing=KZRMSG>Member of Switch Assisted Load Balancing "
      "team <!/KNPT_Switch_Assisted_Load_Balancing>",
      "<!=KNPT_Primary_Transmit_Load_Balancing=KZRMSG>Primary Member of Transmit Load Balancing "
      "team <!/KNPT_Primary_Transmit_Load_Balancing>",
      "<!=KNPT_Secondary_Transmit_Load_Balancing=KZRMSG>Secondary Member of Transmit Load "
      "Balancing team <!/KNPT_Secondary_Transmit_Load_Balancing>",
  };
  if (m_iTeamRole >= kRoleFaultTolerantActive && m_iTeamRole <= kRoleTransmitSecondary) {
    lines.push_back(std::string(kRoleLines[m_iTeamRole - 1]) + TeamName() + "<!=KNPT_Period2=KZRMSG>.<!/KNPT_Period2>");
  }
  lines.push_back(GetSpeedSentence());

  const IPAddressList* list = GetIpAddressList();
  // The address block appears only for two or more addresses; a single one is not listed on this
  // page.
  if (list != nullptr && list->Count() > 1) {
    lines.push_back("<br>");
    lines.push_back("<!=KNPT_ASTERIK_IP_ADDRESSES=KZRMSG>*IP Addresses<!/KNPT_ASTERIK_IP_ADDRESSES>");
    list->AppendTexts(lines);
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back("<!=KNPT_Configuration_Issues=KZRMSG>*Configuration Issues<!/KNPT_Configuration_Issues>");
    AppendIssueTexts(lines);
  }
  return lines;
}

// SetSpeed stores nothing but the three named speeds, so for a port the default branch serves the
// initial 0, which gives "0 bps".
std::string NICPort::GetSpeedText(int32_t bitsPerSecond) {
  switch (bitsPerSecond) {
    case k10MbitBps: return "<!=KNPT_10_Mbps=KZRMSG>10 Mbps<!/KNPT_10_Mbps>";
    case k100MbitBps: return k100MbpsText;
    case kGigabitBps: return k1GigabitText;
    default: return IntToString(bitsPerSecond) + "<!=KNPT_bps=KZRMSG> bps<!/KNPT_bps>";
  }
}

// A connected port reports its current speed and, when that is below the maximum, what the card
// supports. Otherwise there is no current speed worth showing, and the sentence names only the
// supported one.
std::string NICPort::GetSpeedSentence() const {
  if (m_iLinkStatus == kLinkConnected) {
    std::string text = "<!=KNPT_Operating_At=KZRMSG>Operating at <!/KNPT_Operating_At>" + GetSpeedText(m_iOperatingBps);
    if (IsFullSpeed()) {
      text += "<!=KNPT_Maximum=KZRMSG>&nbsp;(maximum).<!/KNPT_Maximum>";
    } else if (IsGigabitCapable()) {
      text += "<!=KNPT_1_Gigabit_Supported=KZRMSG>&nbsp;(1 Gigabit "
              "supported).<!/KNPT_1_Gigabit_Supported>";
    } else {
      text += "<!=KNPT_100_Mbps_Supported=KZRMSG>&nbsp;(100 Mbps "
              "supported).<!/KNPT_100_Mbps_Supported>";
    }
    return text;
  }
  return std::string("<!=KNPT_This_Port_Supported=KZRMSG>This port "
                     "supports&nbsp;<!/KNPT_This_Port_Supported>") +
         (IsGigabitCapable() ? k1GigabitText : k100MbpsText) + "<!=KNPT_Period1=KZRMSG>.<!/KNPT_Period1>";
}

void NICPort::AppendAdapterPageLine(std::vector<std::string>& lines) const {
  std::string line = kPortText + IntToString(m_iPortNumber);
  // Each pair holds the text before and after the team name. The rows follow the role codes 1 to 5
  // and are read with the role minus 1, so a new role needs its row at the matching place.
  static const char* const kRoleTexts[][2] = {
      {"<!=KNPT_Is_Active_Network_Fault_Tolerant=KZRMSG> is the Active port of Network Fault "
       "Tolerant Team <!/KNPT_Is_Active_Network_Fault_Tolerant>",
       "<!=KNPT_Period4=KZRMSG>.<!/KNPT_Period4>"},
      {"<!=KNPT_Is_Standby_Network_Fault_Tolerant=KZRMSG> is a Standby Port of Network Fault "
       "Tolerant team <!/KNPT_Is_Standby_Network_Fault_Tolerant>",
       "<!=KNPT_Period5=KZRMSG>.<!/KNPT_Period5>"},
      {"<!=KNPT_Is_Switch_Assisted_Load_Balancing=KZRMSG> is a Member of a Switch Assisted Load "
       "Balancing Team <!/KNPT_Is_Switch_Assisted_Load_Balancing>",
       "<!=KNPT_Period6=KZRMSG>.<!/KNPT_Period6>"},
      {"<!=KNPT_Is_Primary_Transmit_Load_Balancing=KZRMSG> is the Primary Member of Transmit Load "
       "Balancing team <!/KNPT_Is_Primary_Transmit_Load_Balancing>",
       "<!=KNPT_Period7=KZRMSG>.<!/KNPT_Period7>"},
      {"<!=KNPT_Is_Secondary_Transmit_Load_Balancing=KZRMSG> is a Secondary Member of Transmit "
       "Load Balancing team <!/KNPT_Is_Secondary_Transmit_Load_Balancing>",
       "<!=KNPT_Period8=KZRMSG>.<!/KNPT_Period8>"},
  };
  if (m_iTeamRole == kRoleSinglePort) {
    const IPAddressList* list = GetIpAddressList();
    if (m_iLinkStatus != kLinkConnected) {
      line += "<!=KNPT_Is_Not_Connected_Network=KZRMSG> is not connected to a "
              "network.<!/KNPT_Is_Not_Connected_Network>";
    } else if (list == nullptr || list->IsEmpty()) {
      // An interface without any address maps to no address either.
      line += kNotMappedText;
    } else if (list->Count() == 1) {
      line += "<!=KNPT_Has_IP_Address=KZRMSG> has IP address <!/KNPT_Has_IP_Address>" + list->GetFirstText() +
              "<!=KNPT_Period3=KZRMSG>.<!/KNPT_Period3>";
    } else {
      line += "<!=KNPT_Has_Multiple_IP_Addresses=KZRMSG> has multiple IP "
              "addresses.<!/KNPT_Has_Multiple_IP_Addresses>";
    }
  } else if (m_iTeamRole >= kRoleFaultTolerantActive && m_iTeamRole <= kRoleTransmitSecondary) {
    line += kRoleTexts[m_iTeamRole - 1][0] + TeamName() + kRoleTexts[m_iTeamRole - 1][1];
  } else {
    line += kNotMappedText;
  }
  lines.push_back(line);
}

void NICPort::AppendTeamMemberLine(std::vector<std::string>& lines) const {
  static const char* const kWords[] = {"Active", "Standby", "Member", "Primary", "Secondary"};
  // Role 0 and role 6 both fall outside the word table and must not be used as an index; they give
  // "Unknown Role".
  const bool inTeam = m_iTeamRole >= kRoleFaultTolerantActive && m_iTeamRole <= kRoleTransmitSecondary;
  std::string line = inTeam ? kWords[m_iTeamRole - 1] : "Unknown Role";
  if (m_pAdapter != nullptr) {
    line += "<!=KNPT_Colon_Port=KZRMSG>: Port <!/KNPT_Colon_Port>" + IntToString(m_iPortNumber) +
            "<!=KNPT_Of=KZRMSG>&nbsp;of&nbsp;<!/KNPT_Of>" + m_pAdapter->GetTreeLabel();
  }
  lines.push_back(line);
}

// Adds nothing to the graph list. The port's four metrics get there through BuildPortCounterList,
// which has to be called separately.
bool NICPort::BuildCounterList() { return true; }

bool NICPort::BuildPortCounterList() {
  ClearCounters();
  // The list keeps pointers to members of this object, so the port must stay at its address while
  // the list is in use. NICSubsystem holds its ports through unique_ptr, which lets its vector
  // grow without moving them.
  m_GraphMetrics.push_back(&m_BytesSent);
  m_GraphMetrics.push_back(&m_BytesReceived);
  m_GraphMetrics.push_back(&m_SendUtilization);
  m_GraphMetrics.push_back(&m_ReceiveUtilization);
  return true;
}

// The four histories are given the same length because AnalyzePerformance waits until each of them
// is full.
void NICPort::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_BytesSent.SetHistoryLength(samples);
  m_BytesReceived.SetHistoryLength(samples);
  m_SendUtilization.SetHistoryLength(samples);
  m_ReceiveUtilization.SetHistoryLength(samples);
}

bool NICPort::LookupSupportedNic() { return m_SupportedNic.Lookup(m_sPciDescription); }

// Combines the type of the team with the port's own role value. A pair that does not fit, such as
// a fault tolerant team with kRoleMember, leaves the role undetermined. The load balancing flag
// depends on the type alone, so it is set for the two balancing types even when the role does not
// fit.
bool NICPort::SetTeamRole(int32_t teamType) {
  m_iTeamRole = kRoleUndetermined;
  m_bLoadBalancing = false;
  switch (teamType) {
    case NICTeam::kSinglePort:
      if (m_iRole == kRolePrimary) m_iTeamRole = kRoleSinglePort;
      break;
    case NICTeam::kFaultTolerant:
      if (m_iRole == kRolePrimary) m_iTeamRole = kRoleFaultTolerantActive;
      if (m_iRole == kRoleSecondary) m_iTeamRole = kRoleFaultTolerantStandby;
      break;
    case NICTeam::kSwitchAssisted:
      m_bLoadBalancing = true;
      if (m_iRole == kRoleMember) m_iTeamRole = kRoleSwitchAssistedMember;
      break;
    case NICTeam::kTransmitBalancing:
      m_bLoadBalancing = true;
      if (m_iRole == kRolePrimary) m_iTeamRole = kRoleTransmitPrimary;
      if (m_iRole == kRoleSecondary) m_iTeamRole = kRoleTransmitSecondary;
      break;
    default: break;
  }
  return m_iTeamRole != kRoleUndetermined;
}

// Rounds down to the next of the three speeds, and anything below 100 Mbit/s, zero included,
// becomes 10 Mbit/s. A speed of 2500000000 is stored as 1000000000, which keeps the value within
// int32_t. The byte rate is therefore never zero after this call: 100 Mbit/s gives 12500000 bytes
// per second.
bool NICPort::SetSpeed(int64_t bitsPerSecond) {
  if (bitsPerSecond >= kGigabitBps) {
    m_iOperatingBps = kGigabitBps;
  } else if (bitsPerSecond >= k100MbitBps) {
    m_iOperatingBps = k100MbitBps;
  } else {
    m_iOperatingBps = k10MbitBps;
  }
  m_iOperatingBytesPerSec = m_iOperatingBps / 8;
  return true;
}

bool NICPort::SetConnectionState() {
  if (!IsConfigKnown()) {
    m_iConnectionState = kUndetermined;
    return false;
  }
  // A standby port counts as not connected even when its link is up, because it carries no traffic
  // for the team. SetActionMessage relies on this to give it no action message.
  if (m_iLinkStatus != kLinkConnected || m_iTeamRole == kRoleFaultTolerantStandby) {
    m_iConnectionState = kNotConnected;
  } else if (m_iTeamRole == kRoleUndetermined) {
    m_iConnectionState = kUndetermined;
    return false;
  } else {
    m_iConnectionState = kConnected;
  }
  return true;
}

// Needs the result of SetConnectionState and leaves 0 for a port that is not connected. The
// additions for a single port are independent: full duplex at full speed on a gigabit card gives
// 3240 + 1 + 2 + 4 = 3247, and the same card at 100 Mbit/s in half duplex gives 3244.
void NICPort::SetActionMessage() {
  m_iPortActionMsgId = 0;
  if (m_iConnectionState != kConnected) return;
  if (m_iTeamRole == kRoleSinglePort) {
    m_iPortActionMsgId = kActionSinglePortBase;
    if (m_iDuplexState == kFullDuplex) m_iPortActionMsgId += 1;
    if (IsFullSpeed()) m_iPortActionMsgId += 2;
    if (IsGigabitCapable()) m_iPortActionMsgId += 4;
  } else {
    m_iPortActionMsgId = kActionTeamMemberBase;
    if (m_pTeam != nullptr && m_pTeam->GetPortQty() <= m_pTeam->GetConnectedPorts()) {
      m_iPortActionMsgId += 1;
    }
  }
}

IPAddressList* NICPort::GetIpAddressList() const { return m_pTeam != nullptr ? m_pTeam->GetIpAddressList() : nullptr; }

// Splits the rates of the team by role, so the team must have computed its own rates for this
// round first. With two connected ports, 10000000 bytes sent and 4000000 received per second, a
// transmit primary gets 5000000 sent and all 4000000 received, and the secondary gets 5000000 sent
// and 0 received. A single port and the active port of a fault tolerant team keep the full rates.
bool NICPort::ComputeMetrics() {
  double sent = 0.0;
  double received = 0.0;
  if (m_iLinkStatus == kLinkConnected && m_pTeam != nullptr && m_pTeam->AreRatesValid()) {
    sent = m_pTeam->GetBytesSentPerSec();
    received = m_pTeam->GetBytesReceivedPerSec();
    const int32_t n = m_pTeam->GetConnectedPorts();
    switch (m_iTeamRole) {
      case kRoleFaultTolerantStandby: sent = received = 0.0; break;
      case kRoleSwitchAssistedMember:
        // The count is tested before dividing, so a team that reports 0 or 1 connected ports
        // leaves the rate whole and never causes a division by zero.
        if (n > 1) {
          sent /= n;
          received /= n;
        }
        break;
      case kRoleTransmitPrimary:
        if (n > 1) sent /= n;
        break;
      case kRoleTransmitSecondary:
        received = 0.0;
        if (n > 1) sent /= n;
        break;
      default: break;
    }
  }
  double sendUtil = 0.0;
  double receiveUtil = 0.0;
  // Before SetSpeed has run the byte rate is 0, and the utilization stays 0 instead of being
  // divided by it. At 100 Mbit/s, 5000000 bytes per second are 5000000 / 12500000 * 100 = 40
  // percent.
  if (m_iOperatingBytesPerSec > 0) {
    sendUtil = sent / m_iOperatingBytesPerSec * 100.0;
    receiveUtil = received / m_iOperatingBytesPerSec * 100.0;
  }
  // A sample is added on every call, as 0 when the port is not connected or the rates are not
  // valid, so the four histories fill at the same pace.
  m_BytesSent.AddSample(sent);
  m_BytesReceived.AddSample(received);
  m_SendUtilization.AddSample(sendUtil);
  m_ReceiveUtilization.AddSample(receiveUtil);
  return true;
}

// The order of the tests decides which message wins. Unknown configuration comes first, then
// standby, then a missing connection, and only after these the check for full histories. A standby
// or unconnected port thus gets its normal status at once, without waiting for samples.
bool NICPort::AnalyzePerformance() {
  const bool full = m_BytesSent.GetCount() >= m_BytesSent.GetHistoryLength() &&
                    m_BytesReceived.GetCount() >= m_BytesReceived.GetHistoryLength() &&
                    m_SendUtilization.GetCount() >= m_SendUtilization.GetHistoryLength() &&
                    m_ReceiveUtilization.GetCount() >= m_ReceiveUtilization.GetHistoryLength();
  if (!IsConfigKnown()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgConfigUnknown);
    return true;
  }
  if (m_iTeamRole == kRoleFaultTolerantStandby) {
    SetStatusMessage(kStatusNormal, kMsgStandby);
    return true;
  }
  if (m_iLinkStatus != kLinkConnected) {
    SetStatusMessage(kStatusNormal, kMsgNotConnected);
    return true;
  }
  if (!full) {
    SetStatusMessage(kStatusNotAnalysed, kMsgNotEnoughSamples);
    return true;
  }

  const double s = m_SendUtilization.GetAverage();
  const double r = m_ReceiveUtilization.GetAverage();
  const bool fullDuplex = m_iDuplexState == kFullDuplex;
  int32_t level;
  // In half duplex both directions share the line, so the sum is judged: 30 percent sent and 25
  // percent received are 55, a warning. In full duplex each direction is judged alone and the same
  // figures are normal.
  if (m_iDuplexState == kHalfDuplex) {
    const double load = s + r;
    level = load <= kNormalLimit ? kStatusNormal : load <= kWarningLimit ? kStatusWarning : kStatusBottleneck;
  } else if (s <= kNormalLimit && r <= kNormalLimit) {
    level = kStatusNormal;
  } else if (s <= kWarningLimit && r <= kWarningLimit) {
    level = kStatusWarning;
  } else {
    level = kStatusBottleneck;
  }

  if (level == kStatusNormal) {
    SetStatusMessage(kStatusNormal, m_bLoadBalancing ? kMsgNormalLoadBalancing : kMsgNormal);
    return true;
  }
  // 0 full duplex, 1 other duplex; +2 when load balancing.
  const int32_t variant = (fullDuplex ? 0 : 1) + (m_bLoadBalancing ? 2 : 0);
  // A warning in half duplex without load balancing gives 3220 + 1 = 3221; a bottleneck in full
  // duplex with load balancing gives 3230 + 2 = 3232. The action number was fixed by
  // SetActionMessage when the configuration was loaded.
  SetStatusMessages(level, (level == kStatusWarning ? kMsgBusyBase : kMsgBottleneckBase) + variant, m_iPortActionMsgId);
  return true;
}

std::vector<std::string> NICPort::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> NICPort::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

bool NICPort::InValidateConfig(SnmpSession& session) {
  // Counts the reads, so that the log can tell which of the three failed: 1 role, 2 duplex, 3
  // link.
  int32_t read = 1;
  try {
    const int32_t role = session.SNMPGetInt(m_sRoleOid);
    read = 2;
    const int32_t duplex = session.SNMPGetInt(m_sDuplexOid);
    read = 3;
    const int32_t link = session.SNMPGetInt(m_sLinkStatusOid);
    // Compares raw agent values with the ones read at load time. The new values are not stored, so
    // the port goes on reporting a change until the configuration is loaded again.
    if (role == m_iRole && duplex == m_iDuplexState && link == m_iLinkStatus) return false;

    if (LogSubjectMessage(session.GetAgent(), "NICPort invalidate config - Begin")) {
      LogMessage("new iRole = " + IntToString(role) + " - old m_iRole  = " + IntToString(m_iRole));
      LogMessage("new iDuplexState = " + IntToString(duplex) +
                 " - old m_iDuplexState = " + IntToString(m_iDuplexState));
      LogMessage("new iLinkStatus = " + IntToString(link) + " - old m_iLinkStatus = " + IntToString(m_iLinkStatus));
      LogSubjectMessage(session.GetAgent(), "NICPort invalidate config - End");
    }
    return true;
  } catch (const CKZRException&) {
    // A port that no longer answers is a changed configuration.
    if (IsLoggingEnabled()) {
      LogSubjectMessage(session.GetAgent(), "NICPort::InValidateConfig SNMPGet " + IntToString(read) + " failed");
    }
    return true;
  }
}
