#include "tools/reporting/tests/support/RecordedSessions.h"

// Once per database engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RecordingMain(argc, argv); }
