/*
 * Reads the agent's slot, function and hot-plug tables over SNMP and turns them into slot records
 * grouped on buses. LoadConfig drives it all: the three reads fill the record vectors, and the
 * later steps work on those vectors alone, mostly in walk order. Buses, slot records and the
 * remote management board refer to each other by raw pointer while the subsystem owns them, so
 * ReleaseConfig has to take them down together. A load that fails at any read leaves the subsystem
 * empty and its configuration invalid.
 */
#include "analyser/devices/pci/PCISubsystem.h"

#include <utility>

#include "analyser/devices/pci/HostBus.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace {

const char kSlotColumnPrefix[] = ".1.3.6.1.4.1.232.1.2.13.1.1.";
const char kSlotColumn[] = ".1.3.6.1.4.1.232.1.2.13.1.1.3";
const char kFunctionColumn[] = ".1.3.6.1.4.1.232.1.2.13.2.1.4";
const char kFunctionNameColumn[] = ".1.3.6.1.4.1.232.1.2.13.2.1.5";
const char kHotPlugSupport[] = ".1.3.6.1.4.1.232.2.2.9.1.0";
const char kHotPlugColumn[] = ".1.3.6.1.4.1.232.2.2.9.4.1.3";
// Hot-plug support value that says the hot-plug slot table exists.
constexpr int32_t kHotPlugTablePresent = 3;

// The number `back` places from the end of a returned identifier (1 = last).
int32_t FromEnd(const SnmpOid& oid, int32_t back) {
  // For an identifier ending in .2.5, back 1 gives 5 and back 2 gives 2.
  return static_cast<int32_t>(oid.At(static_cast<uint32_t>(oid.Count() - back)));
}

// The slot's bit in a slot mask: slot n is bit n-1, modulo 32 (slot 0 is bit 31).
uint32_t SlotBit(int32_t slot) { return 1u << ((static_cast<uint32_t>(slot) - 1u) & 31u); }

}  // namespace

PCISubsystem::PCISubsystem()
    : MonitoredDevice("PCISubsystem"),
      m_PciBytesPerSec("<!=PSST_PCI_Bytes_Sec=KZRMSG>PCI Bytes/Sec<!/PSST_PCI_Bytes_Sec>") {
  SetPresent(true);
}

PCISubsystem::~PCISubsystem() { PCISubsystem::ReleaseConfig(); }

bool PCISubsystem::InValidateConfig(SnmpSession&) { return false; }

void PCISubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_PciBytesPerSec.SetHistoryLength(samples);
  for (auto& bus : m_Buses) bus->SetHistoryLength(samples);
}

// Pointers go before what they point at: the children refer to the buses, and the buses to the
// slot records. Running it twice does no harm, which LoadConfig relies on when a read fails after
// the first release.
void PCISubsystem::ReleaseConfig() {
  m_PciBytesPerSec.Reset();
  m_Children.clear();
  m_Buses.clear();
  m_pRemoteBoard.reset();
  m_Devices.clear();
  m_Functions.clear();
  m_HotPlugSlots.clear();
  // The issue mask describes the released configuration: the next one
  // computes its own.
  m_bIssuesComputed = false;
  m_iConfigIssues = 0;
  SetConfigInvalid(true);
}

bool PCISubsystem::LoadConfig(SnmpSession& session) {
  // False here means that nothing was read because the configuration is still valid, not that a
  // read failed. A reload needs the configuration marked invalid first.
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  if (!ReadSlotTable(session) || !ReadFunctionTable(session)) {
    ReleaseConfig();
    return false;
  }
  bool hotPlugRead = false;
  try {
    hotPlugRead = ReadHotPlugTable(session);
  } catch (const CKZRException&) {
    // A missing hot-plug support object fails the load through the caller.
    ReleaseConfig();
    throw;
  }
  if (!hotPlugRead) {
    ReleaseConfig();
    return false;
  }
  // The order of these steps matters. Sorting comes before AddChild so that child i and m_Buses[i]
  // are the same bus, which WriteTreeRecord counts on. The class bits must be complete before
  // AssignDevicesToBuses, which uses them to choose among the system board records.
  BuildBuses();
  SortBuses();
  ClassifyFunctions();
  MarkHotPlugSlots();
  CreateRemoteManagementBoard();
  AssignDevicesToBuses();
  for (auto& bus : m_Buses) {
    bus->SortDevicesBySlot();
    AddChild(bus.get());
  }
  SetupMetrics();
  SetConfigInvalid(false);
  return true;
}

