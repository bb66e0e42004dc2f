// Recorded sessions: every sample of a server in a logging mode is stored in
// one transaction, with the session's configuration rows when the sample
// opens a new session; plus the tree-status script of the tree page.
#include <fstream>
#include <string>

#include "analyser/devices/cpu/CPUSubsystem.h"
#include "analyser/devices/memory/MemorySubsystem.h"
#include "analyser/devices/nic/NICSubsystem.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/engine/ServerDevice.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/Metric.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageSubsystem.h"

namespace {

// Configuration lines as one text: each line as $"line"|.
std::string JoinCfgLines(const std::vector<std::string>& lines) {
  // An empty list gives an empty text, and the bar also follows the last line: the lines A and B
  // become $"A"|$"B"|.
  std::string text;
  for (const std::string& line : lines) text += "$\"" + line + "\"|";
  return text;
}

// Widths of the text columns written from the server's settings and agent.
constexpr size_t kIdChars = 64;     // Globally_Unique_Id, serial number, IP address
// Both widths go to QuoteSqlColumn. Texts without a fixed width here, such as the tree file and
// the joined configuration lines, go through QuoteSqlText instead.
constexpr size_t kNameChars = 255;  // names, model, OS texts, node key and label

std::string Number(const Metric& metric) { return FormatNumber(metric.GetValue()); }

// The four status columns of a node.
std::string StatusValues(const GenericObject& node) {
  // The order is fixed by the column lists in GetMetricsSQL: performance, subtree status, message,
  // action. There is no comma at either end, so the caller supplies the separators.
  return IntToString(node.GetStatus()) + ", " + IntToString(node.GetStoredSubtreeStatus()) + ", " +
         IntToString(node.GetAnalysisMsgId()) + ", " + IntToString(node.GetActionMsgId());
}

}  // namespace

// Returns true only after a successful commit. A mode without logging or an invalid configuration
// ends quietly with false, while the later failures go through NotStored and are logged.
bool ServerDevice::StoreSample() {
  if (!IsLoggingMode() || IsConfigInvalid()) return false;

  // A suspended server tries again at each due sample: a database that was
  // away for a while must not end the recording for good.
  KZRDatabase db;
  if (!db.OpenConnection()) return NotStored(db.GetErrorDescription());
  if (!db.BeginTransaction()) {
    // The error text is taken before the connection is closed, so that closing it cannot change
    // the reason that gets logged.
    const std::string reason = db.GetErrorDescription();
    db.CloseConnection();
    return NotStored(reason);
  }

  // Every statement of the sample, the session row included, runs inside the
  // one transaction, so that a rollback leaves no part of the sample behind.
  bool ok = true;
  std::string reason;  // why the sample is not stored, when it is not
  // The flag alone is not enough. If the last committed session already has this configuration
  // time, its rows exist, and opening it again would write them a second time; the sample then
  // only extends that session.
  const bool opensSession = m_bNewSession && m_sSessionCfgTime != m_sCfgTime;
  if (!opensSession) {
    ok = UpdateRecordedSession(db);
  } else {
    std::string cfgTree;
    if (!InsertCfgTree(cfgTree)) {
      ok = false;
      // The database has no error to report for a file that cannot be read, so the reason is set
      // here. For failed statements it stays empty and is filled from the database below.
      reason = "the tree file cannot be read";
    } else {
      ok = db.ExecuteSQLQuery({cfgTree});
    }
    // The server's own row is written here because InsertSubtreeNodeCfg starts at the children.
    // Each "ok &&" skips the remaining statements after the first failure, so the error read later
    // belongs to the statement that failed.
    ok = ok && InsertNodeCfg(GetNodeSeq(), m_sKey, GetTreeLabel(), GetConfigDetails(), db);
    ok = ok && InsertSubtreeNodeCfg(*this, db);
    if (ok) {
      // Unlike the list for the metrics below, this one includes the processor and memory
      // subsystems, as they have configuration statements of their own.
      const std::vector<Device*> devices = {this,        m_Cpu.get(),     m_Memory.get(),
                                            m_Nic.get(), m_Storage.get(), m_Pci.get()};
      for (Device* device : devices) {
        if (!db.ExecuteSQLQuery(device->GetConfigSQL(m_sServerId, m_sCfgTime))) {
          ok = false;
          break;
        }
      }
    }
    ok = ok && InsertRecordedSession(db);
  }

  if (ok) {
    // The processor and memory values are columns of Server_Metrics.
    const std::vector<Device*> devices = {this, m_Nic.get(), m_Storage.get(), m_Pci.get()};
    // Runs for both kinds of sample: the one that opens a session stores its metrics along with
    // the configuration rows.
    for (Device* device : devices) {
      if (!db.ExecuteSQLQuery(device->GetMetricsSQL(m_sServerId, m_sCfgTime, m_sSampleTime))) {
        ok = false;
        break;
      }
    }
  }

  bool stored = false;
  if (ok) {
    stored = db.CommitTransation();
    if (!stored) reason = db.GetErrorDescription();
    // The session counts as open only once its rows are committed; after a
    // failed commit the next sample opens it again.
    if (stored) {
      if (opensSession) m_sSessionCfgTime = m_sCfgTime;
      // Cleared on the update path too, where the flag can be set although the session of this
      // configuration time is already recorded.
      m_bNewSession = false;
      if (m_bLoggingSuspended) {
        m_bLoggingSuspended = false;
        LogSubjectMessage(m_sServerName, "Logging resumed");
      }
    }
  } else {
    // Must come before the rollback, which could otherwise replace the error of the statement that
    // failed.
    if (reason.empty()) reason = db.GetErrorDescription();
    db.RollBackTransaction();
  }
  db.CloseConnection();
  return stored ? true : NotStored(reason);
}

