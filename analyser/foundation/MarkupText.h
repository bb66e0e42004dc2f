#pragma once
// Texts from agents, requests and the database that go into HTML or XML:
// they must show as the characters they hold, never as markup.
#include <string>

// The text with "&", "<", ">", '"' and "'" written as character references
// (the apostrophe as "&#39;", which HTML and XML both read), so that it reads
// back as the same characters in element text and in a quoted attribute
// value. Everything else, UTF-8 included, stays as it is.
std::string MarkupText(const std::string& text);