bool PCISubsystem::ReadSlotTable(SnmpSession& session) {
  try {
    // The walked column gives the slot number, and the other columns are fetched one by one for
    // the same row. An exception in any of them ends the whole read; the rows stored until then
    // are left for LoadConfig to release.
    session.WalkColumn(kSlotColumn, [&](const SnmpOid& oid, const SnmpValue& value) {
      const int32_t bus = FromEnd(oid, 2);
      const int32_t device = FromEnd(oid, 1);
      const std::string suffix = "." + IntToString(bus) + "." + IntToString(device);
      auto record = std::make_unique<PCIDevice>(bus, device, value.AsInteger());
      auto column = [&](int32_t n) { return kSlotColumnPrefix + IntToString(n) + suffix; };
      record->m_sName = session.SNMPGetString(column(5));
      record->m_iSlotWidth = session.SNMPGetInt(column(6));
      record->m_iColumn8 = session.SNMPGetInt(column(8));
      record->m_iSupportedType = session.SNMPGetInt(column(9));
      record->m_iCurrentType = session.SNMPGetInt(column(10));
      record->m_iColumn11 = session.SNMPGetInt(column(11));
      record->m_iSupportedSpeed = session.SNMPGetInt(column(12));
      record->m_iCurrentSpeed = session.SNMPGetInt(column(13));
      // Emptiness is settled once from the agent's name, so a later change of m_sName does not
      // alter it.
      record->m_bEmpty = record->m_sName == PCIDevice::kEmptyName;
      m_Devices.push_back(std::move(record));
      return true;
    });
  } catch (const CKZRException&) {
    return false;
  }
  return true;
}

bool PCISubsystem::ReadFunctionTable(SnmpSession& session) {
  try {
    session.WalkColumn(kFunctionColumn, [&](const SnmpOid& oid, const SnmpValue& value) {
      // The class code arrives lowest part first: 0x8A, 1, 1 becomes interface 0x8A, subclass 1,
      // base class 1. A value with fewer than two parts is skipped, and one with exactly two gets
      // base class 0, which GetClassBits turns into kClassOther.
      const UIntList classCode = value.AsIpAddress();
      if (classCode.size() < 2) return true;
      auto function = std::make_unique<PCIFunction>(FromEnd(oid, 3), FromEnd(oid, 2), FromEnd(oid, 1));
      function->m_iProgInterface = static_cast<int32_t>(classCode[0]);
      function->m_iSubClass = static_cast<int32_t>(classCode[1]);
      function->m_iBaseClass = classCode.size() > 2 ? static_cast<int32_t>(classCode[2]) : 0;
      function->m_sName = session.SNMPGetString(
          std::string(kFunctionNameColumn) + "." + IntToString(function->m_iBusNumber) + "." +
          IntToString(function->m_iDeviceNumber) + "." + IntToString(function->m_iFunctionNumber));
      m_Functions.push_back(std::move(function));
      return true;
    });
  } catch (const CKZRException&) {
    return false;
  }
  return true;
}

bool PCISubsystem::ReadHotPlugTable(SnmpSession& session) {
  // Not caught here: without this object the load fails by exception.
  if (session.SNMPGetInt(kHotPlugSupport) != kHotPlugTablePresent) return true;
  int32_t rows = 0;
  try {
    session.WalkColumn(kHotPlugColumn, [&](const SnmpOid& oid, const SnmpValue& value) {
      // Called ahead of the push and the count, so a value it throws on adds no row. The catch
      // below fails the load only if an earlier row was already stored.
      value.AsInteger();
      m_HotPlugSlots.push_back(std::make_unique<HotPlugSlot>(FromEnd(oid, 2), FromEnd(oid, 1)));
      ++rows;
      return true;
    });
  } catch (const CKZRException&) {
    // A table whose very first row is unusable counts as no table.
    return rows == 0;
  }
  return true;
}

