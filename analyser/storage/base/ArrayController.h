#pragma once
// The generic array controller: a disk controller whose drives form drive
// arrays on which logical drives are defined, with its cache configuration
// and the external storage boxes attached to its ports. Forms the arrays
// from the agent's member-drive lists, marks the drives outside any array,
// registers its tree children, totals its logical drives and attached
// boxes, and rates itself from its arrays and buses.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/Metric.h"
#include "analyser/storage/base/KZRDiskController.h"
#include "analyser/storage/base/KZRPhyArray.h"
#include "analyser/storage/base/LogicalDrive.h"

class ArrayPhysicalDrive;
class StorageAttachment;

class ArrayController : public KZRDiskController {
 public:
  // Analysis message numbers.
  static constexpr int32_t kMsgCollecting = 4100;
  static constexpr int32_t kMsgCollectingUnknown = 4101;
  static constexpr int32_t kMsgUnknown = 4102;
  static constexpr int32_t kMsgNormal = 4111;
  static constexpr int32_t kMsgWarning = 4121;
  static constexpr int32_t kMsgBottleneck = 4131;
  // Of the drives outside the arrays.
  static constexpr int32_t kMsgSpareDrive = 4411;
  static constexpr int32_t kMsgUnassignedDrive = 4412;

  explicit ArrayController(const std::string& typeName);
  ~ArrayController() override;

  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The array family writes the rows: both lists are empty.
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;

  // Deletes buses, drives, arrays and logical drives; forgets the
  // attachments (their owner deletes them).
  void DeleteChildren();
  int32_t GetArrayCount() const { return static_cast<int32_t>(m_Arrays.size()); }
  KZRPhyArray* GetArray(int32_t index) const;
  int32_t GetLogicalDriveCount() const { return static_cast<int32_t>(m_LogicalDrives.size()); }
  LogicalDrive* GetLogicalDrive(int32_t index) const;
  int32_t GetAttachmentCount() const { return static_cast<int32_t>(m_Attachments.size()); }
  StorageAttachment* GetAttachment(int32_t index) const;
  void AddArray(std::unique_ptr<KZRPhyArray> array);
  // Takes the logical drive (null is ignored) and becomes its controller.
  void AddLogicalDrive(std::unique_ptr<LogicalDrive> logicalDrive);
  // Refers to the record (null is ignored); the record is not owned.
  void AddAttachment(StorageAttachment* record);
  bool HasWriteCache() const { return m_iWriteCacheMb > 0; }
  // Drives in configured state 0.
  int32_t CountUnassignedDrives() const;

  // The array whose first member drive is the first listed one, if any.
  KZRPhyArray* FindArrayOfDrives(std::vector<int32_t> members, std::vector<int32_t> spares);
  // A new array of the listed drives and spares, unless the first listed
  // drive is unknown or already in an array (then nullptr, nothing changed).
  KZRPhyArray* CreateArrayFromDrives(std::vector<int32_t> members, std::vector<int32_t> spares);
  // A new, empty array with the next letter.
  KZRPhyArray* CreateArray();
  void AddSpares(KZRPhyArray* array, std::vector<int32_t> spares);
  // Drives outside the arrays get their status and the seven zero series.
  void MarkUnassignedDrives();
  // Arrays with their logical drives, then buses with their drives.
  void RegisterChildren();
  bool AnalyzeLogicalDrives();
  bool AnalyzeArrays();
  bool ComputeArrayMetrics();
  // "64 MB controller cache (32 MB Read / 32 MB Write)".
  std::string AppendCacheText() const;
  // The Windows physical disk section of the page.
  void AppendWindowsDiskList(std::vector<std::string>& lines);

  // The drive at that position as an array drive; every drive of an array
  // controller is one.
  ArrayPhysicalDrive* GetArrayDrive(int32_t index) const;

  int32_t GetCacheStatus() const { return m_iCacheStatus; }
  void SetCacheStatus(int32_t status) { m_iCacheStatus = status; }
  int32_t GetTotalCacheMb() const { return m_iTotalCacheMb; }
  void SetTotalCacheMb(int32_t mb) { m_iTotalCacheMb = mb; }
  int32_t GetReadCacheMb() const { return m_iReadCacheMb; }
  void SetReadCacheMb(int32_t mb) { m_iReadCacheMb = mb; }
  int32_t GetWriteCacheMb() const { return m_iWriteCacheMb; }
  void SetWriteCacheMb(int32_t mb) { m_iWriteCacheMb = mb; }
  int32_t GetReadPercent() const { return m_iReadPercent; }
  void SetReadPercent(int32_t percent) { m_iReadPercent = percent; }
  int32_t GetWritePercent() const { return m_iWritePercent; }
  void SetWritePercent(int32_t percent) { m_iWritePercent = percent; }
  int32_t GetCacheThroughput() const { return m_iCacheThroughput; }
  void SetCacheThroughput(int32_t bytesPerSec) { m_iCacheThroughput = bytesPerSec; }
  int32_t GetColumn16Value() const { return m_iColumn16Value; }
  void SetColumn16Value(int32_t value) { m_iColumn16Value = value; }
  bool GetOptimisedReadCache() const { return m_bOptimisedReadCache; }
  void SetOptimisedReadCache(bool supported) { m_bOptimisedReadCache = supported; }
  int32_t GetColumn19Value() const { return m_iColumn19Value; }
  void SetColumn19Value(int32_t value) { m_iColumn19Value = value; }
  // The seven "Disk" counters (always 0) of the drives outside the arrays.
  Metric& DiskMetric(int32_t i) { return *m_DiskMetrics[static_cast<size_t>(i)]; }

 protected:
  int32_t m_iCacheStatus = -1;
  int32_t m_iTotalCacheMb = 0;
  int32_t m_iReadCacheMb = 0;
  int32_t m_iWriteCacheMb = 0;
  int32_t m_iReadPercent = 0;
  int32_t m_iWritePercent = 0;
  int32_t m_iCacheThroughput = 40000000;
  int32_t m_iColumn16Value = -1;
  bool m_bOptimisedReadCache = false;
  int32_t m_iColumn19Value = -1;
  std::vector<std::unique_ptr<KZRPhyArray>> m_Arrays;
  std::vector<std::unique_ptr<LogicalDrive>> m_LogicalDrives;
  std::vector<StorageAttachment*> m_Attachments;  // not owned
  std::vector<std::unique_ptr<Metric>> m_DiskMetrics;
};
