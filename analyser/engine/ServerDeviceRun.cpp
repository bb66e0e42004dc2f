// One run of a server and its schedule: the settings and sample-interval
// checks, the configuration load, and either an overflow check of the network
// counters or one sample (collect, compute, analyse, store, publish).
#include "analyser/engine/ServerDevice.h"

#include <chrono>
#include <cstdio>
#include <functional>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/Utilities.h"

void ServerDevice::DoWork(uint32_t now) {
  // The store and the configuration check compare against the key.
  m_sSerialNumber = m_sServerId;
  if (IsLoggingEnabled() && m_iState != kStateOk) {
    LogSubjectMessage(GetName(), "Entering DoWork");
  }
  m_StatusPublisher.SetIdentity(m_iDeviceKey, GetName(), m_sIpAddress, m_iModeOfOperation);
  if (m_bReloadRequested) ReloadMonitoredServerRow();
  if (CheckSampleInterval()) {
    m_bNewSession = true;
    LogSubjectMessage(GetName(), "Sampling frequency changed - session resetting");
  }

  if (LoadConfig(m_Session)) {
    m_sCfgTimeDisplay = FormatTime(CurrentTime(), m_sCfgTime);
    m_bTreeChanged = true;
    m_bNewSession = true;
    const uint32_t t = CurrentTime();
    // The first sample comes an interval after the load: the due times since
    // a critical error released the configuration get none.
    LogSkippedSamples(t, [&] { return "the configuration was loaded again only at " + SortableTime(t); });
    m_uNextOverflowCheck = t + static_cast<uint32_t>(m_iOverflowCheckInterval);
    m_uNextSample = t + static_cast<uint32_t>(m_iSampleSeconds);
    m_uSampleDue = m_uNextSample;
    m_uNoNewDataAt = 0;
    ScheduleSample(false);
    return;
  }
  // A failed load was handled inside LoadConfig.
  if (IsConfigInvalid()) return;
  OnTimer(now);
}

bool ServerDevice::IsOverflowCheckDue(uint32_t now) const {
  return m_uNextOverflowCheck < m_uNextSample && now < m_uNextSample;
}

bool ServerDevice::OnTimer(uint32_t now) {
  if (IsOverflowCheckDue(now)) {
    bool ok = false;
    try {
      ok = CheckMetricOverflow(m_Session);
    } catch (const CKZRException&) {
      ok = false;
    }
    if (ok) {
      m_iErrorClass = kErrorLastRunOk;
      SetState(kStateOk);
      m_uNextOverflowCheck = CurrentTime() + static_cast<uint32_t>(m_iOverflowCheckInterval);
      ScheduleSample(false);
    } else {
      SetState(kStateOverflowCheckFailed);
      LogSubjectMessage(GetName(), "CheckMetricOverflow failed.");
      if (!HandleCriticalError(false)) {
        m_uNextOverflowCheck = CurrentTime() + kOverflowRetryDelay;
        ScheduleSample(true);
      }
    }
    return ok;
  }

  // A sample, when the agent has new data. Every due time gets its sample,
  // the one taken before the due time after it, or a line that says why it
  // got none: the due times whose interval ended before this run began are
  // logged first.
  const uint32_t interval = SampleInterval();
  const uint32_t start = CurrentTime();
  LogLateSamples(start);

  const auto runStart = std::chrono::steady_clock::now();
  try {
    static const SnmpRequestOid newData(kNewDataOid);  // read at every due sample: parsed once
    const std::string marker = m_Session.SNMPGetString(newData);
    if (marker == m_sLastNewData) {
      SettleState();
      m_uNoNewDataAt = CurrentTime();
      m_uNextSample = m_uNoNewDataAt + kNoNewDataDelay;
      if (m_uNextOverflowCheck < m_uNextSample) m_uNextOverflowCheck = m_uNextSample;
      ScheduleSample(false);
      return true;
    }
    m_sLastNewData = marker;
  } catch (const CKZRException&) {
    // Without a readable marker every due sample goes ahead.
  }

  if (InValidateConfig(m_Session)) {
    SetState(kStateConfigInvalidated);
    HandleCriticalError(true);
    return false;
  }

  const uint32_t sampleTime = CurrentTime();
  m_sSampleTimeDisplay = FormatTime(sampleTime, m_sSampleTime);
  // The sample serves the due time whose interval holds its time.
  LogSkippedSamples(EndedBy(sampleTime), [&] {
    return "the run that began at " + SortableTime(start) + " took its sample only at " + m_sSampleTime;
  });
  bool result = true;
  double storeMs = -1;
  if (CollectMetrics(m_Session)) {
    ComputeMetrics();
    AnalyzePerformance();
    const auto storeStart = std::chrono::steady_clock::now();
    StoreSample();
    const auto storeEnd = std::chrono::steady_clock::now();
    // The sample is stored or logged as not stored: its due time has its
    // trace, however the rest of the run ends.
    m_uSampleDue += interval;
    UpdateMonitoredServersMode();
    // Timings for tuning (bench/engine reads them); the line lands only while
    // the log file exists.
    using Ms = std::chrono::duration<double, std::milli>;
    storeMs = Ms(storeEnd - storeStart).count();
    char timing[96];
    std::snprintf(timing, sizeof timing, "Sample run took %.3f ms, store %.3f ms",
                  Ms(std::chrono::steady_clock::now() - runStart).count(), storeMs);
    LogSubjectMessage(GetName(), timing);
    m_iErrorClass = kErrorLastRunOk;
    SetState(kStateOk);
  } else {
    SetState(kStateSampleFailed);
    if (HandleCriticalError(false)) return false;
    // The due time that this sample was to serve gets none.
    LogSkippedSamples(m_uSampleDue, [&] { return "the sample of " + m_sSampleTime + " could not be collected"; });
  }

  ScheduleAfterSample(storeMs);
  return result;
}

