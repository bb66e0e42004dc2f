#include "platform/service/Service.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/registry/Registry.h"
#include "platform/service/Fork.h"

namespace kzr::service {
namespace {

constexpr const char* kAnalyzerKey = "software\\Orvan\\Brenmar Performance Analyzer";
constexpr StatusHandle kHandle = 1;

std::mutex g_mutex;
ControlHandler g_handler = nullptr;
bool g_dispatching = false;
pthread_t g_dispatcher;          // the thread that waits for the stop signals, while dispatching
bool g_stopUndelivered = false;  // a stop signal came before a handler was registered
ServiceStatus g_status;

std::string Setting(const std::string& name, const std::string& fallback) {
  std::optional<std::string> v = kzr::registry::ReadValue(kzr::registry::kLocalMachine, kAnalyzerKey, name);
  return v && !v->empty() ? *v : fallback;
}

bool SystemdRuns() {
  std::error_code ec;
  return std::filesystem::exists("/run/systemd/system", ec);
}

bool SafeUnitValue(const std::string& v) { return v.find_first_of("\r\n") == std::string::npos; }

// systemd reads "%" as a specifier and needs quotes around values with blanks.
std::string QuoteUnitWord(const std::string& v) {
  std::string out = "\"";
  for (char c : v) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

}  // namespace

int RunProgram(const std::vector<std::string>& args) { return RunProgramFor(args, -1); }

int RunProgramFor(const std::vector<std::string>& args, int timeoutMs) {
  if (args.empty() || args[0].empty()) return -1;
  const pid_t pid = ForkAndRun(args);
  if (pid < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &status, timeoutMs < 0 ? 0 : WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0 && errno != EINTR) return -1;
    if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) break;
    if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Still running at the deadline: ended here, so no process is left behind.
  kill(pid, SIGKILL);
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return -1;
}

bool StartProgram(const std::vector<std::string>& args) {
  if (args.empty() || args[0].empty()) return false;
  std::vector<char*> argv = ExecArguments(args);
  // The grandchild runs the program; the child ends at once, so the caller
  // neither waits for the program nor leaves a zombie behind. A pipe closed
  // on exec tells whether the program really started.
  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  // The child keeps every signal blocked until it ends, so that nothing
  // ends it before it has forked the grandchild.
  const pid_t pid = ForkWithDefaultSignals(ChildSignals::kKeptBlocked);
  if (pid == 0) {
    close(pipeFds[0]);
    const pid_t grandchild = ForkWithDefaultSignals();
    if (grandchild < 0) {
      const int err = errno;
      (void)!write(pipeFds[1], &err, sizeof err);
      _exit(1);
    }
    if (grandchild == 0) {
      setsid();
      execvp(argv[0], argv.data());
      const int err = errno;
      (void)!write(pipeFds[1], &err, sizeof err);
      _exit(127);
    }
    _exit(0);
  }
  if (pid < 0) {
    close(pipeFds[0]);
    close(pipeFds[1]);
    return false;
  }
  close(pipeFds[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  while ((n = read(pipeFds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(pipeFds[0]);
  return n == 0;
}

int RunProgramQuietly(const std::vector<std::string>& args, std::string* notStarted) {
  notStarted->clear();
  if (args.empty() || args[0].empty()) {
    *notStarted = "no program named";
    return -1;
  }
  std::vector<char*> argv = ExecArguments(args);
  // Opened before the fork, so that the child only duplicates descriptors;
  // a pipe closed on exec tells whether the program really started.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  int pipeFds[2];
  if (null < 0 || pipe2(pipeFds, O_CLOEXEC) != 0) {
    *notStarted = std::strerror(errno);
    if (null >= 0) close(null);
    return -1;
  }
  const pid_t pid = ForkWithDefaultSignals();
  if (pid == 0) {
    close(pipeFds[0]);
    setsid();
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[0], argv.data());
    const int err = errno;
    (void)!write(pipeFds[1], &err, sizeof err);
    _exit(127);
  }
  const int forkError = errno;
  close(null);
  close(pipeFds[1]);
  if (pid < 0) {
    close(pipeFds[0]);
    *notStarted = std::strerror(forkError);
    return -1;
  }
  int err = 0;
  ssize_t n;
  while ((n = read(pipeFds[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (n != 0) {
    *notStarted = std::strerror(n == static_cast<ssize_t>(sizeof err) ? err : EIO);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  // A blocked signal is kept pending even when ignored, so SIGHUP is taken
  // only while it has its default action (which would end the process).
  struct sigaction hangUp {};
  if (sigaction(SIGHUP, nullptr, &hangUp) == 0 && hangUp.sa_handler != SIG_IGN) sigaddset(&signals, SIGHUP);
  return signals;
}

bool StartServiceCtrlDispatcher(const ServiceTableEntry* table) {
  if (table == nullptr || table->main == nullptr) return false;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    if (g_dispatching) return false;
    g_dispatching = true;
  }
  // Block the stop signals in every thread; one thread waits for them.
  const sigset_t stopSignals = StopSignals();
  sigset_t previous;
  pthread_sigmask(SIG_BLOCK, &stopSignals, &previous);

  std::atomic<bool> mainDone{false};
  const pthread_t dispatcher = pthread_self();
  {
    std::lock_guard<std::mutex> g(g_mutex);
    g_dispatcher = dispatcher;
    g_stopUndelivered = false;
  }
  std::thread serviceThread([&] {
    char name[] = "service";
    char* argv[] = {name, nullptr};
    table->main(1, argv);
    mainDone = true;
    // Wake the waiting dispatcher thread (a signal to it alone).
    pthread_kill(dispatcher, SIGINT);
  });

  while (!mainDone) {
    int sig = 0;
    if (sigwait(&stopSignals, &sig) != 0) continue;
    if (mainDone) break;
    ControlHandler handler;
    {
      std::lock_guard<std::mutex> g(g_mutex);
      handler = g_handler;
      // Before the service has registered its handler: the stop is handed
      // over as soon as it has (RegisterServiceCtrlHandler).
      if (handler == nullptr) g_stopUndelivered = true;
    }
    if (handler != nullptr) handler(kControlStop);
  }
  serviceThread.join();
  // Drop a wake-up signal that may still be pending before unblocking.
  timespec zero{0, 0};
  while (sigtimedwait(&stopSignals, nullptr, &zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  std::lock_guard<std::mutex> g(g_mutex);
  g_dispatching = false;
  g_handler = nullptr;
  return true;
}

StatusHandle RegisterServiceCtrlHandler(const std::string& /*name*/, ControlHandler handler) {
  std::lock_guard<std::mutex> g(g_mutex);
  if (!g_dispatching || handler == nullptr) return 0;
  g_handler = handler;
  // A stop signal that came before: raised again for the dispatcher's
  // thread alone, which hands it to the handler as it takes it.
  if (g_stopUndelivered) {
    g_stopUndelivered = false;
    pthread_kill(g_dispatcher, SIGTERM);
  }
  return kHandle;
}

bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status) {
  if (handle != kHandle) return false;
  std::lock_guard<std::mutex> g(g_mutex);
  g_status = status;
  return true;
}

ServiceStatus CurrentStatus() {
  std::lock_guard<std::mutex> g(g_mutex);
  return g_status;
}

bool SendControl(uint32_t control) {
  ControlHandler handler;
  {
    std::lock_guard<std::mutex> g(g_mutex);
    handler = g_handler;
  }
  if (handler == nullptr) return false;
  handler(control);
  return true;
}

std::string UnitFilePath(const std::string& unitName) {
  return (std::filesystem::path(Setting("ServiceUnitFolder", "/etc/systemd/system")) / (unitName + ".service"))
      .string();
}

bool InstallUnit(const UnitDefinition& unit, std::string* error) {
  auto fail = [error](const std::string& why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (unit.unitName.empty() || unit.command.empty() || unit.user.empty()) {
    return fail("unit name, command and user are required");
  }
  if (unit.unitName.find('/') != std::string::npos) return fail("bad unit name");
  std::vector<std::string> values = {unit.unitName, unit.description, unit.command, unit.user};
  for (const auto& d : unit.dependencies) values.push_back(d);
  for (const auto& [k, v] : unit.environment) {
    values.push_back(k);
    values.push_back(v);
  }
  for (const std::string& v : values) {
    if (!SafeUnitValue(v)) return fail("a value holds a line break");
  }

  // A service that cannot start (its database down) exits with a failure:
  // restarts are spaced out, and after five failed starts within ten minutes
  // systemd gives up and shows the unit failed, instead of starting it anew
  // (clearing every status row and rediscovering) for ever.
  std::string text = "[Unit]\nDescription=" + unit.description + "\nStartLimitIntervalSec=600\nStartLimitBurst=5\n";
  for (const std::string& d : unit.dependencies) {
    text += "Requires=" + d + ".service\nAfter=" + d + ".service\n";
  }
  text += "\n[Service]\nType=simple\nUser=" + unit.user + "\nExecStart=" + QuoteUnitWord(unit.command) + "\n";
  for (const auto& [k, v] : unit.environment) text += "Environment=" + QuoteUnitWord(k + "=" + v) + "\n";
  text += "Restart=on-failure\nRestartSec=30\nTimeoutStopSec=120\nNoNewPrivileges=yes\n";
  if (unit.openFiles != 0) text += "LimitNOFILE=" + std::to_string(unit.openFiles) + "\n";
  text += "\n[Install]\nWantedBy=multi-user.target\n";

  const std::string path = UnitFilePath(unit.unitName);
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  {
    std::ofstream out(path, std::ios::trunc);
    if (!out) return fail("cannot write " + path);
    out << text;
    if (!out.flush()) return fail("cannot write " + path);
  }
  chmod(path.c_str(), 0644);
  if (SystemdRuns()) {
    // A unit that systemd has not taken is not installed, whatever the file.
    const int reloaded = RunProgram({"systemctl", "daemon-reload"});
    if (reloaded != 0) return fail("systemctl daemon-reload failed (status " + std::to_string(reloaded) + ")");
    const int enabled = RunProgram({"systemctl", "enable", unit.unitName + ".service"});
    if (enabled != 0) {
      return fail("systemctl enable " + unit.unitName + ".service failed (status " + std::to_string(enabled) + ")");
    }
  }
  return true;
}

bool StopUnit(const std::string& unitName, int timeoutMs) {
  if (!SystemdRuns()) return true;
  // systemctl waits for the stop job; a unit that does not stop must not
  // hold the caller for ever (the job itself goes on in systemd).
  return RunProgramFor({"systemctl", "stop", unitName + ".service"}, timeoutMs) == 0;
}

bool UnitActive(const std::string& unitName) {
  return SystemdRuns() && RunProgram({"systemctl", "is-active", "--quiet", unitName + ".service"}) == 0;
}

bool DeleteUnitIfStopped(const std::string& unitName, std::string* error) {
  if (error != nullptr) error->clear();
  if (UnitActive(unitName)) {
    if (error != nullptr) *error = "the unit is still active";
    return false;  // still running: left installed
  }
  if (SystemdRuns()) RunProgram({"systemctl", "disable", unitName + ".service"});
  std::error_code ec;
  const bool removed = std::filesystem::remove(UnitFilePath(unitName), ec);
  if (ec && error != nullptr) *error = ec.message();
  if (SystemdRuns()) RunProgram({"systemctl", "daemon-reload"});
  return removed && !ec;
}

bool EnsureServiceUser(const std::string& user) {
  if (getpwnam(user.c_str()) != nullptr) return true;
  if (geteuid() != 0) return false;
  RunProgram({"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user});
  return getpwnam(user.c_str()) != nullptr;
}

}  // namespace kzr::service
