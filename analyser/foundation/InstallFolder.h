#pragma once
// The installation folder and the files the service keeps under it.
#include <string>
#include <vector>

// The "ExtensionBase" value of the analyser's key, read at every call; " "
// (one blank) when it is missing or empty. Throws nothing.
std::string GetInstallFolder();

// The analyser's settings key, under HKEY_LOCAL_MACHINE.
inline constexpr const char* kAnalyzerKey = "software\\Orvan\\Brenmar Performance Analyzer";

// The status events' log in the "htm" folder, beside the servers' tree files.
inline constexpr const char* kEventLogFileName = "EventLog.txt";

// True when `name` may name a file inside a folder of ours: not empty, and no
// "/", "\", ":", ".." or NUL. Every file name built from outside input goes
// through this check (a server's tree file through TreeFileName, which
// encodes a name that fails it).
bool IsSafeFileName(const std::string& name);

// Joins a folder and path components with "/" (the callers' "\" separators).
std::string JoinPath(const std::string& folder, const std::string& part);
std::string JoinPath(const std::string& folder, const std::string& part1, const std::string& part2);

// For files that another program supplies: `path` when it exists, else the
// same path with each component matched without regard to case, as Windows
// would; `path` unchanged when nothing matches.
std::string ResolvePathNoCase(const std::string& path);

// What the service needs of its installation before it starts: the
// installation folder set and present, its "htm" page folder present, both
// writable (the log and the tree files go there), an existing log file
// writable, and an SNMP version setting of 1 or 2c. Each problem found is
// one sentence in `problems`, a setting's with where it lives (the service
// does not start); a missing settings file or analyser section is one
// sentence in `warnings`. True when nothing stops the start.
bool CheckInstallation(std::vector<std::string>* problems, std::vector<std::string>* warnings);
