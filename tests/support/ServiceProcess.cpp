/*
 * Runs the service binary as a child process on an installation in a temporary folder. The
 * ServiceInstallation constructor sets the database connection strings and writes the folder and
 * settings; AddServer fills both databases, and Start forks and executes the program under the
 * open-file limits set before. The process id it returns goes to WaitExit, OpenFileLimit or
 * StopAtEnd, while WaitFor polls for effects of the running service. LeastOpenFileLimit goes
 * through these steps to read a number out of the program's own refusal.
 */
#include "tests/support/ServiceProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <filesystem>
#include <regex>
#include <sstream>

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/QX7Database.h"
#include "tests/support/DbFixture.h"
#include "tests/support/SnmpSimulator.h"

namespace fs = std::filesystem;

namespace kzr::test {

// Keeps the server folder names, because the simulator derives the community from them.
std::string FastAgents(const TempDir& dir, int seconds) {
  const std::string out = dir.File("agents");
  for (const char* server : {"testsrv.d", "testsrv2.d"}) {
    fs::create_directories(out + "/" + server);
    for (const auto& f : fs::directory_iterator(SnmpSimulator::AgentsFolder() + "/" + server)) {
      std::string text = ReadFile(f.path().string());
      text = std::regex_replace(text, std::regex(R"(1\.3\.6\.1\.4\.1\.232\.19\.2\.1\.4\.1\.0\|2\|\d+)"),
                                "1.3.6.1.4.1.232.19.2.1.4.1.0|2|" + std::to_string(seconds));
      WriteFile(out + "/" + server + "/" + f.path().filename().string(), text);
    }
  }
  return out;
}

int FreeTcpPort() {
  // Below the range that the system gives the clients' own ends: a port it
  // picked there, free on 127.0.0.1 a moment ago, may be the end of a
  // client on another loopback address (the crowds of the hostile tests
  // come from many), and then a service that listens on every address
  // cannot take it. Free on the wildcard of both families now.
  int first = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(range, "%d", &first) != 1) first = 32768;
    std::fclose(range);
  }
  const int low = 10000;
  // With first = 32768 the draw covers 10000 to 32767. If the system's range starts lower, at 1024
  // say, high is 10999, so there are still 1000 ports to draw from.
  const int high = std::max(low + 1000, first) - 1;
  std::random_device seed;
  std::uniform_int_distribution<int> pick(low, high);
  for (int tries = 0; tries < 1000; ++tries) {
    const int port = pick(seed);
    const int s = socket(AF_INET6, SOCK_STREAM, 0);
    // Zero makes the IPv6 wildcard cover IPv4 too, so a port in use on IPv4 alone also fails the
    // bind below.
    int v6only = 0;
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, sizeof v6only);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    a.sin6_port = htons(static_cast<uint16_t>(port));
    const bool free = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (s >= 0) close(s);
    if (free) return port;
  }
  // No IPv6 here: the system's pick on IPv4's wildcard.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  // The bind asked for port 0, so the system chose the number and it has to be read back.
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

TakenPort::TakenPort(int port) : m_socket(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  // A failed bind or listen leaves -1, which Held() reports and the destructor skips; the
  // constructor itself raises no failure.
  if (m_socket >= 0 && (bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_socket, 1) != 0)) {
    close(m_socket);
    m_socket = -1;
  }
}

TakenPort::~TakenPort() {
  if (m_socket >= 0) close(m_socket);
}

// The ASSERT macros return from this function only: the calling test is marked as failed but runs
// on.
void RunSql(const std::string& dsn, const std::string& statement) {
  auto c = DbFixture::Connect(dsn);
  ASSERT_TRUE(c != nullptr) << dsn;
  kzr::db::Error e = c->Execute(statement);
  ASSERT_FALSE(e.Failed()) << statement << ": " << e.description;
}

// The data source is not used to connect, it only picks the class: kMgmtDsn goes to QX7Database,
// any other name to KZRDatabase. An empty result gives -1, so a real count of 0 can be told from
// no row.
int CountRows(const std::string& dsn, const std::string& query) {
  if (dsn == DbFixture::kMgmtDsn) {
    auto v = QX7Database().ExecuteForFieldValue(query, "n");
    return v.empty() ? -1 : std::atoi(v[0].c_str());
  }
  const std::string v = KZRDatabase().ExecuteForFieldValue(query, "n");
  return v.empty() ? -1 : std::atoi(v.c_str());
}

