/*
 * Reads a server's memory modules and resiliency settings over SNMP, samples four memory counters,
 * derives a hard page fault percentage from two of them, and turns the results into page lines, a
 * status and SQL rows. LoadConfig fills m_Modules and the totals, then sets up the metrics and
 * marks the configuration valid. In each sampling round ComputeMetrics has to run after the polled
 * counters have their new values, and AnalyzePerformance then judges the averages. The page and
 * SQL methods read the stored modules, whose order is that of the table walk.
 */
#include "analyser/devices/memory/MemorySubsystem.h"

#include <cmath>
#include <limits>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace {

constexpr const char* kOsMemoryOid = ".1.3.6.1.4.1.232.11.2.13.1.0";
constexpr const char* kResiliencyModeOid = ".1.3.6.1.4.1.232.6.2.14.1.0";
constexpr const char* kResiliencySupportedOid = ".1.3.6.1.4.1.232.6.2.14.2.0";
constexpr const char* kModuleColumn = ".1.3.6.1.4.1.232.2.2.4.5.1.1";
// The size and type columns end in a dot because the "board.module" index is appended directly;
// the column above is walked as it stands and has none.
constexpr const char* kModuleSizeColumn = ".1.3.6.1.4.1.232.2.2.4.5.1.3.";
constexpr const char* kModuleTypeColumn = ".1.3.6.1.4.1.232.2.2.4.5.1.4.";

// Analysis and action message numbers of memory: paging low, moderate or
// heavy, with few, rising or many hard page faults, and low memory.
constexpr int32_t kMsgNotEnoughSamples = 2000;
constexpr int32_t kMsgLowPaging = 2010;
constexpr int32_t kMsgModeratePagingFewFaults = 2011;
constexpr int32_t kMsgModeratePagingRisingFaults = 2020;
constexpr int32_t kMsgModeratePagingManyFaults = 2021;
constexpr int32_t kMsgHeavyPaging = 2022;
constexpr int32_t kMsgHeavyPagingManyFaults = 2023;
constexpr int32_t kMsgModeratePagingLowMemory = 2030;
constexpr int32_t kMsgHeavyPagingLowMemory = 2031;
constexpr int32_t kMsgHeavyPagingManyFaultsLowMemory = 2032;
constexpr int32_t kActionLowMemory = 2030;

// Page reads per second up to which paging is low, and moderate.
constexpr double kLowPageReads = 5.0;
constexpr double kModeratePageReads = 7.0;
// Hard page fault percentages up to which faults are few, and rising.
constexpr double kFewHardFaultsPercent = 15.0;
constexpr double kRisingHardFaultsPercent = 20.0;

// These three texts serve both the list of supported kinds and the configured mode, so the two
// places name a kind alike.
constexpr const char* kOnlineSpareText = "<!=MSST_Online_Spare=KZRMSG>Online Spare<!/MSST_Online_Spare>";
constexpr const char* kAdvancedEccText = "<!=MSST_Advanced_ECC=KZRMSG>Advanced ECC<!/MSST_Advanced_ECC>";
constexpr const char* kSingleBoardMirrorText =
    "<!=MSST_Single_Board_Mirror=KZRMSG>Single Board Mirrored<!/MSST_Single_Board_Mirror>";

// Supported kinds in the order the page names them.
struct Kind {
  int32_t bit;
  const char* text;
};
constexpr Kind kKinds[] = {
    {MemorySubsystem::kHotPlugParity, "<!=MSST_Hot_Plug_Parity=KZRMSG>Hot Pluggable Parity<!/MSST_Hot_Plug_Parity>"},
    {MemorySubsystem::kHotPlugMirror, "<!=MSST_Hot_Plug_Mirror=KZRMSG>Hot Pluggable Mirrored<!/MSST_Hot_Plug_Mirror>"},
    {MemorySubsystem::kSingleBoardMirror, kSingleBoardMirrorText},
    {MemorySubsystem::kOnlineSpare, kOnlineSpareText},
    {MemorySubsystem::kAdvancedEcc, kAdvancedEccText},
};

