#pragma once
// Recorded sessions for the reporting tool's tests, stored by the service's
// own code: a ServerDevice in "Monitor & Log" mode, with the test's clock,
// loads and samples a simulated server and stores each sample itself
// (StoreSample), on the engine the program runs (SQLite, then PostgreSQL).
//
// The simulated servers are fixed copies of the shared test servers, made at
// run time from tests/agents/testsrv.d and testsrv2.d: every INTEGER,
// Counter32, Gauge32 and TimeTicks object is a writecache record, so the
// recorder sets the values before each sample and every stored row is the
// same from run to run (the shared servers' counters grow with wall time).
// Counters and sysUpTime take the value their shared record would have at
// the sample's clock time, counted from the recording's start.
//
//   fixedsrv  (serial KZRTEST0001) testsrv with markup in stored texts:
//             the KD1 card's PCI name kFixedNicName (stored as its
//             PCI_Device_Cfg.Device_Name and its ports' NIC_Port_Cfg.Model_Name)
//             and processor 0's name kFixedCpuName (Processor_Cfg.Name, and
//             the start of its Description, which holds message tags).
//   fixedsrv2 (serial KZRTEST0002) testsrv2 as it is (no new-data marker).
//
// Use (a program's main: `return kzr::test::RecordingMain(argc, argv);`):
//
//   class MyTest : public kzr::test::RecordingTest {};
//   TEST_F(MyTest, Something) {
//     // Three samples; in the second, processor 0 is 99 % busy.
//     const RecordedSession s = Record(kFixedServer, "srv<1>", {{}, {{kCpuBusyOid0, 99}}, {}});
//     auto db = Connect();  // the own database, "DSN=KZR_DB_V2;"
//     ... s.serverId, s.cfgTime, s.sampleTimes ...
//   }
//
// Every test starts with empty recorded tables (ServerTest's SetUp); two
// Record calls in one test give two sessions (each a new server object and
// configuration load; pass a later `start` for the second of one server).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "analyser/engine/tests/server/ServerTestSupport.h"

namespace kzr::test {

inline constexpr const char* kFixedServer = "fixedsrv";
inline constexpr const char* kFixedServer2 = "fixedsrv2";

// The stored texts with markup of fixedsrv.
inline constexpr const char* kFixedNicName =
    "Orvan KD1 <!=KD1_Name=KZRMSG>Dual Port<!/KD1_Name> Gigabit Server Adapter & <Copper>";
inline constexpr const char* kFixedCpuName = "Telvar Z4 <Turbo> & Co, Processor";

// Objects worth setting (identifiers as the records give them).
inline constexpr const char* kCpuBusyOid0 = "1.3.6.1.4.1.232.19.2.3.2.1.4.1";      // processor 0 busy %
inline constexpr const char* kCpuBusyOid1 = "1.3.6.1.4.1.232.19.2.3.2.1.4.2";      // processor 1 busy %
inline constexpr const char* kCpuBusyTotalOid = "1.3.6.1.4.1.232.19.2.3.2.1.4.3";  // all processors

// Values set before one sample, by identifier, over the recorded defaults.
// The value must fit the object's type (INTEGER signed, the others unsigned).
using SampleValues = std::map<std::string, int64_t>;

// What Record stored. Times as the database gives them back (sortable
// form, "YYYY-MM-DD HH:MM:SS"; FormatDate turns them into the tools' form).
struct RecordedSession {
  std::string serverId;                  // Server_Id: the agent's serial number
  std::string serverName;                // the name given to Record (Server_Cfg.Server_Name)
  std::string cfgTime;                   // Cfg_Time
  std::string start;                     // Session_Start
  std::string end;                       // Session_End
  std::vector<std::string> sampleTimes;  // Server_Metrics.Sample_Time, in order
};

// ServerEnvironment (databases with catalogue and messages, the shared
// simulator) plus the fixed servers' simulator, and TZ=UTC so that the
// stored times are the same everywhere.
class RecordingEnvironment : public ServerEnvironment {
 public:
  void SetUp() override;
  void TearDown() override;
};

// Adds RecordingEnvironment and runs the tests once per engine.
int RecordingMain(int argc, char** argv);

class RecordingTest : public ServerTest {
 protected:
  // Loads `server` (kFixedServer or kFixedServer2) at `start` and stores one
  // sample per entry of `samples`, one sample interval (60 s) apart. Throws
  // std::runtime_error (with the service's log) when a load or a sample is
  // not stored.
  //
  // `afterSample`, when given, is called after each stored sample with the
  // server object and the sample's number (from 0), while the server still
  // holds that sample: what the service's pages show for it.
  using SampleHook = std::function<void(ServerDevice& server, size_t sample)>;
  RecordedSession Record(const std::string& server, const std::string& name, const std::vector<SampleValues>& samples,
                         uint32_t start = kStart, const SampleHook& afterSample = {});
  // A new connection to the own database.
  static std::unique_ptr<kzr::db::Connection> Connect();
};

}  // namespace kzr::test
