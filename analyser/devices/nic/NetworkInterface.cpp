/*
 * Keeps an interface's two octet counters working as a pair and files its IP addresses.
 * SetCounterOids builds both identifiers from the interface number, so it has to follow SetIfIndex
 * and precede StartCounters.
 */
#include "analyser/devices/nic/NetworkInterface.h"

#include "analyser/foundation/Utilities.h"

bool NetworkInterface::SetCounterOids() {
  // Interface 3 gives .1.3.6.1.2.1.2.2.1.10.3.
  m_InOctets.SetOid(kInOctetsColumn + IntToString(m_iIfIndex));
  m_OutOctets.SetOid(kOutOctetsColumn + IntToString(m_iIfIndex));
  return true;
}

void NetworkInterface::AddIpAddress(const std::string& address, uint32_t number) {
  m_IpAddresses.Add(address, number, this);
}

bool NetworkInterface::StartCounters(SnmpSession& session) {
  return m_InOctets.Start(session) && m_OutOctets.Start(session);
}

bool NetworkInterface::SampleCounters(SnmpSession& session) {
  return m_InOctets.Sample(session) && m_OutOctets.Sample(session);
}

bool NetworkInterface::PollCounterWraps(SnmpSession& session) {
  return m_InOctets.PollWrap(session) && m_OutOctets.PollWrap(session);
}