// Module sizes are uint32_t; this formats them without a detour through a signed type.
std::string UnsignedToString(uint32_t n) { return std::to_string(n); }

}  // namespace

// The hard page fault metric has a label and no OID, because its samples are calculated in
// ComputeMetrics instead of being polled.
MemorySubsystem::MemorySubsystem()
    : MonitoredDevice("Memory"),
      m_AvailableKBytes(".1.3.6.1.4.1.232.19.2.4.2.0",
                        "<!=MSST_Available_KBytes=KZRMSG>Available KBytes<!/MSST_Available_KBytes>"),
      // The agent reports page reads in thousandths.
      m_PageReads(".1.3.6.1.4.1.232.19.2.4.8.0", "<!=MSST_Page_Reads_Sec=KZRMSG>Page Reads/Sec<!/MSST_Page_Reads_Sec>",
                  1000),
      m_PagesInput(".1.3.6.1.4.1.232.19.2.4.4.0",
                   "<!=MSST_Pages_Input_Sec=KZRMSG>Pages Input/Sec<!/MSST_Pages_Input_Sec>"),
      m_PageFaults(".1.3.6.1.4.1.232.19.2.4.6.0",
                   "<!=MSST_Page_Faults_Sec=KZRMSG>Page Faults/Sec<!/MSST_Page_Faults_Sec>"),
      m_HardPageFaultPct("<!=MSST_Hard_Page_Faults=KZRMSG>%Hard Page Faults<!/MSST_Hard_Page_Faults>") {
  SetPresent(true);
}

// The qualified call makes it plain that this class's version runs, as virtual dispatch in a
// destructor does not reach derived classes.
MemorySubsystem::~MemorySubsystem() { MemorySubsystem::ReleaseConfig(); }

std::string MemorySubsystem::GetTreeLabel() { return "<!=MSST_Memory=KZRMSG>Memory<!/MSST_Memory>"; }

bool MemorySubsystem::WriteTreeRecord(std::FILE* file) {
  // The keys are set even when there is no file to write to and the call returns false.
  m_sParentKey = "Server";
  m_sKey = "MEM";
  if (file == nullptr) return false;
  WriteRecordLine(file);
  return true;
}

// The module remains owned by m_Modules, so the pointer must not be kept across a ReleaseConfig or
// a new load.
const MemoryModule* MemorySubsystem::GetModule(int32_t index) const {
  if (index < 0 || index >= GetModuleCount()) return nullptr;
  return m_Modules[static_cast<size_t>(index)].get();
}

