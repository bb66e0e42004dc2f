/*
 * Loads the server's network configuration over SNMP into interfaces, addresses, ports, teams and
 * adapters, links them to each other, and then samples, analyses and describes the whole.
 * LoadConfig builds everything and ReleaseConfig tears it down; this object owns the records,
 * while the links between them are plain pointers. After a load, InitializeMetrics starts the
 * interface counters, CollectMetrics samples them, ComputeMetrics turns them into rates and
 * AnalyzePerformance rates the result. The invalid flag ties this together: InValidateConfig
 * raises it when the agent's data changed, the metric steps then return false, and the next
 * LoadConfig rebuilds everything.
 */
#include "analyser/devices/nic/NICSubsystem.h"

#include <algorithm>
#include <utility>

#include "analyser/devices/nic/SupportedNIC.h"
#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/SnmpOid.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/foundation/Utilities.h"

namespace {

const char kNoConnections[] =
    "<!=NSST_No_Connections=KZRMSG>No supported Network Connections detected.<!/NSST_No_Connections>";

// Walks one column; false when a read inside the walk failed (a row's GET of
// another column, or a value of the wrong type). A table the agent does not
// have ends the walk at once and counts as empty.
bool WalkTable(SnmpSession& session, const std::string& column, const SnmpSession::ColumnVisitor& visit) {
  try {
    session.WalkColumn(column, visit);
  } catch (const CKZRException&) {
    // Rows that the visitor stored before the failure stay in their vectors. LoadConfig drops them
    // through ReleaseConfig when a step returns false.
    return false;
  }
  return true;
}

// The column's identifier for one row.
std::string RowOid(const std::string& table, int32_t column, uint32_t row) {
  return table + "." + std::to_string(column) + "." + std::to_string(row);
}

// The first up to four bytes, first byte lowest.
uint32_t PackBytes(const UIntList& bytes) {
  // Bytes 2, 1, 0, 0 give 2 + 1 * 256 = 258. A shorter list leaves the upper bytes 0, an empty one
  // gives 0, and bytes after the fourth are ignored. LoadTeams decodes the interface index of a
  // team this way.
  uint32_t packed = 0;
  for (size_t i = 0; i < bytes.size() && i < 4; ++i) {
    packed |= (bytes[i] & 0xFFu) << (8 * i);
  }
  return packed;
}

// Exchange sort as the pages have always ordered these lists: for each
// position, every later element that sorts before it is swapped into it.
template <typename T, typename Less>
void ExchangeSort(std::vector<T>& items, Less less) {
  // The sort is not stable: with keys 3a, 3b, 1 the first pass swaps 1 with 3a and leaves 1, 3b,
  // 3a. Another sort algorithm could change the order of equal entries on the pages. Writing i + 1
  // < size() avoids the unsigned wrap that size() - 1 would have on an empty list.
  for (size_t i = 0; i + 1 < items.size(); ++i) {
    for (size_t j = i + 1; j < items.size(); ++j) {
      if (less(items[j], items[i])) std::swap(items[i], items[j]);
    }
  }
}

}  // namespace

NICSubsystem::NICSubsystem()
    : MonitoredDevice("NIC"),
      m_NetworkBytes("<!=NSST_Network_Bytes_Sec=KZRMSG>Network Bytes/Sec<!/NSST_Network_Bytes_Sec>"),
      m_BytesSent("<!=NSST_Bytes_Sent_Sec=KZRMSG>Bytes Sent/Sec<!/NSST_Bytes_Sent_Sec>"),
      m_BytesReceived("<!=NSST_Bytes_Received_Sec=KZRMSG>Bytes Received/Sec<!/NSST_Bytes_Received_Sec>") {
  SetPresent(true);
}

// Runs the release for its effect outside this object: the PCI records must lose their pointers to
// the adapters before these are deleted. A PCI subsystem that is still set here must therefore
// outlive this object while adapters are loaded.
NICSubsystem::~NICSubsystem() { NICSubsystem::ReleaseConfig(); }

// ---------------------------------------------------------------------------
// Discovery

