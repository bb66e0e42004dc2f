#pragma once
// The network subsystem's record of one MIB-II ethernet interface (ifType 6):
// its number, physical address, IP addresses, the logical interface bound to
// it and the two octet counters from which every network byte rate of the
// server is derived. A plain record, not a tree node; the subsystem creates,
// binds, samples and deletes it.
#include <cstdint>
#include <string>

#include "analyser/devices/nic/IPAddressList.h"
#include "analyser/foundation/SnmpCounter.h"

class NICTeam;
class SnmpSession;

// An interface octet counter in rate mode that tells whether it holds a
// baseline, so that a rate is only taken from it once one exists.
class OctetCounter : public SnmpCounter {
 public:
  OctetCounter() : SnmpCounter(1, true) {}
  // Set from construction or Reset until Start or a first sample takes a
  // baseline: the value is then no rate yet.
  bool IsFirstSample() const { return m_bFirstSample; }
};

class NetworkInterface {
 public:
  static constexpr int32_t kEthernetType = 6;
  static constexpr const char* kInOctetsColumn = ".1.3.6.1.2.1.2.2.1.10.";
  static constexpr const char* kOutOctetsColumn = ".1.3.6.1.2.1.2.2.1.16.";

  NetworkInterface() = default;
  NetworkInterface(const NetworkInterface&) = delete;
  NetworkInterface& operator=(const NetworkInterface&) = delete;

  // The counters' identifiers from the interface number; true.
  bool SetCounterOids();
  // Appends an entry (text, number, this record) to the own address list.
  void AddIpAddress(const std::string& address, uint32_t number);

  // The counters' Start, Sample and PollWrap: the in-octet counter first and
  // the out-octet counter only when that succeeded.
  bool StartCounters(SnmpSession& session);
  bool SampleCounters(SnmpSession& session);
  bool PollCounterWraps(SnmpSession& session);

  int32_t GetIfIndex() const { return m_iIfIndex; }
  void SetIfIndex(int32_t index) { m_iIfIndex = index; }
  int32_t GetIfType() const { return m_iIfType; }
  void SetIfType(int32_t type) { m_iIfType = type; }
  bool IsLinked() const { return m_bLinked; }
  void SetLinked(bool linked) { m_bLinked = linked; }
  const std::string& GetMacAddress() const { return m_sMacAddress; }
  void SetMacAddress(const std::string& mac) { m_sMacAddress = mac; }
  IPAddressList& GetIpAddresses() { return m_IpAddresses; }
  const IPAddressList& GetIpAddresses() const { return m_IpAddresses; }
  NICTeam* GetTeam() const { return m_pTeam; }
  void SetTeam(NICTeam* team) { m_pTeam = team; }
  // Bytes received and sent per second.
  const OctetCounter& GetInOctets() const { return m_InOctets; }
  const OctetCounter& GetOutOctets() const { return m_OutOctets; }

 private:
  int32_t m_iIfIndex = 0;
  int32_t m_iIfType = 0;
  bool m_bLinked = false;
  std::string m_sMacAddress;
  IPAddressList m_IpAddresses;
  NICTeam* m_pTeam = nullptr;  // not owned
  OctetCounter m_InOctets;
  OctetCounter m_OutOctets;
};
