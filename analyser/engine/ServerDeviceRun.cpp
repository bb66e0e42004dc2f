// One run of a server and its schedule: the settings and sample-interval
// checks, the configuration load, and either an overflow check of the network
// counters or one sample (collect, compute, analyse, store, publish).
#include "analyser/engine/ServerDevice.h"

#include <chrono>
#include <cstdio>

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
    m_uNextOverflowCheck = t + static_cast<uint32_t>(m_iOverflowCheckInterval);
    m_uNextSample = t + static_cast<uint32_t>(m_iSampleSeconds);
    ScheduleSample(false);
    return;
  }
  // A failed load was handled inside LoadConfig.
  if (IsConfigInvalid()) return;
  OnTimer(now);
}

bool ServerDevice::OnTimer(uint32_t now) {
  if (m_uNextOverflowCheck < m_uNextSample && now < m_uNextSample) {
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

  // A sample, when the agent has new data.
  const auto runStart = std::chrono::steady_clock::now();
  try {
    static const SnmpRequestOid newData(kNewDataOid);  // read at every due sample: parsed once
    const std::string marker = m_Session.SNMPGetString(newData);
    if (marker == m_sLastNewData) {
      SettleState();
      m_uNextSample = CurrentTime() + kNoNewDataDelay;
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
  bool result = true;
  double storeMs = -1;
  if (CollectMetrics(m_Session)) {
    ComputeMetrics();
    AnalyzePerformance();
    const auto storeStart = std::chrono::steady_clock::now();
    StoreSample();
    const auto storeEnd = std::chrono::steady_clock::now();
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
  }

  // Samples keep their phase unless the server has fallen behind; the
  // samples that fell due meanwhile are not taken, and the log says so.
  const uint32_t t = CurrentTime();
  m_uNextOverflowCheck = t + static_cast<uint32_t>(m_iOverflowCheckInterval);
  const uint32_t due = m_uNextSample;
  m_uNextSample += static_cast<uint32_t>(m_iSampleSeconds);
  if (m_uNextSample <= t) {
    LogSkippedSamples(due, sampleTime, t, storeMs);
    m_uNextSample = t + 1;
  }
  ScheduleSample(false);
  return result;
}

void ServerDevice::LogSkippedSamples(uint32_t due, uint32_t taken, uint32_t end, double storeMs) {
  if (m_iSampleSeconds <= 0) return;
  const uint32_t interval = static_cast<uint32_t>(m_iSampleSeconds);
  // The sample due in the second the run ended comes a second late, at
  // end + 1; those due before were never taken.
  if (end <= due) return;
  const uint32_t skipped = (end - due - 1) / interval;
  if (skipped == 0) return;
  std::string first, dueText, until;
  FormatTime(due + interval, first);
  FormatTime(due, dueText);
  FormatTime(end, until);
  std::string text = skipped == 1 ? "Sample due at " + first
                                  : IntToString(static_cast<int32_t>(skipped)) + " samples due from " + first;
  // Either this run went on past the next due time, or it began only after
  // it (the workers were all busy).
  if (taken < due + interval) {
    text += " skipped: the run of the sample of " + m_sSampleTime + " lasted until " + until;
  } else {
    text += " skipped: the sample due at " + dueText + " was taken only at " + m_sSampleTime +
            ", its run lasted until " + until;
  }
  if (storeMs >= 0 && IsLoggingMode()) {
    char store[48];
    std::snprintf(store, sizeof store, " (store %.1f s)", storeMs / 1000.0);
    text += store;
  }
  LogSubjectMessage(GetName(), text);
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
  m_uNextOverflowCheck = t + static_cast<uint32_t>(m_iOverflowCheckInterval);
  m_uNextSample = t + static_cast<uint32_t>(m_iSampleSeconds > 0 ? m_iSampleSeconds : 1);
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
