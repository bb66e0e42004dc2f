/*
 * Combines the ports of one network card into card-level issue bits, page texts, throughput,
 * status and SQL rows. Loading adds the ports and applies the catalogue data first;
 * ComputePortCounts then derives the disabled ports from both. The label and the issue mask are
 * cached on first use, so they must not be asked for before loading is complete. For each sample,
 * ComputeMetrics refreshes and sums the ports, AnalyzePerformance rates them and takes the worst
 * level, and AppendMetricsSQL writes what those steps left behind.
 */
#include "analyser/devices/nic/NICAdapter.h"

#include <utility>

#include "analyser/devices/nic/NICPort.h"
#include "analyser/devices/nic/SupportedNIC.h"
#include "analyser/foundation/IssueTexts.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Utilities.h"

namespace {

// Width of the Model_Name columns of NIC_Cfg and NIC_Port_Cfg.
constexpr size_t kModelNameChars = 255;

// Analysis message numbers of an adapter.
constexpr int32_t kMsgNotEnoughSamples = 3100;
constexpr int32_t kMsgNoPortConnected = 3113;
constexpr int32_t kMsgNormal = 3114;
constexpr int32_t kMsgBusy = 3120;
constexpr int32_t kMsgBottleneck = 3130;

// Issue bits with their texts, in the order the page lists them.
const IssueText kIssueTexts[] = {
    {NICAdapter::kAllPortsDisabled,
     "<!=KNCT_All_Ports=KZRMSG>All ports on this expansion card are disabled.<!/KNCT_All_Ports>"},
    {NICAdapter::kNoPortConnected, "<!=KNCT_No_Ports=KZRMSG>No ports on this expansion card are connected to a "
                                   "network.<!/KNCT_No_Ports>"},
    {NICAdapter::kUnknownConfiguration, "<!=KNCT_Unknown_Configuration=KZRMSG>At least one port has an unknown "
                                        "configuration.<!/KNCT_Unknown_Configuration>"},
    {NICAdapter::kHalfDuplex, "<!=KNCT_Half_Duplex_Mode=KZRMSG>At least one port is running in Half Duplex "
                              "mode.<!/KNCT_Half_Duplex_Mode>"},
    {NICAdapter::kReducedSpeed, "<!=KNCT_Reduced_Speed=KZRMSG>At least one port is running at a reduced "
                                "speed.<!/KNCT_Reduced_Speed>"},
    {NICAdapter::kMemberNotConnected,
     "<!=KNCT_Member_Network=KZRMSG>At least one port is a member of a network, and is not "
     "connected to the network.<!/KNCT_Member_Network>"},
};

// "INSERT INTO T( \t\t\t\t\t\tA, \t\t\t\t\t\tB) \t\t\t\t\tValues(a,b)": the layout
// the recorded-session tools have always read.
std::string BuildInsert(const std::string& table, const std::vector<const char*>& columns,
                        const std::vector<std::string>& values) {
  // Columns and values are paired by position only, and values go in as given, so callers must
  // pass equally long lists with texts already quoted.
  std::string sql = "INSERT INTO " + table + "(";
  for (size_t i = 0; i < columns.size(); ++i) {
    sql += " \t\t\t\t\t\t";
    sql += columns[i];
    // The last column closes the list, so an empty column list would leave the parenthesis open.
    sql += i + 1 < columns.size() ? "," : ")";
  }
  sql += " \t\t\t\t\tValues(";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) sql += ",";
    sql += values[i];
  }
  sql += ")";
  return sql;
}

}  // namespace

NICAdapter::NICAdapter()
    : KZRController("NICAdapter"),
      m_BytesSent("<!=KNCT_Bytes_Sent_Sec=KZRMSG>Bytes Sent/Sec<!/KNCT_Bytes_Sent_Sec>"),
      m_BytesReceived("<!=KNCT_Bytes_Received_Sec=KZRMSG>Bytes Received/Sec<!/KNCT_Bytes_Received_Sec>") {
  m_iCntlrType = kNetworkAdapter;
  SetPresent(true);
}

NICAdapter::~NICAdapter() = default;

