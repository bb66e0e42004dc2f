/*
 * Gives controller cards their default behaviour and words the sentence about their PCI mode. Most
 * of the virtual operations here are neutral: they return empty lists or a fixed result, so a
 * derived card overrides just those it has data for. The label and the PCI sentence are built from
 * the stored model, slot and mode members at each call, so they reflect whatever was set last.
 */
#include "analyser/foundation/KZRController.h"

#include "analyser/foundation/Utilities.h"

namespace {

const char kNotDeterminedText[] = "<!=KZRCT_PCI_Info_Not_Determined=KZRMSG>PCI information cannot be "
                                  "determined.<!/KZRCT_PCI_Info_Not_Determined>";
const char kOperatingAtText[] = "<!=KZRCT_Operating_At=KZRMSG>Operating at <!/KZRCT_Operating_At>";

// Both codes leave the mode without a clock to state, so the sentence treats them alike.
bool Undetermined(int32_t code) { return code == PCIBusMode::kUnknown || code == PCIBusMode::kPciXUnknownClock; }

}  // namespace

KZRController::KZRController() : KZRController("KZR Controller") {}

KZRController::KZRController(const std::string& name)
    : Device(name), m_BytesPerSec("<!=KZRCT_Bytes_Sec=KZRMSG>Bytes/Sec<!/KZRCT_Bytes_Sec>") {}

KZRController::~KZRController() = default;

// Slot 0 is the system board and has no slot to name; slot 3 adds " in Slot 3" to the model name,
// inside its message markers.
std::string KZRController::GetTreeLabel() {
  if (m_iPCISlot == 0) return m_sModelName;
  return m_sModelName + "<!=KZRCT_In_Slot=KZRMSG> in Slot <!/KZRCT_In_Slot>" + IntToString(m_iPCISlot);
}

int32_t KZRController::GetConfigIssues() { return 0; }

std::vector<std::string> KZRController::GetConfigDetails() { return {}; }

bool KZRController::BuildCounterList() { return true; }

void KZRController::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  // Device does not know this metric, so its history must be sized here as well; an override in a
  // derived card has to call this one to keep both.
  m_BytesPerSec.SetHistoryLength(samples);
}

bool KZRController::ComputeMetrics() { return true; }

bool KZRController::AnalyzePerformance() { return true; }

std::vector<std::string> KZRController::GetConfigSQL(const std::string&, const std::string&) { return {}; }

std::vector<std::string> KZRController::GetMetricsSQL(const std::string&, const std::string&, const std::string&) {
  return {};
}

bool KZRController::AppendConfigIssues(std::vector<std::string>&) { return true; }

bool KZRController::GetConfigIssueTexts(std::vector<std::string>&, int32_t) { return false; }

std::string KZRController::GetPciModeText() const {
  const int32_t s = m_SupportedMode.GetModeCode();
  const int32_t o = m_OperatingMode.GetModeCode();
  // With this code the supported mode is not named, so the operating mode alone decides the
  // sentence.
  if (s == PCIBusMode::kSetByHostBus) {
    if (Undetermined(o)) return kNotDeterminedText;
    return std::string(kOperatingAtText) + m_OperatingMode.GetLongDescription() +
           "<!=KZRCT_Period=KZRMSG>.<!/KZRCT_Period>";
  }
  if (Undetermined(o)) {
    if (Undetermined(s)) return kNotDeterminedText;
    return "<!=KZRCT_This_Controller_Supports=KZRMSG>This controller supports "
           "<!/KZRCT_This_Controller_Supports>" +
           m_SupportedMode.GetLongDescription() +
           "<!=KZRCT_PCI_Not_Determined=KZRMSG>, but the current PCI protocol cannot be "
           "determined.<!/KZRCT_PCI_Not_Determined>";
  }
  std::string text = std::string(kOperatingAtText) + m_OperatingMode.GetLongDescription();
  // The operating mode is known from here on, so equal codes mean that both are known and the card
  // runs at its maximum.
  if (s == o) {
    text += "<!=KZRCT_Bracket_Maximum=KZRMSG> (maximum).<!/KZRCT_Bracket_Maximum>";
  } else if (s != PCIBusMode::kUnknown) {
    text += "<!=KZRCT_Space_Bracket=KZRMSG> (<!/KZRCT_Space_Bracket>" + m_SupportedMode.GetLongDescription() +
            "<!=KZRCT_Supported_Brancket_Period=KZRMSG> supported).<!/"
            "KZRCT_Supported_Brancket_Period>";
  }
  return text;
}
