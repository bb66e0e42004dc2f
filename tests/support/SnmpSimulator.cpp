/*
 * Runs snmpsimd as a child of the test program and changes its objects by SNMP. The constructor
 * gathers record files and merged fragment folders into a temporary folder, then calls TryStart
 * until one attempt succeeds. An attempt claims a port, forks a watchdog that runs the simulator,
 * and sends GET requests until one is answered. The process id and the claiming socket stay in
 * m_pid and m_portLockFd, where -1 means none; Stop ends the process first and gives up the port
 * after it.
 */
#include "tests/support/SnmpSimulator.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/snmp/SnmpMgr.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace kzr::test {

namespace {

// The simulator must stop by itself even if the program dies without
// running destructors: it runs under a watchdog that outlives no test run.
constexpr const char* kWatchdogSeconds = "3600";
// A retry draws a port again, so losing one to another program costs an attempt and not the test
// run.
constexpr int kStartAttempts = 6;
// Holds for one attempt: a simulator that runs but stays silent can take six minutes in all before
// the constructor throws.
constexpr auto kReadyDeadline = std::chrono::seconds(60);

// Searches PATH before the fork, so that the child can call execv with a full path. Returns an
// empty string when no entry has the program.
std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    // The last entry has no colon after it, so the end is capped at the length. For
    // "/usr/bin:/bin" the entries end at 8 and 13, and start = 14 ends the loop.
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string candidate = dirs.substr(start, end - start) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

// True when nothing is bound to 127.0.0.1:port (the test bind has no
// SO_REUSEADDR, so it also fails against a simulator that set it).
bool UdpPortFree(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  close(fd);
  return ok;
}

// Claims a port below the ephemeral range for this process: an abstract
// local socket named after the port, which other test programs see as taken
// and which goes away with the process, leaving no file behind. Returns the
// socket, or -1.
int ClaimPort(uint16_t* port) {
  // The process id goes into the seed so that programs started together draw different ports.
  static std::mt19937 rng(
      static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() ^ getpid()));
  std::uniform_int_distribution<int> pick(20000, 32000);
  for (int i = 0; i < 200; ++i) {
    const auto candidate = static_cast<uint16_t>(pick(rng));
    // Close-on-exec keeps the claim out of the simulator, which would otherwise hold the name
    // after this program has died.
    const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = "kzr-snmpsim-port-" + std::to_string(candidate);
    std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] = 0: abstract
    // In an abstract name all bytes within the length count, so it must be exact: port 20000 gives
    // a name of 22 characters, plus one for the leading zero byte.
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    // The claim comes before the UDP check, so two test programs cannot both find the same port
    // free. The UDP check catches programs that know nothing of these claims.
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || !UdpPortFree(candidate)) {
      close(fd);
      continue;
    }
    *port = candidate;
    return fd;
  }
  return -1;
}

std::string MakeReadableTempFolder() {
  std::string tmpl = "/tmp/kzr-snmpsim-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("SnmpSimulator: mkdtemp failed");
  // mkdtemp has put the real name into tmpl and made the folder for its owner alone; user nobody
  // must be able to enter it.
  chmod(tmpl.c_str(), 0755);
  return tmpl;
}

bool SendSet(const std::string& address, const std::string& community, const kzr::snmp::SnmpVarBind& binding) {
  using namespace kzr::snmp;
  SnmpMgrSession* session = SnmpMgrOpenVersion(address, community, 2000, 1, SnmpVersion::kV2c);
  if (session == nullptr) return false;
  SnmpVarBindList list;
  list.list.push_back(binding);
  int32_t status = -1;
  int32_t index = 0;
  const bool answered = SnmpMgrRequest(session, kPduSet, &list, &status, &index);
  SnmpMgrClose(session);
  // An answer is not yet success, because the agent also answers when it refuses the value; the
  // error status decides.
  return answered && status == kErrNoError;
}

}  // namespace