uint32_t ServerDevice::SampleInterval() const {
  return static_cast<uint32_t>(m_iSampleSeconds > 0 ? m_iSampleSeconds : 1);
}

uint32_t ServerDevice::EndedBy(uint32_t t) const {
  const uint32_t interval = SampleInterval();
  return t >= interval ? t - interval : 0;
}

void ServerDevice::LogLateSamples(uint32_t start) {
  if (m_uSampleDue == 0) m_uSampleDue = m_uNextSample;
  const uint32_t noData = m_uNoNewDataAt;
  m_uNoNewDataAt = 0;
  LogSkippedSamples(EndedBy(start), [&] {
    // The agent was to be asked again a second after it had nothing new.
    const std::string late = "the next run began only at " + SortableTime(start);
    if (noData == 0) return late;
    return "the agent had no new data at " + SortableTime(noData) +
           (start > noData + kNoNewDataDelay ? ", and " + late : std::string());
  });
}

void ServerDevice::ScheduleAfterSample(double storeMs) {
  // Samples keep their phase unless the server has fallen behind; the
  // samples that fell due meanwhile, up to the second the run ended, are not
  // taken, and the log says so.
  const uint32_t t = CurrentTime();
  m_uNextOverflowCheck = t + static_cast<uint32_t>(m_iOverflowCheckInterval);
  m_uNextSample += static_cast<uint32_t>(m_iSampleSeconds);
  if (m_uNextSample <= t) {
    LogSkippedSamples(t, [&] {
      std::string why = "the run of the sample of " + m_sSampleTime + " lasted until " + SortableTime(t);
      if (storeMs >= 0 && IsLoggingMode()) {
        char store[48];
        std::snprintf(store, sizeof store, " (store %.1f s)", storeMs / 1000.0);
        why += store;
      }
      return why;
    });
    m_uNextSample = t + 1;
  }
  m_uSampleDue = m_uNextSample;
  ScheduleSample(false);
}

void ServerDevice::RunWithoutSession(const std::string& reason) {
  if (IsConfigInvalid()) {
    Reschedule(kSnmpOpenRetryDelay);
    return;
  }
  const uint32_t start = CurrentTime();
  if (IsOverflowCheckDue(start)) {
    m_uNextOverflowCheck = start + kOverflowRetryDelay;
    ScheduleSample(true);
    return;
  }
  // The due sample is not taken: in a logging mode it is not stored, with
  // the reason, as a sample whose store failed; in the others the line
  // names its due time. Either way its due time has its trace.
  // The server's sample time stays that of its last sample taken.
  LogLateSamples(start);
  const std::string time = SortableTime(start);
  if (IsLoggingMode()) {
    NotStored(time, "the agent's session could not be opened: " + reason);
    m_uSampleDue += SampleInterval();
  } else {
    LogSkippedSamples(m_uSampleDue,
                      [&] { return "the agent's session could not be opened at " + time + ": " + reason; });
  }
  ScheduleAfterSample(-1);
}

void ServerDevice::LogSkippedSamples(uint32_t last, const std::function<std::string()>& why) {
  if (m_iSampleSeconds <= 0 || m_uSampleDue == 0 || last < m_uSampleDue) return;
  const uint32_t interval = static_cast<uint32_t>(m_iSampleSeconds);
  const uint32_t first = m_uSampleDue;
  const uint32_t skipped = (last - first) / interval + 1;
  m_uSampleDue = first + skipped * interval;
  const std::string text =
      skipped == 1 ? "Sample due at " + SortableTime(first)
                   : IntToString(static_cast<int32_t>(skipped)) + " samples due from " + SortableTime(first);
  LogSubjectMessage(GetName(), text + " skipped: " + why());
}

std::string ServerDevice::SortableTime(uint32_t t) {
  std::string sortable;
  FormatTime(t, sortable);
  return sortable;
}

void ServerDevice::FailRun() {
  if (IsConfigInvalid()) {
    SetState(kStateLoadFailed);
    HandleCriticalError(true);
    return;
  }
  SetState(kStateSampleFailed);
  if (HandleCriticalError(false)) return;
  const uint32_t t = CurrentTime();
  // The due times up to now got no sample from the run that failed.
  m_uNoNewDataAt = 0;
  LogSkippedSamples(t, [&] { return "the run failed at " + SortableTime(t); });
  m_uNextOverflowCheck = t + static_cast<uint32_t>(m_iOverflowCheckInterval);
  m_uNextSample = t + static_cast<uint32_t>(m_iSampleSeconds > 0 ? m_iSampleSeconds : 1);
  m_uSampleDue = m_uNextSample;
  ScheduleSample(true);
}

bool ServerDevice::CheckSampleInterval() {
  int32_t reported = 0;
  try {
    reported = m_Session.SNMPGetInt(kSampleIntervalOid);
  } catch (const CKZRException&) {
    reported = 0;
  }
  int32_t seconds = reported;
  if (seconds <= 0) seconds = m_iSampleSeconds != 0 ? m_iSampleSeconds : kDefaultSampleSeconds;
  if (seconds == m_iSampleSeconds) return false;
  m_iSampleSeconds = seconds;
  WriteSampleSeconds(seconds);
  return true;
}

void ServerDevice::WriteSampleSeconds(int32_t seconds) {
  // Failures are logged by the database class; the run goes on.
  KZRDatabase db;
  if (!db.OpenConnection()) return;
  static_cast<void>(db.ExecuteQuery("UPDATE KZR_Monitored_Servers SET Sample_Seconds = ? WHERE Server_Serial_No = ?",
                                    {kzr::db::Param(seconds), kzr::db::Param(m_sServerKey)}));
  db.CloseConnection();
}