// m_install is built from m_dir, which must therefore stay declared before it.
ServiceInstallation::ServiceInstallation() : m_install(m_dir.File("install")), m_port(FreeTcpPort()) {
  KZRDatabase::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kOwnDsn));
  QX7Database::SetSharedConnectionString(DbFixture::ConnectionString(DbFixture::kMgmtDsn));
  fs::create_directories(m_install + "/htm");
  WriteFile(m_install + "/VDXLog.txt", "");
  const std::string mgmt = m_dir.File("mgmt");
  WriteFile(mgmt + "/config/database.props", ReadFile(SourceDir() + "/data/mgmt/config/database.props"));
  // Made last, since its text holds the install folder, the port and the management folder.
  m_reg = std::make_unique<ScopedRegistry>("[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
                                           "ExtensionBase=" +
                                           m_install + "\nHttpPort=" + std::to_string(m_port) +
                                           "\nWebAgentUrl=http://127.0.0.1:1/tlvevent\n"
                                           "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" +
                                           mgmt + "\n");
}

std::string ServiceInstallation::Log() const { return ReadFile(m_install + "/VDXLog.txt"); }

// The key ties together the five rows written here, one in the service's own database and four in
// the management one, so it must differ between servers.
void ServiceInstallation::AddServer(int key, const std::string& serial, const std::string& name,
                                    const std::string& community, const std::string& agent) {
  const std::string k = std::to_string(key);
  RunSql(DbFixture::kOwnDsn,
         "INSERT INTO KZR_Monitored_Servers (Device_Key, Community_String, Server_Serial_No, Server_Name, "
         "Server_IP, Mode_Of_Operation, Sample_Seconds, Analysis_Samples, Is_Monitored) VALUES (" +
             k + ", '" + community + "', '" + serial + "', '" + name + "', '" + agent + "', 1, 2, 5, 1)");
  RunSql(DbFixture::kMgmtDsn, "INSERT INTO devices (devicekey, name) VALUES (" + k + ", '" + name + "')");
  RunSql(DbFixture::kMgmtDsn, "INSERT INTO DB_DEVICEINFOEX (DeviceKey, SerialNumber, OSName) VALUES (" + k + ", '" +
                                  serial + "', 'Microsoft Windows Server 2003')");
  RunSql(DbFixture::kMgmtDsn, "INSERT INTO IPADDRESS (DeviceKey, ipindex, IPAddress, IPAddressNumber) VALUES (" + k +
                                  ", 0, '" + agent + "', 2130706433)");
  RunSql(DbFixture::kMgmtDsn,
         "INSERT INTO DEVICESNMPSETTINGS (DeviceKey, monitorCommunity) VALUES (" + k + ", '" + community + "')");
}

pid_t ServiceInstallation::Start(const std::string& odbcIni, const char* argument, const std::string& stderrFile,
                                 const std::string& stdoutFile) const {
  // A null argument becomes an empty list, so the program starts with no arguments.
  return Start(odbcIni, argument == nullptr ? std::vector<std::string>{} : std::vector<std::string>{argument},
               stderrFile, stdoutFile);
}

// Returns -1 when the binary is not named or the fork fails. A failure after the fork shows up
// only as an exit status: 125 for the limits, 126 for a redirection, 127 for the execution. The
// object does not keep the process id, so the caller has to wait for the process.
pid_t ServiceInstallation::Start(const std::string& odbcIni, const std::vector<std::string>& arguments,
                                 const std::string& stderrFile, const std::string& stdoutFile) const {
  const char* binary = std::getenv("KZR_SERVICE_BINARY");
  EXPECT_NE(binary, nullptr);
  if (binary == nullptr) return -1;
  // Made before the fork: the child only executes.
  std::vector<char*> argv{const_cast<char*>(binary)};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // Set in the child, so the test's own environment keeps its value.
    if (!odbcIni.empty()) setenv("ODBCINI", odbcIni.c_str(), 1);
    if (m_softFiles != 0 || m_hardFiles != 0) {
      rlimit files{};
      // Read first, so that a limit left at 0 keeps the inherited value. Lowering only the hard
      // limit to 64 under a soft limit of 1024 is refused by setrlimit, and the child ends with
      // 125.
      getrlimit(RLIMIT_NOFILE, &files);
      if (m_hardFiles != 0) files.rlim_max = m_hardFiles;
      if (m_softFiles != 0) files.rlim_cur = m_softFiles;
      if (setrlimit(RLIMIT_NOFILE, &files) != 0) _exit(125);
    }
    const auto redirect = [](const std::string& file, int into) {
      if (file.empty()) return;
      const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, into) < 0) _exit(126);
      close(fd);
    };
    redirect(stderrFile, STDERR_FILENO);
    redirect(stdoutFile, STDOUT_FILENO);
    execv(binary, argv.data());
    _exit(127);
  }
  return pid;
}

