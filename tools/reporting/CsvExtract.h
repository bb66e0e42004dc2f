#pragma once
// The CSV extract's sections and value texts: one statement per section,
// the rows of the session's configuration or of the range, one line per
// row.
#include <optional>
#include <string>
#include <vector>

#include "platform/db/Db.h"
#include "tools/common/StringTable.h"
#include "tools/reporting/RunContext.h"

namespace kzr::tools::reporting {

struct CsvSection {
  enum class Cell {
    kNumber,        // the number in the files' form (15 significant digits, ".")
    kTime,          // the language's general date form
    kText,          // as stored
    kTagged,        // message tags removed
    kTaggedScsi,    // tags removed, then the SCSI bus texts translated
    kTaggedDevice,  // tags removed, then the PCI device texts translated
  };
  struct Column {
    const char* Name;
    Cell Type;
  };
  int Title;   // the title line's string entry; 0 for none
  int Header;  // the header line's string entry
  std::string From;
  bool Range;  // rows of the sample range, else of the configuration
  std::string Order;
  std::vector<Column> Columns;
  std::string KeyPrefix;  // qualifies Server_Id and Cfg_Time in a join

  // The section's statement and its parameters: the server id, and the
  // configuration time or the range's bounds.
  std::string Statement() const;
  std::vector<kzr::db::Param> Params(const RunContext& context) const;
};

// The 31 sections in the file's order.
const std::vector<CsvSection>& CsvSections();

// A field of a line: as it is, or between double quotes (each inner quote
// doubled) when it holds a comma, a double quote or a line break.
std::string CsvField(const std::string& value);

// The text of one stored value. A null is an empty field, except where tags
// are removed: that throws RunError ("Invalid use of Null").
std::string CsvValue(const std::optional<std::string>& value, CsvSection::Cell cell, const StringTable& strings);

}  // namespace kzr::tools::reporting
