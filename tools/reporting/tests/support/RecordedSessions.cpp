/*
 * Records sessions by running the service's device code against simulated SNMP servers whose
 * values the tests control. The environment copies the agents' data into a temporary folder with
 * numeric objects made settable, then starts the simulator on it. Record moves those objects to
 * the values due at each sample time, lets the device poll, and reads the stored session back from
 * the database. The servers live in g_fixed for the whole environment, so values changed by one
 * recording are put back by the next.
 */
#include "tools/reporting/tests/support/RecordedSessions.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kzr::test {

namespace {

// One settable object of a fixed server and how its recorded value moves.
struct FixedObject {
  // The numeric type tag of the .snmprec record; SetObject chooses the simulator call by it.
  int type = 0;         // 2, 65, 66 or 67
  int64_t initial = 0;  // the value at the recording's start (or always)
  int64_t rate = 0;     // growth per second of a counter record, 0 otherwise
};

struct FixedServerData {
  std::string serial;
  int32_t deviceKey = 1;   // its row of the management database's devices
  bool hasMarker = false;  // a new-data marker the recorder must move
  std::map<std::string, FixedObject> objects;
  // Needed because an object with rate 0 is otherwise not sent again, and would keep a sample's
  // value in later samples.
  std::set<std::string> changed;  // set to something else than their clock value
};

// `sim` is declared last and so destroyed first, before the folder it was started on.
struct FixedServers {
  TempDir dir{"kzr-fixed-agents"};
  std::map<std::string, FixedServerData> servers;
  std::unique_ptr<SnmpSimulator> sim;
};

std::unique_ptr<FixedServers> g_fixed;

// "rate=R,initial=I[,wrap=1]" -> R and I.
void ReadNumeric(const std::string& text, FixedObject& object) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    const std::string item = text.substr(pos, comma - pos);
    const size_t eq = item.find('=');
    if (eq != std::string::npos) {
      const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
      if (key == "rate") object.rate = std::stoll(value);
      if (key == "initial") object.initial = std::stoll(value);
    }
    pos = comma + 1;
  }
}

// Copies the fragments of `source` into `target`, every numeric object made
// a writecache record; `texts` replaces the value of text records.
FixedServerData DeriveFixed(const std::string& source, const std::string& target,
                            const std::map<std::string, std::string>& texts) {
  FixedServerData data;
  fs::create_directories(target);
  for (const auto& entry : fs::directory_iterator(source)) {
    if (entry.path().extension() != ".snmprec") continue;
    std::ifstream in(entry.path());
    std::ofstream out(fs::path(target) / entry.path().filename());
    std::string line;
    while (std::getline(in, line)) {
      // A record is "oid|tag|value", where the tag is a type with an optional ":variation". Lines
      // with fewer than two bars are copied as they are.
      const size_t bar1 = line.find('|');
      const size_t bar2 = bar1 == std::string::npos ? std::string::npos : line.find('|', bar1 + 1);
      if (bar2 == std::string::npos) {
        out << line << "\n";
        continue;
      }
      const std::string oid = line.substr(0, bar1);
      const std::string tag = line.substr(bar1 + 1, bar2 - bar1 - 1);
      const std::string value = line.substr(bar2 + 1);
      const size_t colon = tag.find(':');
      const std::string type = tag.substr(0, colon);
      const std::string variation = colon == std::string::npos ? "" : tag.substr(colon + 1);
      if (oid == ".1.3.6.1.4.1.232.19.2.2.2.0" || oid == "1.3.6.1.4.1.232.19.2.2.2.0") data.hasMarker = true;
      if (oid == "1.3.6.1.4.1.232.2.2.2.1.0") {
        // A writecache record holds "value=...", so the serial is what follows the "=".
        data.serial = variation == "writecache" ? value.substr(value.find('=') + 1) : value;
      }
      const auto text = texts.find(oid);
      if (text != texts.end()) {
        out << oid << "|" << tag << "|" << text->second << "\n";
        continue;
      }
      const bool numericType = type == "2" || type == "65" || type == "66" || type == "67";
      // Text and records of other variations stay untouched, and are not listed in `objects`, so
      // samples cannot set them.
      if (!numericType || (variation != "" && variation != "numeric")) {
        out << line << "\n";
        continue;
      }
      FixedObject object;
      object.type = std::stoi(type);
      // For example "65:numeric" with "rate=5,initial=100" becomes "65:writecache" with
      // "value=100". The simulator no longer moves the value; the rate is kept here and applied by
      // SetSampleValues.
      if (variation == "numeric") {
        ReadNumeric(value, object);
      } else {
        object.initial = std::stoll(value);
      }
      data.objects[oid] = object;
      out << oid << "|" << type << ":writecache|value=" << object.initial << "\n";
    }
  }
  return data;
}

FixedServerData& Fixed(const std::string& server) {
  if (!g_fixed) throw std::runtime_error("the fixed servers need RecordingEnvironment");
  const auto found = g_fixed->servers.find(server);
  if (found == g_fixed->servers.end()) throw std::runtime_error("no fixed server " + server);
  return found->second;
}