bool MemorySubsystem::LoadConfig(SnmpSession& session) {
  // A valid configuration is left untouched; a reload needs ReleaseConfig first.
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  try {
    m_iOsMemoryMB = session.SNMPGetInt(kOsMemoryOid);
    m_iResiliencyMode = session.SNMPGetInt(kResiliencyModeOid);
    m_iResiliencySupported = session.SNMPGetInt(kResiliencySupportedOid);
    // The total is summed up row by row below and ReleaseConfig does not clear it, so without this
    // a second load would add to the first one's sum.
    m_iTotalMB = 0;
    session.WalkColumn(kModuleColumn, [&](const SnmpOid& returned, const SnmpValue&) {
      // The table is indexed by board and module.
      auto module = std::make_unique<MemoryModule>();
      // The last two parts of the returned OID are the index: one ending in ".2.5" is board 2,
      // module 5, and the size and type are then read at "2.5".
      const int32_t n = returned.Count();
      module->SetBoard(static_cast<uint16_t>(returned.At(static_cast<uint32_t>(n - 2))));
      module->SetModuleId(static_cast<uint16_t>(returned.At(static_cast<uint32_t>(n - 1))));
      const std::string index = IntToString(module->GetBoard()) + "." + IntToString(module->GetModuleId());
      // Kilobytes; a negative reading is no memory.
      const int32_t kb = session.SNMPGetInt(kModuleSizeColumn + index);
      // The division drops fractions of a megabyte: 2097152 KB gives 2048 MB. Testing the sign
      // before the cast keeps a negative reading from becoming a huge unsigned number.
      module->SetSizeMB(kb > 0 ? static_cast<uint32_t>(kb) / 1024 : 0);
      module->SetType(static_cast<uint16_t>(session.SNMPGetInt(kModuleTypeColumn + index)));
      // The sum is formed in 64 bits and then capped at 2147483647, so a large total cannot wrap
      // to a negative one.
      const int64_t total = int64_t{m_iTotalMB} + module->GetSizeMB();
      m_iTotalMB = static_cast<int32_t>(std::min<int64_t>(total, std::numeric_limits<int32_t>::max()));
      m_Modules.push_back(std::move(module));
      return true;
    });
  } catch (const CKZRException&) {
    // A failed read discards the modules gathered so far, and the flag stays set so that a later
    // call can try again.
    ReleaseConfig();
    return false;
  }
  // The configuration is marked valid last, once the modules and the metric lists are both in
  // place.
  SetupMetrics();
  SetConfigInvalid(false);
  return true;
}

bool MemorySubsystem::InValidateConfig(SnmpSession&) { return false; }

// Resets the histories along with the modules, so averages never mix samples from before and after
// a reload. The children are cleared as well, although this class adds none.
void MemorySubsystem::ReleaseConfig() {
  m_AvailableKBytes.Reset();
  m_PageReads.Reset();
  m_PagesInput.Reset();
  m_PageFaults.Reset();
  m_HardPageFaultPct.Reset();
  m_Modules.clear();
  m_Children.clear();
  SetConfigInvalid(true);
}

// Lists the four polled counters. The hard page fault percentage is left out because there is no
// OID to read it from.
bool MemorySubsystem::SetupMetrics() {
  ClearMetricList();
  AddMetric(&m_AvailableKBytes);
  AddMetric(&m_PageReads);
  AddMetric(&m_PagesInput);
  AddMetric(&m_PageFaults);
  BuildCounterList();
  return true;
}

bool MemorySubsystem::BuildCounterList() {
  ClearCounters();
  m_GraphMetrics.push_back(&m_AvailableKBytes);
  m_GraphMetrics.push_back(&m_PageReads);
  m_GraphMetrics.push_back(&m_PagesInput);
  m_GraphMetrics.push_back(&m_PageFaults);
  // The derived percentage is graphed like the others, although SetupMetrics does not poll it.
  m_GraphMetrics.push_back(&m_HardPageFaultPct);
  return true;
}

// The derived metric needs the same length as the polled ones, so that its average covers the same
// number of samples.
void MemorySubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_AvailableKBytes.SetHistoryLength(samples);
  m_PageReads.SetHistoryLength(samples);
  m_PagesInput.SetHistoryLength(samples);
  m_PageFaults.SetHistoryLength(samples);
  m_HardPageFaultPct.SetHistoryLength(samples);
}

bool MemorySubsystem::ComputeMetrics() {
  if (m_bConfigInvalid) return false;
  // Both operands are the latest values, not averages. For example, 30 pages input and 120 faults
  // give 30 / 120 * 100 = 25 percent.
  const double input = m_PagesInput.GetValue();
  const double faults = m_PageFaults.GetValue();
  double pct = 0;
  if (faults == 0) {
    // Pages read in without a fault counted in the same interval: every
    // fault was hard. Nothing at all: none was.
    pct = input > 0 ? 100.0 : 0.0;
  } else {
    pct = input / faults * 100.0;
    // A NaN or infinite result is stored as 0, since a single such sample would carry over into
    // the average that AnalyzePerformance compares.
    if (!std::isfinite(pct)) pct = 0;
  }
  m_HardPageFaultPct.AddSample(pct);
  return true;
}