bool ServerDevice::NotStored(const std::string& reason) { return NotStored(m_sSampleTime, reason); }

// The suspension is logged once per outage, each lost sample on its own. Three failed samples and
// then a stored one give one "Logging suspended", three "not stored" lines and one "Logging
// resumed", which StoreSample writes when it clears the flag. Returns false in every case, so that
// callers can return its result directly.
bool ServerDevice::NotStored(const std::string& sampleTime, const std::string& reason) {
  if (!m_bLoggingSuspended) {
    m_bLoggingSuspended = true;
    LogSubjectMessage(GetName(), "Logging suspended");
  }
  LogSubjectMessage(m_sServerName, "Sample of " + sampleTime + " not stored" + (reason.empty() ? "" : ": " + reason));
  return false;
}

bool ServerDevice::InsertRecordedSession(KZRDatabase& db) {
  if (IsConfigInvalid()) return false;
  // Start and end are both the time of the opening sample, so a session of one sample has no
  // length. UpdateRecordedSession moves the end with each later sample.
  const std::string statement = "INSERT INTO Recorded_Session(Server_Id,\tSession_Start,\tSession_End,\tCfg_Time,\t"
                                "Sample_Seconds,\tAnalysis_Samples,\tSchema_Version) Values(" +
                                QuoteSqlText(m_sServerId) + ", " + QuoteSqlText(m_sSampleTime) + ", " +
                                QuoteSqlText(m_sSampleTime) + ", " + QuoteSqlText(m_sCfgTime) + ", " +
                                IntToString(m_iSampleSeconds) + ", " + IntToString(m_iAnalysisSamples) + ", 2)";
  return db.ExecuteSQLQuery({statement});
}

bool ServerDevice::UpdateRecordedSession(KZRDatabase& db) {
  // Server and configuration time together pick the session, the same pair that
  // InsertRecordedSession wrote. Session_Start is left alone.
  const std::string statement = "\tUPDATE RECORDED_SESSION set\tSession_End = " + QuoteSqlText(m_sSampleTime) +
                                " WHERE Server_Id = " + QuoteSqlText(m_sServerId) +
                                " AND Cfg_Time = " + QuoteSqlText(m_sCfgTime);
  return db.ExecuteSQLQuery({statement});
}

