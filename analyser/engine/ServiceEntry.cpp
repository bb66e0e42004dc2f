#include "analyser/engine/ServiceEntry.h"

#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "analyser/engine/ServerManager.h"
#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Log.h"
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

}  // namespace

int ServiceProgramMain(int argc, char** argv, const ServiceBody& body) {
  g_body = body;
  // Numbers in SQL, pages and files use a "." decimal point.
  std::setlocale(LC_NUMERIC, "C");
  if (argc >= 2 && kzr::text::SameNoCase(argv[1], "install")) {
    InstallService();
    return 0;
  }
  if (argc >= 2 && kzr::text::SameNoCase(argv[1], "uninstall")) {
    StopService();
    std::this_thread::sleep_for(std::chrono::milliseconds(5000));
    DeleteServiceIfStopped();
    return 0;
  }
  if (g_body.claim != nullptr && !g_body.claim()) return 1;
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
  if (control == kControlStop || control == kControlShutdown) {
    {
      std::lock_guard<std::mutex> g(g_statusMutex);
      g_status.dwCurrentState = kStateStopPending;
      Report();
    }
    GetServerManager()->Destroy();
    SignalBody();
    return;
  }
  std::lock_guard<std::mutex> g(g_statusMutex);
  Report();
}

void InstallService() {
  DebugText("Pre Create Service");
  UnitDefinition unit;
  unit.unitName = UnitName();
  unit.description = kServiceName;
  std::error_code ec;
  unit.command = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || unit.command.empty()) {
    DebugText("End InstallService Function");
    return;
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
  if (!EnsureServiceUser(unit.user)) DebugText("The service account could not be created");
  std::string error;
  if (!InstallUnit(unit, &error)) DebugText(error.c_str());
  DebugText("End InstallService Function");
}

void StopService() {
  GetServerManager()->Destroy();
  SignalBody();
  StopUnit(UnitName());
  LogMessage("Service Stopped");
}

void DeleteServiceIfStopped() { DeleteUnitIfStopped(UnitName()); }
