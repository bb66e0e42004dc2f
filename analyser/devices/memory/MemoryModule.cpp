#include "analyser/devices/memory/MemoryModule.h"

void MemoryModule::SetType(uint16_t code) {
  // The agent's module type enumeration; codes 1 and 2 and unknown codes
  // are page texts, the others the enumeration's own names.
  static const char* const kNames[] = {
      nullptr,
      "<!=MMT_Other=KZRMSG>other<!/MMT_Other>",
      "<!=MMT_Board=KZRMSG>board<!/MMT_Board>",
      "tlvSingleWidthModule",
      "tlvDoubleWidthModule",
      "simm",
      "pcmcia",
      "telvar-specific",
      "dimm",
      "smallOutlineDimm",
      "rimm",
      "srimm",
  };
  m_iTypeCode = code;
  if (code >= 1 && code < sizeof(kNames) / sizeof(kNames[0])) {
    m_sTypeText = kNames[code];
  } else {
    m_sTypeText = "<!=MMT_Unknown=KZRMSG>Unknown<!/MMT_Unknown>";
  }
}
