/*
 * Loads a server's processor inventory over SNMP, samples four processor counters, and turns both
 * into page lines, a load status and SQL rows. LoadConfig fills m_Processors, then looks up the
 * model's limits, counts the performance instances and sets up the metrics, in that order, because
 * the instance count decides which row two of the metrics read. The summary, detail, issue and SQL
 * methods work from that stored state. The flag m_bConfigInvalid ties the steps together: a
 * finished load clears it, ReleaseConfig sets it, and loading, analysis and the summary test it
 * first.
 */
#include "analyser/devices/cpu/CPUSubsystem.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/ServerCatalogue.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace {

// The agent's processor table, its cache table and its performance tables.
constexpr const char* kProcessorTable = ".1.3.6.1.4.1.232.1.2.2.1.1";
constexpr const char* kCacheLevelColumn = ".1.3.6.1.4.1.232.1.2.2.3.1.2";
// Cache rows are indexed by processor and then by level: the size of processor 0's level 2 cache
// is this column followed by ".0.2".
constexpr const char* kCacheSizeColumn = ".1.3.6.1.4.1.232.1.2.2.3.1.3";
constexpr const char* kPerfProcessorColumn = ".1.3.6.1.4.1.232.19.2.3.2.1.1";
constexpr const char* kInterruptsColumn = ".1.3.6.1.4.1.232.19.2.3.2.1.3";
constexpr const char* kBusyColumn = ".1.3.6.1.4.1.232.19.2.3.2.1.4";
// The queue and context switch counters are scalars, hence the final ".0"; the columns above need
// an instance suffix.
constexpr const char* kProcessorQueueOid = ".1.3.6.1.4.1.232.19.2.2.5.0";
constexpr const char* kContextSwitchesOid = ".1.3.6.1.4.1.232.19.2.2.4.0";

// Widths of the Processor_Cfg text columns: a longer agent text must not
// make the whole store fail.
constexpr size_t kNameChars = 255;
constexpr size_t kDescriptionChars = 1024;

// Analysis and action message numbers of the processors.
constexpr int32_t kMsgNotEnoughSamples = 1000;
constexpr int32_t kMsgNormal = 1012;
constexpr int32_t kMsgBusy = 1021;
constexpr int32_t kMsgBottleneck = 1030;
constexpr int32_t kActionBottleneck = 1030;

// Average busy percentages: up to the first normal, up to the second busy,
// above it a bottleneck.
constexpr double kBusyPercent = 75.0;
constexpr double kBottleneckPercent = 90.0;

constexpr const char* kSpeedText = "<!=CSST_Diff_Speeds=KZRMSG>Configured processors are executing at different "
                                   "speeds.<!/CSST_Diff_Speeds>";
constexpr const char* kFsbText =
    "<!=CSST_Diff_Front_Side_Bus_Speeds=KZRMSG>Configured processors support different Front "
    "Side Bus speeds.<!/CSST_Diff_Front_Side_Bus_Speeds>";
constexpr const char* kCacheText = "<!=CSST_Diff_Cache_Size=KZRMSG>Configured processors have different cache "
                                   "sizes.<!/CSST_Diff_Cache_Size>";
constexpr const char* kSteppingText = "<!=CSST_Diff_Stepping=KZRMSG>Configured processors have different "
                                      "stepping.<!/CSST_Diff_Stepping>";

// Column(4) gives the table's OID followed by ".4"; the caller still has to append the row's
// instance.
std::string Column(int32_t column) { return std::string(kProcessorTable) + "." + IntToString(column); }

}  // namespace

// The interrupt and busy metrics get just their labels here. Their OIDs depend on the number of
// performance rows, so SetupMetrics supplies them during a load.
CPUSubsystem::CPUSubsystem()
    : MonitoredDevice("CPU"),
      m_ProcessorQueue(kProcessorQueueOid, "<!=CSST_Processor_Queue=KZRMSG>Processor Queue<!/CSST_Processor_Queue>"),
      m_ContextSwitches(kContextSwitchesOid, "<!=CSST_Context_Switches=KZRMSG>Context "
                                             "Switches/Sec<!/CSST_Context_Switches>"),
      m_Interrupts("<!=CSST_Interrupts=KZRMSG>Interrupts/Sec<!/CSST_Interrupts>"),
      m_AvgProcessorBusy("<!=CSST_Average_Processor=KZRMSG>Average Processor Busy%<!/CSST_Average_Processor>") {}

// The qualified call names this class's own version, since virtual dispatch does not reach a
// derived class from a base destructor.
CPUSubsystem::~CPUSubsystem() { CPUSubsystem::ReleaseConfig(); }

std::string CPUSubsystem::GetTreeLabel() { return "<!=CSST_Processors=KZRMSG>Processors<!/CSST_Processors>"; }

