#include "analyser/foundation/TreeFileName.h"

#include <cstdint>
#include <vector>

#include "analyser/foundation/InstallFolder.h"
#include "analyser/foundation/Sha256.h"
#include "analyser/foundation/Utilities.h"

namespace {

constexpr size_t kMaxFileNameBytes = 255;  // NAME_MAX of the file systems in use
constexpr const char* kExtension = ".txt";
constexpr size_t kExtensionBytes = 4;
constexpr size_t kHashDigits = 32;  // 128 bits of the SHA-256
constexpr size_t kCutBytes = kMaxFileNameBytes - kExtensionBytes - 1 - kHashDigits;

// Length of the character at `at` when it is printable: 1 for ASCII 0x20 to
// 0x7E, 2 to 4 for a well-formed UTF-8 sequence above U+009F; 0 otherwise.
size_t PrintableLength(const std::string& text, size_t at) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + at;
  if (*p >= 0x20 && *p < 0x7F) return 1;
  const size_t len = Utf8SequenceLength(p, text.size() - at);
  if (len == 2 && p[0] == 0xC2 && p[1] < 0xA0) return 0;  // U+0080 to U+009F
  return len;
}

// The name's units: each kept character, or each byte as "%HH".
std::vector<std::string> EncodedUnits(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::vector<std::string> units;
  for (size_t at = 0; at < name.size();) {
    const char c = name[at];
    const size_t len = PrintableLength(name, at);
    const bool escaped = len == 0 || c == '%' || c == '/' || c == '\\' || c == ':' || c == '~' || (at == 0 && c == '.');
    if (!escaped) {
      units.push_back(name.substr(at, len));
      at += len;
      continue;
    }
    const auto byte = static_cast<uint8_t>(c);
    units.push_back({'%', kHex[byte >> 4], kHex[byte & 0xF]});
    ++at;
  }
  return units;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool IsPlainTreeName(const std::string& serverName) {
  if (!IsSafeFileName(serverName) || serverName.size() + kExtensionBytes > kMaxFileNameBytes) return false;
  // The tree file would overwrite the status events' log, and the log's lines
  // would then be read as tree records.
  if (serverName + kExtension == kEventLogFileName) return false;
  for (size_t at = 0; at < serverName.size();) {
    const size_t len = PrintableLength(serverName, at);
    if (len == 0) return false;
    at += len;
  }
  return true;
}

std::string TreeFileName(const std::string& serverName) {
  if (IsPlainTreeName(serverName)) return serverName + kExtension;
  const std::vector<std::string> units = EncodedUnits(serverName);
  std::string encoded;
  for (const std::string& unit : units) encoded += unit;
  if (serverName.empty()) encoded = "%";
  if (encoded.size() + kExtensionBytes > kMaxFileNameBytes) {
    encoded.clear();
    for (const std::string& unit : units) {
      if (encoded.size() + unit.size() > kCutBytes) break;
      encoded += unit;
    }
    encoded += "~" + Sha256Hex(serverName).substr(0, kHashDigits);
  }
  return std::string(kEncodedTreeFolder) + "/" + encoded + kExtension;
}

bool ServerNameOfTreeFile(const std::string& relativePath, std::string* serverName) {
  const size_t ext = relativePath.size() >= kExtensionBytes ? relativePath.size() - kExtensionBytes : 0;
  if (relativePath.compare(ext, std::string::npos, kExtension) != 0) return false;
  std::string name;
  const std::string folder = std::string(kEncodedTreeFolder) + "/";
  if (relativePath.compare(0, folder.size(), folder) != 0) {
    name = relativePath.substr(0, ext);
  } else {
    const std::string encoded = relativePath.substr(folder.size(), ext - folder.size());
    if (encoded != "%") {
      for (size_t at = 0; at < encoded.size(); ++at) {
        if (encoded[at] != '%') {
          name.push_back(encoded[at]);
          continue;
        }
        if (at + 2 >= encoded.size() || HexValue(encoded[at + 1]) < 0 || HexValue(encoded[at + 2]) < 0) {
          return false;
        }
        name.push_back(static_cast<char>(HexValue(encoded[at + 1]) * 16 + HexValue(encoded[at + 2])));
        at += 2;
      }
    }
  }
  // Only the path that the name itself gives counts (a cut name never does:
  // its "~" would have been escaped).
  if (TreeFileName(name) != relativePath) return false;
  *serverName = name;
  return true;
}