// Only builds the statement; StoreSample runs it inside its transaction. When the file cannot be
// opened, the result is false and the argument is left unchanged.
bool ServerDevice::InsertCfgTree(std::string& statement) {
  // Reads back the file that WriteTreeRecord made, so that must have been written and not yet
  // removed by ReleaseConfig. Each line gets a blank before its line break, and the last line gets
  // a break even if the file has none.
  std::ifstream file(GetTreeFilePath(), std::ios::in);
  if (!file.is_open()) return false;
  std::string text;
  std::string line;
  while (std::getline(file, line)) text += line + " \n";
  statement = "INSERT INTO Cfg_Tree(Server_Id,\tCfg_Time,\tCfg_Tree) Values(" + QuoteSqlText(m_sServerId) + ", " +
              QuoteSqlText(m_sCfgTime) + ", cast ( " + QuoteSqlText(text) + " as Text ) )";
  return true;
}

bool ServerDevice::InsertNodeCfg(int32_t nodeSeq, const std::string& nodeKey, const std::string& treeLabel,
                                 const std::vector<std::string>& cfgLines, KZRDatabase& db) {
  const std::string statement =
      "INSERT INTO Node_Cfg(Server_Id,\tCfg_Time,\tNode_Seq,\tNode_Id,\tNode_Name,\tCfg_Text) "
      "Values(" +
      QuoteSqlText(m_sServerId) + ", " + QuoteSqlText(m_sCfgTime) + ", " + IntToString(nodeSeq) + ", " +
      QuoteSqlColumn(nodeKey, kNameChars) + ", " + QuoteSqlColumn(treeLabel, kNameChars) + ", " +
      QuoteSqlText(JoinCfgLines(cfgLines)) + ")";
  return db.ExecuteSQLQuery({statement});
}

// Walks the tree depth first and writes each parent before its children. The node passed in gets
// no row itself, and the first failed insert ends the whole walk.
bool ServerDevice::InsertSubtreeNodeCfg(GenericObject& node, KZRDatabase& db) {
  for (GenericObject* child : node.GetChildren()) {
    if (child == nullptr) continue;
    Device* device = dynamic_cast<Device*>(child);
    // Only a Device has configuration lines. Any other node still gets its row, with an empty
    // Cfg_Text.
    const std::vector<std::string> lines = device != nullptr ? device->GetConfigDetails() : std::vector<std::string>{};
    if (!InsertNodeCfg(child->GetNodeSeq(), child->GetNodeKey(), child->GetTreeLabel(), lines, db)) {
      return false;
    }
    if (!InsertSubtreeNodeCfg(*child, db)) return false;
  }
  return true;
}

// Builds the single Server_Cfg row. The values are matched to the columns by position alone, so a
// new column needs its value at the same place in the list below. With an invalid configuration
// the list of statements is empty.
std::vector<std::string> ServerDevice::GetConfigSQL(const std::string& serverId, const std::string& cfgTime) {
  if (IsConfigInvalid()) return {};
  std::vector<std::string> summary;
  GetConfigSummary(summary);
  const std::string statement =
      "INSERT INTO Server_Cfg(Server_Id,\tCfg_Time,\tGlobally_Unique_Id,\tServer_Name,\t"
      "Server_Model,\tServer_Serial_Number,\tServer_Os,\tOS_Version,\tDescription,\t"
      "Processor_Qty,\tOS_Processor_Qty,\tTotal_Memory_MB,\tOS_Memory_MB,\t"
      "Memory_Resiliency_Configured,\tStatic_Analysis,\tServer_IP) Values(" +
      QuoteSqlText(serverId) + ", " + QuoteSqlText(cfgTime) + ", " + QuoteSqlColumn(m_sServerId, kIdChars) + ", " +
      QuoteSqlColumn(GetName(), kNameChars) + ", " + QuoteSqlColumn(m_sModel, kNameChars) + ", " +
      QuoteSqlColumn(m_sSerialNumber, kIdChars) + ", " + QuoteSqlColumn(m_sOsName, kNameChars) + ", " +
      QuoteSqlColumn(m_sOsVersion, kNameChars) + ", " + QuoteSqlColumn(m_sOsDescription, kNameChars) + ", " +
      IntToString(m_Cpu->GetProcessorCount()) + ", " + IntToString(m_Cpu->GetOsProcessorCount()) + ", " +
      IntToString(m_Memory->GetTotalMB()) + ", " + IntToString(m_Memory->GetOsMemoryMB()) + ", " +
      IntToString(m_Memory->GetResiliencyMode()) + ", " + QuoteSqlText(JoinCfgLines(summary)) + ", " +
      QuoteSqlColumn(m_sIpAddress, kIdChars) + ")";
  return {statement};
}

