#pragma once
// One array controller inside an external Fibre Channel storage box (a row
// of the agent's Fibre Channel array controller table). Never a tree node
// and never sampled: it gives its enclosure's page a line, its role decides
// whether an attachment record through its slot carries traffic, and each
// sample it re-reads its status, role and redundancy.
#include <cstdint>
#include <string>
#include <vector>

#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/SnmpSession.h"

class FCAEnclosure;
class SnmpSession;
class StorageAttachment;

class FCACntlr : public KZRController {
 public:
  static constexpr int32_t kRoleActive = 3;
  static constexpr int32_t kRoleStandby = 4;

  FCACntlr();
  ~FCACntlr() override;

  // The box name of its enclosure; empty without one.
  std::string GetTreeLabel() override;
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  void LookupModel(int32_t modelId) override;

  // Whether status, role or redundancy differ on the agent from what the
  // load read (or cannot be read): the server then reloads.
  bool InValidateConfig(SnmpSession& session);
  // Role, model and slot; then the adapter its attachment record names.
  void AppendControllerLine(std::vector<std::string>& lines) const;

  int32_t GetSlotInBox() const { return m_iSlotInBox; }
  void SetSlotInBox(int32_t slot) { m_iSlotInBox = slot; }
  int32_t GetBoxIndex() const { return m_iBoxIndex; }
  void SetBoxIndex(int32_t index) { m_iBoxIndex = index; }
  int32_t GetRole() const { return m_iRole; }
  void SetRole(int32_t role) { m_iRole = role; }
  int32_t GetRedundancy() const { return m_iRedundancy; }
  void SetRedundancy(int32_t redundancy) { m_iRedundancy = redundancy; }
  int32_t GetCondition() const { return m_iCondition; }
  void SetCondition(int32_t condition) { m_iCondition = condition; }
  FCAEnclosure* GetEnclosure() const { return m_pEnclosure; }
  void SetEnclosure(FCAEnclosure* enclosure) { m_pEnclosure = enclosure; }
  StorageAttachment* GetAttachment() const { return m_pAttachment; }
  void SetAttachment(StorageAttachment* record) { m_pAttachment = record; }
  const std::string& GetRoleOid() const { return m_sRoleOid.GetText(); }
  void SetRoleOid(const std::string& oid) { m_sRoleOid = oid; }
  const std::string& GetRedundancyOid() const { return m_sRedundancyOid.GetText(); }
  void SetRedundancyOid(const std::string& oid) { m_sRedundancyOid = oid; }

 private:
  int32_t m_iSlotInBox = -1;
  int32_t m_iBoxIndex = -1;
  int32_t m_iRole = -1;
  int32_t m_iRedundancy = -1;
  int32_t m_iCondition = -1;                   // read, not used further
  FCAEnclosure* m_pEnclosure = nullptr;        // not owned
  StorageAttachment* m_pAttachment = nullptr;  // not owned
  SnmpRequestOid m_sRoleOid;
  SnmpRequestOid m_sRedundancyOid;
};
