#include "analyser/devices/cpu/Processor.h"

#include "analyser/foundation/Utilities.h"

Processor::Processor() : MonitoredDevice("Processor") { SetPresent(false); }

Processor::~Processor() = default;

namespace {

// "999-MHz" up to 1000 MHz, else gigahertz with the significant digits of
// the fraction: "3.0-GHz", "2.4-GHz", "1.05-GHz", "2.133-GHz".
std::string SpeedText(int32_t mhz) {
  // Agents report positive speeds; a negative one is shown as it came.
  if (mhz <= 1000) return IntToString(mhz) + "-MHz";
  const int32_t r = mhz % 1000;
  std::string fraction;
  if (r == 0) {
    fraction = "0";
  } else if (r % 100 == 0) {
    fraction = IntToString(r / 100);
  } else if (r % 10 == 0) {
    fraction = IntToString2(r / 10);
  } else {
    fraction = IntToString3(r);
  }
  return IntToString(mhz / 1000) + "." + fraction + "-GHz";
}

}  // namespace

std::string Processor::GetDescription() const {
  std::string text = m_sProcessorName + " " + SpeedText(m_iMHz) + "<!=PRO_With=KZRMSG> with <!/PRO_With>";
  if ((m_wCacheKB & 0x3FF) == 0) {
    text += IntToString(m_wCacheKB / 1024) + "MB L";
  } else {
    text += IntToString(m_wCacheKB) + "KB L";
  }
  text += IntToString(m_wCacheLevel);
  text += "<!=PRO_Cache=KZRMSG> Cache<!/PRO_Cache>";
  return text;
}
