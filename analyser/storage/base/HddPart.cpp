#include "analyser/storage/base/HddPart.h"

#include "analyser/foundation/Utilities.h"

namespace {

// The catalogue's usual sizes read as decimal gigabytes; any other as MB.
std::string CapacityText(int32_t driveMb) {
  switch (driveMb) {
    case 2100: return "2.1-GB ";
    case 4300: return "4.3-GB ";
    case 9100: return "9.1-GB ";
    case 18200: return "18.2-GB ";
    case 36400: return "36.4-GB ";
    case 72800: return "72.8-GB ";
    case 145600: return "145.6-GB ";
    default: return IntToString(driveMb) + "-MB ";
  }
}

}  // namespace

std::string HddPart::UnknownPartText() { return "<!=UNKNOWN_PART=VDXHWSW>Unknown<!/UNKNOWN_PART>"; }

HddPart::HddPart(const std::string& partNumber, int32_t driveMb, int32_t plugType, int32_t supportedScsi, int32_t rpm,
                 const std::string& modelName)
    : m_sPartNumber(partNumber.find_first_not_of(" \t") == std::string::npos ? UnknownPartText() : partNumber),
      m_iCapacityMb(driveMb),
      m_iPlugType(plugType),
      m_Protocol(supportedScsi),
      m_iRpm(rpm),
      m_sModelName(modelName) {
  const std::string capacity = CapacityText(driveMb);
  // Every speed the catalogue does not name as 7200 or 10000 is shown as
  // the fastest class.
  const char* rpmText = " 15,000 rpm HDD";
  const char* rpmShort = "15K";
  if (rpm == 7200) {
    rpmText = " 7200 rpm HDD";
    rpmShort = "7.2K";
  } else if (rpm == 10000) {
    rpmText = " 10,000 rpm HDD";
    rpmShort = "10K";
  }
  m_sShortText = capacity + rpmShort;
  m_sLongText = capacity + m_Protocol.GetName() + rpmText;
}
