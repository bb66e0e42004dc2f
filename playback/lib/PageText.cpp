/*
 * Takes apart the quoted texts and argument lists of recorded lines and writes them anew in forms
 * that a page's script can read. QuotedText is the shared reader: it undoes the escapes of one
 * text, and ScriptArguments then escapes the bare value afresh through ScriptText. ScriptCallGroup
 * strips a group's brackets and leaves the rest to ScriptArguments. FormatLogicalDrive works a
 * step earlier, on a raw line whose result still has to pass ScriptArguments. The functions share
 * no state.
 */
#include "playback/lib/PageText.h"

#include <cstdint>

#include "analyser/foundation/ScriptText.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The blank counts as a word character but the tab does not, so a tab after a plain word makes
// ScriptArguments refuse the text.
bool IsWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == '+' || c == '-' || c == ' ';
}

// Three bytes are enough because the callers pass at most four hex digits, 0xFFFF. For example
// 0x20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted text from `i` (at its quote) to its closing quote; its value
// without the escapes. False when it does not close on this text.
bool QuotedText(const std::string& text, size_t& i, std::string& value) {
  // The caller makes sure that `i` stands on a quote. The same character has to close the text;
  // the other kind is plain content.
  const char quote = text[i++];
  while (i < text.size()) {
    const char c = text[i++];
    if (c == quote) return true;
    if (c == '\n' || c == '\r') return false;
    if (c != '\\') {
      value += c;
      continue;
    }
    if (i >= text.size()) return false;
    const char e = text[i++];
    switch (e) {
      case 'n': value += '\n'; break;
      case 'r': value += '\r'; break;
      case 't': value += '\t'; break;
      case 'x': {
        // The tree file's escape of markup characters (\x3c for "<").
        if (i + 2 > text.size()) return false;
        const int hi = Hex(text[i]), lo = Hex(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        i += 2;
        AppendUtf8(value, static_cast<uint32_t>(hi * 16 + lo));
        break;
      }
      case 'u': {
        if (i + 4 > text.size()) return false;
        uint32_t cp = 0;
        for (int k = 0; k < 4; ++k) {
          const int h = Hex(text[i + static_cast<size_t>(k)]);
          if (h < 0) return false;
          cp = cp * 16 + static_cast<uint32_t>(h);
        }
        i += 4;
        AppendUtf8(value, cp);
        break;
      }
      default: value += e; break;  // \\, \', \", \/ and the like
    }
  }
  return false;
}

}  // namespace

bool ScriptArguments(const std::string& text, std::string& out) {
  std::string result;
  size_t i = 0;
  // Blanks around the arguments are kept as they stand.
  for (;;) {
    while (i < text.size() && IsBlank(text[i])) result += text[i++];
    if (i >= text.size()) return false;  // an empty argument
    if (text[i] == '\'' || text[i] == '"') {
      const char quote = text[i];
      std::string value;
      if (!QuotedText(text, i, value)) return false;
      result += quote + ScriptText(value) + quote;
      while (i < text.size() && IsBlank(text[i])) result += text[i++];
    } else {
      const size_t start = i;
      while (i < text.size() && IsWordChar(text[i])) ++i;
      // Leading blanks are already consumed, so this holds only when no word character was found,
      // as at a second comma or a bracket.
      if (text.find_first_not_of(" \t", start) >= i) return false;
      result += text.substr(start, i - start);
    }
    if (i >= text.size()) break;
    if (text[i] != ',') return false;
    result += ',';
    ++i;
  }
  out = result;
  return true;
}

bool ScriptCallGroup(const std::string& group, std::string& out) {
  size_t begin = 0;
  size_t end = group.size();
  while (begin < end && IsBlank(group[begin])) ++begin;
  while (end > begin && IsBlank(group[end - 1])) --end;
  // An empty pair of brackets passes here but fails in ScriptArguments, which needs at least one
  // argument.
  if (end - begin < 2 || group[begin] != '(' || group[end - 1] != ')') return false;
  std::string args;
  if (!ScriptArguments(group.substr(begin + 1, end - begin - 2), args)) return false;
  out = " (" + args + ")";
  return true;
}

std::string ScriptLineGroup(const std::string& group) {
  size_t begin = 0;
  size_t end = group.size();
  while (begin < end && IsBlank(group[begin])) ++begin;
  while (end > begin && IsBlank(group[end - 1])) --end;
  std::string text = group.substr(begin, end - begin);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    text = text.substr(1, text.size() - 2);
    // Only a backslash before a quote and a closing bracket goes; the search resumes past those
    // two.
    for (size_t at = text.find("\\\")"); at != std::string::npos; at = text.find("\\\")", at + 2)) {
      text.erase(at, 1);
    }
  }
  return "\"" + ScriptText(text) + "\"";
}

std::vector<std::string> QuotedFields(const std::string& group) {
  std::vector<std::string> fields;
  for (size_t i = 0; i < group.size();) {
    if (group[i] != '\'' && group[i] != '"') {
      ++i;
      continue;
    }
    std::string value;
    if (!QuotedText(group, i, value)) break;
    fields.push_back(value);
  }
  return fields;
}

std::string FormatLogicalDrive(std::string line) {
  size_t q = 0;
  // The first blank of each pair becomes a comma. `q` ends on the character after the last such
  // comma, or stays 0 when there is no pair.
  for (size_t from = 0;;) {
    const size_t pair = line.find("  ", from);
    if (pair == std::string::npos) break;
    line[pair] = ',';
    q = pair + 1;
    from = pair + 1;
  }
  const bool logical = line.find("LogicalDrive", q) != std::string::npos;
  // With "7  -1Disk;" `q` is 2: the character at 3 is blanked and a comma goes in at 5, which
  // gives "7,  1,Disk " after the last step. With "7  5 LogicalDrive;" the result is "7,  -1,
  // LogicalDrive ".
  if (q + 1 < line.size()) {
    line[q + 1] = ' ';
    if (logical) {
      line.insert(q + 2, "-1,");
    } else if (q + 3 <= line.size()) {
      line.insert(q + 3, ",");
    }
  }
  for (const char* mark : {", 0 ", ", 4 "}) {
    const size_t at = line.find(mark);
    if (at != std::string::npos) line[at + 3] = ',';
  }
  if (!line.empty()) line.back() = ' ';
  return line;
}
