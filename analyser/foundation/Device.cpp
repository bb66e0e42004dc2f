/*
 * Holds the state common to devices and renders their graph metrics as script lines. The three
 * rendering methods walk m_GraphMetrics in the same order, so an index means the same metric in
 * each output as long as the list is not refilled in between. They work through pointers the list
 * does not own, so the metrics must still exist at that time; an empty list gives no lines.
 */
#include "analyser/foundation/Device.h"

#include "analyser/foundation/Metric.h"
#include "analyser/foundation/Utilities.h"

Device::Device(const std::string& name) : GenericObject(name) {}

Device::~Device() = default;

bool Device::SetPerformanceKnown(bool known) {
  m_bPerformanceKnown = known;
  return m_bPerformanceKnown;
}

bool Device::MarkPerformanceKnown() {
  m_bPerformanceKnown = true;
  return true;
}

bool Device::IsPerformanceKnown() { return m_bPerformanceKnown; }

// The base answer is no whatever m_bPerformanceKnown holds; a derived class must override this to
// report otherwise.
bool Device::HasUnknownPerformance() { return false; }

void Device::SetContext(HostAgentVersion* context) { m_pContext = context; }

// Asks through the virtual GetConfigIssues rather than the member, so an override that works out
// the mask counts here too.
bool Device::HasConfigIssues() { return GetConfigIssues() > 0; }

int32_t Device::GetConfigIssues() { return m_iConfigIssues; }

std::string Device::GetLocation() { return "Unknown Location"; }

bool Device::ClearCounters() {
  // Drops the pointers only; the metrics themselves live on in their device.
  m_GraphMetrics.clear();
  return true;
}

void Device::SetHistoryLength(int32_t samples) {
  // Numbers outside the range move to the nearer bound instead of being refused: 0 becomes 2, 30
  // becomes 25 and 10 stays 10.
  if (samples < kMinHistoryLength) {
    m_iHistoryLength = kMinHistoryLength;
  } else if (samples > kMaxHistoryLength) {
    m_iHistoryLength = kMaxHistoryLength;
  } else {
    m_iHistoryLength = samples;
  }
}

int32_t Device::GetHistoryLength() { return m_iHistoryLength; }

std::vector<std::string> Device::GetStatusDetails() {
  std::vector<std::string> lines;
  lines.reserve(m_GraphMetrics.size());
  for (size_t i = 0; i < m_GraphMetrics.size(); ++i) {
    const Metric& m = *m_GraphMetrics[i];
    // The name is escaped because it stands in a single-quoted script string, which a bare
    // apostrophe would end.
    lines.push_back("Status[" + IntToString(static_cast<int32_t>(i)) + "] = new StatusDetails('" +
                    EscapeTreeField(m.GetDisplayName()) + "', " + FormatNumber(m.GetValue()) + ", " +
                    FormatNumber(m.GetAverage()) + ", " + FormatNumber(m.GetMinimum()) + ", " +
                    FormatNumber(m.GetMaximum()) + ")\n");
  }
  return lines;
}

std::vector<std::string> Device::GetGraphValueLines() {
  std::vector<std::string> lines;
  lines.reserve(m_GraphMetrics.size());
  for (size_t i = 0; i < m_GraphMetrics.size(); ++i) {
    lines.push_back("GraphValues[" + IntToString(static_cast<int32_t>(i)) + "] = '" +
                    m_GraphMetrics[i]->GetValueList() + "';\n");
  }
  return lines;
}

std::vector<std::string> Device::GetGraphDetails() {
  std::vector<std::string> lines;
  lines.reserve(m_GraphMetrics.size() * 2);
  for (size_t i = 0; i < m_GraphMetrics.size(); ++i) {
    const Metric& m = *m_GraphMetrics[i];
    std::string scaleText;
    // One call yields both the factor for the points and the text that closes the Graph line, so
    // the two agree.
    const double scale = m.ChooseGraphScale(scaleText);
    // Each Graph line names the same script variable, so its values must be assigned directly
    // before it.
    lines.push_back("ArrayValues = '" + m.GetScaledValueList(scale) + "' \n");
    lines.push_back("Graph[" + IntToString(static_cast<int32_t>(i)) + "] = new GraphDetails('" +
                    EscapeTreeField(m.GetDisplayName()) + "', " + FormatNumber(m.GetValue()) + ", " +
                    FormatNumber(m.GetAverage()) + ", " + FormatNumber(m.GetMinimum()) + ", " +
                    FormatNumber(m.GetMaximum()) + ", ArrayValues, " + scaleText + ")\n");
  }
  return lines;
}