bool NICSubsystem::LoadConfig(SnmpSession& session) {
  // False has two meanings for the caller: the current configuration is still valid and nothing
  // was loaded, or a step failed and everything was released again.
  if (!m_bConfigInvalid) return false;
  ReleaseConfig();
  // The steps build on each other and stop at the first failure. Addresses are attached to
  // interfaces already loaded, PCI locations to ports already loaded, teams get their interface
  // before their ports, and adapters come last because they collect ports by PCI location.
  const bool loaded = LoadInterfaces(session) && LoadIpAddresses(session) && LoadPorts(session) && LoadTeams(session) &&
                      LoadPortPciLocations(session) && LinkTeamsToInterfaces() && LinkPortsToTeams() && LoadAdapters();
  if (!loaded) {
    ReleaseConfig();
    return false;
  }
  // Connection states need the team roles, and the action messages need the connection states, so
  // this order must stay.
  SetPortConnectionStates();
  SetPortActionMessages();
  SortAdapters();
  SortTeams();
  // Must come before AddAdaptersToTree, which refuses to work while the configuration is marked
  // invalid.
  SetConfigInvalid(false);
  SetupMetrics();
  AddAdaptersToTree();
  return true;
}

bool NICSubsystem::LoadInterfaces(SnmpSession& session) {
  return WalkTable(session, kIfDescrColumn, [&](const SnmpOid& returned, const SnmpValue&) {
    // The last part of the returned identifier is the row, here the interface index, and is used
    // to address the other columns of the same row.
    const uint32_t index = returned.At(static_cast<uint32_t>(returned.Count() - 1));
    const std::string row = "." + std::to_string(index);
    // Interfaces of other types are skipped without ending the walk. Their addresses are later
    // dropped too, because LoadIpAddresses finds no record for them.
    if (session.SNMPGetInt(kIfTypeColumn + row) != NetworkInterface::kEthernetType) return true;
    auto record = std::make_unique<NetworkInterface>();
    record->SetIfIndex(static_cast<int32_t>(index));
    record->SetIfType(NetworkInterface::kEthernetType);
    record->SetMacAddress(ReadMacAddress(session, kIfPhysAddressColumn + row));
    record->SetCounterOids();
    // Starts as not linked. AllInterfacesLinked reads this flag, and one interface that stays
    // unlinked keeps the performance of the whole subsystem from being known.
    record->SetLinked(false);
    m_Interfaces.push_back(std::move(record));
    return true;
  });
}

std::string NICSubsystem::ReadMacAddress(SnmpSession& session, const std::string& oid) {
  std::string text;
  try {
    const UIntList bytes = session.SNMPGetIpAddress(oid);
    // A value of another length than six bytes gives an empty text. The digits follow each other
    // without a separator, and a byte of 165 becomes "A5": 165 / 16 = 10 and 165 % 16 = 5.
    if (bytes.size() == 6) {
      for (uint32_t byte : bytes) {
        text += HexDigit(byte / 16);
        text += HexDigit(byte % 16);
      }
    }
  } catch (const CKZRException&) {
    // An unreadable address leaves the MAC text empty; it never fails a load.
  }
  return text;
}

char NICSubsystem::HexDigit(uint32_t value) {
  if (value <= 9) return static_cast<char>('0' + value);
  if (value <= 15) return static_cast<char>('A' + (value - 10));
  // Reached when an element is larger than 255, since its upper part is then above 15. The text
  // keeps its length of 12 characters in that case.
  return 'x';
}

// The address is taken from the row identifier, whose last four parts are the octets, while the
// value of the row is the interface index. The interfaces must therefore be loaded first; an
// address whose interface has no record is left out.
bool NICSubsystem::LoadIpAddresses(SnmpSession& session) {
  return WalkTable(session, kIpAdEntIfIndexColumn, [&](const SnmpOid& returned, const SnmpValue& value) {
    const int32_t ifIndex = value.AsInteger();
    const int32_t count = returned.Count();
    if (count < 4) return true;
    uint32_t octets[4];
    for (int32_t k = 0; k < 4; ++k) {
      octets[k] = returned.At(static_cast<uint32_t>(count - 4 + k));
    }
    // 0.0.0.0 (the sum is taken wide: sub-identifiers are
    // not bounded by the agent).
    if (uint64_t{octets[0]} + octets[1] + octets[2] + octets[3] < 1) return true;
    const std::string text = std::to_string(octets[0]) + "." + std::to_string(octets[1]) + "." +
                             std::to_string(octets[2]) + "." + std::to_string(octets[3]);
    // The first octet weighs most, so comparing the numbers orders addresses octet by octet and
    // not as text. Octets 10, 0, 0 and 1 give 167772161. Unsigned arithmetic is needed because
    // first octets from 128 on exceed the range of int32_t.
    const uint32_t number = ((octets[0] * 256u + octets[1]) * 256u + octets[2]) * 256u + octets[3];
    for (const auto& record : m_Interfaces) {
      if (record->GetIfIndex() == ifIndex) {
        record->AddIpAddress(text, number);
        // The common list also receives a pointer to the interface record, which is why
        // ReleaseConfig clears this list before it deletes the interfaces.
        m_IpAddresses.Add(text, number, record.get());
        break;
      }
    }
    return true;
  });
}

