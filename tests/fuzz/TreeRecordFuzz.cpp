// Tree records: whatever an agent reports as a name, the record stays one
// line and each quoted field one script string that cannot end the page's
// script element; the tree action reads it back as that one line.
#include <sstream>
#include <string>

#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/Utilities.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t third = text.size() / 3;
  const std::string parent = text.substr(0, third), key = text.substr(third, third), label = text.substr(2 * third);
  const std::string field = EscapeTreeField(label);
  kzr::fuzz::Check(field.find('\n') == std::string::npos && field.find('\r') == std::string::npos,
                   "no raw line break in a field");
  kzr::fuzz::Check(field.find("</") == std::string::npos, "no </ in a field");
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '"') {
      size_t backslashes = 0;
      for (size_t j = i; j > 0 && field[j - 1] == '\\'; --j) ++backslashes;
      kzr::fuzz::Check(backslashes % 2 == 1, "every quote is escaped");
    }
  }
  const std::string record = FormatTreeRecord(parent, 1, key, label, "1");
  // The tree action reads the file line by line and trims each line.
  std::istringstream file(record + record);
  std::string line;
  int lines = 0;
  while (std::getline(file, line)) {
    TrimRight(line);
    ++lines;
  }
  kzr::fuzz::Check(lines == 2, "a record is one line");
  return 0;
}
