#pragma once
// One monitored server: the root of its device tree ("Server") and the unit of
// work of the monitoring engine. It holds the server's five subsystem objects
// (processors, memory, storage, network, PCI), its SNMP session, its lock, its
// agent-version record and its status publisher, together with its settings
// from KZR_Monitored_Servers, its schedule and its run state.
//
// A run (DoWork) happens only on a worker thread that holds the server's lock
// and has opened its session: it loads the configuration when it is invalid,
// otherwise checks the network counters for overflow or takes one sample
// (collect, compute, analyse, store, publish), and sets the next run time.
//
// Times are seconds since 1970 (unsigned 32 bits) read from one clock, which
// tests may replace (SetClock); the configuration and sample time texts are
// formatted from the same clock.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/engine/StatusPublisher.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/MonitoredDevice.h"
#include "analyser/foundation/ServerIdentity.h"
#include "analyser/foundation/SnmpSession.h"

class CPUSubsystem;
class MemorySubsystem;
class StorageSubsystem;
class NICSubsystem;
class PCISubsystem;
class KZRDatabase;

class ServerDevice : public MonitoredDevice {
 public:
  // Run states after a worker's run.
  enum RunState : int32_t {
    kStateOk = 0,
    kStateSnmpOpenFailed = 2,
    kStateLoadFailed = 3,
    kStateConfigInvalidated = 4,
    kStateSampleFailed = 5,
    kStateOverflowCheckFailed = 6,
  };
  // Error classes: no run has succeeded yet, the last overflow check or sample
  // succeeded, a failure has been handled.
  enum ErrorClass : int32_t {
    kErrorNoRunYet = 0,
    kErrorLastRunOk = 1,
    kErrorHandled = 2,
  };

  // Delays, in seconds.
  static constexpr uint32_t kCriticalErrorDelay = 300;
  static constexpr uint32_t kOverflowRetryDelay = 10;
  static constexpr uint32_t kSnmpOpenRetryDelay = 5;
  static constexpr uint32_t kNoNewDataDelay = 1;
  static constexpr int32_t kDefaultSampleSeconds = 120;

  // The agent's new-data marker (text) and its sample interval (seconds).
  static constexpr const char* kNewDataOid = ".1.3.6.1.4.1.232.19.2.2.2.0";
  static constexpr const char* kSampleIntervalOid = ".1.3.6.1.4.1.232.19.2.1.4.1.0";
  // Identity objects read at each configuration load.
  static constexpr const char* kModelOid = kServerModelOid;
  static constexpr const char* kOsNameOid = kServerOsNameOid;
  static constexpr const char* kOsVersionOid = kServerOsVersionOid;
  static constexpr const char* kOsDescriptionOid = kServerOsDescriptionOid;
  static constexpr const char* kSerialNumberOid = kServerSerialNumberOid;
  static constexpr const char* kOsTypeOid = ".1.3.6.1.4.1.232.11.2.2.4.0";
  static constexpr const char* kEnclosureOid = ".1.3.6.1.4.1.232.22.2.4.1.1.1.5";

  // The clock of every scheduling decision and time text.
  using Clock = std::function<uint32_t()>;

  // The key text becomes the record identifier, the key and the serial
  // number. Inactive, configuration invalid, mode 2, due at once.
  explicit ServerDevice(const std::string& key);
  ServerDevice(const std::string& key, const std::string& ipAddress, const std::string& community);
  // Releases the configuration (status row written, tree file removed).
  ~ServerDevice() override;