std::string MergeRecordFragments(const std::string& folder) {
  struct Record {
    // Compared as numbers: as text 1.10 would sort before 1.9, but {1, 10} comes after {1, 9}.
    std::vector<uint32_t> oid;
    std::string line;
  };
  std::vector<Record> records;
  std::vector<fs::path> fragments;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".snmprec") {
      fragments.push_back(entry.path());
    }
  }
  // A directory is listed in no fixed order; sorting makes the merge run the same way each time.
  std::sort(fragments.begin(), fragments.end());
  for (const fs::path& fragment : fragments) {
    std::istringstream in(ReadFile(fragment.string()));
    for (std::string line; std::getline(in, line);) {
      // getline leaves the carriage return of a CRLF line, which would become part of the value.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty()) continue;
      Record r;
      r.line = line;
      std::string oid = line.substr(0, line.find('|'));
      std::istringstream parts(oid);
      for (std::string part; std::getline(parts, part, '.');) {
        // Empty parts are skipped, so ".1.3" and "1.3" are the same identifier. A part that does
        // not begin with a number makes std::stoul throw, so a fragment cannot hold comment lines.
        if (!part.empty()) r.oid.push_back(static_cast<uint32_t>(std::stoul(part)));
      }
      records.push_back(std::move(r));
    }
  }
  std::stable_sort(records.begin(), records.end(), [](const Record& a, const Record& b) { return a.oid < b.oid; });
  std::string out;
  for (size_t i = 0; i < records.size(); ++i) {
    // After the sort equal identifiers are neighbours, so one look back finds them, also when both
    // stand in the same fragment.
    if (i > 0 && records[i].oid == records[i - 1].oid) {
      throw std::runtime_error("SnmpSimulator: " + folder + " holds " +
                               records[i].line.substr(0, records[i].line.find('|')) + " twice");
    }
    out += records[i].line + "\n";
  }
  return out;
}

std::string SnmpSimulator::AgentsFolder() { return SourceDir() + "/tests/agents"; }

SnmpSimulator& SnmpSimulator::Shared() {
  static SnmpSimulator simulator;
  return simulator;
}

SnmpSimulator::SnmpSimulator(const std::string& dataFolder) {
  // A server is either one NAME.snmprec file or a folder NAME.d of fragments
  // (one per device family), merged and sorted here into NAME.snmprec.
  std::vector<fs::path> files;
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(dataFolder)) {
    if (entry.is_regular_file() && entry.path().extension() == ".snmprec") {
      files.push_back(entry.path());
    } else if (entry.is_directory() && entry.path().extension() == ".d") {
      folders.push_back(entry.path());
    }
  }
  // Checked before the temporary folder is made, so there is nothing to remove yet. It also
  // ensures that communities.front() below exists.
  if (files.empty() && folders.empty()) {
    throw std::runtime_error("SnmpSimulator: no .snmprec files in " + dataFolder);
  }
  std::sort(files.begin(), files.end());
  std::sort(folders.begin(), folders.end());

  m_root = MakeReadableTempFolder();
  const std::string data = m_root + "/data";
  const std::string cache = m_root + "/cache";
  fs::create_directory(data);
  fs::create_directory(cache);
  // The modes are set explicitly because the umask may have narrowed them. The cache is writable
  // for all, since the simulator may run as nobody.
  chmod(data.c_str(), 0755);
  chmod(cache.c_str(), 0777);
  std::vector<std::string> communities;
  for (const fs::path& file : files) {
    const fs::path target = fs::path(data) / file.filename();
    fs::copy_file(file, target, fs::copy_options::overwrite_existing);
    chmod(target.c_str(), 0644);
    communities.push_back(file.stem().string());
  }
  // Runs after the plain files: NAME.d goes to the same target as NAME.snmprec, so where both
  // exist the merged folder is written last.
  for (const fs::path& folder : folders) {
    const std::string name = folder.stem().string();
    const fs::path target = fs::path(data) / (name + ".snmprec");
    WriteFile(target.string(), MergeRecordFragments(folder.string()));
    chmod(target.c_str(), 0644);
    communities.push_back(name);
  }
  std::sort(communities.begin(), communities.end());

  // The probe needs a community that is served, as an unknown one gets no answer and the simulator
  // would never seem ready.
  const std::string probeCommunity = communities.front();
  std::string error;
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    if (TryStart(probeCommunity, &error)) return;
  }
  // The destructor does not run for a constructor that throws, so the cleanup is done here. The
  // error code keeps a failed removal from hiding the real reason.
  Stop();
  std::error_code ec;
  fs::remove_all(m_root, ec);
  throw std::runtime_error("SnmpSimulator: snmpsimd did not start: " + error);
}

SnmpSimulator::~SnmpSimulator() {
  Stop();
  std::error_code ec;
  fs::remove_all(m_root, ec);
}