// Makes a bus each time the bus number changes in walk order, so it relies on the rows of one bus
// following each other. The slot bits in seen tell a new bus from the far side of a bridge on a
// card.
void PCISubsystem::BuildBuses() {
  int32_t lastBus = -1;
  PCIBus* current = nullptr;
  uint32_t seen = 0;  // slots seen so far, to skip a card met again behind its bridge
  for (const auto& record : m_Devices) {
    const int32_t slot = record->m_iSlotNumber;
    const uint32_t bit = SlotBit(slot);
    if (record->m_iBusNumber == lastBus) {
      if (slot > 0 && current != nullptr && (static_cast<uint32_t>(current->GetSlotMask()) & bit) == 0) {
        current->AddSlotBits(static_cast<int32_t>(bit));
        seen |= bit;
      }
      continue;
    }
    // With slot 3 seen on bus 0, a row for slot 3 on bus 5 is skipped and creates no bus. lastBus
    // stays 0, so the next row of bus 5 is tested afresh. Slot 0 is exempt, since many system
    // board devices share it.
    if (slot != 0 && (seen & bit) != 0) continue;
    if (slot != 0) seen |= bit;
    lastBus = record->m_iBusNumber;
    HostBus host;
    host.LookUp(m_sServerModel, lastBus);
    // lastBus already holds the hidden bus's number, so its following rows take the branch above
    // and add their slots to current. With no bus made yet, current is null and they add nothing.
    if (!host.m_bDisplay) {
      // A hidden bus: its slots join the bus before it.
      seen = 0;
      continue;
    }
    auto bus = std::make_unique<PCIBus>(lastBus);
    bus->AddSlotBits(static_cast<int32_t>(bit));
    bus->Configure(host.m_sBusName, host.m_SupportedMode, host.m_iSortOrder);
    current = bus.get();
    m_Buses.push_back(std::move(bus));
  }
}

void PCISubsystem::SortBuses() {
  // An exchange sort, lowest sort order first: 3, 1, 2 becomes 1, 3, 2 and then 1, 2, 3. Buses
  // with equal sort orders may change places. Only the owning pointers move, so a PCIBus pointer
  // stays valid.
  for (size_t i = 0; i < m_Buses.size(); ++i) {
    for (size_t j = i + 1; j < m_Buses.size(); ++j) {
      if (m_Buses[j]->GetSortOrder() < m_Buses[i]->GetSortOrder()) {
        std::swap(m_Buses[i], m_Buses[j]);
      }
    }
  }
}

void PCISubsystem::ClassifyFunctions() {
  for (const auto& function : m_Functions) {
    PCIDevice* record = FindDeviceByBusAndNumber(function->m_iBusNumber, function->m_iDeviceNumber);
    if (record == nullptr) continue;
    // All functions of a card, also those behind a bridge on it, gather on
    // the card's first record.
    if (record->m_iSlotNumber > 0) record = FindDeviceBySlot(record->m_iSlotNumber);
    // Never null here, because the record found first carries that slot number itself. On the
    // system board, a chipset with an ISA bridge (0x80) and an IDE function (0x02) ends up with
    // 0x82, which FindIntegratedFunction finds for kClassIde.
    record->m_iClassBits |= function->GetClassBits();
  }
}

void PCISubsystem::MarkHotPlugSlots() {
  for (const auto& slot : m_HotPlugSlots) {
    if (PCIDevice* record = FindDeviceBySlot(slot->m_iSecondIndex)) record->m_bHotPlug = true;
  }
}