bool MemorySubsystem::AnalyzePerformance() {
  if (m_bConfigInvalid) {
    SetStatusMessages(kStatusNotAnalysed, kMsgConfigNotLoaded, 0);
    return false;
  }
  // The sample count of available memory decides for all the metrics whether the history is full.
  // Too few samples is a normal state after a load, hence the true result.
  if (m_AvailableKBytes.GetCount() < m_AvailableKBytes.GetHistoryLength()) {
    SetStatusMessages(kStatusNotAnalysed, kMsgNotEnoughSamples, 0);
    return true;
  }
  const double a = m_AvailableKBytes.GetAverage();
  const double r = m_PageReads.GetAverage();
  const double h = m_HardPageFaultPct.GetAverage();
  const bool lowMemory = a < kLowAvailableKBytes;
  // Page reads choose the branch first, then the hard fault percentage, then low memory. With 4
  // reads per second the status is normal even when memory is low.
  if (r <= kLowPageReads) {
    SetStatusMessages(kStatusNormal, kMsgLowPaging, 0);
  } else if (r <= kModeratePageReads) {
    // In the moderate band low memory counts only above 20 percent hard faults: 6 reads with 18
    // percent is a warning either way, while 6 reads with 22 percent is a bottleneck if memory is
    // low and a warning if not.
    if (h <= kFewHardFaultsPercent) {
      SetStatusMessages(kStatusNormal, kMsgModeratePagingFewFaults, 0);
    } else if (h <= kRisingHardFaultsPercent) {
      SetStatusMessages(kStatusWarning, kMsgModeratePagingRisingFaults, 0);
    } else if (lowMemory) {
      SetStatusMessages(kStatusBottleneck, kMsgModeratePagingLowMemory, 0);
    } else {
      SetStatusMessages(kStatusWarning, kMsgModeratePagingManyFaults, 0);
    }
  } else if (h <= kRisingHardFaultsPercent) {
    if (lowMemory) {
      SetStatusMessages(kStatusBottleneck, kMsgHeavyPagingLowMemory, kActionLowMemory);
    } else {
      SetStatusMessages(kStatusWarning, kMsgHeavyPaging, 0);
    }
  } else if (lowMemory) {
    SetStatusMessages(kStatusBottleneck, kMsgHeavyPagingManyFaultsLowMemory, kActionLowMemory);
  } else {
    SetStatusMessages(kStatusWarning, kMsgHeavyPagingManyFaults, 0);
  }
  return true;
}

// No memory issues are defined, so a loaded GetConfigSummary always ends with the "no issues"
// text.
int32_t MemorySubsystem::GetConfigIssues() { return 0; }

bool MemorySubsystem::GetConfigIssueTexts(std::vector<std::string>&, int32_t) { return true; }

bool MemorySubsystem::SupportsResilientMemory() const { return (m_iResiliencySupported & kResilientKinds) != 0; }

bool MemorySubsystem::IsResiliencyConfigured() const {
  // The mode counts only when the server also reports a resilient kind as supported; a mode of 5
  // without such support is not configured.
  if (!SupportsResilientMemory()) return false;
  switch (m_iResiliencyMode) {
    // These are the same codes that have a text of their own in GetResiliencyModeText. A code
    // added to one switch must be added to the other, or the page would call a configured mode
    // "not resilient".
    case 3:
    case 5:
    case 6:
    case 7:
    case 8: return true;
    default: return false;
  }
}

std::string MemorySubsystem::GetResiliencyModeText() const {
  switch (m_iResiliencyMode) {
    case 3: return kOnlineSpareText;
    case 5: return kAdvancedEccText;
    case 6: return kSingleBoardMirrorText;
    case 7: return "<!=MSST_Double_Board_Mirror=KZRMSG>Dual Board Mirrored<!/MSST_Double_Board_Mirror>";
    case 8: return "<!=MSST_Parity_XOR=KZRMSG>Parity (XOR)<!/MSST_Parity_XOR>";
    default: return "<!=MSST_not_resilient=KZRMSG>not resilient<!/MSST_not_resilient>";
  }
}

