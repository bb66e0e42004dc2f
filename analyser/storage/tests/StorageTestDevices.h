/*
 * The doubles answer the virtuals of their bases with fixed values, or run the base's own work and
 * record the call. Tests steer them through public members set before the code under test runs,
 * and read the recorded counts and lengths afterwards. The drive and the bus can also raise a
 * counter of the test's from their destructors, which shows when an owner has deleted them.
 */
#pragma once
// Concrete stand-ins for the abstract storage bases, for the tests of the
// bases themselves: a drive and a controller with no family behaviour, and
// a bus that records the history length it was given. Each can count its
// destruction.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/storage/base/ArrayController.h"
#include "analyser/storage/base/HardDrive.h"
#include "analyser/storage/base/KZRDiskController.h"
#include "analyser/storage/base/LogicalDrive.h"
#include "analyser/storage/scsi/SCSIBus.h"

namespace storagetest {

class TestDrive : public HardDrive {
 public:
  // The counter is borrowed and must outlive the drive; with null, the destruction goes uncounted.
  explicit TestDrive(int32_t* destroyed = nullptr) : m_pDestroyed(destroyed) {}
  ~TestDrive() override {
    if (m_pDestroyed != nullptr) ++*m_pDestroyed;
  }
  std::vector<std::string> GetConfigDetails() override { return {}; }
  bool BuildCounterList() override { return true; }
  bool ComputeMetrics() override { return true; }
  bool AnalyzePerformance() override { return true; }
  std::vector<std::string> GetConfigSQL(const std::string&, const std::string&) override { return {}; }
  std::vector<std::string> GetMetricsSQL(const std::string&, const std::string&, const std::string&) override {
    return {};
  }
  void SetHistoryLength(int32_t samples) override {
    HardDrive::SetHistoryLength(samples);
    m_iGivenHistoryLength = samples;
  }
  // Starts at -1 so that a test can tell a call with length 0 from no call.
  int32_t m_iGivenHistoryLength = -1;

 private:
  int32_t* m_pDestroyed;
};

class TestBus : public SCSIBus {
 public:
  explicit TestBus(int32_t* destroyed = nullptr) : m_pDestroyed(destroyed) {}
  ~TestBus() override {
    if (m_pDestroyed != nullptr) ++*m_pDestroyed;
  }
  void SetHistoryLength(int32_t samples) override {
    SCSIBus::SetHistoryLength(samples);
    m_iGivenHistoryLength = samples;
  }
  // The bus's own rating, or the level it is told to take (0 and up).
  bool AnalyzePerformance() override {
    ++m_iAnalyzed;
    SCSIBus::AnalyzePerformance();
    // The forced level comes after the base's rating and overwrites it; -1 leaves the base's
    // status in place.
    if (m_iForcedLevel >= 0) SetStatus(m_iForcedLevel);
    // The base's own answer is dropped, so a test can pair any level with either answer.
    return m_bAnalyzeAnswer;
  }
  bool ComputeMetrics() override {
    ++m_iComputed;
    return SCSIBus::ComputeMetrics();
  }
  int32_t m_iGivenHistoryLength = -1;
  int32_t m_iAnalyzed = 0;
  int32_t m_iComputed = 0;
  int32_t m_iForcedLevel = -1;
  bool m_bAnalyzeAnswer = true;

 private:
  int32_t* m_pDestroyed;
};

class TestController : public KZRDiskController {
 public:
  TestController() : KZRDiskController("TestCntlr") {}
  void LookupModel(int32_t modelId) override { m_iModelId = modelId; }
};

class TestArrayController : public ArrayController {
 public:
  TestArrayController() : ArrayController("TestArrayCntlr") {}
  void LookupModel(int32_t modelId) override { m_iModelId = modelId; }
};

class TestLogicalDrive : public LogicalDrive {
 public:
  bool AnalyzePerformance() override {
    ++m_iAnalyzed;
    return true;
  }
  bool MarkPerformanceKnown() override {
    // The answer is also kept in the inherited flag, so the flag and the returned value agree.
    m_bPerformanceKnown = m_bKnownAnswer;
    return m_bKnownAnswer;
  }
  bool InValidateConfig(SnmpSession&) override { return m_bChanged; }
  int32_t m_iAnalyzed = 0;
  bool m_bKnownAnswer = true;
  bool m_bChanged = false;
};

}  // namespace storagetest