std::string NICAdapter::GetTreeLabel() {
  // Built once and then reused: model, daughter card and slot must be set before the first call,
  // as later changes do not show. Base A with daughter B in slot 3 gives "A+B in Slot 3"; slot 0
  // gives "A (integrated)" and leaves the daughter card out.
  if (m_sTreeLabel.empty()) {
    std::string label = m_sModelId;
    if (m_iPCISlot != 0) {
      if (m_bHasDaughterCard) label += "+" + m_sDaughterModelId;
      label += "<!=KNCT_In_Slot=KZRMSG> in Slot <!/KNCT_In_Slot>" + IntToString(m_iPCISlot);
    } else {
      label += "<!=KNCT_Integrated=KZRMSG> (integrated)<!/KNCT_Integrated>";
    }
    m_sTreeLabel = label;
  }
  return m_sTreeLabel;
}

int32_t NICAdapter::GetSubtreeStatus() {
  // Starts from the adapter's own status, so ports can only raise the result. The value is also
  // stored, and AppendMetricsSQL writes that stored value without recomputing it.
  m_iSubtreeStatus = m_iStatus;
  for (NICPort* port : m_AdapterPorts) {
    const int32_t s = port->GetSubtreeStatus();
    // A port status outside the normal to critical range, such as one for a port not yet analysed,
    // must not take part in the maximum.
    if (port->CountsForAdapter() && s >= kStatusNormal && s <= kStatusCritical && s > m_iSubtreeStatus) {
      m_iSubtreeStatus = s;
    }
  }
  return m_iSubtreeStatus;
}

bool NICAdapter::WriteTreeRecord(std::FILE* file) {
  bool written = true;
  for (size_t i = 0; i < m_AdapterPorts.size(); ++i) {
    if (file == nullptr) {
      WriteChildRecord(file, *m_AdapterPorts[i], static_cast<int32_t>(i), "-NP-");
      return false;
    }
    // One failed record does not stop the loop; the remaining ports are still written and the
    // failure shows only in the result.
    if (!WriteChildRecord(file, *m_AdapterPorts[i], static_cast<int32_t>(i), "-NP-")) {
      written = false;
    }
  }
  return written;
}

int32_t NICAdapter::GetConfigIssues() {
  // A separate flag marks the cached result, because a mask of 0 is a valid answer and could not
  // tell "no issues" from "not computed".
  if (m_bIssuesComputed) return m_iConfigIssues;
  int32_t mask = 0;
  bool connected = false;
  // Example for a card in slot 2: one port linked at full speed in half duplex sets 0x08, and a
  // second, known but unlinked port with a team role sets 0x20, so the mask is 0x28.
  for (const NICPort* port : m_AdapterPorts) {
    const bool linked = port->GetLinkStatus() == NICPort::kLinkConnected;
    if (port->IsConfigKnown()) {
      if (linked) {
        connected = true;
        if (port->GetDuplexState() == NICPort::kHalfDuplex) mask |= kHalfDuplex;
        if (!port->IsEmbedded() && !port->IsFullSpeed()) mask |= kReducedSpeed;
        // A linked port is finished here; the membership test below is meant for ports without a
        // link.
        continue;
      }
    } else {
      if (!port->IsLinkKnown()) mask |= kUnknownConfiguration;
      if (linked) continue;
    }
    if (port->GetTeamRole() != NICPort::kRoleSinglePort) mask |= kMemberNotConnected;
  }
  // Only a card in a slot can get these two bits; a controller with slot 0 gets neither. They
  // exclude each other, since an empty port list already means that nothing can be connected.
  if (m_iPCISlot > 0) {
    if (m_AdapterPorts.empty()) {
      mask |= kAllPortsDisabled;
    } else if (!connected) {
      mask |= kNoPortConnected;
    }
  }
  m_iConfigIssues = mask;
  m_bIssuesComputed = true;
  return m_iConfigIssues;
}

bool NICAdapter::AppendIssueTexts(std::vector<std::string>& lines) {
  return AppendIssueLines(lines, GetConfigIssues(), kIssueTexts);
}

