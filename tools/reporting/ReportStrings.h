#pragma once
// The reporting tool's string-table entries of the HTML summary report:
// layout texts 132 to 165 (with the summary rows' 140 to 144) and the texts
// of fixed stored names 400 to 433, English and Japanese under the same
// numbers. Layout texts hold the report's own markup and are written as
// they stand.
#include <vector>

#include "tools/common/StringTable.h"

namespace kzr::tools::reporting {

const std::vector<StringEntry>& HtmlReportStrings();

}  // namespace kzr::tools::reporting
