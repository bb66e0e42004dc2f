#pragma once
// What the engine uses of the web interface: the service body that starts
// the HTTP server, and its stop signal. Defined with the web front end.

// Runs the service until the HTTP server shuts down. Returns 0, or non-zero
// when the monitoring engine could not start (the process then ends with that
// status so that the service manager restarts it).
int RunHttpServer();
// Asks a running HTTP server to shut down; nothing when none runs.
void SignalHttpShutdown();
