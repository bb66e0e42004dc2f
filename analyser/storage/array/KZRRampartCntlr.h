#pragma once
// A Rampart array controller: the generic array controller with its model
// from the catalogue, its redundancy role and partner, the identifiers kept
// to re-read role, status and cache settings before each sample, the
// adoption of the walked buses, drives and logical drives, its tree records
// (arrays "-AR-", buses "-SB-"), its page and its configuration issues.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/base/ArrayController.h"
#include "analyser/foundation/SnmpSession.h"

class KZRRampartLgclDrive;
class KZRRampartPhyDrive;
class RampartBus;
class SnmpSession;

class KZRRampartCntlr : public ArrayController {
 public:
  // Configuration issue bits.
  enum IssueBits : int32_t {
    kIssueNoDrives = 1,
    kIssueArrays = 2,
    kIssueBuses = 4,
    kIssueLogicalDriveHidden = 8,
    kIssueUnassignedDrives = 16,
  };
  // Redundancy roles.
  static constexpr int32_t kRoleActive = 3;
  static constexpr int32_t kRoleStandby = 4;
  // A model that sits on no PCI record of its own and has no PCI mode line.
  static constexpr int32_t kModelWithoutPci = 25;
  // Bus numbers 0-6 are the ports a controller offers.
  static constexpr int32_t kBusNumbers = 7;

  KZRRampartCntlr();
  ~KZRRampartCntlr() override;

  // Short model name, and " in Slot n" unless on slot 0.
  std::string GetTreeLabel() override;
  int32_t GetSubtreeStatus() override;
  // Arrays, then buses, each with its children.
  bool WriteTreeRecord(std::FILE* file) override;
  bool MarkPerformanceKnown() override;
  int32_t GetConfigIssues() override;
  std::vector<std::string> GetConfigDetails() override;
  void LookupModel(int32_t modelId) override;
  bool AppendConfigIssues(std::vector<std::string>& lines) override;
  bool GetConfigIssueTexts(std::vector<std::string>& lines, int32_t mask) override;

  // Whether the agent's role, status, cache settings or a logical drive
  // changed; a failed read counts as a change.
  bool InValidateConfig(SnmpSession& session);
  // The first controller of the list in that PCI slot; nullptr when none.
  static KZRRampartCntlr* FindBySlot(const std::vector<KZRRampartCntlr*>& controllers, int32_t slot);
  // Takes the buses of this controller out of the walked list (their
  // places become null) and becomes their controller.
  void AttachBuses(std::vector<std::unique_ptr<RampartBus>>& walked);
  // A non-pluggable bus for every bus number that this controller's drives
  // name and no bus has; each new bus is also appended to `allBuses`.
  // Returns false.
  bool CreateBuses(std::vector<RampartBus*>& allBuses, const std::vector<KZRRampartPhyDrive*>& drives);
  // Takes this controller's drives out of the walked list (places become
  // null) and hands each to the bus of its number.
  void AttachDrives(std::vector<std::unique_ptr<KZRRampartPhyDrive>>& walked);
  // Takes this controller's logical drives out of the walked list.
  void AttachLogicalDrives(std::vector<std::unique_ptr<KZRRampartLgclDrive>>& walked);
  // Groups the logical drives' member drives into arrays, in logical drive
  // order: a logical drive joins the array of its first member drive, or
  // its members form a new one (appended to `created`); one with neither
  // is marked as having no array.
  void FormArrays(std::vector<KZRPhyArray*>& created);
  // Every logical drive has a Windows physical disk (true without any).
  bool AllLogicalDrivesMapped() const;
  KZRRampartLgclDrive* GetRampartLogicalDrive(int32_t index) const;

  int32_t GetRole() const { return m_iRole; }
  void SetRole(int32_t role) { m_iRole = role; }
  int32_t GetPartnerSlot() const { return m_iPartnerSlot; }
  void SetPartnerSlot(int32_t slot) { m_iPartnerSlot = slot; }
  KZRRampartCntlr* GetPartner() const { return m_pPartner; }
  void SetPartner(KZRRampartCntlr* partner) { m_pPartner = partner; }
  const std::string& GetRoleOid() const { return m_sRoleOid.GetText(); }
  void SetRoleOid(const std::string& oid) { m_sRoleOid = oid; }
  const std::string& GetCacheStatusOid() const { return m_sCacheStatusOid.GetText(); }
  void SetCacheStatusOid(const std::string& oid) { m_sCacheStatusOid = oid; }
  const std::string& GetWriteCacheOid() const { return m_sWriteCacheOid.GetText(); }
  void SetWriteCacheOid(const std::string& oid) { m_sWriteCacheOid = oid; }
  const std::string& GetReadRatioOid() const { return m_sReadRatioOid.GetText(); }
  void SetReadRatioOid(const std::string& oid) { m_sReadRatioOid = oid; }
  bool GetCacheRatiosValid() const { return m_bCacheRatiosValid; }
  void SetCacheRatiosValid(bool valid) { m_bCacheRatiosValid = valid; }

 private:
  int32_t m_iRole = -1;
  int32_t m_iPartnerSlot = -1;
  KZRRampartCntlr* m_pPartner = nullptr;  // not owned
  SnmpRequestOid m_sRoleOid;
  SnmpRequestOid m_sCacheStatusOid;
  SnmpRequestOid m_sWriteCacheOid;
  SnmpRequestOid m_sReadRatioOid;
  bool m_bCacheRatiosValid = false;
};
