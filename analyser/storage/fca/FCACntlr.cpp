/*
 * Holds what was loaded for one array controller and compares it with fresh agent values to decide
 * whether the configuration is out of date. The loader fills role, redundancy, slot and OIDs
 * through the setters before InValidateConfig can compare them. The metric and SQL overrides
 * return at once with success or an empty list, so the useful output is the page line and the
 * reload decision.
 */
#include "analyser/storage/fca/FCACntlr.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/fca/FCAEnclosure.h"

FCACntlr::FCACntlr() : KZRController("FCA") {
  m_iCntlrType = kFcaController;
  SetPresent(false);
}

FCACntlr::~FCACntlr() = default;

// The enclosure is optional, so the label must cope with a controller that has not been linked
// yet.
std::string FCACntlr::GetTreeLabel() { return m_pEnclosure != nullptr ? m_pEnclosure->GetBoxName() : std::string(); }

// The controller's line is part of its enclosure's page.
std::vector<std::string> FCACntlr::GetConfigDetails() { return {}; }

bool FCACntlr::BuildCounterList() { return true; }

bool FCACntlr::ComputeMetrics() { return true; }

bool FCACntlr::AnalyzePerformance() { return true; }

std::vector<std::string> FCACntlr::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> FCACntlr::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

void FCACntlr::LookupModel(int32_t modelId) {
  m_iModelId = modelId;
  KZRDatabase db;
  RecordSet rs;
  const int32_t rows =
      db.OpenAndGetRecordSet("SELECT Model_Name, Supported_Gbit FROM Supported_FCA_Controllers WHERE Model_Id = ?", rs,
                             false, {kzr::db::Param(modelId)});
  // Exactly one row counts as a match. Otherwise the model number is kept and only the name falls
  // back to a generic text.
  if (rows == 1) {
    m_sModelName = rs.GetFieldString("Model_Name");
    db.CloseConnection();
  } else {
    m_sModelName = StorageMsg("FCAT_Unidentified_ctrl", "Unidentified Controller");
  }
}

bool FCACntlr::InValidateConfig(SnmpSession& session) {
  // Counts the read in progress, so the handler can name the one that threw: 2 means the status
  // was read and the role failed.
  int32_t step = 1;
  try {
    const int32_t status = session.SNMPGetInt(m_sStatusOid);
    step = 2;
    const int32_t role = session.SNMPGetInt(m_sRoleOid);
    step = 3;
    const int32_t redundancy = session.SNMPGetInt(m_sRedundancyOid);
    // All three must match. A role going from 4 to 3 is enough to return true, even with status
    // and redundancy unchanged.
    if (status == m_iCntlrStatus && role == m_iRole && redundancy == m_iRedundancy) return false;
    // The kept values stay: a true result reloads the whole configuration.
    // The log writer ends each line itself.
    if (LogSubjectMessage(session.GetAgent(), "FCACntlr InValidateConfig - Begin")) {
      LogMessage("new Status = " + IntToString(status) + " - old Status = " + IntToString(m_iCntlrStatus));
      LogMessage("new role = " + IntToString(role) + " - old role = " + IntToString(m_iRole));
      LogMessage("new redundancy = " + IntToString(redundancy) + " - old redundancy = " + IntToString(m_iRedundancy));
      LogSubjectMessage(session.GetAgent(), "FCACntlr InValidateConfig - End");
    }
  } catch (const CKZRException&) {
    LogSubjectMessage(session.GetAgent(), "FCACntlr::InValidateConfig SNMPGet " + IntToString(step) + " failed");
  }
  return true;
}

void FCACntlr::AppendControllerLine(std::vector<std::string>& lines) const {
  // Stays empty for a role other than active or standby, and the line then starts with the model
  // name.
  std::string line;
  if (m_iRole == kRoleActive) {
    line = StorageMsg("FCAT_Active_Ctrl", "<b>Active controller:</b> ");
  } else if (m_iRole == kRoleStandby) {
    line = StorageMsg("FCAT_Standby_Ctrl", "<b>Standby controller:</b> ");
  }
  lines.push_back(line + m_sModelName + StorageMsg("FCAT_In_Slot", " in Slot ") + IntToString(m_iSlotInBox));
  if (m_pAttachment != nullptr) m_pAttachment->GetAttachedToHbaText(lines);
}
