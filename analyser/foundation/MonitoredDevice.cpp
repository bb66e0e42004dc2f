/*
 * Drives a list of borrowed metrics through their first reading and each later sample, guarded by
 * one invalid flag. The flag starts true and a failing metric sets it again, so both loops refuse
 * to run until it is cleared after a load.
 */
#include "analyser/foundation/MonitoredDevice.h"

#include "analyser/foundation/Metric.h"
#include "analyser/foundation/SnmpSession.h"

MonitoredDevice::MonitoredDevice(const std::string& name) : Device(name) {}

MonitoredDevice::~MonitoredDevice() = default;

bool MonitoredDevice::Discover(SnmpSession&, HostAgentVersion* context) {
  m_pContext = context;
  return true;
}

bool MonitoredDevice::LoadConfig(SnmpSession&) { return true; }

bool MonitoredDevice::SetupMetrics() { return true; }

bool MonitoredDevice::InitializeMetrics(SnmpSession& session) {
  if (m_bConfigInvalid) return false;
  // Indexing rather than iterators: the list is read afresh at each step.
  for (size_t i = 0; i < m_SampledMetrics.size(); ++i) {
    // Metrics before the failing one have already been started; nothing is undone here.
    if (!m_SampledMetrics[i]->Start(session)) {
      SetConfigInvalid(true);
      return false;
    }
  }
  return true;
}

bool MonitoredDevice::CollectMetrics(SnmpSession& session) {
  if (m_bConfigInvalid) return false;
  for (size_t i = 0; i < m_SampledMetrics.size(); ++i) {
    if (!m_SampledMetrics[i]->Sample(session)) {
      SetConfigInvalid(true);
      return false;
    }
  }
  return true;
}

// Drops the pointers only. Call it before the listed metrics are destroyed, or the next sample
// would follow dangling pointers.
bool MonitoredDevice::ClearMetricList() {
  m_SampledMetrics.clear();
  return true;
}

void MonitoredDevice::ReleaseConfig() {}

void MonitoredDevice::SetConfigInvalid(bool invalid) { m_bConfigInvalid = invalid; }

// The metric must not be null. One added twice is sampled twice in each pass.
void MonitoredDevice::AddMetric(Metric* metric) { m_SampledMetrics.push_back(metric); }

Metric* MonitoredDevice::GetMetric(int32_t index) const {
  if (index < 0 || index >= GetMetricCount()) return nullptr;
  return m_SampledMetrics[static_cast<size_t>(index)];
}