// Joins the names of the set bits in table order. Callers should test SupportsResilientMemory
// first, because with no bit set the sentence would name no kind.
std::string MemorySubsystem::GetSupportedResiliencyText() const {
  std::string text = "<!=MSST_This_Server_Supports=KZRMSG>This server supports <!/MSST_This_Server_Supports>";
  constexpr size_t kCount = sizeof(kKinds) / sizeof(kKinds[0]);
  bool first = true;
  for (size_t i = 0; i < kCount; ++i) {
    if ((m_iResiliencySupported & kKinds[i].bit) == 0) continue;
    if (!first) {
      bool laterSet = false;
      // Looking ahead tells whether this is the last name. Three set kinds read "A, B, and C", and
      // two read "A, and B"; the first name gets no separator.
      for (size_t j = i + 1; j < kCount; ++j) laterSet |= (m_iResiliencySupported & kKinds[j].bit) != 0;
      text += laterSet ? "<!=MSST_Comma=KZRMSG>, <!/MSST_Comma>" : "<!=MSST_And=KZRMSG>, and <!/MSST_And>";
    }
    text += kKinds[i].text;
    first = false;
  }
  text += "<!=MSST_Resilient_Memory=KZRMSG> Resilient Memory.<!/MSST_Resilient_Memory>";
  return text;
}

int32_t MemorySubsystem::CountPopulatedModules() const {
  int32_t n = 0;
  for (const auto& m : m_Modules) {
    // A size of 0 marks an empty socket, which is listed among the slots but not counted as a
    // module.
    if (m->GetSizeMB() != 0) ++n;
  }
  return n;
}

std::vector<std::string> MemorySubsystem::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.emplace_back("<!=MSST_System_Memory=KZRMSG>*System Memory<!/MSST_System_Memory>");
  if (SupportsResilientMemory()) {
    lines.push_back(GetSupportedResiliencyText());
    if (IsResiliencyConfigured()) {
      lines.push_back(GetResiliencyModeText() +
                      "<!=MSST_Memory_Configure=KZRMSG>&nbsp;Memory configured.<!/MSST_Memory_Configure>");
    } else {
      lines.emplace_back("<!=MSST_Memory_Not_Configure=KZRMSG>Memory Resiliency not "
                         "configured.<!/MSST_Memory_Not_Configure>");
    }
  }
  // A reading of 1 or less is not shown as an amount of addressable memory.
  if (m_iOsMemoryMB > 1) {
    lines.push_back(IntToString(m_iOsMemoryMB) +
                    "<!=MSST_Memory_Address=KZRMSG>&nbsp;MB of Memory can be addressed by the "
                    "Operating System.<!/MSST_Memory_Address>");
  }
  lines.push_back(IntToString(m_iTotalMB) +
                  "<!=MSST_Physical_Memory1=KZRMSG>&nbsp;MB Physical Memory (<!/MSST_Physical_Memory1>" +
                  IntToString(CountPopulatedModules()) +
                  "<!=MSST_Memory_Modules_In=KZRMSG>&nbsp;memory module(s) in&nbsp;<!/MSST_Memory_Modules_In>" +
                  IntToString(GetModuleCount()) + "<!=MSST_Slots=KZRMSG>&nbsp;slots)<!/MSST_Slots>");
  for (size_t i = 0; i < m_Modules.size(); ++i) {
    const MemoryModule& m = *m_Modules[i];
    // A heading is written when the board differs from the previous row's, which relies on the
    // rows of a board being adjacent. Boards 1, 1, 2 give two headings.
    if (i == 0 || m.GetBoard() != m_Modules[i - 1]->GetBoard()) {
      lines.emplace_back("<br>");
      lines.push_back("<!=MSST_Memory_Board_in_Slot=KZRMSG>*Memory Board in Slot&nbsp;<!/MSST_Memory_Board_in_Slot>" +
                      IntToString(m.GetBoard()));
    }
    std::string line = "<!=MSST_Socket=KZRMSG>Socket <!/MSST_Socket>" + IntToString(m.GetModuleId()) + ": ";
    if (m.GetSizeMB() != 0) {
      line += UnsignedToString(m.GetSizeMB()) + "&nbsp;MB " + m.GetTypeText();
    } else {
      line += "<!=MSST_Empty=KZRMSG>(empty)<!/MSST_Empty>";
    }
    lines.push_back(line);
  }
  return lines;
}