bool NICSubsystem::LoadPorts(SnmpSession& session) {
  const std::string table = kPortTable;
  return WalkTable(session, table + ".2", [&](const SnmpOid& returned, const SnmpValue&) {
    const uint32_t index = returned.At(static_cast<uint32_t>(returned.Count() - 1));
    auto port = std::make_unique<NICPort>();
    // Must be the first call on the new port, as it builds the identifiers that the reads of role,
    // duplex and link use.
    port->SetPortIndex(static_cast<int32_t>(index));
    port->SetRole(session.SNMPGetInt(port->GetRoleOid()));
    port->SetMacAddress(ReadMacAddress(session, RowOid(table, 4, index)));
    port->SetColumn6(session.SNMPGetInt(RowOid(table, 6, index)));
    port->SetColumn9(session.SNMPGetInt(RowOid(table, 9, index)));
    port->SetPortNumber(session.SNMPGetInt(RowOid(table, 10, index)));
    port->SetDuplexState(session.SNMPGetInt(port->GetDuplexOid()));
    port->SetLinkStatus(session.SNMPGetInt(port->GetLinkStatusOid()));
    // The port is stored only after its reads succeeded. A failed read of a number leaves the
    // visitor by exception and makes the whole load fail; only the MAC address may be missing.
    m_Ports.push_back(std::move(port));
    return true;
  });
}

bool NICSubsystem::LoadTeams(SnmpSession& session) {
  const std::string table = kLogicalMapTable;
  return WalkTable(session, table + ".2", [&](const SnmpOid& returned, const SnmpValue& value) {
    const uint32_t index = returned.At(static_cast<uint32_t>(returned.Count() - 1));
    const uint32_t ifIndex = PackBytes(value.AsIpAddress());
    const int32_t type = session.SNMPGetInt(RowOid(table, 4, index));
    const int32_t qty = session.SNMPGetInt(RowOid(table, 5, index));
    // A row without ports is no team and is skipped. A row with one port is kept: it stands for a
    // single port, which gets its rates, speed and addresses through this record just like a
    // member of a larger team.
    if (qty <= 0) return true;
    auto team = std::make_unique<NICTeam>();
    team->SetMapIndex(static_cast<int32_t>(index));
    team->SetIfIndex(static_cast<int32_t>(ifIndex));
    team->SetTeamType(type);
    team->SetPortQty(qty);
    // Read only for real teams, so a single port whose row has no description does not make the
    // load fail.
    if (qty > 1) team->SetDescription(session.SNMPGetString(RowOid(table, 3, index)));
    const UIntList members = session.SNMPGetIpAddress(RowOid(table, 7, index));
    // Each element is the index of one member port, matched against the port index in
    // LinkPortsToTeams.
    team->SetMemberIndexes(std::vector<uint32_t>(members.begin(), members.end()));
    // Read unsigned: a speed of 2^31 bit/s or more must not turn negative.
    team->SetOperatingBps(session.SNMPGetUnsigned(RowOid(table, 14, index)));
    m_Teams.push_back(std::move(team));
    return true;
  });
}

// Matches each row's value with column 9 or column 6 of the ports and takes bus and device from
// the row identifier, the fourth and third parts from its end. The ports must be loaded before
// this step.
bool NICSubsystem::LoadPortPciLocations(SnmpSession& session) {
  return WalkTable(session, kPciAddressColumn, [&](const SnmpOid& returned, const SnmpValue& value) {
    const int32_t v = value.AsInteger();
    const int32_t count = returned.Count();
    // Zero is the initial value of both port columns, so it must not match; the tests for != 0
    // below keep to the same rule.
    if (v == 0 || count < 4) return true;
    for (const auto& port : m_Ports) {
      const bool match =
          (port->GetColumn9() != 0 && port->GetColumn9() == v) || (port->GetColumn6() != 0 && port->GetColumn6() == v);
      if (!match) continue;
      const auto bus = static_cast<int32_t>(returned.At(static_cast<uint32_t>(count - 4)));
      const auto device = static_cast<int32_t>(returned.At(static_cast<uint32_t>(count - 3)));
      port->SetPciLocation(bus, device);
      // Without a PCI subsystem or a matching record the port keeps its bus and device but has no
      // description and no catalogue data. The PCI side therefore has to be loaded before the
      // network side.
      const PCIDevice* record =
          m_pPciSubsystem != nullptr ? m_pPciSubsystem->FindDeviceByBusAndNumber(bus, device) : nullptr;
      if (record != nullptr) {
        port->SetPciDescription(record->m_sName);
        port->LookupSupportedNic();
      }
      // The first matching port takes the row; later ports with the same value are not looked at.
      break;
    }
    return true;
  });
}