// One row holds the server's status and the totals of all five subsystems. Values are matched by
// position: Sample_Time comes before Cfg_Time in the columns, the reverse of the parameter order,
// and every StatusValues call fills four columns.
std::vector<std::string> ServerDevice::GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                                     const std::string& sampleTime) {
  if (IsConfigInvalid()) return {};
  const CPUSubsystem& cpu = *m_Cpu;
  const MemorySubsystem& memory = *m_Memory;
  const std::string statement =
      "INSERT INTO Server_Metrics(Server_Id,\tSample_Time,\tCfg_Time,\t"
      "Server_Performance,\tServer_Subtree_Status,\tServer_Message,\tServer_Action,\t"
      "Processor_Performance,\tProcessor_Subtree_Status,\tProcessor_Message,\tProcessor_Action,\t"
      "Average_Processor_Busy,\tInterrupts_Per_Sec,\tProcessor_Queue_Length,\t"
      "Context_Switches_Per_Sec,\t"
      "Memory_Performance,\tMemory_Subtree_Status,\tMemory_Message,\tMemory_Action,\t"
      "Hard_Page_Fault_Pct,\tPages_Input_Per_Sec,\tPage_Faults_Per_Sec,\tPage_Reads_Per_Sec,\t"
      "Available_KBytes,\t"
      "NIC_Performance,\tNIC_Subtree_Status,\tNIC_Message,\tNIC_Action,\t"
      "NIC_Bytes_Per_Sec,\tNIC_Bytes_Sent_Per_Sec,\tNIC_Bytes_Received_Per_Sec,\t"
      "Storage_Performance,\tStorage_Subtree_Status,\tStorage_Message,\tStorage_Action,\t"
      "Storage_Transfers_Per_Sec,\tStorage_Bytes_Per_Sec,\t"
      "PCI_Performance,\tPCI_Subtree_Status,\tPCI_Message,\tPCI_Action,\tPCI_Bytes_Per_Sec) "
      "Values(" +
      QuoteSqlText(serverId) + ", " + QuoteSqlText(sampleTime) + ", " + QuoteSqlText(cfgTime) + ", " +
      StatusValues(*this) + ", " + StatusValues(cpu) + ", " + Number(cpu.GetAvgProcessorBusy()) + ", " +
      Number(cpu.GetInterrupts()) + ", " + Number(cpu.GetProcessorQueue()) + ", " + Number(cpu.GetContextSwitches()) +
      ", " + StatusValues(memory) + ", " + Number(memory.GetHardPageFaultPct()) + ", " +
      Number(memory.GetPagesInput()) + ", " + Number(memory.GetPageFaults()) + ", " + Number(memory.GetPageReads()) +
      ", " + Number(memory.GetAvailableKBytes()) + ", " + StatusValues(*m_Nic) + ", " +
      Number(m_Nic->GetNetworkBytes()) + ", " + Number(m_Nic->GetBytesSent()) + ", " +
      Number(m_Nic->GetBytesReceived()) + ", " + StatusValues(*m_Storage) + ", " +
      Number(m_Storage->TransfersPerSec()) + ", " + Number(m_Storage->BytesPerSec()) + ", " + StatusValues(*m_Pci) +
      ", " + Number(m_Pci->PciBytesPerSec()) + ")";
  return {statement};
}

// The array index is the number of lines so far, so the list must hold nothing but these entries
// or the numbering shifts. Starting empty, a first child with two present descendants takes 0 to
// 2, and the next present child gets 3.
void ServerDevice::WriteTreeStatusScript(GenericObject& node, std::vector<std::string>& lines) {
  for (GenericObject* child : node.GetChildren()) {
    if (child == nullptr) continue;
    // An absent node gets no entry and uses up no index, but its children are still visited.
    if (child->IsPresent()) {
      // "TreeArray[%d] = new TreeStatus('%s',%d);\n"
      lines.push_back("TreeArray[" + std::to_string(lines.size()) + "] = new TreeStatus('" +
                      EscapeTreeField(child->GetNodeKey()) + "'," + IntToString(child->GetStoredSubtreeStatus()) +
                      ");\n");
    }
    WriteTreeStatusScript(*child, lines);
  }
}
