#pragma once
// The reporting window's string table: the main, help and version windows'
// texts, fonts, places and web addresses, English and Japanese under one
// number.
#include <vector>

#include "tools/common/StringTable.h"

namespace kzr::tools::reporting {

const std::vector<StringEntry>& SumoraWindowStrings();

// The program's table: the window's entries and those the report run adds.
std::vector<StringEntry> SumoraStrings();

}  // namespace kzr::tools::reporting