bool NICSubsystem::LinkTeamsToInterfaces() {
  for (const auto& team : m_Teams) {
    for (const auto& record : m_Interfaces) {
      // A team whose interface was not loaded stays without one, and this does not make the load
      // fail.
      if (record->GetIfIndex() == team->GetIfIndex()) {
        team->BindInterface(record.get());
        break;
      }
    }
  }
  return true;
}

bool NICSubsystem::LinkPortsToTeams() {
  for (const auto& team : m_Teams) {
    // Going through the members on the outside adds the ports in the order of the team's member
    // list and not in that of the port table. A member index without a port is passed over.
    for (uint32_t member : team->GetMemberIndexes()) {
      for (const auto& port : m_Ports) {
        if (static_cast<uint32_t>(port->GetPortIndex()) == member) {
          team->AddTeamPort(port.get());
          break;
        }
      }
    }
  }
  return true;
}

// Creates adapters from the PCI records whose name is in the catalogue. Records that share a slot
// number above 0 are functions of one card and share one adapter; a record with slot 0 or less
// gets an adapter of its own. If slot 3 appears twice, the first record creates the adapter and
// the second only adds its ports and catalogue data.
bool NICSubsystem::LoadAdapters() {
  // Without the PCI side there is no slot to bind a card to.
  if (m_pPciSubsystem == nullptr) return true;
  int32_t created = 0;
  for (const auto& record : m_pPciSubsystem->GetDevices()) {
    SupportedNIC lookup;
    if (!lookup.Lookup(record->m_sName)) continue;
    const int32_t slot = record->m_iSlotNumber;
    NICAdapter* adapter = nullptr;
    if (slot > 0) {
      for (const auto& existing : m_Adapters) {
        if (existing->GetPCISlot() == slot) {
          adapter = existing.get();  // a second function of the same card
          break;
        }
      }
    }
    if (adapter == nullptr) {
      auto card = std::make_unique<NICAdapter>();
      card->SetNicId(++created);
      card->SetPCISlot(slot);
      if (slot > 0) {
        // The card is bound to the record that the PCI side returns for the slot, which need not
        // be the record being processed. That record takes over the name of the network function,
        // if there is one.
        PCIDevice* first = m_pPciSubsystem->FindDeviceBySlot(slot);
        if (first != nullptr) {
          first->m_pBoundDevice = card.get();
          if (!record->m_sName.empty()) first->m_sName = record->m_sName;
        }
      } else {
        record->m_pBoundDevice = card.get();
      }
      // The plain pointer has to be taken before the move, since the unique_ptr is empty
      // afterwards. It stays valid because moving or sorting the vector's elements does not move
      // the adapter itself.
      adapter = card.get();
      m_Adapters.push_back(std::move(card));
    }
    for (const auto& port : m_Ports) {
      if (port->GetPciBus() == record->m_iBusNumber && port->GetPciDevice() == record->m_iDeviceNumber) {
        adapter->AddPort(port.get());
      }
    }
    adapter->ApplySupportedNic(lookup);
  }
  // Counted only after the loop, because a later PCI record can still add ports to an adapter
  // created earlier.
  for (const auto& adapter : m_Adapters) adapter->ComputePortCounts();
  return true;
}

bool NICSubsystem::SetPortConnectionStates() {
  for (const auto& port : m_Ports) port->SetConnectionState();
  return true;
}

bool NICSubsystem::SetPortActionMessages() {
  for (const auto& port : m_Ports) port->SetActionMessage();
  return true;
}

bool NICSubsystem::SortAdapters() {
  if (m_Adapters.size() < 2) return true;
  // Adapters with slot 0 or less come before those in numbered slots. Only the owning pointers are
  // swapped, so the pointers held by the PCI records remain valid.
  ExchangeSort(m_Adapters, [](const std::unique_ptr<NICAdapter>& a, const std::unique_ptr<NICAdapter>& b) {
    return a->GetPCISlot() < b->GetPCISlot();
  });
  for (const auto& adapter : m_Adapters) adapter->SortPorts();
  return true;
}