  // ---- GenericObject / Device / MonitoredDevice slots ----
  // The model text, trailing white space removed.
  std::string GetTreeLabel() override;
  // Writes the server's tree file (the file argument is not used).
  bool WriteTreeRecord(std::FILE* file) override;
  // Lines of the server summary page.
  std::vector<std::string> GetConfigDetails() override;
  bool BuildCounterList() override;
  // The server itself, then processors, memory, network, storage and PCI.
  void SetHistoryLength(int32_t samples) override;
  bool ComputeMetrics() override;
  bool AnalyzePerformance() override;
  // The Server_Cfg / Server_Metrics statement; empty while the configuration
  // is invalid.
  std::vector<std::string> GetConfigSQL(const std::string& serverId, const std::string& cfgTime) override;
  std::vector<std::string> GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                         const std::string& sampleTime) override;
  // Loads the whole configuration when it is invalid; false at once when it
  // is valid, false (state 3, critical error) when a step fails.
  bool LoadConfig(SnmpSession& session) override;
  // True when the configuration must be loaded anew.
  bool InValidateConfig(SnmpSession& session) override;
  bool GetConfigSummary(std::vector<std::string>& lines) override;
  bool SetupMetrics() override;
  bool InitializeMetrics(SnmpSession& session) override;
  bool CollectMetrics(SnmpSession& session) override;
  // Releases every subsystem's configuration, writes the status row and
  // removes the tree file.
  void ReleaseConfig() override;

  // ---- the server's own virtual operations ----
  virtual bool CheckMetricOverflow(SnmpSession& session);
  virtual uint32_t NextRunTime();
  // Configuration valid (invalid) and the next run time not after `now`.
  virtual bool IsSampleDue(uint32_t now);
  virtual bool IsConfigDue(uint32_t now);
  // An overflow check or one sample; true when the step succeeded.
  virtual bool OnTimer(uint32_t now);
  // One run; the caller holds the lock and has opened the session.
  virtual void DoWork(uint32_t now);
  // A run that ended in an exception: the step it was in failed. While the
  // configuration is not loaded, as a failed load (state 3, critical error);
  // otherwise as a failed sample (state 5), the next sample one interval on.
  void FailRun();

  // ---- run state, errors and scheduling ----
  // True when the state changed.
  bool SetState(int32_t state);
  void SettleState() { m_iPrevState = m_iState; }
  int32_t GetState() const { return m_iState; }
  int32_t GetPrevState() const { return m_iPrevState; }
  // True when the failure was treated as critical (configuration released,
  // next run 300 s ahead, the due times up to now logged as skipped).
  bool HandleCriticalError(bool force);
  void Reschedule(uint32_t seconds);
  void ScheduleSample(bool log);
  // True when the sample seconds changed (and were written back).
  bool CheckSampleInterval();
  void WriteSampleSeconds(int32_t seconds);
  bool UpdateMonitoredServersMode();

  // The server's own status from its subsystems' levels (processors, memory,
  // network, storage, PCI), whether all five know their performance and
  // whether every graph metric holds its history length of samples.
  struct Rating {
    int32_t level;
    int32_t analysis;
    int32_t action;
  };
  static Rating RateServer(const std::vector<int32_t>& levels, bool allKnown, bool enoughHistory);

  void SetClock(Clock clock);  // an empty clock restores the system clock
  uint32_t CurrentTime() const;

  // ---- lock ----
  bool TryLock() { return m_Lock.TryLock(); }
  bool Lock() { return m_Lock.Acquire(); }
  bool CloseLock() { return m_Lock.Close(); }
  void Unlock() { m_Lock.Release(); }

  // ---- SNMP session ----
  // Re-points the session at the server and opens it; on failure state 2
  // and rescheduling, false. A session that the process cannot open for want
  // of its own descriptors or memory is no failure of the server: its status
  // and configuration stay, and the run that was due goes on without it
  // (RunWithoutSession).
  bool OpenSNMP();
  // False when closing threw.
  bool CloseSession();
  SnmpSession& GetSession() { return m_Session; }

  // ---- settings from the server's row ----
  bool ReloadMonitoredServerRow();
  bool ParametersChanged(int32_t deviceKey, const std::string& name, const std::string& ipAddress,
                         const std::string& community, int32_t mode, int32_t analysisSamples);

  // ---- recorded sessions ----
  // True when the sample's transaction was committed. A failed store
  // suspends logging ("Logging suspended", once) and logs the sample as not
  // stored, with the reason; the store is tried again at every due sample,
  // and the first that commits lifts the suspension ("Logging resumed").
  // Only the samples whose store failed are lost. A database that another
  // connection keeps locked fails a store within a few seconds (the database
  // layer's lock wait), so the worker goes on with the other servers.
  bool StoreSample();
  bool InsertRecordedSession(KZRDatabase& db);
  bool UpdateRecordedSession(KZRDatabase& db);
  bool InsertCfgTree(std::string& statement);
  bool InsertNodeCfg(int32_t nodeSeq, const std::string& nodeKey, const std::string& treeLabel,
                     const std::vector<std::string>& cfgLines, KZRDatabase& db);
  bool InsertSubtreeNodeCfg(GenericObject& node, KZRDatabase& db);
  // Appends "TreeArray[i] = new TreeStatus(...)" lines for the node's subtree.
  void WriteTreeStatusScript(GenericObject& node, std::vector<std::string>& lines);

  // ---- texts ----
  std::string ModeOfOperationLabel() const;
  // The tree file's path: the htm folder and the file that TreeFileName
  // derives from the server's name, whatever the name holds.
  std::string GetTreeFilePath() const;

  // ---- accessors ----
  // The name and the device key change on a reload of the server's row while
  // other workers' status lines and request threads read them without the
  // server's lock: the name is guarded by a lock of its own, the key atomic.
  std::string GetName() const {
    std::lock_guard<std::mutex> guard(m_NameGuard);
    return m_sServerName;
  }
  void SetName(const std::string& name) {
    std::lock_guard<std::mutex> guard(m_NameGuard);
    m_sServerName = name;
  }
  std::string GetIpAddress() const { return m_sIpAddress; }
  void SetIpAddress(const std::string& ip) { m_sIpAddress = ip; }
  std::string GetCommunity() const { return m_sCommunity; }
  void SetCommunity(const std::string& community) { m_sCommunity = community; }
  // The key given at construction (the tree node's key, "Server" for this
  // node, is GetNodeKey; its object name is GetObjectName).
  std::string GetKey() const { return m_sServerKey; }
  std::string GetServerId() const { return m_sServerId; }
  std::string GetSerialNumber() const { return m_sSerialNumber; }
  int32_t GetDeviceKey() const { return m_iDeviceKey; }
  void SetDeviceKey(int32_t key) { m_iDeviceKey = key; }
  int32_t GetMode() const { return m_iModeOfOperation; }
  void SetMode(int32_t mode) { m_iModeOfOperation = mode; }
  bool IsLoggingMode() const { return m_iModeOfOperation == 1 || m_iModeOfOperation == 3; }
  int32_t GetSampleSeconds() const { return m_iSampleSeconds; }
  void SetSampleSeconds(int32_t seconds) { m_iSampleSeconds = seconds; }
  int32_t GetAnalysisSamples() const { return m_iAnalysisSamples; }
  void SetAnalysisSamples(int32_t samples) { m_iAnalysisSamples = samples; }
  bool IsActive() const { return m_bActive; }
  void SetActive(bool active) { m_bActive = active; }
  void SetNewSessionFlag(bool value) { m_bNewSession = value; }
  bool IsNewSession() const { return m_bNewSession; }
  bool IsTreeChanged() const { return m_bTreeChanged; }
  void SetTreeChanged(bool value) { m_bTreeChanged = value; }
  void SetReloadRequested(bool value) { m_bReloadRequested = value; }
  bool IsReloadRequested() const { return m_bReloadRequested; }
  bool IsAnalysed() const { return m_bAnalysed; }
  void SetAnalysed(bool value) { m_bAnalysed = value; }
  void SetErrorClass(int32_t value) { m_iErrorClass = value; }
  int32_t GetErrorClass() const { return m_iErrorClass; }
  bool IsLoggingSuspended() const { return m_bLoggingSuspended; }
  StatusPublisher& GetStatusPublisher() { return m_StatusPublisher; }
  HostAgentVersion& GetAgentVersion() { return m_AgentVersion; }

  const std::string& GetCfgTime() const { return m_sCfgTime; }
  const std::string& GetCfgTimeDisplay() const { return m_sCfgTimeDisplay; }
  const std::string& GetSessionCfgTime() const { return m_sSessionCfgTime; }
  const std::string& GetSampleTime() const { return m_sSampleTime; }
  const std::string& GetSampleTimeDisplay() const { return m_sSampleTimeDisplay; }
  const std::string& GetModel() const { return m_sModel; }
  const std::string& GetOsName() const { return m_sOsName; }
  const std::string& GetOsVersion() const { return m_sOsVersion; }
  const std::string& GetOsDescription() const { return m_sOsDescription; }
  const std::string& GetEnclosureName() const { return m_sEnclosureName; }
  int32_t GetEnclosureSlot() const { return m_iEnclosureSlot; }
  uint32_t GetNextOverflowCheck() const { return m_uNextOverflowCheck; }
  uint32_t GetNextSample() const { return m_uNextSample; }
  uint32_t GetSampleDue() const { return m_uSampleDue; }
  int32_t GetOverflowCheckInterval() const { return m_iOverflowCheckInterval; }
  const std::string& GetLastNewData() const { return m_sLastNewData; }

  CPUSubsystem& GetCpu() { return *m_Cpu; }
  MemorySubsystem& GetMemory() { return *m_Memory; }
  StorageSubsystem& GetStorage() { return *m_Storage; }
  NICSubsystem& GetNic() { return *m_Nic; }
  PCISubsystem& GetPci() { return *m_Pci; }

 protected:
  // Test seams for the schedule (the run itself sets them).
  void SetNextRunTime(uint32_t t) { m_uNextRunTime = t; }
  void SetNextOverflowCheck(uint32_t t) { m_uNextOverflowCheck = t; }
  void SetNextSample(uint32_t t) {
    m_uNextSample = t;
    m_uSampleDue = t;
  }
  void SetOverflowCheckInterval(int32_t seconds) { m_iOverflowCheckInterval = seconds; }

 private:
  // Whether the run at `now` is an overflow check rather than a sample.
  bool IsOverflowCheckDue(uint32_t now) const;
  // The sample seconds (1 when none are set), and the last due time whose
  // interval ended by `t`.
  uint32_t SampleInterval() const;
  uint32_t EndedBy(uint32_t t) const;
  // Logs the due times whose interval ended before a sample run that begins
  // at `start` (the run came late, or the agent had no new data).
  void LogLateSamples(uint32_t start);
  // After a sample (stored or not; `storeMs` the store's time, negative
  // when there was none): the next sample one interval on, in phase unless
  // the server has fallen behind, the next overflow check, the next run.
  void ScheduleAfterSample(double storeMs);
  // The run that was due when the session could not be opened for want of
  // the process's own resources (`reason`): a load is tried again in 5 s,
  // an overflow check in 10 s; a due sample is not taken, and the log says
  // so with the reason ("Sample of ... not stored: the agent's session could
  // not be opened: Too many open files" in a logging mode, the due time
  // named as skipped in the others), and the next comes at its due time.
  void RunWithoutSession(const std::string& reason);
  // Suspends logging (logged once per outage), logs the sample as not
  // stored with the reason (the database's, when it gave one); false.
  bool NotStored(const std::string& reason);
  // The same of the sample of `sampleTime` (a sortable time).
  bool NotStored(const std::string& sampleTime, const std::string& reason);
  // Logs the due times from the one the next sample serves (m_uSampleDue)
  // through `last` as skipped, in one line with how many, from when, and
  // why (`why()`, asked only when there are any), and moves on to the due
  // time after them.
  void LogSkippedSamples(uint32_t last, const std::function<std::string()>& why);
  // The sortable form of `t`.
  static std::string SortableTime(uint32_t t);
  // The display form (month first) of `t`; its sortable form into `sortable`.
  static std::string FormatTime(uint32_t t, std::string& sortable);
  // Logs `text` with the server's name, state 3, critical error; false.
  bool FailLoad(const std::string& text);
  // The server section of the load: identity, enclosure, then the subsystems.
  bool LoadServerSection(SnmpSession& session);
  bool LoadSubsystems(SnmpSession& session);
  // The five subsystems in the order of most operations (processors, memory,
  // network, storage, PCI).
  std::vector<MonitoredDevice*> Subsystems() const;

  std::string m_sCfgTimeDisplay;
  std::string m_sCfgTime;
  std::string m_sSessionCfgTime;
  std::string m_sSampleTimeDisplay;
  std::string m_sSampleTime;
  bool m_bLoggingSuspended = false;
  mutable std::mutex m_NameGuard;
  std::string m_sServerName;  // under m_NameGuard
  std::string m_sIpAddress;
  std::string m_sCommunity;
  std::atomic<int32_t> m_iDeviceKey{-1};
  int32_t m_iSampleSeconds = 0;
  int32_t m_iAnalysisSamples = 0;
  std::string m_sServerId;
  std::string m_sServerKey;
  std::string m_sSerialNumber;
  StatusPublisher m_StatusPublisher;
  std::atomic<bool> m_bActive{false};  // the web interface clears it without the lock
  std::string m_sModel;
  std::string m_sOsName;
  std::string m_sOsVersion;
  std::string m_sOsDescription;
  std::string m_sEnclosureName;
  int32_t m_iEnclosureSlot = 0;
  HostAgentVersion m_AgentVersion;
  std::atomic<int32_t> m_iModeOfOperation{2};  // set by the list pages
  bool m_bNewSession = true;
  bool m_bTreeChanged = true;
  bool m_bAnalysed = false;
  int32_t m_iErrorClass = kErrorNoRunYet;
  std::atomic<bool> m_bReloadRequested{false};  // set by request threads
  std::atomic<uint32_t> m_uNextRunTime{0};      // read by every worker's status lines
  uint32_t m_uNextOverflowCheck = 0;
  uint32_t m_uNextSample = 0;
  // The due time that the next sample serves: a sample taken before the due
  // time after it is its sample. It differs from the next sample time while
  // the agent is asked again for new data.
  uint32_t m_uSampleDue = 0;
  // When the agent last had no new data for that due time (0: not since).
  uint32_t m_uNoNewDataAt = 0;
  int32_t m_iOverflowCheckInterval = 0;
  std::string m_sLastNewData;
  int32_t m_iState = kStateOk;
  int32_t m_iPrevState = kStateOk;
  ::Lock m_Lock;
  SnmpSession m_Session;
  // Held through pointers so that users of this header need not see every
  // device family; created with the server and never replaced.
  std::unique_ptr<CPUSubsystem> m_Cpu;
  std::unique_ptr<MemorySubsystem> m_Memory;
  std::unique_ptr<StorageSubsystem> m_Storage;
  std::unique_ptr<NICSubsystem> m_Nic;
  std::unique_ptr<PCISubsystem> m_Pci;
  Clock m_Clock;
};
