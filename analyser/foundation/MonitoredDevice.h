#pragma once
// A device that is loaded over SNMP and sampled: the server object and every
// subsystem object. Adds the configuration-invalid flag and the list of the
// metrics read at each sample.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/Device.h"

class SnmpSession;

class MonitoredDevice : public Device {
 public:
  explicit MonitoredDevice(const std::string& name);
  ~MonitoredDevice() override;

  // Virtual operations, continuing Device's, in their fixed order.
  // Stores the context; true.
  virtual bool Discover(SnmpSession& session, HostAgentVersion* context);
  virtual bool LoadConfig(SnmpSession& session);
  // Re-reads what identifies the configuration; true when something changed.
  virtual bool InValidateConfig(SnmpSession& session) = 0;
  // Appends the server summary lines; false when the configuration could not
  // be collected.
  virtual bool GetConfigSummary(std::vector<std::string>& lines) = 0;
  // Binds the sampled metrics and fills m_SampledMetrics (then BuildCounterList).
  virtual bool SetupMetrics();
  // First reading of every sampled metric after a load.
  virtual bool InitializeMetrics(SnmpSession& session);
  // One sample of every sampled metric; the first failure marks the
  // configuration invalid and stops.
  virtual bool CollectMetrics(SnmpSession& session);
  virtual bool ClearMetricList();
  virtual void ReleaseConfig();
  virtual void SetConfigInvalid(bool invalid);

  void AddMetric(Metric* metric);
  // nullptr when the index is out of range.
  Metric* GetMetric(int32_t index) const;
  int32_t GetMetricCount() const { return static_cast<int32_t>(m_SampledMetrics.size()); }
  bool IsConfigInvalid() const { return m_bConfigInvalid; }

 protected:
  bool m_bConfigInvalid = true;
  std::vector<Metric*> m_SampledMetrics;  // not owned: the device holds its metrics
};
