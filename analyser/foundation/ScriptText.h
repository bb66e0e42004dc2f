#pragma once
// The one escaping of text values that an answer line places between quotes
// (single or double) in JavaScript: every text value of an answer goes
// through it, so that the value stays one literal of the script and cannot
// end the page's script element.
#include <string>

// A backslash before every backslash, single quote and double quote; line
// breaks as \n (and a carriage return as \r); "</" as "<\/"; the line
// separators U+2028 and U+2029 (UTF-8) as \u2028 and \u2029. Anything else is
// copied unchanged.
std::string ScriptText(const std::string& text);
