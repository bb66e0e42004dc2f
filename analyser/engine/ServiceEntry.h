#pragma once
// The program's entry as a service: "install" and "uninstall" manage the
// systemd unit; no argument (or any other) runs the service in the
// foreground until SIGTERM or SIGINT, which act as the stop control.
#include <cstdint>

// The program's main; 0, or the service body's non-zero status.
int ServiceProgramMain(int argc, char** argv);

void RunServiceDispatcher();
void ServiceMain(int argc, char** argv);
void ServiceCtrlHandler(uint32_t control);
void InstallService();
void StopService();
void DeleteServiceIfStopped();

// The service's name, display name and unit description.
inline constexpr const char* kServiceName = "Brenmar Performance Analyzer";
