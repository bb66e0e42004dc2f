#include "analyser/engine/ServiceEntry.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/ProgramCommandLine.h"
#include "analyser/foundation/Utilities.h"
#include "platform/service/Service.h"
#include "platform/text/AsciiText.h"

using namespace kzr::service;

namespace {

std::mutex g_statusMutex;
ServiceStatus g_status;
StatusHandle g_statusHandle = 0;
int g_exitCode = 0;
ServiceBody g_body{nullptr, nullptr, nullptr};

int RunBody() { return g_body.run != nullptr ? g_body.run() : 1; }
void SignalBody() {
  if (g_body.signalShutdown != nullptr) g_body.signalShutdown();
}

void Report() { SetServiceStatus(g_statusHandle, g_status); }

std::string Setting(const char* name, const std::string& fallback) {
  const std::string v = ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, name);
  return v == " " ? fallback : v;
}

std::string UnitName() { return Setting("ServiceUnitName", "kzr"); }

// Where the installer and the running service print what a debugger would.
void DebugText(const char* text) { std::fprintf(stderr, "%s\n", text); }

const ConsoleUsage& ServiceUsage() {
  static const ConsoleUsage usage{"kzr",
                                  "KZR",
                                  std::string("Usage: kzr [install | uninstall | --help | --version]\n"
                                              "kzr, the ") +
                                      kServiceName +
                                      " service, monitors the servers of its\n"
                                      "installation and serves their pages.\n"
                                      "\n"
                                      "  (no argument)  runs the service in the foreground until SIGTERM, SIGINT\n"
                                      "                 or SIGHUP\n"
                                      "  install        writes the systemd unit that runs the service\n"
                                      "  uninstall      stops that unit and removes it, saying what it did\n"
                                      "  -h, --help     this text\n"
                                      "  --version      the version\n"
                                      "\n"
                                      "install and uninstall are taken in any case. It works on the installation\n"
                                      "whose settings file KZR_REGISTRY_FILE names (default /etc/kzr/registry.ini),\n"
                                      "with the data sources that ODBCSYSINI and ODBCINI name: \". DIR/env\" sets\n"
                                      "them for the installation DIR. One service runs per installation.\n",
                                  {VersionLine("KZR"), VersionLine(kServiceName)},
                                  "install, uninstall, --help or --version, or no argument",
                                  {"install", "uninstall"}};
  return usage;
}

}  // namespace

int ServiceProgramMain(int argc, char** argv, const ServiceBody& body) {
  g_body = body;
  // Numbers in SQL, pages and files use a "." decimal point.
  std::setlocale(LC_NUMERIC, "C");
  // Every word is answered here, before the unit is touched, the lock is
  // taken or a line is logged: install and uninstall alone act, and only no
  // argument runs the service.
  if (const std::optional<int> status = AnswerCommandLine(argc, argv, ServiceUsage())) return *status;
  if (argc >= 2 && kzr::text::SameNoCase(argv[1], "install")) {
    return InstallService();
  }
  if (argc >= 2 && kzr::text::SameNoCase(argv[1], "uninstall")) return UninstallService();
  if (g_body.claim != nullptr && !g_body.claim()) return 1;
  // The stop signals stay blocked to the end: the dispatcher takes them
  // while the service runs, and one that comes once it has stopped changes
  // nothing (it would end the process with its signal's status).
  const sigset_t stopSignals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  RunServiceDispatcher();
  return g_exitCode;
}

void RunServiceDispatcher() {
  LogMessage("Service Started");
  const ServiceTableEntry table[] = {{kServiceName, &ServiceMain}, {nullptr, nullptr}};
  StartServiceCtrlDispatcher(table);
}

void ServiceMain(int /*argc*/, char** /*argv*/) {
  {
    std::lock_guard<std::mutex> g(g_statusMutex);
    g_status = ServiceStatus{};
    g_status.dwServiceType = 0x30;
    g_status.dwCurrentState = kStateStopped;
    g_statusHandle = RegisterServiceCtrlHandler(kServiceName, &ServiceCtrlHandler);
    if (g_statusHandle == 0) return;
    // Before the handler can take a stop (it waits for this lock): from now
    // on a stop abandons the start, wherever the start is.
    GetServerManager()->PrepareStart();
    g_status.dwCurrentState = kStateStartPending;
    Report();
    g_status.dwControlsAccepted |= kAcceptStop | kAcceptShutdown;
    g_status.dwCurrentState = kStateRunning;
    Report();
  }
  g_exitCode = RunBody();
  std::lock_guard<std::mutex> g(g_statusMutex);
  g_status.dwCurrentState = kStateStopPending;
  Report();
  g_status.dwControlsAccepted &= ~(kAcceptStop | kAcceptShutdown);
  g_status.dwCurrentState = kStateStopped;
  Report();
}

