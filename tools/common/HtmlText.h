#pragma once
// Texts that the tools write into HTML pages: a stored or agent text must
// show as the characters it holds, never as markup.
#include <string>

namespace kzr::tools {

// The text with "&", "<", ">", '"' and "'" written as character references,
// so that it reads back as the same characters in element text and in a
// quoted attribute value. Everything else, UTF-8 included, stays as it is.
std::string HtmlText(const std::string& text);

}  // namespace kzr::tools
