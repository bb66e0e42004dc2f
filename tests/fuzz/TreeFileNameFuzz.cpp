// Tree file names: whatever a server is named, its tree file is one file in
// the htm folder or in htm/trees, within the file system's 255 bytes, shows
// no raw control byte or byte of no UTF-8 character, gives the name back
// unless it was cut, and is not another name's file.
#include <string>

#include "analyser/foundation/TreeFileName.h"
#include "analyser/foundation/Utilities.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

void CheckPath(const std::string& name) {
  const std::string path = TreeFileName(name);
  const size_t slash = path.find('/');
  const bool encoded = slash != std::string::npos;
  kzr::fuzz::Check(!encoded || (path.compare(0, slash, "trees") == 0 && path.find('/', slash + 1) == std::string::npos),
                   "one file in htm or in htm/trees");
  const std::string file = encoded ? path.substr(slash + 1) : path;
  kzr::fuzz::Check(file.size() <= 255 && file.size() > 4 && file.compare(file.size() - 4, 4, ".txt") == 0,
                   "a file name of at most 255 bytes that ends in .txt");
  kzr::fuzz::Check(file != "." && file != "..", "no . or .. component");
  if (encoded) {
    for (size_t at = 0; at < file.size();) {
      const auto* p = reinterpret_cast<const uint8_t*>(file.data()) + at;
      if (*p >= 0x20 && *p < 0x7F) {
        ++at;
        continue;
      }
      const size_t len = Utf8SequenceLength(p, file.size() - at);
      kzr::fuzz::Check(len > 0 && !(len == 2 && p[0] == 0xC2 && p[1] < 0xA0), "an encoded name is printable UTF-8");
      at += len;
    }
    kzr::fuzz::Check(file[0] != '.', "an encoded name is no hidden file");
  }
  std::string back;
  const bool cut = encoded && file.find('~') != std::string::npos;
  kzr::fuzz::Check(ServerNameOfTreeFile(path, &back) == !cut, "a name that is not cut is read back");
  kzr::fuzz::Check(cut || back == name, "the name read back is the name");
  kzr::fuzz::Check(IsPlainTreeName(name) == !encoded, "plain names keep their own file name");
  kzr::fuzz::Check(!IsPlainTreeName(name) || path == name + ".txt", "a plain name's file is <name>.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckPath(text);
  // Two names from one input: different names never share a file.
  const std::string a = text.substr(0, size / 2), b = text.substr(size / 2);
  CheckPath(a);
  kzr::fuzz::Check(a == b || TreeFileName(a) != TreeFileName(b), "two names, two files");
  return 0;
}
