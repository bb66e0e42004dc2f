#pragma once
// What the console programs (the service and Playback) answer on their
// command line before they start anything: --help and --version on standard
// output (status 0), and an argument they do not know, or a word after the
// one they take, refused on standard error (status 2), so that a mistyped
// word never starts a server or changes an installation.
#include <optional>
#include <string>
#include <vector>

// The version that KZR's programs give of themselves (the window programs
// in their version windows).
inline constexpr char kProgramVersion[] = "2.1";

// "<name> version 2.1".
std::string VersionLine(const std::string& name);

// What a console program says of itself.
struct ConsoleUsage {
  std::string name;                  // "kzr": as it is run
  std::string said;                  // "KZR": what its lines on standard error begin with
  std::string help;                  // the text of --help, ended by a line break
  std::vector<std::string> version;  // the lines of --version
  std::string takes;                 // what it takes, for a refusal: "--help or --version, or no argument"
  std::vector<std::string> own;      // the words it answers itself, in any case: "install"
};

// Answers the command line: -h or --help prints the usage, --version the
// version lines (status 0); any other first word but the program's own is
// refused in one line that names it ("KZR: unknown argument "bogus": kzr
// takes ...; nothing was started", status 2), and so is a second word after
// any first one ("KZR: unknown argument "extra" after "install": ...").
// The words are shown as a log line shows a value (ShownValue): escaped,
// and a long one cut, with its length and digest. Nothing without an
// argument or for one of the program's own words alone, which the caller
// answers.
std::optional<int> AnswerCommandLine(int argc, char** argv, const ConsoleUsage& usage);