bool SnmpSimulator::TryStart(const std::string& probeCommunity, std::string* error) {
  const std::string watchdog = FindProgram("timeout");
  const std::string simulator = FindProgram("snmpsimd");
  if (watchdog.empty() || simulator.empty()) {
    *error = "timeout or snmpsimd not found in PATH";
    return false;
  }
  m_portLockFd = ClaimPort(&m_port);
  if (m_portLockFd < 0) {
    *error = "no free UDP port";
    return false;
  }
  m_address = "127.0.0.1:" + std::to_string(m_port);

  // The watchdog sends TERM when its time is up, and KILL five seconds later if the simulator is
  // still there.
  std::vector<std::string> args = {watchdog,
                                   "-s",
                                   "TERM",
                                   "-k",
                                   "5",
                                   kWatchdogSeconds,
                                   simulator,
                                   "--data-dir=" + m_root + "/data",
                                   "--cache-dir=" + m_root + "/cache",
                                   "--agent-udpv4-endpoint=" + m_address,
                                   "--logging-method=null"};
  if (geteuid() == 0) {
    // As root it must drop to an unprivileged user, and refuses otherwise.
    args.push_back("--process-user=nobody");
    args.push_back("--process-group=nogroup");
  }
  std::vector<char*> argv;
  // The pointers lead into args, so nothing may be added to it from here on. The array is built
  // before the fork because the child must not allocate.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string logPath = m_root + "/snmpsimd.log";
  const pid_t parent = getpid();

  // The death signal requested in the child is tied to the thread that forks, not to the whole
  // program. A helper thread that ended would take the simulator with it, so this belongs on the
  // main thread.
  const pid_t pid = fork();
  if (pid < 0) {
    *error = "fork failed";
    return false;
  }
  if (pid == 0) {
    // Child: only async-signal-safe calls until exec. The watchdog ends the
    // simulator when this program dies.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before the request took effect, no signal would come; a changed parent id
    // reveals that.
    if (getppid() != parent) _exit(127);
    // Appends, because all attempts share one log. It is read back into the error text when the
    // simulator does not answer.
    const int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (log >= 0) {
      dup2(log, STDOUT_FILENO);
      dup2(log, STDERR_FILENO);
    }
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    execv(argv[0], argv.data());
    _exit(127);
  }
  m_pid = pid;

  // Ready when it answers a short GET (any answer will do).
  using namespace kzr::snmp;
  SnmpMgrSession* probe = SnmpMgrOpenVersion(m_address, probeCommunity, 100, 0, SnmpVersion::kV1);
  const auto deadline = std::chrono::steady_clock::now() + kReadyDeadline;
  bool ready = false;
  while (probe != nullptr && std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // Notices an early exit at once instead of waiting out the deadline. The process is reaped
    // here, so Stop must not signal its id again.
    if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;  // exited: most likely the port was taken after all
      break;
    }
    SnmpVarBindList list;
    SnmpUtilMemReAlloc(&list, 1);
    SnmpMgrStrToOid(".1.3.6.1.2.1.1.3.0", &list.list[0].name);
    int32_t errorStatus = 0;
    int32_t errorIndex = 0;
    if (SnmpMgrRequest(probe, kPduGet, &list, &errorStatus, &errorIndex)) {
      ready = true;
      break;
    }
  }
  if (probe != nullptr) SnmpMgrClose(probe);
  if (ready) return true;
  *error = "no answer on " + m_address + "; log: " + ReadFile(logPath);
  // Ends the process if it still runs and gives up the port, so that the next attempt starts
  // afresh.
  Stop();
  return false;
}

// May be called again at no cost, since what is already gone is marked -1.
void SnmpSimulator::Stop() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);  // the watchdog passes it on to snmpsimd
    // Ten seconds leave the watchdog time for its own five before it kills the simulator.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (waitpid(m_pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        // Waits without a limit, which is short after SIGKILL, so that no zombie remains.
        waitpid(m_pid, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_pid = -1;
  }
  if (m_portLockFd >= 0) {
    close(m_portLockFd);
    m_portLockFd = -1;
  }
}

// Returns false without sending anything when the identifier cannot be parsed; the other two
// setters do the same.
bool SnmpSimulator::SetInteger(const std::string& community, const std::string& oid, int32_t value) {
  kzr::snmp::SnmpVarBind binding;
  if (!kzr::snmp::SnmpMgrStrToOid(oid, &binding.name)) return false;
  binding.value.asnType = kzr::snmp::kAsnInteger;
  binding.value.number = value;
  return SendSet(m_address, community, binding);
}

bool SnmpSimulator::SetUnsigned(const std::string& community, const std::string& oid, uint8_t asnType, uint32_t value) {
  kzr::snmp::SnmpVarBind binding;
  if (!kzr::snmp::SnmpMgrStrToOid(oid, &binding.name)) return false;
  binding.value.asnType = asnType;
  // Has a field of its own because values such as 4294967295 do not fit the signed number.
  binding.value.unsignedNumber = value;
  return SendSet(m_address, community, binding);
}

bool SnmpSimulator::SetOctets(const std::string& community, const std::string& oid, const std::string& bytes) {
  kzr::snmp::SnmpVarBind binding;
  if (!kzr::snmp::SnmpMgrStrToOid(oid, &binding.name)) return false;
  binding.value.asnType = kzr::snmp::kAsnOctetString;
  // Copied by length, so zero bytes inside the value are kept.
  binding.value.string.assign(bytes.begin(), bytes.end());
  return SendSet(m_address, community, binding);
}

}  // namespace kzr::test