void ServiceCtrlHandler(uint32_t control) {
  {
    std::lock_guard<std::mutex> g(g_statusMutex);
    // A stop that comes while the service stops (a terminal's Ctrl-C and
    // then a SIGTERM), or once it has stopped, is told the status as it is:
    // the first stop alone shuts the engine down.
    const bool stopping = g_status.dwCurrentState == kStateStopPending || g_status.dwCurrentState == kStateStopped;
    if ((control != kControlStop && control != kControlShutdown) || stopping) {
      Report();
      return;
    }
    g_status.dwCurrentState = kStateStopPending;
    Report();
  }
  GetServerManager()->Destroy();
  SignalBody();
}

int InstallService() {
  DebugText("Pre Create Service");
  UnitDefinition unit;
  unit.unitName = UnitName();
  unit.description = kServiceName;
  std::error_code ec;
  unit.command = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || unit.command.empty()) {
    DebugText("cannot read the program's own path (/proc/self/exe)");
    DebugText("End InstallService Function");
    return 1;
  }
  // The management software's unit, when one is named, starts first.
  const std::string management = Setting("ManagementServiceUnit", "");
  if (!management.empty()) unit.dependencies.push_back(management);
  // A dedicated account without a password: nothing secret goes into the unit.
  unit.user = Setting("ServiceUser", "kzr");
  unit.openFiles = kServiceOpenFiles;
  for (const char* name : {"KZR_REGISTRY_FILE", "ODBCSYSINI", "ODBCINI"}) {
    if (const char* v = std::getenv(name)) unit.environment.emplace_back(name, v);
  }
  DebugText("Creating Service with a dedicated account");
  // Each failure is said; the unit is still written without the account.
  const bool accountMade = EnsureServiceUser(unit.user);
  if (!accountMade) DebugText("The service account could not be created");
  std::string error;
  const bool unitInstalled = InstallUnit(unit, &error);
  if (!unitInstalled) DebugText(error.c_str());
  DebugText("End InstallService Function");
  return accountMade && unitInstalled ? 0 : 1;
}

void StopService() {
  GetServerManager()->Destroy();
  SignalBody();
}

int UninstallService() {
  std::string holder;
  const bool runsElsewhere = g_body.runsElsewhere != nullptr && g_body.runsElsewhere(&holder);
  const std::string unit = UnitName() + ".service";
  const std::string file = UnitFilePath(UnitName());
  const bool active = UnitActive(UnitName());
  int status = 0;
  if (!runsElsewhere && !active) {
    // No service of this installation runs: the stop of the engine in this
    // process finds nothing to stop, and says so in the log. (The unit's
    // service may run as an account whose lock this one does not see.)
    StopService();
  }
  if (active) {
    // The unit's service writes its own stop into the log.
    if (StopUnit(UnitName())) {
      std::printf("KZR: stopped the unit %s\n", unit.c_str());
      LogMessage("Service Stopped");
    } else {
      std::fprintf(stderr, "KZR: the unit %s did not stop; it is left installed\n", unit.c_str());
      return 1;
    }
  } else if (runsElsewhere) {
    // Not the unit's: started by hand or by a script, and stopped the same way.
    std::printf(
        "KZR: the service of the installation folder %s runs as %s, not as the unit %s: it is left running (stop it "
        "with Ctrl-C or SIGTERM)\n",
        LogSafeText(GetInstallFolder()).c_str(), holder.empty() ? "another process" : LogSafeText(holder).c_str(),
        unit.c_str());
  } else {
    LogMessage("Service Stopped");
  }
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    std::printf("KZR: no unit %s is installed (no file %s): nothing to remove\n", unit.c_str(),
                LogSafeText(file).c_str());
  } else {
    std::string why;
    if (DeleteUnitIfStopped(UnitName(), &why)) {
      std::printf("KZR: removed the unit file %s\n", LogSafeText(file).c_str());
    } else {
      std::fprintf(stderr, "KZR: the unit file %s could not be removed: %s\n", LogSafeText(file).c_str(), why.c_str());
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}
