#include "tools/reporting/tests/support/RecordedSessions.h"

// Once per database engine, each in a process of its own, with the
// recorded-session fixture's databases and simulated servers.
int main(int argc, char** argv) { return kzr::test::RecordingMain(argc, argv); }
