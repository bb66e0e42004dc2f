#pragma once
// A logical drive of a Rampart array controller. Keeps the identifiers of
// its agent row to re-read status, fault tolerance, stripe size, size and
// cache state before each sample, decides whether its performance can be
// known and why not, and writes its configuration page. The controller
// owns it.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/storage/base/LogicalDrive.h"
#include "analyser/foundation/SnmpSession.h"

class KZRRampartLgclDrive : public LogicalDrive {
 public:
  // Why the performance cannot be known.
  enum UnknownBits : int32_t {
    kNoWindowsDisk = 1,
    kRaid4 = 2,
    kNotOk = 4,  // status other than 2 (ok) and 10
  };

  // Analysis message numbers (all at level 0: the drive is not rated).
  static constexpr int32_t kMsgKnown = 4600;
  static constexpr int32_t kMsgNoWindowsDisk = 4601;
  static constexpr int32_t kMsgRaid4 = 4602;
  static constexpr int32_t kMsgStatus = 4603;

  KZRRampartLgclDrive();
  ~KZRRampartLgclDrive() override;

  bool MarkPerformanceKnown() override;
  std::vector<std::string> GetConfigDetails() override;
  bool AnalyzePerformance() override;
  // Re-reads the kept identifiers; true (logged) when a value differs or a
  // read fails.
  bool InValidateConfig(SnmpSession& session) override;

  // The controller's tree label; empty without a controller.
  std::string GetControllerLabel() const;

  int32_t GetUnknownReasons() const { return m_iUnknownReasons; }
  bool IsWithoutArray() const { return m_bWithoutArray; }
  void SetWithoutArray(bool without) { m_bWithoutArray = without; }
  const std::string& GetStatusOid() const { return m_sStatusOid.GetText(); }
  void SetStatusOid(const std::string& oid) { m_sStatusOid = oid; }
  const std::string& GetFaultToleranceOid() const { return m_sFaultToleranceOid.GetText(); }
  void SetFaultToleranceOid(const std::string& oid) { m_sFaultToleranceOid = oid; }
  const std::string& GetStripeSizeOid() const { return m_sStripeSizeOid.GetText(); }
  void SetStripeSizeOid(const std::string& oid) { m_sStripeSizeOid = oid; }
  const std::string& GetSizeOid() const { return m_sSizeOid.GetText(); }
  void SetSizeOid(const std::string& oid) { m_sSizeOid = oid; }
  const std::string& GetCacheStatusOid() const { return m_sCacheStatusOid.GetText(); }
  void SetCacheStatusOid(const std::string& oid) { m_sCacheStatusOid = oid; }

 private:
  bool m_bWithoutArray = false;
  SnmpRequestOid m_sStatusOid;
  SnmpRequestOid m_sFaultToleranceOid;
  SnmpRequestOid m_sStripeSizeOid;
  SnmpRequestOid m_sSizeOid;
  SnmpRequestOid m_sCacheStatusOid;
  int32_t m_iUnknownReasons = 0;
};