// The keys are set before the file is tested, so they are filled in even when the call returns
// false.
bool CPUSubsystem::WriteTreeRecord(std::FILE* file) {
  m_sParentKey = "Server";
  m_sKey = "CPU";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  return true;
}

// The pointer stays owned by m_Processors and dangles after the next ReleaseConfig, which a new
// load also runs.
const Processor* CPUSubsystem::GetProcessor(int32_t index) const {
  if (index < 0 || index >= GetProcessorCount()) return nullptr;
  return m_Processors[static_cast<size_t>(index)].get();
}

bool CPUSubsystem::LoadConfig(SnmpSession& session) {
  // A loaded configuration is not refreshed in place: ReleaseConfig has to set the flag before
  // another load does any work.
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  try {
    // Rows are read at instances 0 to count - 1, whatever the walk returned:
    // a table numbered otherwise fails at the first read.
    const int32_t count = session.WalkColumn(Column(1), [](const SnmpOid&, const SnmpValue&) { return true; });
    for (int32_t i = 0; i < count; ++i) {
      const std::string suffix = "." + IntToString(i);
      auto processor = std::make_unique<Processor>();
      processor->SetProcessorId(session.SNMPGetInt(Column(1) + suffix));
      processor->SetSlot(session.SNMPGetInt(Column(2) + suffix));
      processor->SetProcessorName(session.SNMPGetString(Column(3) + suffix));
      processor->SetMHz(session.SNMPGetInt(Column(4) + suffix));
      processor->SetProcessorStatus(session.SNMPGetInt(Column(6) + suffix));
      processor->SetSocket(session.SNMPGetInt(Column(9) + suffix));
      processor->SetStep(session.SNMPGetInt(Column(5) + suffix));
      processor->SetFsbSpeed(session.SNMPGetInt(Column(7) + suffix));
      // A level-3 entry answers as an INTEGER; anything else means level 2.
      const SnmpValue probe = session.SNMPGet(kCacheLevelColumn + suffix + ".3");
      // The level found here also picks the size row below. For processor 1 without a level 3
      // entry, the size is read at ".1.2".
      const int32_t level = probe.GetType() == SnmpValue::kInteger ? 3 : 2;
      processor->SetCacheLevel(level);
      processor->SetCacheKB(session.SNMPGetInt(kCacheSizeColumn + suffix + "." + IntToString(level)));
      processor->SetConfigInvalid(false);
      // The processor joins the list after its last read, so the list never holds a half-filled
      // one, and its position equals its table instance.
      m_Processors.push_back(std::move(processor));
    }
  } catch (const CKZRException&) {
    // One failed read drops the processors already collected too, so a partial list is never shown
    // as the server's configuration.
    ReleaseConfig();
    return false;
  }
  // The model limits are read after the release above, which leaves m_sModel alone. The instance
  // count must come before SetupMetrics, which builds OID suffixes from it.
  LookupServerLimits();
  CountProcessorInstances(session);
  SetupMetrics();
  SetConfigInvalid(false);
  return true;
}

bool CPUSubsystem::InValidateConfig(SnmpSession&) { return false; }

// Runs both before a load and after a failed one. The model text and the limits are kept;
// LookupServerLimits overwrites the limits on the next successful read of the table.
void CPUSubsystem::ReleaseConfig() {
  m_ProcessorQueue.Reset();
  m_ContextSwitches.Reset();
  m_Interrupts.Reset();
  m_AvgProcessorBusy.Reset();
  m_Processors.clear();
  m_Children.clear();
  SetConfigInvalid(true);
}

bool CPUSubsystem::LookupServerLimits() {
  // Clearing first keeps a previous model's limits from surviving a lookup that finds no single
  // match. A maximum of 0 then means unknown, and the pages leave the limit out.
  m_iMaxProcessors = 0;
  m_bHyperThreading = false;
  ServerModelLimits limits;
  if (LookUpServerModel(m_sModel, limits) == 1) {
    m_iMaxProcessors = limits.maxProcessors;
    m_bHyperThreading = limits.hyperThreading;
  }
  return true;
}

bool CPUSubsystem::CountProcessorInstances(SnmpSession& session) {
  // The per-processor instances come first, the total instance last.
  const int32_t rows = session.WalkColumn(kPerfProcessorColumn, [](const SnmpOid&, const SnmpValue&) { return true; });
  // With four processors the walk finds five rows, and 5 - 1 = 4 is stored.
  m_iOsProcessors = rows - 1;
  return true;
}

