#include "tools/reporting/ReportTexts.h"

namespace kzr::tools::reporting {

namespace {

// Removes every piece from `opener` up to the next ">", first to last.
void RemovePieces(std::string& text, const std::string& opener) {
  while (true) {
    const size_t start = text.find(opener);
    if (start == std::string::npos) return;
    const size_t close = text.find('>', start);
    if (close == std::string::npos) return;
    text.erase(start, close - start + 1);
  }
}

std::string Translated(const std::string& text, int id, const StringTable& strings) {
  // A table without the entry keeps the stored text.
  return strings.Has(id) ? strings.Get(id) : text;
}

}  // namespace

std::string TrimTAG(const std::string& text) {
  std::string result = text;
  RemovePieces(result, "<!=");
  RemovePieces(result, "<!/");
  return result;
}

std::string TranslateValueSCSI(const std::string& text, const StringTable& strings) {
  if (text == "Internal Drive Cage") return Translated(text, 409, strings);
  if (text == "External Drive Enclosure") return Translated(text, 410, strings);
  return text;
}

std::string TranslateValueDEV(const std::string& text, const StringTable& strings) {
  return text == "(Empty)" ? Translated(text, 411, strings) : text;
}

}  // namespace kzr::tools::reporting