void PCISubsystem::CreateRemoteManagementBoard() {
  for (const auto& record : m_Devices) {
    // The search stops at the first record whose name matches, so there is at most one board for
    // each load.
    if (!RemoteManagementBoard::IsRemoteManagementBoard(record->m_sName)) continue;
    m_pRemoteBoard = std::make_unique<RemoteManagementBoard>(*record);
    const int32_t slot = m_pRemoteBoard->GetPCISlot();
    if (slot > 0) {
      // The matching row may lie behind a bridge on the card, so the binding goes to the slot's
      // first record, the one that also holds the card's class bits. The new name reaches the
      // database rows too.
      if (PCIDevice* first = FindDeviceBySlot(slot)) {
        first->m_pBoundDevice = m_pRemoteBoard.get();
        first->m_sName = m_pRemoteBoard->GetModelName();
      }
    }
    return;
  }
}

void PCISubsystem::AssignDevicesToBuses() {
  uint32_t shown = 0;  // slots whose card already has its record on a bus
  for (const auto& record : m_Devices) {
    bool assign = false;
    if (record->m_iSlotNumber > 0) {
      const uint32_t bit = SlotBit(record->m_iSlotNumber);
      if (record->m_bEmpty) {
        assign = true;
      } else if ((shown & bit) == 0) {
        shown |= bit;
        assign = true;
      }
    } else {
      // A system board record whose bits are exactly kClassOther stays off the buses. One with
      // 0x21, a network function beside another one, is assigned.
      assign = record->m_iClassBits != PCIDevice::kClassOther;
    }
    if (!assign) continue;
    for (auto& bus : m_Buses) {
      // A record whose bus number has no PCIBus, such as one on a hidden bus, is put on none but
      // can still be found by the look-ups.
      if (bus->GetBusNumber() == record->m_iBusNumber) {
        bus->AddDevice(record.get());
        break;
      }
    }
  }
}

// Slot 0 is shared, so asking for it gives merely the first system board record.
PCIDevice* PCISubsystem::FindDeviceBySlot(int32_t slot) const {
  for (const auto& record : m_Devices) {
    if (record->m_iSlotNumber == slot) return record.get();
  }
  return nullptr;
}

PCIDevice* PCISubsystem::FindEmbeddedDevice(int32_t classMask) const {
  for (const auto& record : m_Devices) {
    // The ISA-bridge test is what separates this look-up from FindIntegratedFunction, so one
    // record can never answer both. A mask of 0 matches nothing in either.
    if (record->m_iSlotNumber == 0 && (record->m_iClassBits & PCIDevice::kClassIsaBridge) == 0 &&
        (record->m_iClassBits & classMask) > 0) {
      return record.get();
    }
  }
  return nullptr;
}

PCIDevice* PCISubsystem::FindIntegratedFunction(int32_t classMask) const {
  for (const auto& record : m_Devices) {
    if (record->m_iSlotNumber == 0 && (record->m_iClassBits & PCIDevice::kClassIsaBridge) != 0 &&
        (record->m_iClassBits & classMask) > 0) {
      return record.get();
    }
  }
  return nullptr;
}

PCIDevice* PCISubsystem::FindDeviceByBusAndNumber(int32_t bus, int32_t device) const {
  for (const auto& record : m_Devices) {
    if (record->m_iBusNumber == bus && record->m_iDeviceNumber == device) return record.get();
  }
  return nullptr;
}

bool PCISubsystem::DropUnboundIntegratedDevices() {
  // Has to wait until the adapters and controllers have bound themselves, or their records would
  // count as unclaimed and leave the bus.
  for (auto& bus : m_Buses) bus->DropUnboundIntegratedDevices();
  return true;
}

bool PCISubsystem::SettleBusModes() {
  for (auto& bus : m_Buses) bus->SettleModes();
  return true;
}

PCIBus* PCISubsystem::GetBus(int32_t index) const {
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (index < 0 || index >= GetBusCount()) return nullptr;
  return m_Buses[static_cast<size_t>(index)].get();
}