bool NICSubsystem::SortTeams() {
  // The addresses within each team are sorted before the teams are compared, since the teams are
  // ordered by their first address.
  for (const auto& team : m_Teams) {
    IPAddressList* addresses = team->GetIpAddressList();
    if (addresses != nullptr) addresses->Sort();
  }
  ExchangeSort(m_Teams, [](const std::unique_ptr<NICTeam>& a, const std::unique_ptr<NICTeam>& b) {
    return a->GetFirstAddressNumber() < b->GetFirstAddressNumber();
  });
  // Numbers are given after sorting, so they run from 1 in the order in which the teams are
  // listed.
  int32_t number = 0;
  for (const auto& team : m_Teams) {
    if (team->GetPortQty() > 0) team->SetTeamNumber(++number);
  }
  return true;
}

bool NICSubsystem::AddAdaptersToTree() {
  if (m_bConfigInvalid) return false;
  for (const auto& adapter : m_Adapters) {
    AddChild(adapter.get());
    adapter->AddPortsToTree();
  }
  return true;
}

// Stops at the first team or port that reports a change. It only marks the configuration invalid;
// the old objects stay until LoadConfig replaces them, so pointers to them remain usable up to
// that call.
bool NICSubsystem::InValidateConfig(SnmpSession& session) {
  for (const auto& team : m_Teams) {
    if (team->InValidateConfig(session)) {
      SetConfigInvalid(true);
      LogSubjectMessage(session.GetAgent(),
                        "In NIC Subsystem's invalidate config - pTeam's invalidate config returned true");
      return true;
    }
  }
  for (const auto& port : m_Ports) {
    if (port->InValidateConfig(session)) {
      SetConfigInvalid(true);
      LogSubjectMessage(session.GetAgent(),
                        "In NIC Subsystem's invalidate config - pPort's invalidate config returned true");
      return true;
    }
  }
  return false;
}

void NICSubsystem::UnbindAdapters() {
  if (m_pPciSubsystem != nullptr && !m_Adapters.empty()) m_pPciSubsystem->UnbindDevices(m_Adapters);
}

// Puts the object back into the unloaded state and may be called on an empty one. The address list
// goes before the interfaces it points to. The child list holds plain pointers to adapters and
// must be emptied together with them.
void NICSubsystem::ReleaseConfig() {
  m_NetworkBytes.Reset();
  m_BytesSent.Reset();
  m_BytesReceived.Reset();
  m_IpAddresses.Clear();
  // The slot records outlive this configuration when only the network side
  // is reloaded: they must not keep pointing at deleted adapters.
  UnbindAdapters();
  m_Interfaces.clear();
  m_Ports.clear();
  m_Teams.clear();
  m_Adapters.clear();
  m_Children.clear();
  SetConfigInvalid(true);
}

void NICSubsystem::SetHistoryLength(int32_t samples) {
  Device::SetHistoryLength(samples);
  m_NetworkBytes.SetHistoryLength(samples);
  m_BytesSent.SetHistoryLength(samples);
  m_BytesReceived.SetHistoryLength(samples);
  // Reaches the adapters that exist at the time of the call.
  for (const auto& adapter : m_Adapters) adapter->SetHistoryLength(samples);
}

// ---------------------------------------------------------------------------
// Counters

bool NICSubsystem::SetupMetrics() {
  for (const auto& adapter : m_Adapters) adapter->BuildCounterLists();
  ClearCounters();
  // The list holds the addresses of this object's own metrics, which ReleaseConfig resets but does
  // not destroy.
  m_GraphMetrics.push_back(&m_NetworkBytes);
  m_GraphMetrics.push_back(&m_BytesSent);
  m_GraphMetrics.push_back(&m_BytesReceived);
  return true;
}

bool NICSubsystem::BuildCounterList() { return true; }

// Counters belong to the interfaces, not to ports or adapters. The first interface that fails ends
// the round, so the ones after it have no start values and the caller must treat the whole step as
// failed.
bool NICSubsystem::InitializeMetrics(SnmpSession& session) {
  if (m_bConfigInvalid) return false;
  for (const auto& record : m_Interfaces) {
    if (!record->StartCounters(session)) return false;
  }
  return true;
}

bool NICSubsystem::CollectMetrics(SnmpSession& session) {
  if (m_bConfigInvalid) return false;
  // A failure stops here as well, leaving the later interfaces without a sample for this round.
  for (const auto& record : m_Interfaces) {
    if (!record->SampleCounters(session)) return false;
  }
  return true;
}

