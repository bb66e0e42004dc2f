/*
 * Turns the raw numbers of slot and function rows into a PCIBusMode code, a line of page text and
 * class bits. The subsystem gathers the bits of a card's functions on one slot record, where its
 * look-ups test them. The record methods change nothing, so their answers follow whichever card is
 * bound when they are called.
 */
#include "analyser/devices/pci/PCIDevice.h"

#include "analyser/foundation/PCIBusMode.h"
#include "analyser/foundation/KZRController.h"
#include "analyser/foundation/Utilities.h"

int32_t PCIDevice::GetModeCode() const {
  // Answered before the speed test, so an empty PCI-X slot gives kPciXUnknownClock even at speed
  // 0.
  if (IsEmptySlot()) {
    return m_iCurrentType == kTypePciX ? PCIBusMode::kPciXUnknownClock : PCIBusMode::kUnknown;
  }
  if (m_iCurrentSpeed <= 0) return PCIBusMode::kUnknown;
  switch (m_iCurrentType) {
    case kTypePci:
      // Only plain PCI needs the slot width to pick a mode; the other types go by type or clock.
      if (m_iSlotWidth == kWidth32) return PCIBusMode::kPci32At33;
      if (m_iSlotWidth == kWidth64) return PCIBusMode::kPci64At33;
      return PCIBusMode::kUnknown;
    case kTypePci66: return PCIBusMode::kPci64At66;
    case kTypePciX:
      switch (m_iCurrentSpeed) {
        case 50: return PCIBusMode::kPciX50;
        case 66: return PCIBusMode::kPciX66;
        case 100: return PCIBusMode::kPciX100;
        case 133: return PCIBusMode::kPciX133;
        default: return PCIBusMode::kPciXUnknownClock;
      }
    default: return PCIBusMode::kUnknown;
  }
}

// False until a card has bound itself, because the card's width comes from its supported mode and
// not from the slot row.
bool PCIDevice::Is64BitCardIn32BitSlot() const {
  return m_iSlotNumber > 0 && m_iSlotWidth == kWidth32 && m_pBoundDevice != nullptr &&
         m_pBoundDevice->GetSupportedMode().Is64Bit();
}

void PCIDevice::AppendLineText(std::vector<std::string>& lines) const {
  const std::string unknownPerf = "<!=KPDT_Unknown_Perf_Ind=KZRMSG> (*)<!/KPDT_Unknown_Perf_Ind>";
  std::string what;
  if (m_pBoundDevice != nullptr) {
    what = m_pBoundDevice->GetModelName();
    if (m_pBoundDevice->HasUnknownPerformance()) what += unknownPerf;
  } else {
    what = m_sName;
  }
  if (m_iSlotNumber <= 0) {
    lines.push_back("<!=KPDT_Integrated=KZRMSG>Integrated: <!/KPDT_Integrated>" + what);
    return;
  }
  std::string line = "<!=KPDT_Slot=KZRMSG>Slot <!/KPDT_Slot>" + IntToString(m_iSlotNumber);
  line += m_bHotPlug ? "<!=KPDT_WK=KZRMSG> (WK): <!/KPDT_WK>" : "<!=KPDT_Colon=KZRMSG>: <!/KPDT_Colon>";
  line += IsEmptySlot() ? std::string("<!=KPDT_Empty=KZRMSG>empty<!/KPDT_Empty>") : what;
  lines.push_back(line);
}

int32_t PCIFunction::GetClassBits() const {
  switch (m_iBaseClass) {
    case 1:  // mass storage
      switch (m_iSubClass) {
        case 0: return PCIDevice::kClassScsi;
        // Only interface 0x8A counts as IDE; 0x80, for example, gives kClassOther.
        case 1: return m_iProgInterface == 0x8A ? PCIDevice::kClassIde : PCIDevice::kClassOther;
        // kClassRaid is two bits, so a look-up for kClassIde or kClassMassStorage alone also
        // matches a RAID record.
        case 4: return PCIDevice::kClassRaid;
        case 0x80: return PCIDevice::kClassMassStorage;
        default: return PCIDevice::kClassOther;
      }
    case 2:  // network
      return PCIDevice::kClassNetwork;
    case 6:  // bridge
      return m_iSubClass == 1 ? PCIDevice::kClassIsaBridge : PCIDevice::kClassOther;
    case 12:  // serial bus
      return (m_iSubClass == 4 && m_iProgInterface == 0) ? PCIDevice::kClassFibreChannel : PCIDevice::kClassOther;
    default: return PCIDevice::kClassOther;
  }
}