bool NICAdapter::AppendConfigIssues(std::vector<std::string>& lines) {
  const std::string heading = "<b>" + GetTreeLabel() + ":</b>";
  // A card without issues still gets a line, so the page names it either way; the return value
  // tells the caller which case it was.
  if (HasConfigIssues()) {
    lines.push_back(heading);
    AppendIssueTexts(lines);
  } else {
    lines.push_back(heading + "<!=KNCT_No_Configuration_Issues=KZRMSG>&nbsp;No configuration issues "
                              "identified.<!/KNCT_No_Configuration_Issues>");
  }
  return HasConfigIssues();
}

std::vector<std::string> NICAdapter::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back("<!=KNCT_NIC_Configuration=KZRMSG>*NIC Configuration<!/KNCT_NIC_Configuration>");
  lines.push_back(m_sModelName);
  // Only a base card has a line about the upgrade module, holding either its name or the text that
  // none is configured.
  if (m_bBaseCard) {
    lines.push_back(m_bHasDaughterCard ? m_sDaughterModelName
                                       : std::string("<!=KNCT_No_Upgrade_Module=KZRMSG>No upgrade module "
                                                     "configured.<!/KNCT_No_Upgrade_Module>"));
  }
  lines.push_back(GetPciModeText());

  // The total includes the disabled ports: a card expected to have 2 ports with 1 added reads "2
  // Physical Ports (1 disabled)".
  const int32_t total = GetTotalPortCount();
  std::string ports = total == 1
                          ? std::string("<!=KNCT_1_Physical_Port=KZRMSG>1 Physical Port<!/KNCT_1_Physical_Port>")
                          : IntToString(total) + "<!=KNCT_Physical_Ports=KZRMSG> Physical Ports<!/KNCT_Physical_Ports>";
  if (m_iDisabledPorts == 1) {
    ports += "<!=KNCT_1_Disabled=KZRMSG>&nbsp;(1 disabled)<!/KNCT_1_Disabled>";
  } else if (m_iDisabledPorts > 1) {
    ports += "<!=KNCT_Parenthesis_First=KZRMSG>&nbsp;(<!/KNCT_Parenthesis_First>" + IntToString(m_iDisabledPorts) +
             "<!=KNCT_Disabled=KZRMSG>&nbsp;disabled)<!/KNCT_Disabled>";
  }
  lines.push_back(ports);

  if (!m_AdapterPorts.empty()) {
    lines.push_back("<br>");
    lines.push_back("<!=KNCT_NIC_Ports=KZRMSG>*NIC Ports<!/KNCT_NIC_Ports>");
    for (const NICPort* port : m_AdapterPorts) port->AppendAdapterPageLine(lines);
  }
  if (HasConfigIssues()) {
    lines.push_back("<br>");
    lines.push_back("<!=KNCT_Configuration_Issues=KZRMSG>*Configuration Issues<!/KNCT_Configuration_Issues>");
    AppendIssueTexts(lines);
  }
  return lines;
}

// Deliberately does no work: the graph lists are filled by BuildCounterLists, which covers the
// ports as well.
bool NICAdapter::BuildCounterList() { return true; }

bool NICAdapter::BuildCounterLists() {
  for (NICPort* port : m_AdapterPorts) port->BuildPortCounterList();
  ClearCounters();
  // The list receives addresses of this adapter's own members, so it must not be used after the
  // adapter is gone.
  m_GraphMetrics.push_back(&m_BytesSent);
  m_GraphMetrics.push_back(&m_BytesReceived);
  return true;
}

void NICAdapter::SetHistoryLength(int32_t samples) {
  // AnalyzePerformance gives no rating until its metrics hold as many samples as their history
  // length, so a longer history postpones the first result.
  KZRController::SetHistoryLength(samples);
  m_BytesSent.SetHistoryLength(samples);
  m_BytesReceived.SetHistoryLength(samples);
  for (NICPort* port : m_AdapterPorts) port->SetHistoryLength(samples);
}

bool NICAdapter::ComputeMetrics() {
  double sent = 0.0;
  double received = 0.0;
  for (NICPort* port : m_AdapterPorts) {
    // The port must compute first, because the sums read its newest values. Ports sending 100 and
    // 50 and receiving 30 and 20 give samples of 150 sent, 50 received and 200 in total.
    port->ComputeMetrics();
    sent += port->BytesSent().GetValue();
    received += port->BytesReceived().GetValue();
  }
  // Samples are added even when there are no ports, as zeros, so the histories still fill up.
  m_BytesSent.AddSample(sent);
  m_BytesReceived.AddSample(received);
  m_BytesPerSec.AddSample(sent + received);
  return true;
}

