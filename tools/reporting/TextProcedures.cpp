/*
 * Prepares stored texts for display: TrimTAG strips message tags, and the TranslateValue functions
 * replace a few fixed English names with string-table texts. Each of those holds its own map from
 * name to entry number and leaves the lookup to Translate, which falls back to the stored text.
 */
#include "tools/reporting/TextProcedures.h"

#include <map>

namespace kzr::tools::reporting {

namespace {

std::string RemoveTags(std::string text, const std::string& opening) {
  for (;;) {
    const size_t start = text.find(opening);
    if (start == std::string::npos) return text;
    const size_t end = text.find('>', start);
    // With no ">" after this opening, no later tag can be closed either, so the pass ends and the
    // rest stays.
    if (end == std::string::npos) return text;
    // Both ends are included. The text gets shorter each time, so the loop ends.
    text.erase(start, end - start + 1);
  }
}

std::string Translate(const StringTable& strings, const std::map<std::string, int>& known, const std::string& text) {
  // The test for an unknown name comes first, so found->second is read only when the name was
  // found.
  const auto found = known.find(text);
  // A table without the entry keeps the stored text.
  return found == known.end() || !strings.Has(found->second) ? text : strings.Get(found->second);
}

}  // namespace

// For "<!=a=b>Fan<!/a>" the inner pass erases positions 0 to 6 and leaves "Fan<!/a>"; the outer
// one erases 3 to 7 and leaves "Fan".
std::string TrimTAG(const std::string& text) { return RemoveTags(RemoveTags(text, "<!="), "<!/"); }

std::string TranslateValueSCSI(const StringTable& strings, const std::string& text) {
  static const std::map<std::string, int> kKnown = {{"Internal Drive Cage", 409}, {"External Drive Enclosure", 410}};
  return Translate(strings, kKnown, text);
}

std::string TranslateValuePCI(const StringTable& strings, const std::string& text) {
  // A key must equal the stored name character for character, spelling and blanks included, or the
  // name stays in English.
  static const std::map<std::string, int> kKnown = {
      {"Primary Bus", 400},         {"Secondary Bus", 401},
      {"Tertiary Bus", 402},        {"Compatability Bus", 403},
      {"Server Feature Bus", 404},  {"Primary Bus (Bus 0)", 405},
      {"Internal Bus 1", 406},      {"Internal Bus 2", 407},
      {"Internal Bus 3", 408},      {"Unknown", 412},
      {"Slots 1-2 (Bus 2)", 413},   {"Slots 3-4 (Bus 5)", 414},
      {"Slots 3-6 (Bus 1)", 415},   {"Slots 1-2 (Bus 7)", 416},
      {"Slots 5-6 (Bus 6)", 417},   {"Slots 3-4 (Bus 10)", 418},
      {"Slots 1-2", 419},           {"Slots 3-4", 420},
      {"Slots 5-6", 421},           {"Slot 7", 422},
      {"Slot 1 (Bus 3)", 423},      {"Slots 2-3 (Bus 6)", 424},
      {"Slots 1-2 (Bus 10)", 425},  {"Slots 3-4 (Bus 6)", 426},
      {"Slots 5-6 (Bus 2)", 427},   {"Slots 1-2 (Bus 1)", 428},
      {"Slots 3-4 (Bus 2)", 429},   {"Slots 5-6 (Bus 3)", 430},
      {"Slots 7-8 (Bus 4)", 431},   {"Slot 9 (Bus 5)", 432},
      {"Slots 10-11 (Bus 6)", 433},
  };
  return Translate(strings, kKnown, text);
}

std::string TranslateValueDEV(const StringTable& strings, const std::string& text) {
  static const std::map<std::string, int> kKnown = {{"(Empty)", 411}};
  return Translate(strings, kKnown, text);
}

}  // namespace kzr::tools::reporting