bool MemorySubsystem::GetConfigSummary(std::vector<std::string>& lines) {
  lines.emplace_back("<!=MSST_ASTERIK_Memory=KZRMSG>*Memory<!/MSST_ASTERIK_Memory>");
  // The heading is already in the list at this point, so the page shows it above the message even
  // when nothing was loaded.
  if (m_bConfigInvalid) {
    lines.emplace_back("<!=MSST_Memory_Not_Collect=KZRMSG>Memory information could not be collected from the "
                       "Calder Management agent.<!/MSST_Memory_Not_Collect>");
    return false;
  }
  lines.push_back("<b>" + IntToString(CountPopulatedModules()) +
                  "<!=MSST_Memory_Modules=KZRMSG> memory module(s)</b> in <!/MSST_Memory_Modules>" +
                  IntToString(GetModuleCount()) + "<!=MSST_Memory_Slots=KZRMSG> memory slots.<!/MSST_Memory_Slots>");
  if (const int32_t mask = GetConfigIssues(); mask != 0) {
    GetConfigIssueTexts(lines, mask);
  } else {
    lines.emplace_back("<!=MSST_No_Memory_Configuration=KZRMSG>No memory configuration issues "
                       "identified.<!/MSST_No_Memory_Configuration>");
  }
  lines.emplace_back("<br>");
  return true;
}

void MemorySubsystem::GetResiliencySummary(std::vector<std::string>& lines) {
  std::string line =
      IntToString(m_iTotalMB) + "<!=MSST_Physical_Memory2=KZRMSG>&nbsp;MB Physical Memory<!/MSST_Physical_Memory2>";
  // The mode's text is added just for a configured mode, so "not resilient" does not appear in
  // this line.
  if (IsResiliencyConfigured()) {
    line += "<!=MSST_With=KZRMSG>&nbsp;with&nbsp;<!/MSST_With>" + GetResiliencyModeText() +
            "<!=MSST_Memory_Resiliency=KZRMSG>&nbsp;Memory Resiliency<!/MSST_Memory_Resiliency>";
  }
  lines.push_back(line);
}

std::vector<std::string> MemorySubsystem::GetConfigSQL(const std::string& serverId, const std::string& cfgTime) {
  std::vector<std::string> statements;
  statements.reserve(m_Modules.size());
  // Empty sockets get a row too, with 0 in MB. The type is stored as the agent's number, not as
  // the text shown on the pages.
  for (const auto& m : m_Modules) {
    statements.push_back("INSERT INTO Memory_Module_Cfg (Server_Id, Cfg_Time, Board, Module_Id, MB, Type) VALUES (" +
                         QuoteSqlText(serverId) + "," + QuoteSqlText(cfgTime) + "," + IntToString(m->GetBoard()) + "," +
                         IntToString(m->GetModuleId()) + "," + UnsignedToString(m->GetSizeMB()) + "," +
                         IntToString(m->GetTypeCode()) + ")");
  }
  return statements;
}

// Returns no statements, so a caller gets nothing to run for the memory samples from this node.
std::vector<std::string> MemorySubsystem::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}
