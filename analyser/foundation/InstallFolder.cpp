/*
 * Locates the installation folder, builds paths below it and checks before the start that the
 * service can work there. Paths may arrive with "\" separators and in another letter case;
 * JoinPath and ResolvePathNoCase turn them into what the local file system expects.
 * CheckInstallation uses the same helpers and collects its findings as sentences instead of
 * stopping at the first one, except when no folder is set.
 */
#include "analyser/foundation/InstallFolder.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "analyser/foundation/Utilities.h"
#include "platform/registry/Registry.h"
#include "platform/snmp/SnmpMgr.h"
#include "platform/text/AsciiText.h"

std::string GetInstallFolder() { return ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "ExtensionBase"); }

bool IsSafeFileName(const std::string& name) {
  if (name.empty()) return false;
  // The explicit length 4 keeps the NUL in the set; built from the bare literal, the string would
  // end before it.
  if (name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) return false;
  return name.find("..") == std::string::npos;
}

namespace {
std::string Normalise(std::string part) {
  for (char& c : part) {
    if (c == '\\') c = '/';
  }
  return part;
}
}  // namespace

// Leading separators of the part are dropped, so it is taken as relative to the folder:
// "/srv/app\" and "\htm" give "/srv/app/htm". An empty folder yields the bare part, without a
// leading "/".
std::string JoinPath(const std::string& folder, const std::string& part) {
  std::string f = Normalise(folder);
  std::string p = Normalise(part);
  while (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (f.empty()) return p;
  if (f.back() != '/') f.push_back('/');
  return f + p;
}

std::string JoinPath(const std::string& folder, const std::string& part1, const std::string& part2) {
  return JoinPath(JoinPath(folder, part1), part2);
}

std::string ResolvePathNoCase(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path wanted(Normalise(path));
  if (fs::exists(wanted, ec)) return wanted.string();
  fs::path built = wanted.root_path();
  for (const fs::path& comp : wanted.relative_path()) {
    // An exact match is preferred at each level, so where "Htm" and "htm" both exist the requested
    // spelling wins over directory order.
    fs::path exact = built / comp;
    if (fs::exists(exact, ec)) {
      built = exact;
      continue;
    }
    bool found = false;
    // A relative path starts with nothing built, and an empty path cannot be listed; "." stands in
    // for the listing but is kept out of the result.
    const fs::path dir = built.empty() ? fs::path(".") : built;
    // The error_code forms keep an unreadable folder from throwing; it ends the loop and counts as
    // no match.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (kzr::text::SameNoCase(it->path().filename().native(), comp.native())) {
        built = built.empty() ? it->path().filename() : built / it->path().filename();
        found = true;
        break;
      }
    }
    // One unmatched component discards the partly corrected path, so the caller gets its own
    // request back, with "/" separators.
    if (!found) return wanted.string();
  }
  return built.string();
}

namespace {

// Whether the settings file has a section for the analyser's key.
bool HasAnalyzerSection(const std::string& path) {
  // A file that cannot be opened yields no lines and so counts as having no section.
  std::ifstream in(path);
  const std::string wanted = std::string("[") + HKEY_LOCAL_MACHINE + "\\" + kAnalyzerKey + "]";
  for (std::string line; std::getline(in, line);) {
    if (kzr::text::SameNoCase(kzr::text::Trimmed(line), wanted)) return true;
  }
  return false;
}

}  // namespace

bool CheckInstallation(std::vector<std::string>* problems, std::vector<std::string>* warnings) {
  namespace fs = std::filesystem;
  const std::string settings = kzr::registry::SettingsFilePath();
  std::error_code ec;
  if (!fs::exists(settings, ec)) {
    warnings->push_back("The settings file " + settings + " does not exist.");
  } else if (!HasAnalyzerSection(settings)) {
    warnings->push_back("The settings file " + settings + " has no section [" + std::string(HKEY_LOCAL_MACHINE) + "\\" +
                        kAnalyzerKey + "].");
  }
  // The result compares against this count, so problems the caller already had in the list do not
  // make the check fail, and neither do warnings.
  const size_t before = problems->size();
  // An SNMP version that the agents' sessions would take as 1.
  if (const std::string version = kzr::snmp::SnmpMgrVersionSettingTrouble(); !version.empty()) {
    problems->push_back(version + ".");
  }
  const std::string folder = GetInstallFolder();
  // Where the installation folder is set, for a folder that is not usable.
  auto place = [](const std::string& what) {
    return kzr::registry::SettingMessage(what, "the installation folder is", kAnalyzerKey, {"ExtensionBase"}, "") + ".";
  };
  // One blank is how GetInstallFolder reports a missing value; without a folder, the checks below
  // would have nothing to test.
  if (folder == " ") {
    problems->push_back(place("The installation folder is not set (ExtensionBase is missing or empty)"));
    return false;
  }
  const std::string pages = JoinPath(folder, "htm");
  if (!fs::is_directory(folder, ec)) {
    problems->push_back(place("The installation folder " + folder + " does not exist or is not a folder"));
  } else if (!fs::is_directory(pages, ec)) {
    problems->push_back(place("The page folder " + pages + " does not exist or is not a folder"));
  } else {
    // Creating a file in a directory needs both write and search permission. access() tests the
    // real user ID, not the effective one.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
      problems->push_back("The service cannot write in the installation folder " + folder +
                          " (the log and event files go there).");
    }
    if (access(pages.c_str(), W_OK | X_OK) != 0) {
      problems->push_back("The service cannot write in the page folder " + pages + " (the tree files go there).");
    }
    const std::string log = JoinPath(folder, "VDXLog.txt");
    // A log that does not exist yet is no problem here, as the folder check above covers creating
    // it.
    if (fs::exists(log, ec) && access(log.c_str(), W_OK) != 0) {
      problems->push_back("The service cannot write the log file " + log + ".");
    }
  }
  return problems->size() == before;
}