// Has to be called at least as often as GetOverflowCheckInterval says, so that a 32-bit counter
// cannot pass its limit unnoticed between two looks.
bool NICSubsystem::CheckMetricOverflow(SnmpSession& session) {
  if (m_bConfigInvalid) return false;
  for (const auto& record : m_Interfaces) {
    if (!record->PollCounterWraps(session)) return false;
  }
  return true;
}

// Estimates how long the fastest link needs to run through a 32-bit counter and takes whole tens
// of seconds, one ten less for margin. At 100 Mbit/s, 12500000 bytes per second give 171 seconds
// for half the counter, 342 for the whole, 34 tens less one, so 330 seconds. At 1 Gbit/s the steps
// are 17, 34, 3 and 2, so 20 seconds. The shortest interval is a lower bound for each result.
int32_t NICSubsystem::GetOverflowCheckInterval() const {
  // Bits per second, unsigned: an agent's speed of 2^31 or more must not
  // read as negative and hide the fastest link.
  int64_t fastest = 10000000;
  for (const auto& team : m_Teams) fastest = std::max(fastest, team->GetOperatingBps());
  const uint64_t bytesPerSec = static_cast<uint64_t>(fastest) / 8;
  const uint64_t halfTime = 2147483648ull / bytesPerSec;  // half a 32-bit counter
  const uint64_t wrapTime = 2 * halfTime;
  uint64_t tens = wrapTime / 10;
  if (tens > 1) tens -= 1;
  // From about 3.4 Gbit/s on the formula reaches 0: never poll continuously.
  const uint64_t seconds = std::max<uint64_t>(10 * tens, kShortestOverflowInterval);
  return static_cast<int32_t>(seconds);
}

bool NICSubsystem::HasEnoughSamples() const {
  return m_NetworkBytes.GetCount() >= m_NetworkBytes.GetHistoryLength() &&
         m_BytesSent.GetCount() >= m_BytesSent.GetHistoryLength() &&
         m_BytesReceived.GetCount() >= m_BytesReceived.GetHistoryLength();
}

bool NICSubsystem::ComputeMetrics() {
  if (m_bConfigInvalid) return false;
  // Teams come first because each port takes its share from the rates of its team; the other way
  // round the ports would work with the rates of the previous round.
  for (const auto& team : m_Teams) team->ComputeMetrics();
  double sent = 0.0;
  double received = 0.0;
  // The totals are sums over adapters, so traffic of a port that belongs to no adapter is not
  // included.
  for (const auto& adapter : m_Adapters) {
    adapter->ComputeMetrics();
    sent += adapter->BytesSent().GetValue();
    received += adapter->BytesReceived().GetValue();
  }
  m_NetworkBytes.AddSample(received + sent);
  m_BytesSent.AddSample(sent);
  m_BytesReceived.AddSample(received);
  return true;
}

// ---------------------------------------------------------------------------
// Analysis

bool NICSubsystem::AnalyzePerformance() {
  const bool linked = AllInterfacesLinked();
  // Done before the loop over the ports, which reads the levels that the analysis leaves behind.
  for (const auto& adapter : m_Adapters) adapter->AnalyzePerformance();
  if (m_bConfigInvalid) {
    SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded);
    return false;
  }
  bool undetermined = false;
  int32_t counted = 0;
  int32_t worst = kStatusNormal;
  for (const auto& port : m_Ports) {
    // Checked for every port, also for those that do not count: one undetermined port is enough to
    // make the performance of the subsystem not known.
    if (port->GetConnectionState() == NICPort::kUndetermined) undetermined = true;
    const int32_t level = port->GetStatus();
    if (port->CountsForAnalysis() && level >= kStatusNormal && level <= kStatusCritical) {
      ++counted;
      worst = std::max(worst, level);
    }
  }
  if (!HasEnoughSamples()) {
    SetStatusMessage(kStatusNotAnalysed, kMsgHistoryNotFull);
  } else if (counted == 0) {
    SetStatusMessage(kStatusNormal, kMsgNoPortCounted);
  } else if (worst == kStatusNormal) {
    SetStatusMessage(kStatusNormal, kMsgNormal);
  } else if (worst == kStatusWarning) {
    SetStatusMessage(kStatusWarning, kMsgHighUtilization);
  } else if (worst == kStatusBottleneck) {
    SetStatusMessage(kStatusBottleneck, kMsgBottleneck);
  } else {
    SetStatusMessage(kStatusNotAnalysed, kMsgConfigNotLoaded);
  }
  // Independent of the level set above, so performance can be known while the histories are still
  // filling. GetSubtreeStatus handles that case by returning 0.
  SetPerformanceKnown(linked && !undetermined);
  return true;
}

