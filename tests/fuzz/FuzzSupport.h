#pragma once
// What the fuzz targets share: the libFuzzer entry point, a check that ends
// the run with a message when an invariant breaks, and a scratch folder.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace kzr::fuzz {

// Ends the process (a finding) when `ok` is false.
inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
  }
}

// A folder of this process's own for files a target writes.
const std::string& ScratchFolder();

// Writes `text` to `path`, replacing it.
void WriteWhole(const std::string& path, const std::string& text);

}  // namespace kzr::fuzz
