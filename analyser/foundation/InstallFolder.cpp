#include "analyser/foundation/InstallFolder.h"

#include <filesystem>
#include <strings.h>

#include "analyser/foundation/Utilities.h"

std::string GetInstallFolder() {
  return ReadRegistryString(HKEY_LOCAL_MACHINE, kAnalyzerKey, "ExtensionBase");
}

bool IsSafeFileName(const std::string& name) {
  if (name.empty()) return false;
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
    fs::path exact = built / comp;
    if (fs::exists(exact, ec)) {
      built = exact;
      continue;
    }
    bool found = false;
    const fs::path dir = built.empty() ? fs::path(".") : built;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      if (strcasecmp(it->path().filename().c_str(), comp.c_str()) == 0) {
        built = built.empty() ? it->path().filename() : built / it->path().filename();
        found = true;
        break;
      }
    }
    if (!found) return wanted.string();
  }
  return built.string();
}