// When performance is known, the worst counted port replaces the own status. Otherwise the own
// status stays the lower bound and ports can only raise it. With own status 2 and the worst port
// at 1, the first case gives 1 and the second 2.
int32_t NICSubsystem::GetSubtreeStatus() {
  m_iSubtreeStatus = m_iStatus;
  for (const auto& adapter : m_Adapters) adapter->GetSubtreeStatus();
  int32_t ports = 0;
  for (const auto& port : m_Ports) {
    if (!port->CountsForAnalysis()) continue;
    const int32_t level = port->GetSubtreeStatus();
    if (level >= kStatusNormal && level <= kStatusCritical) ports = std::max(ports, level);
  }
  if (IsPerformanceKnown()) {
    m_iSubtreeStatus = HasEnoughSamples() ? ports : 0;
  } else {
    m_iSubtreeStatus = std::max(m_iSubtreeStatus, ports);
  }
  return m_iSubtreeStatus;
}

// The same bit from several adapters appears once, so the mask tells which kinds of issue exist
// but not where. GetConfigIssueTexts therefore ignores it and asks the adapters again.
int32_t NICSubsystem::GetConfigIssues() {
  int32_t mask = 0;
  for (const auto& adapter : m_Adapters) mask |= adapter->GetConfigIssues();
  return mask;
}

bool NICSubsystem::GetConfigIssueTexts(std::vector<std::string>& lines, int32_t) {
  for (const auto& adapter : m_Adapters) {
    if (adapter->HasConfigIssues()) adapter->AppendConfigIssues(lines);
  }
  return true;
}

// ---------------------------------------------------------------------------
// Counts

int32_t NICSubsystem::GetTotalPortCount() const {
  int32_t total = 0;
  for (const auto& adapter : m_Adapters) total += adapter->GetTotalPortCount();
  return total;
}

int32_t NICSubsystem::GetConnectedPortCount() const {
  int32_t connected = 0;
  for (const auto& adapter : m_Adapters) connected += adapter->GetConnectedPortCount();
  return connected;
}

int32_t NICSubsystem::GetDisabledPortCount() const {
  int32_t disabled = 0;
  for (const auto& adapter : m_Adapters) disabled += adapter->GetDisabledPorts();
  return disabled;
}

int32_t NICSubsystem::GetTeamCount() const {
  int32_t teams = 0;
  for (const auto& team : m_Teams) {
    // Records with one port stand for single ports and are not teams.
    if (team->GetPortQty() > 1) ++teams;
  }
  return teams;
}