bool NICAdapter::AnalyzePerformance() {
  int32_t worst = kStatusNormal;
  bool connected = false;
  bool undetermined = false;
  for (NICPort* port : m_AdapterPorts) {
    // Each port is analysed whatever its connection state, but only connected ports can raise the
    // adapter's level.
    port->AnalyzePerformance();
    switch (port->GetConnectionState()) {
      case NICPort::kConnected: {
        connected = true;
        const int32_t level = port->GetStatus();
        if (level >= kStatusNormal && level <= kStatusCritical && level > worst) worst = level;
        break;
      }
      case NICPort::kUndetermined: undetermined = true; break;
      default: break;
    }
  }
  // A single undetermined port is enough to mark the performance as not known; the message chosen
  // below does not depend on it.
  SetPerformanceKnown(!undetermined);

  // This test comes first, so a card with partly filled histories stays unanalysed even if a port
  // already reports a bottleneck.
  if (m_BytesSent.GetCount() < m_BytesSent.GetHistoryLength() ||
      m_BytesReceived.GetCount() < m_BytesReceived.GetHistoryLength() ||
      m_BytesPerSec.GetCount() < m_BytesPerSec.GetHistoryLength()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgNotEnoughSamples);
  } else if (!connected) {
    SetStatusMessage(kStatusNormal, kMsgNoPortConnected);
  } else if (worst == kStatusNormal) {
    SetStatusMessage(kStatusNormal, kMsgNormal);
  } else if (worst == kStatusWarning) {
    SetStatusMessage(kStatusWarning, kMsgBusy);
  } else if (worst == kStatusBottleneck) {
    SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
  } else {
    SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded);
  }
  return true;
}

void NICAdapter::LookupModel(int32_t) {}

void NICAdapter::AddPort(NICPort* port) {
  // Duplicates are not filtered; a port added twice would have its bytes summed twice and its rows
  // written twice.
  m_AdapterPorts.push_back(port);
  port->SetAdapter(this);
}

void NICAdapter::ApplySupportedNic(const SupportedNIC& nic) {
  // The two branches set different fields, so base card and daughter card may be applied in either
  // order. A second row of the same kind replaces the first. Both must be in before
  // ComputePortCounts.
  if (nic.GetDaughterCard() > 0) {
    m_bHasDaughterCard = true;
    m_sDaughterModelId = nic.GetModelId();
    m_sDaughterModelName = nic.GetModelName();
    m_bDaughterMultiPort = nic.GetMultiPort() > 0;
  } else {
    m_sModelId = nic.GetModelId();
    m_sModelName = nic.GetModelName();
    m_bBaseCard = nic.GetBaseCard() > 0;
    m_SupportedMode = nic.GetSupportedPci();
    m_bMultiPort = nic.GetMultiPort() > 0;
  }
}

void NICAdapter::ComputePortCounts() {
  // A multi-port card counts as 2 ports, any other as 1, and a daughter card adds its own 2 or 1.
  // A multi-port base with a single-port daughter expects 3; with 2 ports added, 1 is disabled.
  m_iExpectedPorts = m_bMultiPort ? 2 : 1;
  if (m_bHasDaughterCard) m_iExpectedPorts += m_bDaughterMultiPort ? 2 : 1;
  m_iDisabledPorts = m_iExpectedPorts - static_cast<int32_t>(m_AdapterPorts.size());
}

void NICAdapter::SortPorts() {
  for (size_t i = 0; i + 1 < m_AdapterPorts.size(); ++i) {
    for (size_t j = i + 1; j < m_AdapterPorts.size(); ++j) {
      // The position in this list becomes the index in the keys of WriteTreeRecord, so sorting has
      // to be done before records are written.
      if (m_AdapterPorts[j]->GetPortNumber() < m_AdapterPorts[i]->GetPortNumber()) {
        std::swap(m_AdapterPorts[i], m_AdapterPorts[j]);
      }
    }
  }
}

void NICAdapter::AddPortsToTree() {
  for (NICPort* port : m_AdapterPorts) AddChild(port);
}

