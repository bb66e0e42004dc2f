#pragma once
// What the network subsystem tests share, started once per program (and
// engine): an installation folder with the log file switched on, the agent
// simulator of tests/agents (the shared server "testsrv", the exact-value
// server "nicsubsystem" and the failing one "nicsubsystem_fail"), and the own
// database with the NIC catalogue and the message rows.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/nic/NICSubsystem.h"
#include "analyser/devices/pci/PCISubsystem.h"
#include "analyser/foundation/SnmpSession.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/SnmpSimulator.h"

namespace nicsubtest {

kzr::test::SnmpSimulator& Simulator();
std::unique_ptr<SnmpSession> OpenSession(const std::string& community);
// The log file's contents so far.
std::string LogText();
// Statements and queries on the own database.
using kzr::test::Column;
using kzr::test::Execute;

// Writecache objects of "nicsubsystem".
inline constexpr const char* kSmall = "nicsubsystem";
inline constexpr const char* kUpTime = ".1.3.6.1.2.1.1.3.0";
inline constexpr const char* kInOctets = ".1.3.6.1.2.1.2.2.1.10.1";
inline constexpr const char* kOutOctets = ".1.3.6.1.2.1.2.2.1.16.1";
inline constexpr const char* kTeamType = ".1.3.6.1.4.1.232.18.2.2.1.1.4.1";
inline constexpr const char* kTeamPorts = ".1.3.6.1.4.1.232.18.2.2.1.1.5.1";
inline constexpr const char* kTeamSpeed = ".1.3.6.1.4.1.232.18.2.2.1.1.14.1";
inline constexpr const char* kPortRole = ".1.3.6.1.4.1.232.18.2.3.1.1.3.1";
inline constexpr const char* kPortDuplex = ".1.3.6.1.4.1.232.18.2.3.1.1.11.1";
inline constexpr const char* kPortLink = ".1.3.6.1.4.1.232.18.2.3.1.1.14.1";

// Puts every writecache object of "nicsubsystem" back to its start value:
// clock 10000, octets 1000 in and 2000 out, a single-port logical interface
// at 1 Gbit/s, an active full-duplex connected port.
void ResetSmallAgent();
void SetUpTime(uint32_t ticks);
void SetOctets(uint32_t in, uint32_t out);
void SetTeamSpeed(uint32_t bitsPerSecond);
void SetInteger(const char* oid, int32_t value);

// A PCI subsystem and a network subsystem loaded from one agent, the network
// side bound to the PCI side as the server object binds them.
struct LoadedServer {
  std::unique_ptr<SnmpSession> session;
  std::unique_ptr<PCISubsystem> pci;
  std::unique_ptr<NICSubsystem> nic;
  bool loaded = false;
};
LoadedServer LoadServer(const std::string& community);

}  // namespace nicsubtest