bool CPUSubsystem::SetupMetrics() {
  // Adding one gets back to the row count, which is the total instance's number in a table
  // numbered from 1: four processors give the suffix ".5".
  const std::string suffix = "." + IntToString(m_iOsProcessors + 1);
  ClearMetricList();
  m_Interrupts.SetOid(kInterruptsColumn + suffix);
  m_AvgProcessorBusy.SetOid(kBusyColumn + suffix);
  // The lists hold addresses of members, so the metrics must stay in place for as long as this
  // object is in use.
  AddMetric(&m_ProcessorQueue);
  AddMetric(&m_ContextSwitches);
  AddMetric(&m_Interrupts);
  AddMetric(&m_AvgProcessorBusy);
  BuildCounterList();
  return true;
}

bool CPUSubsystem::BuildCounterList() {
  ClearCounters();
  // The graph order differs from the polling order: the average busy percentage, on which the
  // analysis rests, comes first.
  m_GraphMetrics.push_back(&m_AvgProcessorBusy);
  m_GraphMetrics.push_back(&m_ProcessorQueue);
  m_GraphMetrics.push_back(&m_ContextSwitches);
  m_GraphMetrics.push_back(&m_Interrupts);
  return true;
}

// All four metrics get the same length as the device, because AnalyzePerformance waits until a
// metric's sample count reaches its own history length.
void CPUSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_ProcessorQueue.SetHistoryLength(samples);
  m_ContextSwitches.SetHistoryLength(samples);
  m_Interrupts.SetHistoryLength(samples);
  m_AvgProcessorBusy.SetHistoryLength(samples);
}

// Nothing is derived here, as the four metrics are read directly; the result just tells whether a
// configuration is loaded.
bool CPUSubsystem::ComputeMetrics() { return !m_bConfigInvalid; }

bool CPUSubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) {
    SetStatusMessages(kStatusNotAnalysed, kMsgConfigNotLoaded, 0);
    return false;
  }
  // Both histories must be full: with a length of 12, eleven samples still give "not analysed".
  // This returns true because waiting for samples is not a failure. The queue's values do not
  // affect the verdict below.
  if (m_AvgProcessorBusy.GetCount() < m_AvgProcessorBusy.GetHistoryLength() ||
      m_ProcessorQueue.GetCount() < m_ProcessorQueue.GetHistoryLength()) {
    SetStatusMessages(kStatusNotAnalysed, kMsgNotEnoughSamples, 0);
    return true;
  }
  const double busy = m_AvgProcessorBusy.GetAverage();
  // The limits belong to the lower class: 75.0 is normal, 75.1 and 90.0 are busy, 90.1 is a
  // bottleneck. An action number goes with the bottleneck alone.
  if (busy <= kBusyPercent) {
    SetStatusMessages(kStatusNormal, kMsgNormal, 0);
  } else if (busy <= kBottleneckPercent) {
    SetStatusMessages(kStatusWarning, kMsgBusy, 0);
  } else {
    SetStatusMessages(kStatusBottleneck, kMsgBottleneck, kActionBottleneck);
  }
  return true;
}

int32_t CPUSubsystem::GetConfigIssues() {
  int32_t mask = 0;
  if (m_Processors.size() < 2) return mask;
  const Processor& first = *m_Processors.front();
  // Comparing each processor with the first is enough: if none differs from it, none differ from
  // each other. Speeds of 2400, 2400 and 3000 with equal buses and caches give 0x01; a level 2
  // cache of 512 KB beside a level 3 one of 2048 KB gives 0x08 | 0x10 = 0x18.
  for (size_t i = 1; i < m_Processors.size(); ++i) {
    const Processor& p = *m_Processors[i];
    if (p.GetMHz() != first.GetMHz()) mask |= kIssueSpeed;
    if (p.GetFsbSpeed() != first.GetFsbSpeed()) mask |= kIssueFsbSpeed;
    if (p.GetCacheLevel() != first.GetCacheLevel()) mask |= kIssueCacheLevel;
    if (p.GetCacheKB() != first.GetCacheKB()) mask |= kIssueCacheSize;
  }
  return mask;
}

bool CPUSubsystem::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask) {
  if (mask & kIssueSpeed) lines.emplace_back(kSpeedText);
  // Level and size differences share one text, so a mask of 0x18 adds a single line.
  if (mask & (kIssueCacheLevel | kIssueCacheSize)) lines.emplace_back(kCacheText);
  if (mask & kIssueFsbSpeed) lines.emplace_back(kFsbText);
  if (mask & kIssueStepping) lines.emplace_back(kSteppingText);
  return true;
}

