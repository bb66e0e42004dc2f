/*
 * Models a bus or card mode as a code from which width and clock are derived, and works out the
 * mode a bus and its cards end up with. Negotiate lowers a bus to what a card allows; the two
 * Adopt methods then carry an operating bus mode back to a card. UtilizationPercent rates
 * throughput against the derived width and clock, so these must change together with the code.
 */
#include "analyser/foundation/PCIBusMode.h"

namespace {

const char kUnknownPciText[] = "<!=Unknown_PCI_Desc=VDXHWSW>Unknown PCI<!/Unknown_PCI_Desc>";
const char kUnknownPciXText[] = "<!=Unknown_PCIX_Desc=VDXHWSW>PCI-X (unknown MHz)<!/Unknown_PCIX_Desc>";
const char kSetByHostBusText[] = "<!=PCISetByHostBus_Desc=VDXHWSW>Determined by PCI Bus<!/PCISetByHostBus_Desc>";

}  // namespace

PCIBusMode::PCIBusMode() : PCIBusMode(kPci32At33) {}

// Keeps any code as given, unlike SetModeCode; an unlisted one gets the default width and clock.
PCIBusMode::PCIBusMode(int32_t code) : m_iModeCode(code), m_iWidth(4), m_iClock(33000000) { UpdateClockAndWidth(); }

PCIBusMode& PCIBusMode::SetMode(int32_t code) {
  SetModeCode(code);
  return *this;
}

void PCIBusMode::SetModeCode(int32_t code) {
  // Relies on kUnknown being the lowest code and kPciX133 the highest. A code outside that range
  // becomes kPci32At33.
  m_iModeCode = (code < kUnknown || code > kPciX133) ? kPci32At33 : code;
  UpdateClockAndWidth();
}

// Width is in bytes and clock in Hz. Run this after every direct change of m_iModeCode, or the
// utilization is computed for the previous mode.
void PCIBusMode::UpdateClockAndWidth() {
  switch (m_iModeCode) {
    case kPciXUnknownClock:
      m_iWidth = 8;
      m_iClock = 50000000;
      break;
    case kPci64At33:
      m_iWidth = 8;
      m_iClock = 33000000;
      break;
    case kPci64At66:
      m_iWidth = 8;
      m_iClock = 66000000;
      break;
    case kPciX50:
      m_iWidth = 8;
      m_iClock = 50000000;
      break;
    case kPciX66:
      m_iWidth = 8;
      m_iClock = 66000000;
      break;
    case kPciX100:
      m_iWidth = 8;
      m_iClock = 100000000;
      break;
    case kPciX133:
      m_iWidth = 8;
      m_iClock = 133000000;
      break;
    default:  // 1, 4, 16 and every code not listed
      m_iWidth = 4;
      m_iClock = 33000000;
      break;
  }
}

// Changes this object, not the card, and never to a faster mode. A kPciX133 bus meeting a kPciX66
// card drops to kPciX66, and a kPci32At33 card then takes it to kPci64At33. A result of kUnknown
// is final, because later cards fall into the default case, so the order of the cards can matter.
int32_t PCIBusMode::Negotiate(const PCIBusMode& card) {
  const int32_t bus = m_iModeCode;
  const int32_t c = card.m_iModeCode;
  if (bus == c) return m_iModeCode;
  // An unknown card counts as conventional here, but one at kSetByHostBus does not and leaves the
  // bus unchanged.
  const bool conventional = (c == kUnknown || c == kPci32At33 || c == kPci64At33);
  int32_t result = bus;
  switch (bus) {
    case kPciXUnknownClock:
      if (conventional || c == kPci64At66) result = kUnknown;
      break;
    case kPci64At66:
      if (c == kUnknown || c == kPciXUnknownClock) result = kUnknown;
      else if (c == kPci32At33 || c == kPci64At33 || c == kPciX50) result = kPci64At33;
      break;
    case kPciX50:
      if (conventional || c == kPci64At66) result = kPci64At33;
      break;
    case kPciX66:
      if (conventional) result = kPci64At33;
      else if (c == kPci64At66 || c == kPciX50) result = c;
      break;
    case kPciX100:
      if (conventional) result = kPci64At33;
      else if (c == kPci64At66) result = kPci64At66;
      else if (c == kPciX50 || c == kPciX66) result = c;
      break;
    case kPciX133:
      if (conventional) result = kPci64At33;
      else if (c == kPci64At66) result = kPci64At66;
      else if (c == kPciX50 || c == kPciX66 || c == kPciX100) result = c;
      break;
    default:  // a bus at 16, 32 or an undetermined code is never changed by a card
      break;
  }
  if (result != m_iModeCode) {
    m_iModeCode = result;
    UpdateClockAndWidth();
  }
  return m_iModeCode;
}

