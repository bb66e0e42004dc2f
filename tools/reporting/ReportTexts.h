#pragma once
// Texts of the database as the reports show them: message tags removed,
// and a few fixed English texts in the user's language.
#include <string>

#include "tools/common/StringTable.h"

namespace kzr::tools::reporting {

// The text without its message tags ("<!=tag=group>" and "<!/tag>").
std::string TrimTAG(const std::string& text);
// "Internal Drive Cage" and "External Drive Enclosure": entries 409 and 410.
std::string TranslateValueSCSI(const std::string& text, const StringTable& strings);
// "(Empty)": entry 411.
std::string TranslateValueDEV(const std::string& text, const StringTable& strings);

}  // namespace kzr::tools::reporting
