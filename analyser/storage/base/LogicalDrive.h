#pragma once
// Base of the logical drives that a storage controller presents to Windows
// as one physical disk. A logical drive copies its Windows physical disk's
// seven values every sample and, from its RAID level, stripe size and the
// number of drives in its array, estimates the load that one member drive
// carries; its drive array sums those estimates.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "analyser/foundation/Device.h"
#include "analyser/foundation/Metric.h"
#include "analyser/storage/base/RaidLevel.h"

class ArrayController;
class KZRPhyArray;
class OSPhysicalDisk;
class SnmpSession;

class LogicalDrive : public Device {
 public:
  // The estimated load of one member drive.
  struct DriveLoad {
    double readsPerSec = 0;
    double writesPerSec = 0;
    double readBytesPerSec = 0;
    double writeBytesPerSec = 0;
    double secPerRead = 0;
    double secPerWrite = 0;
    double queueLength = 0;  // never estimated
  };

  // What the load rules start from: the disk's rates and times, the byte
  // rates as whole numbers, the member drives and the stripe in bytes.
  struct LoadInputs {
    double reads = 0;
    double writes = 0;
    double secPerRead = 0;
    double secPerWrite = 0;
    int64_t readBytes = 0;
    int64_t writeBytes = 0;
    int64_t drives = 0;
    int64_t stripeBytes = 0;
    bool writeCacheActive = false;
  };

  // Cache status of a logical drive with controller caching enabled.
  static constexpr int32_t kCacheEnabled = 3;

  LogicalDrive();
  ~LogicalDrive() override;

  // "Logical Drive n", or "Win Phy Disk <instance> (Logical Drive n)".
  std::string GetTreeLabel() override;
  std::vector<std::string> GetConfigDetails() override;
  // The seven copied metrics.
  bool BuildCounterList() override;
  void SetHistoryLength(int32_t samples) override;
  // Copies the Windows disk's values and estimates the per-drive load.
  bool ComputeMetrics() override;
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Own operation after Device's: whether the agent's configuration of the
  // logical drive changed; the base has nothing to re-read.
  virtual bool InValidateConfig(SnmpSession& session);

  // The RAID text for the number of member drives.
  std::string GetRAIDText() const;
  // Controller caching enabled here, on a controller with a write cache.
  bool IsWriteCacheActive() const;

  // The per-drive load rules; each fills `load` (reads, writes, their bytes,
  // seconds per read and per write) and returns true, or returns false and
  // leaves it 0 when the inputs give no defined estimate (no member drives,
  // or a parity stripe that spans no data drive).
  static bool SpreadStriped(const LoadInputs& in, DriveLoad& load);
  static bool SpreadMirrored(const LoadInputs& in, DriveLoad& load);
  static bool SpreadParity(const LoadInputs& in, DriveLoad& load);
  static bool SpreadDoubleParity(const LoadInputs& in, DriveLoad& load);

  int32_t GetLogicalDriveNumber() const { return m_iLogicalDriveNumber; }
  void SetLogicalDriveNumber(int32_t n) { m_iLogicalDriveNumber = n; }
  int32_t GetCntlrIndex() const { return m_iCntlrIndex; }
  void SetCntlrIndex(int32_t index) { m_iCntlrIndex = index; }
  int32_t GetSizeMb() const { return m_iSizeMb; }
  void SetSizeMb(int32_t mb) { m_iSizeMb = mb; }
  int32_t GetStripeSizeKb() const { return m_iStripeSizeKb; }
  void SetStripeSizeKb(int32_t kb) { m_iStripeSizeKb = kb; }
  int32_t GetCacheStatus() const { return m_iCacheStatus; }
  void SetCacheStatus(int32_t status) { m_iCacheStatus = status; }
  int32_t GetLdStatus() const { return m_iLdStatus; }
  void SetLdStatus(int32_t status) { m_iLdStatus = status; }
  int32_t GetAgentValue() const { return m_iAgentValue; }
  void SetAgentValue(int32_t value) { m_iAgentValue = value; }
  int32_t GetWindowsDiskNumber() const { return m_iWindowsDiskNumber; }
  void SetWindowsDiskNumber(int32_t n) { m_iWindowsDiskNumber = n; }
  int32_t GetMemberDriveCount() const { return m_iMemberDriveCount; }
  void SetMemberDriveCount(int32_t n) { m_iMemberDriveCount = n; }
  char GetArrayLetter() const { return m_cArrayLetter; }
  void SetArrayLetter(char letter) { m_cArrayLetter = letter; }
  const std::string& GetLocation() const { return m_sLocation; }
  void SetLocation(const std::string& location) { m_sLocation = location; }
  RaidLevel& GetRaidLevel() { return m_RaidLevel; }
  const RaidLevel& GetRaidLevel() const { return m_RaidLevel; }
  ArrayController* GetController() const { return m_pController; }
  void SetController(ArrayController* controller) { m_pController = controller; }
  KZRPhyArray* GetArray() const { return m_pArray; }
  void SetArray(KZRPhyArray* array) { m_pArray = array; }
  OSPhysicalDisk* GetOSPhysicalDisk() const { return m_pOSPhysicalDisk; }
  void SetOSPhysicalDisk(OSPhysicalDisk* disk) { m_pOSPhysicalDisk = disk; }
  const std::vector<int32_t>& GetMemberDriveIndexes() const { return m_MemberDriveIndexes; }
  void SetMemberDriveIndexes(std::vector<int32_t> indexes) { m_MemberDriveIndexes = std::move(indexes); }
  const std::vector<int32_t>& GetSpareDriveIndexes() const { return m_SpareDriveIndexes; }
  void SetSpareDriveIndexes(std::vector<int32_t> indexes) { m_SpareDriveIndexes = std::move(indexes); }
  const DriveLoad& GetPerDriveLoad() const { return m_PerDrive; }

  Metric& ReadsPerSec() { return m_ReadsPerSec; }
  Metric& WritesPerSec() { return m_WritesPerSec; }
  Metric& ReadBytesPerSec() { return m_ReadBytesPerSec; }
  Metric& WriteBytesPerSec() { return m_WriteBytesPerSec; }
  Metric& SecPerRead() { return m_SecPerRead; }
  Metric& SecPerWrite() { return m_SecPerWrite; }
  Metric& QueueLength() { return m_QueueLength; }

 protected:
  int32_t m_iLogicalDriveNumber = -1;
  int32_t m_iCntlrIndex = -1;
  int32_t m_iSizeMb = -1;
  int32_t m_iStripeSizeKb = -1;
  int32_t m_iCacheStatus = -1;
  int32_t m_iLdStatus = -1;
  int32_t m_iAgentValue = -1;
  int32_t m_iWindowsDiskNumber = -1;
  int32_t m_iMemberDriveCount = 0;
  char m_cArrayLetter = '-';
  std::string m_sLocation = "Unassigned";
  RaidLevel m_RaidLevel;
  ArrayController* m_pController = nullptr;     // not owned
  KZRPhyArray* m_pArray = nullptr;              // not owned
  OSPhysicalDisk* m_pOSPhysicalDisk = nullptr;  // not owned
  std::vector<int32_t> m_MemberDriveIndexes;
  std::vector<int32_t> m_SpareDriveIndexes;
  DriveLoad m_PerDrive;
  Metric m_ReadsPerSec;
  Metric m_WritesPerSec;
  Metric m_ReadBytesPerSec;
  Metric m_WriteBytesPerSec;
  Metric m_SecPerRead;
  Metric m_SecPerWrite;
  Metric m_QueueLength;
};