// After ComputePortCounts this equals the expected count; before it, the disabled count is still 0
// and only the added ports are counted.
int32_t NICAdapter::GetTotalPortCount() const { return m_iDisabledPorts + static_cast<int32_t>(m_AdapterPorts.size()); }

int32_t NICAdapter::GetConnectedPortCount() const {
  int32_t count = 0;
  for (const NICPort* port : m_AdapterPorts) {
    // Goes by link status alone, whereas AnalyzePerformance uses the port's connection state.
    if (port->GetLinkStatus() == NICPort::kLinkConnected) ++count;
  }
  return count;
}

void NICAdapter::AppendConfigSQL(const std::string& serverId, const std::string& cfgTime,
                                 std::vector<std::string>& statements) {
  // NIC_Id ties the port rows to their card row, so SetNicId must have run; the id is -1 until
  // then.
  statements.push_back(BuildInsert("NIC_Cfg", {"Server_Id", "Cfg_Time", "NIC_Id", "PCI_Slot", "Model_Name"},
                                   {QuoteSqlText(serverId), QuoteSqlText(cfgTime), IntToString(m_iNicId),
                                    IntToString(m_iPCISlot), QuoteSqlColumn(m_sModelName, kModelNameChars)}));
  for (const NICPort* port : m_AdapterPorts) {
    // Port_Id is the port number, not the list position, so sorting does not change which row
    // belongs to which port.
    statements.push_back(
        BuildInsert("NIC_Port_Cfg", {"Server_Id", "Cfg_Time", "NIC_Id", "Port_Id", "Model_Name"},
                    {QuoteSqlText(serverId), QuoteSqlText(cfgTime), IntToString(m_iNicId),
                     IntToString(port->GetPortNumber()), QuoteSqlColumn(port->GetPciDescription(), kModelNameChars)}));
  }
}

void NICAdapter::AppendMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                  const std::string& sampleTime, std::vector<std::string>& statements) {
  // Takes the stored state as it is: ComputeMetrics, AnalyzePerformance and GetSubtreeStatus must
  // have run for this sample, or the row repeats older values. Sample_Time comes before NIC_Id and
  // Cfg_Time here, unlike in the configuration rows, so the values must follow that order.
  statements.push_back(BuildInsert(
      "NIC_Metrics",
      {"Server_Id", "Sample_Time", "NIC_Id", "Cfg_Time", "Node_Seq", "NIC_Performance", "NIC_Subtree_Status",
       "NIC_Message", "NIC_Action", "Bytes_Sent_Per_Sec", "Bytes_Received_Per_Sec"},
      {QuoteSqlText(serverId), QuoteSqlText(sampleTime), IntToString(m_iNicId), QuoteSqlText(cfgTime),
       IntToString(m_iNodeSeq), IntToString(m_iStatus), IntToString(m_iSubtreeStatus), IntToString(m_iAnalysisMsgId),
       IntToString(m_iActionMsgId), FormatNumber(m_BytesSent.GetValue()), FormatNumber(m_BytesReceived.GetValue())}));
  for (NICPort* port : m_AdapterPorts) {
    statements.push_back(BuildInsert(
        "NIC_Port_Metrics",
        {"Server_Id", "Sample_Time", "NIC_Id", "Port_Id", "Cfg_Time", "Node_Seq", "Port_Performance",
         "Port_Subtree_Status", "Port_Message", "Port_Action", "Bytes_Sent_Per_Sec", "Bytes_Received_Per_Sec",
         "Send_Utilization", "Receive_Utilization"},
        {QuoteSqlText(serverId), QuoteSqlText(sampleTime), IntToString(m_iNicId), IntToString(port->GetPortNumber()),
         QuoteSqlText(cfgTime), IntToString(port->GetNodeSeq()), IntToString(port->GetStatus()),
         IntToString(port->GetStoredSubtreeStatus()), IntToString(port->GetAnalysisMsgId()),
         IntToString(port->GetActionMsgId()), FormatNumber(port->BytesSent().GetValue()),
         FormatNumber(port->BytesReceived().GetValue()), FormatNumber(port->SendUtilization().GetValue()),
         FormatNumber(port->ReceiveUtilization().GetValue())}));
  }
}
