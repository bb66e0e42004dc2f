#pragma once
// Running the service program itself in a test: an installation folder and
// settings of its own, monitored servers added to both databases, the process
// started, waited for and stopped.
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

namespace kzr::test {

// Copies of the shared simulated servers testsrv.d and testsrv2.d with the
// agent's sample interval cut to `seconds`; returns the folder for
// SnmpSimulator.
std::string FastAgents(const TempDir& dir, int seconds = 2);

// A TCP port that was free on every address a moment ago, outside the
// range of the clients' own ends.
int FreeTcpPort();

// A port on loopback held by a listening socket while the object lives, as
// another program holds the port it serves.
class TakenPort {
 public:
  explicit TakenPort(int port);
  ~TakenPort();
  TakenPort(const TakenPort&) = delete;
  TakenPort& operator=(const TakenPort&) = delete;
  bool Held() const { return m_socket >= 0; }

 private:
  int m_socket = -1;
};

// Runs `statement` on a data source of the current fixture; fails the test
// when it fails.
void RunSql(const std::string& dsn, const std::string& statement);
// The integer in column "n" of the first row, -1 when there is none.
int CountRows(const std::string& dsn, const std::string& query);

// An installation (htm folder, log on), the management settings file and the
// settings of the service, with a free HTTP port and no event receiver.
class ServiceInstallation {
 public:
  ServiceInstallation();
  const std::string& Folder() const { return m_install; }
  std::string Htm() const { return m_install + "/htm"; }
  std::string Log() const;
  ScopedRegistry& Registry() { return *m_reg; }
  // The loopback port the service's web server listens on.
  int HttpPort() const { return m_port; }
  TempDir& Dir() { return m_dir; }

  // A monitored server in mode "Monitor & Log", 2 s samples, as the
  // management software lists it (discovery at start keeps it).
  static void AddServer(int key, const std::string& serial, const std::string& name, const std::string& community,
                        const std::string& agent);

  // The open-file limits the program starts with (soft, hard; 0 leaves one
  // as the test's): a machine that gives a service fewer descriptors (see
  // LeastOpenFileLimit).
  void SetOpenFileLimits(rlim_t soft, rlim_t hard) {
    m_softFiles = soft;
    m_hardFiles = hard;
  }

  // Starts the program of KZR_SERVICE_BINARY with `argument` (and ODBCINI
  // when given), its standard error into `stderrFile` and its standard
  // output into `stdoutFile` when they are named; returns its process id.
  pid_t Start(const std::string& odbcIni = "", const char* argument = nullptr, const std::string& stderrFile = "",
              const std::string& stdoutFile = "") const;
  // The same with every word of `arguments`.
  pid_t Start(const std::string& odbcIni, const std::vector<std::string>& arguments, const std::string& stderrFile,
              const std::string& stdoutFile) const;

 private:
  TempDir m_dir;
  std::string m_install;
  int m_port = 0;
  std::unique_ptr<ScopedRegistry> m_reg;
  rlim_t m_softFiles = 0;
  rlim_t m_hardFiles = 0;
};

// The soft open-file limit of process `pid` ("Max open files" in its
// /proc limits); 0 when it cannot be read.
size_t OpenFileLimit(pid_t pid);

// Starts the program of `install` under a hard open-file limit of 64, too
// low for the smallest web server beside what it keeps for its recording on
// any machine, and checks that it refuses to start: status 1, and the line
// on its standard error and in its log that says the limit it needs and
// where to set it. That limit: the least the program starts with here, as
// it counts it (0, the failure told, when it started or said none).
rlim_t LeastOpenFileLimit(ServiceInstallation& install);

// Stops process `pid` with SIGTERM, and waits for it a minute at most, as
// it goes, however the test ends; unless released (the test stops it).
class StopAtEnd {
 public:
  explicit StopAtEnd(pid_t pid) : m_pid(pid) {}
  ~StopAtEnd();
  StopAtEnd(const StopAtEnd&) = delete;
  StopAtEnd& operator=(const StopAtEnd&) = delete;
  void Release() { m_pid = 0; }

 private:
  pid_t m_pid;
};

// The exit status, 128 when a signal ended it, -1 when it did not end in time.
int WaitExit(pid_t pid, int seconds);

// Polls `cond` every 100 ms for up to `seconds`; its last answer.
bool WaitFor(const std::function<bool()>& cond, int seconds);

}  // namespace kzr::test
