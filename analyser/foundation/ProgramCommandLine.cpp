/*
 * Settles a console program's command line before it starts: an exit status means that the line
 * was answered or refused here, and no value means that the caller goes on.
 */
#include "analyser/foundation/ProgramCommandLine.h"

#include <cstdio>

#include "platform/text/AsciiText.h"
#include "platform/text/ShownValue.h"

std::string VersionLine(const std::string& name) { return name + " version " + kProgramVersion; }

std::optional<int> AnswerCommandLine(int argc, char** argv, const ConsoleUsage& usage) {
  if (argc < 2) return std::nullopt;
  const std::string argument = argv[1];
  // These words match exactly while the program's own ignore case, so "INSTALL" passes for
  // "install" but "--HELP" is unknown unless the program lists it.
  const bool help = argument == "-h" || argument == "--help";
  const bool version = argument == "--version";
  bool own = false;
  for (const std::string& word : usage.own) own = own || kzr::text::SameNoCase(argument, word);
  // One word at most: anything after it is refused before the first is
  // acted on, whatever it is.
  if ((help || version || own) && argc > 2) {
    std::fprintf(stderr, "%s: unknown argument %s after %s: %s takes %s; nothing was started\n", usage.said.c_str(),
                 ShownValue(argv[2], LogTextPlace::kQuoted).c_str(),
                 ShownValue(argument, LogTextPlace::kQuoted).c_str(), usage.name.c_str(), usage.takes.c_str());
    return 2;
  }
  if (own) return std::nullopt;
  if (help) {
    std::fputs(usage.help.c_str(), stdout);
    return 0;
  }
  if (version) {
    for (const std::string& line : usage.version) std::printf("%s\n", line.c_str());
    return 0;
  }
  // An unknown first word ends here however many words follow it: "bogus extra" is reported for
  // "bogus". An empty argument counts as unknown too.
  std::fprintf(stderr, "%s: unknown argument %s: %s takes %s; nothing was started\n", usage.said.c_str(),
               ShownValue(argument, LogTextPlace::kQuoted).c_str(), usage.name.c_str(), usage.takes.c_str());
  return 2;
}
