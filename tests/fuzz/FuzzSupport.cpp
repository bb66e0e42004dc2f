/*
 * Gives the fuzz targets one scratch folder for each process, made on first use, and writes whole
 * files for them.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

namespace kzr::fuzz {

const std::string& ScratchFolder() {
  static const std::string folder = [] {
    std::string dir =
        (std::filesystem::temp_directory_path() / ("kzr-fuzz-" + std::to_string(static_cast<long>(getpid())))).string();
    std::filesystem::create_directories(dir);
    return dir;
  }();
  return folder;
}

void WriteWhole(const std::string& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "scratch file not writable");
  // For an empty text, opening with "wb" has already left an empty file.
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

}  // namespace kzr::fuzz