StopAtEnd::~StopAtEnd() {
  // The check for a positive id matters: Start may have returned -1, which kill takes as every
  // process it may signal, and 0 after Release would mean the test's own process group.
  if (m_pid > 0 && kill(m_pid, SIGTERM) == 0) WaitExit(m_pid, 60);
}

size_t OpenFileLimit(pid_t pid) {
  std::istringstream limits(ReadFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    // The name is 14 characters long and the soft limit is the first number after it, so strtoul
    // skips the blanks and stops before the hard limit. The word "unlimited" gives 0.
    if (line.rfind("Max open files", 0) == 0) return std::strtoul(line.c_str() + 14, nullptr, 10);
  }
  return 0;
}

rlim_t LeastOpenFileLimit(ServiceInstallation& install) {
  constexpr rlim_t kTooFew = 64;
  const std::string errors = install.Dir().File("refused-start.txt");
  install.SetOpenFileLimits(kTooFew, kTooFew);
  const pid_t pid = install.Start("", nullptr, errors);
  // Put back before anything is checked, so that later starts from this installation run with the
  // test's limits on the failure path too.
  install.SetOpenFileLimits(0, 0);
  if (pid <= 0) {
    ADD_FAILURE() << "the service did not start";
    return 0;
  }
  // Status 1 is the program's own refusal; 125 to 127 would come from Start, 128 from a signal and
  // -1 from a program still running.
  EXPECT_EQ(WaitExit(pid, 60), 1) << "under a hard open-file limit of " << kTooFew;
  const std::string said = ReadFile(errors);
  const std::string why = "the open-file limit of " + std::to_string(kTooFew) +
                          " (the hard limit) leaves the web server no room beside the ";
  EXPECT_NE(said.find("HTTP server: " + why), std::string::npos) << said;
  EXPECT_NE(said.find(" descriptors kept for the recording: it needs an open-file limit of "), std::string::npos)
      << said;
  EXPECT_NE(said.find("; the hard limit is LimitNOFILE in the systemd unit that starts the program, or ulimit -Hn in "
                      "the shell that starts it\n"),
            std::string::npos)
      << said;
  EXPECT_NE(install.Log().find("The HTTP server did not start - " + why), std::string::npos) << install.Log();
  const std::string needs = "it needs an open-file limit of ";
  const size_t at = said.find(needs);
  if (at != std::string::npos) {
    // Cuts out the single line around the phrase for the test output; without an earlier line
    // break it begins at 0.
    const size_t from = said.rfind('\n', at);
    const size_t begin = from == std::string::npos ? 0 : from + 1;
    std::printf("refused: %s\n", said.substr(begin, said.find('\n', at) - begin).c_str());
  }
  const rlim_t least = at == std::string::npos ? 0 : std::strtoul(said.c_str() + at + needs.size(), nullptr, 10);
  EXPECT_GT(least, kTooFew) << said;
  // A start under 64 was just refused, so a number up to 64 cannot be right and counts as none.
  return least > kTooFew ? least : 0;
}

// Polls 20 times a second, so 60 seconds are 1200 polls. A successful wait reaps the process; a
// second call for the same id finds nothing and returns -1 after the full time.
int WaitExit(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return -1;
}

bool WaitFor(const std::function<bool()>& cond, int seconds) {
  for (int i = 0; i < seconds * 10 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Asked once more after the loop, so the condition runs at least once even for 0 seconds, and
  // again after it has held. It must bear being repeated.
  return cond();
}

}  // namespace kzr::test
