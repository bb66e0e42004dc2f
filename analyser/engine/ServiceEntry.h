#pragma once
// The program's entry as a service: "install" and "uninstall" manage the
// systemd unit; no argument runs the service in the foreground until
// SIGTERM, SIGINT or SIGHUP, which act as the stop control (the first one:
// a stop while it stops changes nothing); --help and --version are
// answered, and any other argument is refused, before anything starts.
#include <cstddef>
#include <cstdint>
#include <string>

// What the service runs while it is running: the program hands it over, so
// that the engine never calls up into the web interface.
struct ServiceBody {
  // Runs until shut down; 0, or non-zero when the service could not start.
  int (*run)();
  // Asks a running body to return; nothing when none runs.
  void (*signalShutdown)();
  // Before the service writes anything: takes what only one copy may hold;
  // false (told) when another copy has it or it cannot be taken, and the
  // program then ends with status 1. Null: nothing to take.
  bool (*claim)();
  // Whether a service of this installation runs in another process (it
  // holds what claim takes; `holder` then says what it told of itself).
  // When none does, this process holds it until it ends, so that none
  // starts meanwhile. Null: none is known to run.
  bool (*runsElsewhere)(std::string* holder) = nullptr;
};

// The program's main; 0, or the service body's non-zero status; 2 for an
// argument it does not know.
int ServiceProgramMain(int argc, char** argv, const ServiceBody& body);

void RunServiceDispatcher();
void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(uint32_t control);
// The install command: 0 when the account is there and the unit installed,
// 1 when either failed (its line says which).
int InstallService();
// Stops the engine of this process (the uninstall command's, which has
// none to stop) and its body.
void StopService();
// The uninstall command: stops the unit when it runs and removes it, saying
// on standard output what it did, or that there was nothing to do; a
// service of the installation that runs outside the unit is left running
// and its log untouched. 0, or 1 when the unit did not stop or its file
// could not be removed (said on standard error).
int UninstallService();

// The open-file limit, soft and hard, that the installed unit gives the
// service: well above what it raises its soft limit to at start (its web
// server's connections and request threads, and the reserve of its
// workers: about 1,700 descriptors on 8 cores), where systemd's default soft
// limit of 1,024 is not.
inline constexpr size_t kServiceOpenFiles = 65536;

// The service's name, display name and unit description.
inline constexpr const char* kServiceName = "Brenmar Performance Analyzer";
