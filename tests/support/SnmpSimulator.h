#pragma once
// A real SNMP agent for tests: snmpsimd serving .snmprec files on
// 127.0.0.1 at a free UDP port. The community of a data file is its name
// without ".snmprec" (testsrv.snmprec answers community "testsrv"); an
// unknown community gets no answer at all.
//
// The files are copied into a fresh folder under /tmp that user nobody can
// read (snmpsimd drops to nobody when started as root, and the source tree
// may lie where nobody cannot enter), with a cache folder it can write.
// Each test program starts its own simulator; ports are claimed (an
// abstract local socket per port) so that parallel programs never share one. The simulator stops in
// the destructor, and by itself if the test program dies.
//
// Start it once per program, on the main thread: in a gtest Environment,
// in SetUpTestSuite, or through Shared().
//
//   auto& sim = kzr::test::SnmpSimulator::Shared();
//   SnmpSession s; s.SetAgent(sim.Address()); s.SetCommunity("testsrv");
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kzr::test {

// The lines of every .snmprec fragment of `folder`, sorted by identifier as
// the simulator needs them; throws std::runtime_error for an identifier that
// two fragments both hold.
std::string MergeRecordFragments(const std::string& folder);

class SnmpSimulator {
 public:
  // Serves every .snmprec file of `dataFolder` (default: tests/agents of the
  // source tree). Throws std::runtime_error when it cannot start.
  explicit SnmpSimulator(const std::string& dataFolder = AgentsFolder());
  ~SnmpSimulator();
  SnmpSimulator(const SnmpSimulator&) = delete;
  SnmpSimulator& operator=(const SnmpSimulator&) = delete;

  // One simulator of tests/agents for the whole program, started on first
  // use and stopped at exit.
  static SnmpSimulator& Shared();
  // tests/agents of the source tree.
  static std::string AgentsFolder();

  // "127.0.0.1:PORT", as an agent address.
  const std::string& Address() const { return m_address; }
  uint16_t Port() const { return m_port; }

  // Changes an object served with the writecache variation
  // ("OID|TAG:writecache|value=..."), by an SNMP SET with the community.
  // True when the agent accepted it. A value of another type is refused.
  bool SetInteger(const std::string& community, const std::string& oid, int32_t value);
  // asnType: 0x41 Counter32, 0x42 Gauge32, 0x43 TimeTicks.
  bool SetUnsigned(const std::string& community, const std::string& oid, uint8_t asnType, uint32_t value);
  bool SetOctets(const std::string& community, const std::string& oid, const std::string& bytes);

 private:
  bool TryStart(const std::string& probeCommunity, std::string* error);
  void Stop();

  std::string m_root;  // temporary folder with data/ and cache/
  std::string m_address;
  uint16_t m_port = 0;
  int m_pid = -1;         // the watchdog that runs snmpsimd
  int m_portLockFd = -1;  // socket claiming the port
};

}  // namespace kzr::test