// True when there are no interfaces.
bool NICSubsystem::AllInterfacesLinked() const {
  for (const auto& record : m_Interfaces) {
    if (!record->IsLinked()) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Pages, tree and rows

std::string NICSubsystem::GetTreeLabel() {
  return "<!=NSST_Netwk_Connections=KZRMSG>Network Connections<!/NSST_Netwk_Connections>";
}

bool NICSubsystem::GetConfigSummary(std::vector<std::string>& lines) {
  lines.emplace_back("<!=NSST_Asterik_Network_Connections=KZRMSG>*Network Connections"
                     "<!/NSST_Asterik_Network_Connections>");
  if (m_Adapters.empty()) lines.emplace_back(kNoConnections);
  for (const auto& adapter : m_Adapters) adapter->AppendConfigIssues(lines);
  lines.emplace_back("<br>");
  return true;
}

void NICSubsystem::GetSummaryText(std::vector<std::string>& lines) {
  const int32_t ports = GetTotalPortCount();
  if (ports == 0 && m_Adapters.empty()) {
    lines.emplace_back(kNoConnections);
    return;
  }
  const int32_t connected = GetConnectedPortCount();
  const auto adapters = static_cast<int32_t>(m_Adapters.size());
  std::string line;
  // The opening parenthesis is in the first piece and the closing one in the second, so the pieces
  // must stay together in this order. Four ports, two of them connected, on one adapter read "4
  // Network ports (2 Network connections) on 1 Network adapter".
  line += ports == 1 ? std::string("<!=NSST_1_Network_Port=KZRMSG>1 Network port (<!/NSST_1_Network_Port>")
                     : IntToString(ports) + "<!=NSST_Network_Ports_Parenthesis=KZRMSG> Network ports ("
                                            "<!/NSST_Network_Ports_Parenthesis>";
  line += connected == 1 ? std::string("<!=NSST_1_Network_Connection=KZRMSG>1 Network connection) on "
                                       "<!/NSST_1_Network_Connection>")
                         : IntToString(connected) + "<!=NSST_Network_Connections=KZRMSG> Network connections) on "
                                                    "<!/NSST_Network_Connections>";
  line += adapters == 1 ? std::string("<!=NSST_1_Network_Adapter_2=KZRMSG>1 Network adapter"
                                      "<!/NSST_1_Network_Adapter_2>")
                        : IntToString(adapters) +
                              "<!=NSST_Network_Adapters_2=KZRMSG> Network adapters<!/NSST_Network_Adapters_2>";
  lines.push_back(line);
}

std::vector<std::string> NICSubsystem::GetConfigDetails() {
  std::vector<std::string> lines;
  lines.emplace_back("<!=NSST_Network_Subsystem_Configuration=KZRMSG>*Network Connections Configuration"
                     "<!/NSST_Network_Subsystem_Configuration>");
  const int32_t ports = GetTotalPortCount();
  const auto adapters = static_cast<int32_t>(m_Adapters.size());
  // The adapters are tested as well as the ports, so a card without any matched port is still
  // reported, with 0 ports.
  if (ports != 0 || adapters > 0) {
    std::string line = IntToString(ports) + "<!=NSST_Network_Ports=KZRMSG> Network Ports<!/NSST_Network_Ports>";
    const int32_t disabled = GetDisabledPortCount();
    if (disabled > 0) {
      line += "<!=NSST_Parenthesis_First=KZRMSG>&nbsp;(<!/NSST_Parenthesis_First>" + IntToString(disabled) +
              "<!=NSST_Disabled=KZRMSG> disabled)<!/NSST_Disabled>";
    }
    if (adapters == 1) {
      line += "<!=NSST_1_Network_Adapter=KZRMSG>&nbsp;on 1 Network Adapter<!/NSST_1_Network_Adapter>";
    } else {
      line += "<!=NSST_On=KZRMSG>&nbsp;on&nbsp;<!/NSST_On>" + IntToString(adapters) +
              "<!=NSST_Network_Adapters=KZRMSG>&nbsp;Network Adapters.<!/NSST_Network_Adapters>";
    }
    lines.push_back(line);
  } else {
    lines.emplace_back(kNoConnections);
  }
  lines.emplace_back("<br>");
  // The heading is tied to the count of real teams, and the loop skips the same single port
  // records that GetTeamCount leaves out.
  if (GetTeamCount() > 0) {
    lines.emplace_back("<!=NSST_Asterik_Network_Teams=KZRMSG>*Network Teams<!/NSST_Asterik_Network_Teams>");
    for (const auto& team : m_Teams) {
      if (team->GetPortQty() <= 1) continue;
      team->AppendDescription(lines);
      lines.emplace_back("<br>");
    }
  }
  lines.emplace_back("<!=NSST_IP_Address=KZRMSG>*IP Addresses<!/NSST_IP_Address>");
  for (int32_t i = 0; i < m_IpAddresses.Count(); ++i) m_IpAddresses.At(i)->AppendSupportText(lines);
  const int32_t mask = GetConfigIssues();
  if (mask > 0) {
    lines.emplace_back("<br>");
    lines.emplace_back("<!=NSST_Configuration_Issues=KZRMSG>*Configuration Issues<!/NSST_Configuration_Issues>");
    GetConfigIssueTexts(lines, mask);
  }
  return lines;
}

bool NICSubsystem::WriteTreeRecord(std::FILE* file) {
  // The keys are set before the file is tested, so they are in place even when there is nothing to
  // write to.
  m_sParentKey = "Server";
  m_sKey = "NIC";
  if (file == nullptr) return false;
  if (!WriteRecordLine(file)) return false;
  for (size_t i = 0; i < m_Adapters.size(); ++i) {
    WriteChildRecord(file, *m_Adapters[i], static_cast<int32_t>(i), "-NA-");
  }
  return true;
}

// The adapters write the rows, in slot order after SortAdapters; without adapters the list is
// empty. GetMetricsSQL works the same way with the sample time added.
std::vector<std::string> NICSubsystem::GetConfigSQL(const std::string& serverId, const std::string& cfgTime) {
  std::vector<std::string> statements;
  for (const auto& adapter : m_Adapters) adapter->AppendConfigSQL(serverId, cfgTime, statements);
  return statements;
}

std::vector<std::string> NICSubsystem::GetMetricsSQL(const std::string& serverId, const std::string& cfgTime,
                                                     const std::string& sampleTime) {
  std::vector<std::string> statements;
  for (const auto& adapter : m_Adapters) {
    adapter->AppendMetricsSQL(serverId, cfgTime, sampleTime, statements);
  }
  return statements;
}
