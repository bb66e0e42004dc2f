#pragma once
// The languages in which the programs speak to the user: every user text has
// an English and a Japanese form.

namespace kzr {

enum class Language { kEnglish, kJapanese };

}  // namespace kzr
