#pragma once
// The text procedures that the report's steps share: removal of message tags
// from stored texts, and the string-table texts of a few fixed English names
// that the service stores.
#include <string>

#include "tools/common/StringTable.h"

namespace kzr::tools::reporting {

// The text without its message tags: every "<!=" up to the next ">" is
// removed, then every "<!/" up to the next ">"; a tag without a closing ">"
// stays. A tagged name ("<!=Tag=GROUP>English<!/Tag>") gives its English text.
std::string TrimTAG(const std::string& text);

// The table's text for a stored name it knows (exact, case-sensitive
// comparison), else the text unchanged (also when `strings` lacks the
// entry; the program's table holds HtmlReportStrings()).
// SCSI bus names: "Internal Drive Cage" (409), "External Drive Enclosure" (410).
std::string TranslateValueSCSI(const StringTable& strings, const std::string& text);
// PCI bus names (400-408, 412-433).
std::string TranslateValuePCI(const StringTable& strings, const std::string& text);
// PCI device names: "(Empty)" (411).
std::string TranslateValueDEV(const StringTable& strings, const std::string& text);

}  // namespace kzr::tools::reporting
