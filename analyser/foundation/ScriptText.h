#pragma once
// The one escaping of text values that an answer line places between quotes
// (single or double) in JavaScript: every text value of an answer goes
// through it, so that the value stays one literal of the script, cannot end
// the page's script element and never reads as markup.
#include <string>

// The escaping of EscapeTreeField (GenericObject.h): quotes and backslashes
// get a backslash, line breaks are \n and \r, other control characters and
// "<", ">", "&" are \xHH (U+0080 to U+009F \u00HH), U+2028 and U+2029 are
// \u2028 and \u2029; a byte that starts no well-formed UTF-8 character
// (request values are decoded bytes) is U+FFFD, so every answer is UTF-8.
std::string ScriptText(const std::string& text);
