/*
 * Decides whether a Rampart logical drive can be rated, turns the reasons against it into one
 * message, detects changed settings and builds the configuration page. MarkPerformanceKnown has to
 * run before AnalyzePerformance, which reads the flag and the reason bits it leaves behind.
 * InValidateConfig works apart from both: it reads the agent again through the kept identifiers
 * and compares the results with the stored values.
 */
#include "analyser/storage/array/KZRRampartLgclDrive.h"

#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayController.h"

namespace {

std::string Msg(const char* tag, const char* text) { return StorageMsg(tag, text); }

// "new <what> = n - old <what> = m".
std::string Compared(const char* what, int32_t now, int32_t before) {
  return std::string("new ") + what + " = " + IntToString(now) + " - old " + what + " = " + IntToString(before);
}

// The agent's logical drive status values that allow a rating.
constexpr int32_t kStatusOk = 2;
constexpr int32_t kStatusOkToo = 10;

}  // namespace

KZRRampartLgclDrive::KZRRampartLgclDrive() = default;

KZRRampartLgclDrive::~KZRRampartLgclDrive() = default;

// Collects all reasons as bits instead of stopping at the first, so a RAID 4 drive without a
// Windows disk ends with 1 | 2 = 3. The disk pointer is set by the mapping to the Windows disks,
// so that has to be done before this runs.
bool KZRRampartLgclDrive::MarkPerformanceKnown() {
  int32_t reasons = 0;
  if (m_pOSPhysicalDisk == nullptr) reasons |= kNoWindowsDisk;
  if (m_RaidLevel.Is(RaidLevel::kRaid4)) reasons |= kRaid4;
  if (m_iLdStatus != kStatusOk && m_iLdStatus != kStatusOkToo) reasons |= kNotOk;
  m_iUnknownReasons = reasons;
  m_bPerformanceKnown = reasons == 0;
  return m_bPerformanceKnown;
}

// Reports one reason even when several bits are set, in the order RAID 4, missing Windows disk,
// status. Reasons of 5 (1 | 4) thus give the missing disk message. No branch rates the drive, not
// even the one for known performance.
bool KZRRampartLgclDrive::AnalyzePerformance() {
  if (IsPerformanceKnown()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgKnown);
  } else if ((m_iUnknownReasons & kRaid4) != 0) {
    SetStatusMessage(kStatusNotAnalysed, kMsgRaid4);
  } else if ((m_iUnknownReasons & kNoWindowsDisk) != 0) {
    SetStatusMessage(kStatusNotAnalysed, kMsgNoWindowsDisk);
  } else if ((m_iUnknownReasons & kNotOk) != 0) {
    SetStatusMessage(kStatusNotAnalysed, kMsgStatus);
  }
  return true;
}

bool KZRRampartLgclDrive::InValidateConfig(SnmpSession& session) {
  // Number of the read in progress, so that the handler can name the one that failed: 3 stands for
  // the stripe size.
  int32_t step = 0;
  try {
    step = 1;
    const int32_t status = session.SNMPGetInt(m_sStatusOid);
    step = 2;
    const int32_t faultTolerance = session.SNMPGetInt(m_sFaultToleranceOid);
    step = 3;
    const int32_t stripe = session.SNMPGetInt(m_sStripeSizeOid);
    step = 4;
    const int32_t size = session.SNMPGetInt(m_sSizeOid);
    step = 5;
    const int32_t cache = session.SNMPGetInt(m_sCacheStatusOid);
    // The fault tolerance is compared through the RAID level, since discovery turns the agent's
    // number into a level and keeps no raw copy beside it.
    if (status == m_iLdStatus && m_RaidLevel.MatchesFaultTolerance(faultTolerance) && stripe == m_iStripeSizeKb &&
        size == m_iSizeMb && cache == m_iCacheStatus) {
      return false;
    }
    if (LogSubjectMessage(session.GetAgent(), "KZRRampartLgclDrive invalidate config - Begin")) {
      LogMessage(Compared("status", status, m_iLdStatus));
      LogMessage(Compared("StripFactor", stripe, m_iStripeSizeKb));
      LogMessage(Compared("size", size, m_iSizeMb));
      LogMessage(Compared("cache status", cache, m_iCacheStatus));
      LogSubjectMessage(session.GetAgent(), "KZRRampartLgclDrive invalidate config - End");
    }
    return true;
  } catch (const CKZRException&) {
    LogSubjectMessage(session.GetAgent(),
                      "KZRRampartLgclDrive::InValidateConfig SNMPGet " + IntToString(step) + " failed");
    return true;
  }
}

std::string KZRRampartLgclDrive::GetControllerLabel() const {
  return m_pController != nullptr ? m_pController->GetTreeLabel() : std::string();
}

std::vector<std::string> KZRRampartLgclDrive::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.push_back(Msg("KRLDT_Logical_Drive_Configuration", "*Logical Drive Configuration"));
  lines.push_back(IntToString(m_iSizeMb) + Msg("KRLDT_MB_Capacity", "&nbsp;MB Capacity"));
  lines.push_back(Msg("KRLDT_Defined_On", "Defined On ") + GetControllerLabel());
  std::string array =
      Msg("KRLDT_Part_Of_Array", "Part of Array ") + std::string(1, m_cArrayLetter) + Msg("KRLDT_Space_Bracket", " (");
  // A count of 0 takes the singular text as well.
  if (m_iMemberDriveCount <= 1) {
    array += Msg("KRLDT_1_Hard_Drive", "1 Hard Drive)");
  } else {
    array += IntToString(m_iMemberDriveCount) + Msg("KRLDT_Hard_Drive", "&nbsp;Hard Drives)");
  }
  lines.push_back(array);
  lines.push_back(GetRAIDText() + Msg("KRLDT_With", "&nbsp;with&nbsp;") + IntToString(m_iStripeSizeKb) +
                  Msg("KRLDT_KB_Striping_Factor", "&nbsp;KB Striping Factor"));
  lines.push_back(m_iCacheStatus == kCacheEnabled
                      ? Msg("KRLDT_Controller_Caching_Enabled", "Controller Caching Enabled")
                      : Msg("KRLDT_Controller_Caching_Disabled", "Controller Caching Disabled"));
  return lines;
}
