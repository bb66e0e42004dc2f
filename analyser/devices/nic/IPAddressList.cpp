/*
 * Keeps IPv4 addresses as text plus number, with the interface carrying each one, and turns them
 * into page texts. The first-address getters read whatever entry stands in front, so they give the
 * lowest address only if Sort has run since the last Add. Empty lists answer with a tagged
 * placeholder text or kNoAddress.
 */
#include "analyser/devices/nic/IPAddressList.h"

#include <utility>

#include "analyser/devices/nic/NICTeam.h"
#include "analyser/devices/nic/NetworkInterface.h"

IPAddressEntry::IPAddressEntry(const std::string& address, uint32_t number, NetworkInterface* networkInterface)
    : m_sAddress(address), m_uAddress(number), m_pInterface(networkInterface) {}

void IPAddressEntry::AppendSupportText(std::vector<std::string>& lines) const {
  std::string line = "<b>" + m_sAddress + "</b>";
  // An entry without an interface and an interface without a team both end in the "can not be
  // traced" line.
  NICTeam* team = m_pInterface != nullptr ? m_pInterface->GetTeam() : nullptr;
  if (team != nullptr) {
    line += "<!=IPAT_Is_Sup_By=KZRMSG> is supported by <!/IPAT_Is_Sup_By>" + team->GetSupportName() +
            "<!=IPAT_Period=KZRMSG>.<!/IPAT_Period>";
  } else {
    line += "<!=IPAT_Not_Traced_Sup_Nic=KZRMSG> can not be traced to the supporting "
            "NIC.<!/IPAT_Not_Traced_Sup_Nic>";
  }
  lines.push_back(line);
}

void IPAddressList::Add(const std::string& address, uint32_t number, NetworkInterface* networkInterface) {
  m_Entries.push_back(std::make_unique<IPAddressEntry>(address, number, networkInterface));
}

void IPAddressList::Sort() {
  // Exchange sort: equal numbers keep their relative order unless a smaller
  // one moves between them, which is how the pages have always listed them.
  for (size_t i = 0; i + 1 < m_Entries.size(); ++i) {
    for (size_t j = i + 1; j < m_Entries.size(); ++j) {
      if (m_Entries[j]->GetAddressNumber() < m_Entries[i]->GetAddressNumber()) {
        std::swap(m_Entries[i], m_Entries[j]);
      }
    }
  }
}

uint32_t IPAddressList::GetFirstAddressNumber() const {
  return m_Entries.empty() ? kNoAddress : m_Entries.front()->GetAddressNumber();
}

std::string IPAddressList::GetFirstText() const {
  if (m_Entries.empty()) return "<!=IPAT_None=KZRMSG>None!<!/IPAT_None>";
  return m_Entries.front()->GetAddress();
}

std::string IPAddressList::GetSummaryText() const {
  if (m_Entries.empty()) return "<!=IPAT_No_Ip=KZRMSG>No IP<!/IPAT_No_Ip>";
  if (m_Entries.size() == 1) return m_Entries.front()->GetAddress();
  return "<!=IPAT_Multiple_Ip=KZRMSG>multiple IP<!/IPAT_Multiple_Ip>";
}

void IPAddressList::AppendTexts(std::vector<std::string>& lines) const {
  for (const auto& entry : m_Entries) lines.push_back(entry->GetAddress());
}

void IPAddressList::Clear() { m_Entries.clear(); }

const IPAddressEntry* IPAddressList::At(int32_t index) const {
  // The check must precede the cast, because a negative index would become a huge size_t. The
  // returned entry stays owned by the list and dies with Clear.
  if (index < 0 || index >= Count()) return nullptr;
  return m_Entries[static_cast<size_t>(index)].get();
}
