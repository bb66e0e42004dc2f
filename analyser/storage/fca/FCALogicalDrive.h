#pragma once
// One logical drive defined on an external Fibre Channel storage box. Its
// enclosure shows it as a tree child; its seven counters are copied from the
// Windows physical disk that Windows shows for it. It is never rated.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/storage/base/LogicalDrive.h"

class FCAEnclosure;

class FCALogicalDrive : public LogicalDrive {
 public:
  // The drive's one analysis message: its load is shown, not rated.
  static constexpr int32_t kMsgNotRated = 5302;

  FCALogicalDrive();
  ~FCALogicalDrive() override;

  std::vector<std::string> GetConfigDetails() override;
  // Copies the Windows disk's seven current values; false (nothing changed)
  // while no disk is known.
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // The box index is kept where the array family keeps its controller index.
  int32_t GetBoxIndex() const { return m_iCntlrIndex; }
  void SetBoxIndex(int32_t index) { m_iCntlrIndex = index; }
  FCAEnclosure* GetEnclosure() const { return m_pEnclosure; }
  void SetEnclosure(FCAEnclosure* enclosure) { m_pEnclosure = enclosure; }

 private:
  FCAEnclosure* m_pEnclosure = nullptr;  // not owned
};
