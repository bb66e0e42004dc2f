#include "analyser/foundation/ProgramCommandLine.h"

#include <cstdio>

#include "platform/text/LogText.h"

std::string VersionLine(const std::string& name) { return name + " version " + kProgramVersion; }

std::optional<int> AnswerCommandLine(int argc, char** argv, const ConsoleUsage& usage) {
  if (argc < 2) return std::nullopt;
  const std::string argument = argv[1];
  if (argument == "-h" || argument == "--help") {
    std::fputs(usage.help.c_str(), stdout);
    return 0;
  }
  if (argument == "--version") {
    for (const std::string& line : usage.version) std::printf("%s\n", line.c_str());
    return 0;
  }
  std::fprintf(stderr, "%s: unknown argument \"%s\": %s takes %s; nothing was started\n", usage.said.c_str(),
               LogSafeText(argument, LogTextPlace::kQuoted).c_str(), usage.name.c_str(), usage.takes.c_str());
  return 2;
}
