/*
 * Picks the language from the environment and resolves each entry to a single text once, in the
 * constructor, so a lookup afterwards needs no language or fallback.
 */
#include "tools/common/StringTable.h"

#include <cstdlib>

namespace kzr::tools {

Language SystemLanguage() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    const std::string v(value);
    const bool japanese =
        v.size() >= 2 && v.compare(0, 2, "ja") == 0 && (v.size() == 2 || v[2] == '_' || v[2] == '.' || v[2] == '@');
    // The first variable that is set decides alone: LC_ALL=C gives English even with LANG=ja_JP.
    return japanese ? Language::kJapanese : Language::kEnglish;
  }
  return Language::kEnglish;
}

int LanguageId(Language language) { return language == Language::kJapanese ? 1041 : 1033; }

StringTable::StringTable(const std::vector<StringEntry>& entries, Language language) : m_language(language) {
  for (const StringEntry& e : entries) {
    const char* text = language == Language::kJapanese && e.japanese != nullptr ? e.japanese : e.english;
    // A repeated id keeps its last text, and a null text is stored as "".
    m_texts[e.id] = text != nullptr ? text : "";
  }
}

std::string StringTable::Get(int id) const {
  auto it = m_texts.find(id);
  return it == m_texts.end() ? std::string() : it->second;
}

}  // namespace kzr::tools
