#pragma once
// String tables of the window tools: every user text by number, in English
// (1033) and Japanese (1041) under the same numbers; the system's language
// picks the table.
#include <map>
#include <string>
#include <vector>

#include "platform/text/Language.h"

namespace kzr::tools {

using kzr::Language;

// The user's language from the environment, as the C library reads it
// (LC_ALL, then LC_MESSAGES, then LANG): a Japanese locale ("ja", "ja_JP",
// "ja_JP.UTF-8") gives Japanese, anything else English.
Language SystemLanguage();
// The language's number: 1033 English, 1041 Japanese.
int LanguageId(Language language);

struct StringEntry {
  int id;
  const char* english;
  const char* japanese;  // UTF-8
};

class StringTable {
 public:
  StringTable(const std::vector<StringEntry>& entries, Language language);
  Language GetLanguage() const { return m_language; }
  // The entry's text in the table's language; "" for an unknown number.
  std::string Get(int id) const;
  bool Has(int id) const { return m_texts.count(id) != 0; }

 private:
  Language m_language;
  std::map<int, std::string> m_texts;
};

}  // namespace kzr::tools