void SetObject(const std::string& server, const std::string& oid, const FixedObject& object, int64_t value) {
  // Type 2 is sent as a signed integer. The others become the tags 0x41 to 0x43 (65 gives 0x40 +
  // 1), and their value is cut to 32 bits, so a counter that grows past 4294967295 wraps to 0.
  const bool ok = object.type == 2
                      ? g_fixed->sim->SetInteger(server, oid, static_cast<int32_t>(value))
                      : g_fixed->sim->SetUnsigned(server, oid, static_cast<uint8_t>(0x40 + (object.type - 64)),
                                                  static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
  if (!ok) throw std::runtime_error("the fixed server " + server + " refused a value for " + oid);
}

// Sets the clock-driven objects for `elapsed` seconds after the start, puts
// back objects that an earlier sample changed, then applies `values`.
void SetSampleValues(const std::string& server, uint32_t elapsed, const SampleValues& values) {
  FixedServerData& data = Fixed(server);
  for (const auto& [oid, object] : data.objects) {
    if (object.rate != 0 || data.changed.count(oid) != 0) {
      SetObject(server, oid, object, object.initial + object.rate * static_cast<int64_t>(elapsed));
    }
  }
  data.changed.clear();
  for (const auto& [oid, value] : values) {
    const auto found = data.objects.find(oid);
    if (found == data.objects.end()) throw std::runtime_error(oid + " is no settable object of " + server);
    SetObject(server, oid, found->second, value);
    data.changed.insert(oid);
  }
}

}  // namespace

void RecordingEnvironment::SetUp() {
  // Stored times are local times of the test's clock: the same everywhere.
  setenv("TZ", "UTC", 1);
  tzset();
  ServerEnvironment::SetUp();
  g_fixed = std::make_unique<FixedServers>();
  const std::string agents = SnmpSimulator::AgentsFolder();
  g_fixed->servers[kFixedServer] = DeriveFixed(
      agents + "/testsrv.d", g_fixed->dir.File(std::string(kFixedServer) + ".d"),
      {{"1.3.6.1.4.1.232.1.2.13.1.1.5.2.1", kFixedNicName}, {"1.3.6.1.4.1.232.1.2.2.1.1.3.0", kFixedCpuName}});
  g_fixed->servers[kFixedServer2] =
      DeriveFixed(agents + "/testsrv2.d", g_fixed->dir.File(std::string(kFixedServer2) + ".d"), {});
  g_fixed->servers[kFixedServer2].deviceKey = 2;
  // Started only now, when DeriveFixed has filled the folder for both servers.
  g_fixed->sim = std::make_unique<SnmpSimulator>(g_fixed->dir.Path());
}

void RecordingEnvironment::TearDown() {
  // The simulator and its folder go before the base environment is taken down.
  g_fixed.reset();
  ServerEnvironment::TearDown();
}

int RecordingMain(int argc, char** argv) {
  ::testing::AddGlobalTestEnvironment(new RecordingEnvironment);
  return RunTestsPerEngine(argc, argv);
}

// Loads the configuration at `start`, then takes one sample per entry of `samples`, at the time
// the device itself asks for. Each sample's values are set before the device runs, since it reads
// them during that run. Any step that goes wrong throws with the service's log, so a returned
// session is complete.
RecordedSession RecordingTest::Record(const std::string& server, const std::string& name,
                                      const std::vector<SampleValues>& samples, uint32_t start,
                                      const SampleHook& afterSample) {
  FixedServerData& data = Fixed(server);
  auto device = MakeServer(data.serial, server, name, data.deviceKey, 1, *g_fixed->sim);
  auto fail = [&](const std::string& what) {
    throw std::runtime_error(what + " (" + server + "); the service's log:\n" + LogText());
  };

  // Elapsed 0 returns the counters to their start and undoes what an earlier recording of this
  // server changed.
  SetSampleValues(server, 0, {});
  m_now = start;
  Run(*device, m_now);
  if (device->IsConfigInvalid()) fail("the configuration did not load");

  const std::string where = "Server_Id = '" + data.serial + "'";
  // The server may already have rows from earlier recordings, so each sample is checked as exactly
  // one row more than before.
  int stored = Count("Server_Metrics", where);
  for (size_t i = 0; i < samples.size(); ++i) {
    const uint32_t next = device->GetNextSample();
    SetSampleValues(server, next - start, samples[i]);
    // The marker's text contains the sample time, so it differs from the one before as long as the
    // times differ.
    if (data.hasMarker && !g_fixed->sim->SetOctets(server, ServerDevice::kNewDataOid, "s" + std::to_string(next))) {
      fail("the new-data marker was refused");
    }
    m_now = next;
    Run(*device, m_now);
    if (Count("Server_Metrics", where) != ++stored) fail("sample " + std::to_string(i + 1) + " was not stored");
    if (afterSample) afterSample(*device, i);
  }

  RecordedSession session;
  session.serverId = data.serial;
  session.serverName = name;
  session.cfgTime = device->GetSessionCfgTime();
  // The configuration time singles out this session among others of the same server.
  const std::string key = where + " AND Cfg_Time = '" + session.cfgTime + "'";
  const std::vector<std::string> starts = OwnRows("SELECT Session_Start FROM Recorded_Session WHERE " + key);
  const std::vector<std::string> ends = OwnRows("SELECT Session_End FROM Recorded_Session WHERE " + key);
  if (starts.size() != 1 || ends.size() != 1) fail("no recorded session row");
  session.start = starts[0];
  session.end = ends[0];
  session.sampleTimes = OwnRows("SELECT Sample_Time FROM Server_Metrics WHERE " + key + " ORDER BY Sample_Time");
  return session;
}

std::unique_ptr<kzr::db::Connection> RecordingTest::Connect() { return DbFixture::Connect(DbFixture::kOwnDsn); }

}  // namespace kzr::test
