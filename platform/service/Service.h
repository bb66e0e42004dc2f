#pragma once
// Service control on Linux, in place of the service control manager.
//
// Running: the dispatcher runs the service's main routine on a thread of its
// own and turns the stop signals (StopSignals: SIGTERM, SIGINT, SIGHUP) into
// the stop control, which it hands to the registered control handler on the
// dispatcher's thread, each signal once (a stop that comes before the
// handler is registered as soon as it is). The dispatcher returns when the
// main routine has returned.
//
// Installing: the service becomes a systemd unit, written to the unit folder
// (the ServiceUnitFolder setting, default /etc/systemd/system) and run as a
// dedicated unprivileged user (ServiceUser, default "kzr"); no password is
// ever written. Stopping and deleting go through systemctl when systemd runs.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kzr::service {

// Service states and controls, numbered as the callers report them.
enum : uint32_t {
  kStateStopped = 1,
  kStateStartPending = 2,
  kStateStopPending = 3,
  kStateRunning = 4,
};
enum : uint32_t {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlInterrogate = 4,
  kControlShutdown = 5,
};
enum : uint32_t {
  kAcceptStop = 1,
  kAcceptShutdown = 4,
};

struct ServiceStatus {
  uint32_t dwServiceType = 0;
  uint32_t dwCurrentState = 0;
  uint32_t dwControlsAccepted = 0;
  uint32_t dwWin32ExitCode = 0;
  uint32_t dwServiceSpecificExitCode = 0;
  uint32_t dwCheckPoint = 0;
  uint32_t dwWaitHint = 0;
};

using ServiceMainFunction = void (*)(int argc, char** argv);
using ControlHandler = void (*)(uint32_t control);
using StatusHandle = uintptr_t;  // 0: none

struct ServiceTableEntry {
  const char* name;
  ServiceMainFunction main;
};

// The signals that stop the service: SIGTERM, SIGINT, and SIGHUP (the
// terminal it runs on closed), unless the process began with SIGHUP ignored
// (under nohup), which then stays ignored.
sigset_t StopSignals();

// Runs the first entry's main routine and delivers the stop signals as the
// stop control until it returns; the thread's signal mask is then as it was
// (a caller that blocked them keeps a stop signal after that from ending
// the process). Returns false when the table is empty or the routine could
// not be started.
bool StartServiceCtrlDispatcher(const ServiceTableEntry* table);
// Registers the control handler of the running service; 0 outside a
// dispatcher.
StatusHandle RegisterServiceCtrlHandler(const std::string& name, ControlHandler handler);
// Records the service's status (readable through CurrentStatus); false for
// an unknown handle.
bool SetServiceStatus(StatusHandle handle, const ServiceStatus& status);
// The last status reported through SetServiceStatus.
ServiceStatus CurrentStatus();
// Delivers a control to the registered handler as a signal would (tests).
bool SendControl(uint32_t control);

// A program started by any of these begins as one that a shell starts: every
// signal at its default disposition and none blocked, whatever this process
// ignores or blocks. Every signal stays blocked from the fork until the child
// has put the defaults back, so no handler of this process runs in a child.
//
// Runs a program (found on PATH, no shell) and waits for it: its exit
// status, or -1 when it could not be started or did not exit normally.
int RunProgram(const std::vector<std::string>& args);
// The same, waiting at most `timeoutMs` (no limit when negative): a program
// still running then is killed, and the result is -1.
int RunProgramFor(const std::vector<std::string>& args, int timeoutMs);
// Starts a program (found on PATH, no shell) without waiting for it; true
// when it was started.
bool StartProgram(const std::vector<std::string>& args);
// Runs a program (found on PATH, no shell) in a session of its own, its
// input and output on /dev/null, and waits for it: its exit status, or -1
// when it did not exit normally or could not be started (then
// `notStarted` says why).
int RunProgramQuietly(const std::vector<std::string>& args, std::string* notStarted);

// What an installed unit needs.
struct UnitDefinition {
  std::string unitName;                   // file name without ".service"
  std::string description;                // the service's display name
  std::string command;                    // full path of the program
  std::vector<std::string> dependencies;  // units started first
  std::string user;                       // account that runs the service
  std::vector<std::pair<std::string, std::string>> environment;
  size_t openFiles = 0;  // its open-file limit, soft and hard (LimitNOFILE); 0: systemd's
};

// Writes (or replaces) the unit file and, when systemd runs, reloads it and
// enables the unit. False when the file cannot be written, a value cannot
// be put into a unit file safely (line breaks, or an empty name or command)
// or systemd does not take the unit.
bool InstallUnit(const UnitDefinition& unit, std::string* error);
// How long StopUnit waits for a unit to stop, by default.
inline constexpr int kStopUnitTimeoutMs = 120000;
// Asks systemd to stop the unit and waits for the stop at most `timeoutMs`;
// true when it stopped in time or systemd does not run.
bool StopUnit(const std::string& unitName, int timeoutMs = kStopUnitTimeoutMs);
// Whether systemd runs and has the unit active (running, starting or
// stopping).
bool UnitActive(const std::string& unitName);
// Removes the unit file when the unit is not active; false when it is
// still active or the file cannot be removed (`error`, when given, says
// why; "" for a file that was not there).
bool DeleteUnitIfStopped(const std::string& unitName, std::string* error = nullptr);
// The unit file's full path in the configured unit folder.
std::string UnitFilePath(const std::string& unitName);
// Creates a system account without login and home when it is missing and
// the process runs as root; true when the account exists afterwards.
bool EnsureServiceUser(const std::string& user);

}  // namespace kzr::service
