#pragma once
// Base of every device class: a tree node that shows metrics on the
// status-details and graph pages, knows whether its performance could be
// determined, keeps a mask of configuration issues and the number of samples
// its statistics cover, and declares the operations through which the server
// object loads, samples, analyses and stores a device tree.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/GenericObject.h"

class HostAgentVersion;
class Metric;

class Device : public GenericObject {
 public:
  // Bounds of the history length (samples the statistics run over).
  static constexpr int32_t kMinHistoryLength = 2;
  static constexpr int32_t kMaxHistoryLength = 25;

  explicit Device(const std::string& name);
  ~Device() override;

  // Virtual operations, continuing GenericObject's, in their fixed order.
  virtual bool SetPerformanceKnown(bool known);
  virtual bool MarkPerformanceKnown();
  virtual bool IsPerformanceKnown();
  virtual bool HasUnknownPerformance();
  // The server passes its host agent version record down the tree.
  virtual void SetContext(HostAgentVersion* context);
  // GetConfigIssues greater than 0 as a signed number (bit 31 does not count).
  virtual bool HasConfigIssues();
  virtual int32_t GetConfigIssues();
  virtual std::string GetLocation();
  // Lines of the device's configuration page.
  virtual std::vector<std::string> GetConfigDetails() = 0;
  // Empties the list of graph metrics.
  virtual bool ClearCounters();
  // Puts the class's metrics into m_GraphMetrics in page order.
  virtual bool BuildCounterList() = 0;
  // Stores the number clamped to 2..25; overrides pass the number they
  // received, unchanged, on to their metrics and children.
  virtual void SetHistoryLength(int32_t samples);
  virtual int32_t GetHistoryLength();
  virtual bool ComputeMetrics() = 0;
  virtual bool AnalyzePerformance() = 0;
  // INSERT statements of the class's configuration and metrics tables.
  virtual std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) = 0;
  virtual std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                                 const std::string& sampleTime) = 0;

  // "Status[i] = new StatusDetails(...)" lines of the graph metrics.
  std::vector<std::string> GetStatusDetails();
  // Per graph metric an "ArrayValues = ..." line and its "Graph[i] = ..." line.
  std::vector<std::string> GetGraphDetails();
  // Per graph metric a "GraphValues[i] = '...';" line: its held values as
  // they are recorded (the graph's points are scaled and rounded), for the
  // values that a page shows at the points.
  std::vector<std::string> GetGraphValueLines();

  HostAgentVersion* GetContext() const { return m_pContext; }
  const std::vector<Metric*>& GetGraphMetrics() const { return m_GraphMetrics; }

 protected:
  bool m_bPerformanceKnown = true;
  HostAgentVersion* m_pContext = nullptr;  // not owned
  bool m_bIssuesComputed = false;
  int32_t m_iConfigIssues = 0;
  std::vector<Metric*> m_GraphMetrics;  // not owned: the device holds its metrics
  int32_t m_iHistoryLength = kMinHistoryLength;
};