bool CPUSubsystem::GetConfigSummary(std::vector<std::string>& lines) {
  lines.emplace_back("<!=CSST_Processor0=KZRMSG>*Processors<!/CSST_Processor0>");
  if (m_bConfigInvalid) {
    lines.emplace_back("<!=CSST_CPU_Infomation=KZRMSG>CPU information could not be collected from the Calder "
                       "Management agent.<!/CSST_CPU_Infomation>");
    return false;
  }
  std::string line = "<b>" + IntToString(GetProcessorCount()) +
                     "<!=CSST_Processor_Detected=KZRMSG> processor(s)</b> "
                     "detected<!/CSST_Processor_Detected>";
  // Without a known limit the sentence ends after the count; with one it reads like "2
  // processor(s) detected (4 supported)."
  if (m_iMaxProcessors > 0) {
    line += " (" + IntToString(m_iMaxProcessors) + "<!=CSST_Supported=KZRMSG> supported)<!/CSST_Supported>";
  }
  line += "<!=CSST_Period=KZRMSG>.<!/CSST_Period>";
  lines.push_back(line);
  if (m_Processors.size() == 1) {
    lines.emplace_back("<!=CSST_Single_Processor=KZRMSG>Single processor system (no conflicts "
                       "possible).<!/CSST_Single_Processor>");
  } else if (const int32_t mask = GetConfigIssues(); mask != 0) {
    GetConfigIssueTexts(lines, mask);
  } else {
    lines.emplace_back("<!=CSST_No_Multi_Processor=KZRMSG>No multi-processor configuration issues "
                       "identified.<!/CSST_No_Multi_Processor>");
  }
  lines.emplace_back("<br>");
  return true;
}

std::vector<std::string> CPUSubsystem::GetConfigDetails() {
  std::vector<std::string> lines;
  const std::string n = IntToString(GetProcessorCount());
  const std::string theModelSupports =
      "<!=CSST_The=KZRMSG>The <!/CSST_The>" + m_sModel + "<!=CSST_Supports=KZRMSG> supports <!/CSST_Supports>";
  lines.emplace_back("<!=CSST_Processor_Support=KZRMSG>*Processor Support<!/CSST_Processor_Support>");
  // An unknown limit gives the plain count; otherwise the line names the model, its limit and, in
  // brackets, the configured count.
  if (m_iMaxProcessors <= 0) {
    lines.push_back(n + "<!=CSST_Physical_Processor_Conf=KZRMSG> Physical Processor(s) "
                        "configured.<!/CSST_Physical_Processor_Conf>");
  } else {
    lines.push_back(theModelSupports + "<!=CSST_UpTo=KZRMSG> up to <!/CSST_UpTo>" + IntToString(m_iMaxProcessors) +
                    "<!=CSST_Physical_Processors=KZRMSG> Physical Processors "
                    "(<!/CSST_Physical_Processors>" +
                    n + "<!=CSST_Configured=KZRMSG> configured).<!/CSST_Configured>");
  }
  if (m_bHyperThreading) {
    lines.push_back(theModelSupports + "<!=CSST_hyperthreading=KZRMSG> hyperthreading.<!/CSST_hyperthreading>");
  }
  lines.emplace_back("<br>");
  lines.push_back("<!=CSST_Processor1=KZRMSG>*Processors (<!/CSST_Processor1>" + n +
                  "<!=CSST_Processor2=KZRMSG>)<!/CSST_Processor2>");
  for (const auto& p : m_Processors) lines.push_back(p->GetDescription());
  if (const int32_t mask = GetConfigIssues(); mask > 0) {
    lines.emplace_back("<br>");
    lines.emplace_back("<!=CSST_Configuration_Issues=KZRMSG>*Configuration Issues<!/CSST_Configuration_Issues>");
    GetConfigIssueTexts(lines, mask);
  }
  return lines;
}

std::vector<std::string> CPUSubsystem::GetConfigSQL(const std::string& serverId, const std::string& cfgTime) {
  std::vector<std::string> statements;
  statements.reserve(m_Processors.size());
  for (const auto& p : m_Processors) {
    // One statement is built per processor, and the values must stay in the order of the column
    // list. Numbers go in unquoted; the name and description are passed with their column widths,
    // so a long agent text does not fail the store.
    statements.push_back("INSERT INTO Processor_Cfg (Server_Id, Cfg_Time, Processor_Id, Slot, Socket, Name, MHz, "
                         "Step, FSB_Speed, Cache_Level, Cache_KB, Description) VALUES (" +
                         QuoteSqlText(serverId) + "," + QuoteSqlText(cfgTime) + "," + IntToString(p->GetProcessorId()) +
                         "," + IntToString(p->GetSlot()) + "," + IntToString(p->GetSocket()) + "," +
                         QuoteSqlColumn(p->GetProcessorName(), kNameChars) + "," + IntToString(p->GetMHz()) + "," +
                         IntToString(p->GetStep()) + "," + IntToString(p->GetFsbSpeed()) + "," +
                         IntToString(p->GetCacheLevel()) + "," + IntToString(p->GetCacheKB()) + "," +
                         QuoteSqlColumn(p->GetDescription(), kDescriptionChars) + ")");
  }
  return statements;
}

std::vector<std::string> CPUSubsystem::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}
