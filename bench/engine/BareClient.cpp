// The yardstick of the engine benchmark: a bare net-snmp client that sends,
// for every simulated server and round, the same requests as one sample run of
// the service (read from a file recorded at the simulator), each run on a
// session of its own as the service's workers do, and reports the CPU time it
// needed and the wall time of each run.
//
//   bench_bare_client --requests FILE --targets FILE [--rounds N] [--threads N]
//                     [--interval S] [--delay S]
//
// With --interval, a round (every server once) starts every S seconds, the
// first after --delay seconds, so that the client can run beside the service
// at the same pace and under the same machine load.
//
// requests: one request per line, "GET oid [oid...]" or "NEXT oid [oid...]".
// targets:  one server per line, "host:port community".
// Output: key=value lines (runs, requests, failures, cpu_s, wall_s, run_ms_p50,
// run_ms_p95, run_ms_max).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Request {
  int command = SNMP_MSG_GET;
  std::vector<std::vector<oid>> names;
};

struct Target {
  std::string peer;
  std::string community;
};

bool ParseOid(const std::string& text, std::vector<oid>& out) {
  out.clear();
  size_t pos = !text.empty() && text[0] == '.' ? 1 : 0;
  while (pos < text.size()) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(text.c_str() + pos, &end, 10);
    if (end == text.c_str() + pos) return false;
    out.push_back(static_cast<oid>(v));
    pos = static_cast<size_t>(end - text.c_str());
    if (pos < text.size()) {
      if (text[pos] != '.') return false;
      ++pos;
    }
  }
  return out.size() >= 2 && out.size() <= MAX_OID_LEN;
}

bool ReadRequests(const std::string& path, std::vector<Request>& requests) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    if (!(words >> kind)) continue;
    Request r;
    if (kind == "GET") {
      r.command = SNMP_MSG_GET;
    } else if (kind == "NEXT") {
      r.command = SNMP_MSG_GETNEXT;
    } else {
      return false;
    }
    std::string text;
    while (words >> text) {
      std::vector<oid> name;
      if (!ParseOid(text, name)) return false;
      r.names.push_back(std::move(name));
    }
    if (r.names.empty()) return false;
    requests.push_back(std::move(r));
  }
  return !requests.empty();
}

bool ReadTargets(const std::string& path, std::vector<Target>& targets) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Target t;
    if (words >> t.peer >> t.community) targets.push_back(t);
  }
  return !targets.empty();
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::mutex g_openMutex;  // opening and closing touch the library's shared state

// One sample run against one server: open, every request, close. The number
// of requests that failed (time-out or error status other than noSuchName).
int RunOnce(const Target& target, const std::vector<Request>& requests) {
  std::string peer = target.peer;
  std::string community = target.community;
  netsnmp_session settings;
  snmp_sess_init(&settings);
  settings.version = SNMP_VERSION_1;
  settings.peername = peer.data();
  settings.community = reinterpret_cast<u_char*>(community.data());
  settings.community_len = community.size();
  settings.timeout = 3000L * 1000L;
  settings.retries = 2;
  void* handle = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_openMutex);
    handle = snmp_sess_open(&settings);
  }
  if (handle == nullptr) return static_cast<int>(requests.size());
  int failures = 0;
  for (const Request& r : requests) {
    netsnmp_pdu* pdu = snmp_pdu_create(r.command);
    for (const std::vector<oid>& name : r.names) snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    const int status = snmp_sess_synch_response(handle, pdu, &response);
    if (status != STAT_SUCCESS || response == nullptr ||
        (response->errstat != SNMP_ERR_NOERROR && response->errstat != SNMP_ERR_NOSUCHNAME)) {
      ++failures;
    }
    if (response != nullptr) snmp_free_pdu(response);
  }
  {
    std::lock_guard<std::mutex> guard(g_openMutex);
    snmp_sess_close(handle);
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  std::string requestsPath;
  std::string targetsPath;
  int rounds = 1;
  int threads = 1;
  double interval = 0.0;
  double delay = 0.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const std::string value = argv[i + 1];
    if (key == "--requests") {
      requestsPath = value;
    } else if (key == "--targets") {
      targetsPath = value;
    } else if (key == "--rounds") {
      rounds = std::max(1, std::atoi(value.c_str()));
    } else if (key == "--threads") {
      threads = std::max(1, std::atoi(value.c_str()));
    } else if (key == "--interval") {
      interval = std::max(0.0, std::atof(value.c_str()));
    } else if (key == "--delay") {
      delay = std::max(0.0, std::atof(value.c_str()));
    } else {
      std::fprintf(stderr, "unknown option %s\n", key.c_str());
      return 2;
    }
  }
  std::vector<Request> requests;
  std::vector<Target> targets;
  if (!ReadRequests(requestsPath, requests) || !ReadTargets(targetsPath, targets)) {
    std::fprintf(stderr, "usage: %s --requests FILE --targets FILE [--rounds N] [--threads N]\n", argv[0]);
    return 2;
  }

  // The same library set-up as the service: no MIB files, no configuration.
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  init_snmp("bench");

  const size_t jobs = static_cast<size_t>(rounds) * targets.size();
  std::vector<double> runMs(jobs, 0.0);
  std::atomic<long> failures{0};
  const double cpuStart = CpuSeconds();
  const auto wallStart = std::chrono::steady_clock::now();
  const size_t perRound = interval > 0.0 ? targets.size() : jobs;  // paced: one round at a time
  for (size_t first = 0; first < jobs; first += perRound) {
    if (interval > 0.0) {
      const double at = delay + interval * static_cast<double>(first / targets.size());
      std::this_thread::sleep_until(wallStart + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                    std::chrono::duration<double>(at)));
    }
    const size_t last = std::min(jobs, first + perRound);
    std::atomic<size_t> next{first};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        for (size_t j = next++; j < last; j = next++) {
          const auto start = std::chrono::steady_clock::now();
          failures += RunOnce(targets[j % targets.size()], requests);
          runMs[j] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
      });
    }
    for (std::thread& t : pool) t.join();
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const double cpu = CpuSeconds() - cpuStart;

  std::sort(runMs.begin(), runMs.end());
  auto at = [&](double q) { return runMs[std::min(jobs - 1, static_cast<size_t>(q * (jobs - 1)))]; };
  std::printf("runs=%zu\nrequests=%zu\nfailures=%ld\ncpu_s=%.6f\nwall_s=%.3f\n", jobs, jobs * requests.size(),
              failures.load(), cpu, wall);
  std::printf("run_ms_p50=%.3f\nrun_ms_p95=%.3f\nrun_ms_max=%.3f\n", at(0.5), at(0.95), runMs.back());
  snmp_shutdown("bench");
  return 0;
}
