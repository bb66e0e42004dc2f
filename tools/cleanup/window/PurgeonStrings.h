#pragma once
// The cleanup tool's string table (English and Japanese under one number).
#include <vector>

#include "tools/common/StringTable.h"

namespace kzr::tools::cleanup {

const std::vector<StringEntry>& PurgeonStrings();

}  // namespace kzr::tools::cleanup
