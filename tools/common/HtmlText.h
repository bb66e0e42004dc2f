#pragma once
// Texts that the tools write into HTML pages: a stored or agent text must
// show as the characters it holds, never as markup.
#include <string>

#include "analyser/foundation/MarkupText.h"

namespace kzr::tools {

// The text with "&", "<", ">", '"' and "'" written as character references
// (MarkupText), so that it reads back as the same characters in element text
// and in a quoted attribute value.
inline std::string HtmlText(const std::string& text) { return MarkupText(text); }

}  // namespace kzr::tools