int32_t PCIBusMode::AdoptBusMode(const PCIBusMode& busOperating) {
  // A kPci32At33 card keeps its mode whatever the bus runs at. Otherwise the whole object is
  // copied, so width and clock come along.
  if (m_iModeCode != kPci32At33) *this = busOperating;
  return m_iModeCode;
}

int32_t PCIBusMode::AdoptBusModeForSlot(const PCIBusMode& busOperating, int32_t slotWidthBits) {
  if (m_iModeCode == kPci32At33) return m_iModeCode;
  // The slot width matters only on a kPci64At33 bus; in other cases the bus mode is taken over
  // whole.
  if (busOperating.m_iModeCode != kPci64At33) {
    *this = busOperating;
    return m_iModeCode;
  }
  if (m_iModeCode == kSetByHostBus) {
    SetModeCode(kPci64At33);
  } else if (slotWidthBits == 32) {
    SetModeCode(kPci32At33);
  } else if (slotWidthBits == 64) {
    SetModeCode(kPci64At33);
  }
  return m_iModeCode;
}

std::string PCIBusMode::GetLongDescription() const {
  switch (m_iModeCode) {
    case kUnknown: return kUnknownPciText;
    case kPciXUnknownClock: return kUnknownPciXText;
    case kSetByHostBus: return kSetByHostBusText;
    case kPci32At33: return "32-Bit/33-MHz PCI";
    case kPci64At33: return "64-Bit/33-MHz PCI";
    case kPci64At66: return "64-Bit/66-MHz PCI";
    case kPciX50: return "50-MHz PCI-X";
    case kPciX66: return "66-MHz PCI-X";
    case kPciX100: return "100-MHz PCI-X";
    case kPciX133: return "133-MHz PCI-X";
    default: return kUnknownPciText;
  }
}

// Differs from the long form in three modes: kPci64At33 and kPci64At66 lose their width, and
// kSetByHostBus gives the unknown text.
std::string PCIBusMode::GetShortDescription() const {
  switch (m_iModeCode) {
    case kPciXUnknownClock: return kUnknownPciXText;
    case kPci32At33: return "32-Bit/33-MHz PCI";
    case kPci64At33: return "33-MHz PCI";
    case kPci64At66: return "66-MHz PCI";
    case kPciX50: return "50-MHz PCI-X";
    case kPciX66: return "66-MHz PCI-X";
    case kPciX100: return "100-MHz PCI-X";
    case kPciX133: return "133-MHz PCI-X";
    default: return kUnknownPciText;  // 1, 4 and every code not listed
  }
}

double PCIBusMode::UtilizationPercent(double bytesPerSec) const {
  // At kPci32At33 the capacity is 4 * 33000000 = 132000000 bytes per second, so 66000000 gives 50.
  // The divisors are never 0, as each mode sets both; the result is not capped at 100.
  return bytesPerSec / static_cast<double>(m_iWidth) / static_cast<double>(m_iClock) * 100.0;
}

// Width alone is not enough: kPciXUnknownClock also has width 8, so there the answer rests on
// IsKnown.
bool PCIBusMode::Is64Bit() const { return IsKnown() && m_iWidth == 8; }
