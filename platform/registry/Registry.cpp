/*
 * Reads and writes single settings in an INI-style text file, keeping nothing in memory between
 * calls. A read scans the lines for the wanted section and returns the first matching value in it;
 * a write loads all lines, changes or inserts one, and swaps the whole file for a new copy. Both
 * take the path from SettingsFilePath and compare sections through NormaliseKey, so a key that a
 * write creates is found again by a read.
 */
#include "platform/registry/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

#include "platform/text/AsciiText.h"

namespace kzr::registry {
namespace {

using kzr::text::LowerCase;
using kzr::text::SameNoCase;
using kzr::text::Trimmed;

// Key paths compare without case and without regard to a doubled or trailing
// separator, as the registry's own look-up does.
std::string NormaliseKey(const std::string& root, const std::string& subkey) {
  // A section header arrives whole as `root` with an empty `subkey`; the separator added here is
  // stripped again at the end, so ("R\K", "") and ("R", "K") both give "r\k".
  std::string joined = root + "\\" + subkey;
  std::string out;
  for (char c : joined) {
    if (c == '/') c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\') continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == '\\') out.pop_back();
  return LowerCase(out);
}

// The name of a "name=value" line, without its blanks.
std::string_view NameOf(const std::string& line, size_t eq) { return Trimmed(std::string_view(line).substr(0, eq)); }

bool IsSection(const std::string& line, std::string* name) {
  const std::string_view t = Trimmed(line);
  // The length test comes first because front() and back() need a character, and a lone "[" must
  // not count as both brackets. `name` is left untouched when the answer is false.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  *name = std::string(t.substr(1, t.size() - 2));
  return true;
}

std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  // A file that does not exist gives no lines, which lets WriteValue start a new one.
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

}  // namespace

std::string SettingMessage(const std::string& what, const std::string& thing, const std::string& key,
                           const std::vector<std::string>& names, const std::string& unset) {
  std::string text = what + "; " + thing + (names.size() == 1 ? " the setting " : " the settings ");
  for (size_t i = 0; i < names.size(); ++i) {
    // Three names read "A, B and C": only the last one is joined with "and".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  if (!unset.empty()) text += " (" + unset + " when not set)";
  return text + " under [" + kLocalMachine + "\\" + key + "] in " + SettingsFilePath();
}

std::string SettingsFilePath() {
  // A variable that is set but empty counts as not set.
  const char* env = std::getenv("KZR_REGISTRY_FILE");
  if (env != nullptr && *env != '\0') return env;
  return "/etc/kzr/registry.ini";
}

std::optional<std::string> ReadValue(const std::string& root, const std::string& subkey, const std::string& name) {
  const std::string path = SettingsFilePath();
  std::ifstream probe(path);
  if (!probe) return std::nullopt;
  probe.close();

  const std::string wantKey = NormaliseKey(root, subkey);
  bool inKey = false;
  for (const std::string& line : ReadLines(path)) {
    std::string section;
    if (IsSection(line, &section)) {
      // Worked out anew at each header, so a key split over several sections is searched in all of
      // them, in file order.
      inKey = NormaliseKey(section, "") == wantKey;
      continue;
    }
    if (!inKey) continue;
    const std::string_view t = Trimmed(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    // The first "=" splits the line, so "a=b=c" gives the value "b=c".
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (SameNoCase(NameOf(line, eq), name)) {
      // The value keeps inner blanks; only the line's own ending is dropped.
      std::string v = line.substr(eq + 1);
      size_t b = v.find_first_not_of(" \t");
      // A value of blanks only is an empty string, which callers can tell from a missing value.
      return b == std::string::npos ? std::string() : v.substr(b);
    }
  }
  return std::nullopt;
}

bool WriteValue(const std::string& root, const std::string& subkey, const std::string& name, const std::string& value) {
  const std::string path = SettingsFilePath();
  std::vector<std::string> lines = ReadLines(path);
  const std::string wantKey = NormaliseKey(root, subkey);

  // `keyLine` is the index of the key's header; `insertAt` is -1 while the section's end is
  // unknown, then the index of the header after it, or -2 once a line was replaced.
  long keyLine = -1;
  long insertAt = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string section;
    if (IsSection(lines[i], &section)) {
      // Tested before `keyLine` is set, or the key's own header would be taken for the end of its
      // section.
      if (keyLine >= 0 && insertAt < 0) insertAt = static_cast<long>(i);
      if (NormaliseKey(section, "") == wantKey) keyLine = static_cast<long>(i);
      continue;
    }
    if (keyLine >= 0 && insertAt < 0) {
      size_t eq = lines[i].find('=');
      if (eq != std::string::npos && SameNoCase(NameOf(lines[i], eq), name)) {
        lines[i] = name + "=" + value;
        insertAt = -2;  // replaced
        break;
      }
    }
  }
  if (insertAt != -2) {
    if (keyLine < 0) {
      if (!lines.empty() && !Trimmed(lines.back()).empty()) lines.emplace_back();
      lines.push_back("[" + root + "\\" + subkey + "]");
      lines.push_back(name + "=" + value);
    } else {
      // No header follows, so the section runs to the end of the file.
      if (insertAt < 0) insertAt = static_cast<long>(lines.size());
      // Keep a blank line before the next section where there was one.
      while (insertAt > keyLine + 1 && Trimmed(lines[insertAt - 1]).empty()) --insertAt;
      lines.insert(lines.begin() + insertAt, name + "=" + value);
    }
  }

  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  // The copy lies in the same folder, so the rename stays within one file system and a reader sees
  // either the old file or the new one.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    for (const std::string& l : lines) out << l << '\n';
    // Flushed and checked before the rename, so a failed write leaves the settings file as it was.
    if (!out.flush()) return false;
  }
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace kzr::registry
