// The parts of the database layer that need no driver: errors, parameters'
// texts, the client-side record set, connection-string handling, dialects.
#include "platform/db/Db.h"

#include <algorithm>
#include <string_view>

#include "platform/text/AsciiText.h"

namespace kzr::db {

namespace {

using kzr::text::SameNoCase;
using kzr::text::Trimmed;

std::string MessageFor(int32_t code) {
  switch (code) {
    case kErrFail: return "Unspecified error";
    case kErrPointer: return "Invalid pointer";
    case kErrObjectClosed: return "Operation is not allowed when the object is closed.";
    case kErrNoCurrentRow: return "Either BOF or EOF is True, or the current record has been deleted.";
    case kErrItemNotFound:
      return "Item cannot be found in the collection corresponding to the requested name or ordinal.";
    case kErrTypeMismatch: return "Type mismatch.";
    case kErrInvalidArgument:
      return "Arguments are of the wrong type, are out of acceptable range, or are in conflict with one another.";
    default: return "Unknown error";
  }
}

}  // namespace

Error Error::Make(int32_t code, const std::string& description) {
  Error e;
  e.code = code;
  e.message = MessageFor(code);
  e.description = description;
  return e;
}

// ---- Recordset ----

Recordset::Recordset(std::vector<std::string> names, std::vector<std::vector<std::optional<std::string>>> rows)
    : m_bOpen(true), m_names(std::move(names)), m_rows(std::move(rows)) {}

Error Recordset::CheckOpen() const {
  if (!m_bOpen) return Error::Make(kErrObjectClosed);
  return {};
}

Error Recordset::Close() {
  if (Error e = CheckOpen()) return e;
  m_bOpen = false;
  m_rows.clear();
  m_iPos = 0;
  return {};
}

Error Recordset::RecordCount(int32_t& count) const {
  if (Error e = CheckOpen()) return e;
  count = static_cast<int32_t>(m_rows.size());
  return {};
}

Error Recordset::IsEOF(bool& eof) const {
  if (Error e = CheckOpen()) return e;
  eof = m_iPos >= m_rows.size();
  return {};
}

Error Recordset::MoveNext() {
  if (Error e = CheckOpen()) return e;
  if (m_iPos >= m_rows.size()) return Error::Make(kErrNoCurrentRow);
  ++m_iPos;
  return {};
}

Error Recordset::MoveFirst() {
  if (Error e = CheckOpen()) return e;
  m_iPos = 0;
  return {};
}

int32_t Recordset::FieldIndex(const std::string& name) const {
  for (size_t i = 0; i < m_names.size(); ++i) {
    if (SameNoCase(m_names[i], name)) return static_cast<int32_t>(i);
  }
  return -1;
}

Error Recordset::GetValue(const std::string& name, std::optional<std::string>& value) const {
  if (Error e = CheckOpen()) return e;
  int32_t index = FieldIndex(name);
  if (index < 0) return Error::Make(kErrItemNotFound, "No field named \"" + name + "\".");
  return GetValue(index, value);
}

Error Recordset::GetValue(int32_t index, std::optional<std::string>& value) const {
  if (Error e = CheckOpen()) return e;
  if (index < 0 || index >= FieldCount()) return Error::Make(kErrItemNotFound);
  if (m_iPos >= m_rows.size()) return Error::Make(kErrNoCurrentRow);
  value = m_rows[m_iPos][static_cast<size_t>(index)];
  return {};
}

Error Recordset::SetCacheSize(int32_t n) {
  if (Error e = CheckOpen()) return e;
  if (n < 1) return Error::Make(kErrInvalidArgument);
  m_iCacheSize = n;
  return {};
}

Error Recordset::SetPageSize(int32_t n) {
  if (Error e = CheckOpen()) return e;
  if (n < 1) return Error::Make(kErrInvalidArgument);
  m_iPageSize = n;
  return {};
}

Error Recordset::GetPageSize(int32_t& n) const {
  if (Error e = CheckOpen()) return e;
  n = m_iPageSize;
  return {};
}

Error Recordset::GetPageCount(int32_t& n) const {
  if (Error e = CheckOpen()) return e;
  n = static_cast<int32_t>((m_rows.size() + static_cast<size_t>(m_iPageSize) - 1) / static_cast<size_t>(m_iPageSize));
  return {};
}

Error Recordset::SetAbsolutePage(int32_t page) {
  if (Error e = CheckOpen()) return e;
  int32_t pages = 0;
  static_cast<void>(GetPageCount(pages));  // open was checked above: it cannot fail
  if (page < 1 || page > pages) return Error::Make(kErrInvalidArgument);
  m_iPos = static_cast<size_t>(page - 1) * static_cast<size_t>(m_iPageSize);
  return {};
}

// ---- Dialect ----

Dialect Dialect::FromDbmsName(const std::string& dbmsName) {
  const std::string n = kzr::text::LowerCase(dbmsName);
  if (n.find("sqlite") != std::string::npos) return Dialect(Engine::kSqlite);
  if (n.find("postgres") != std::string::npos) return Dialect(Engine::kPostgres);
  if (n.find("sql server") != std::string::npos) return Dialect(Engine::kSqlServer);
  return Dialect(Engine::kUnknown);
}

std::string Dialect::Now() const {
  switch (m_engine) {
    case Engine::kSqlite: return "datetime('now','localtime')";
    case Engine::kSqlServer: return "GetDate()";
    default: return "LOCALTIMESTAMP(0)";
  }
}

std::string Dialect::NowPlusSeconds(int64_t seconds) const {
  std::string s = std::to_string(seconds);
  switch (m_engine) {
    case Engine::kSqlite: return "datetime('now','localtime','" + s + " seconds')";
    case Engine::kSqlServer: return "DateAdd(second, " + s + ", GetDate())";
    default: return "(LOCALTIMESTAMP(0) + INTERVAL '" + s + " seconds')";
  }
}

// ---- Texts ----

std::string BraceValue(const std::string& value) {
  std::string out = "{";
  for (char c : value) {
    out += c;
    if (c == '}') out += '}';
  }
  out += '}';
  return out;
}

namespace {

// A connection string's attributes, split at ";" outside braces, each
// piece's text kept as written.
std::vector<std::string> SplitAttributes(const std::string& s) {
  std::vector<std::string> pieces;
  std::string cur;
  bool inBraces = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inBraces) {
      cur += c;
      if (c == '}') {
        if (i + 1 < s.size() && s[i + 1] == '}') {
          cur += '}';
          ++i;
        } else {
          inBraces = false;
        }
      }
    } else if (c == '{' && cur.find('=') != std::string::npos &&
               Trimmed(std::string_view(cur).substr(cur.find('=') + 1)).empty()) {
      inBraces = true;
      cur += c;
    } else if (c == ';') {
      pieces.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) pieces.push_back(cur);
  return pieces;
}

std::string_view AttributeName(const std::string& piece) {
  return Trimmed(std::string_view(piece).substr(0, piece.find('=')));
}

// The SQLite driver's own wait (ms) for a locked database, which it spends
// again after each busy time-out of SQLite before a statement fails. A data
// source names it (Timeout), and without one the driver waits 100 s; the
// connection string's attribute comes before the data source's, so every
// connection waits as little as the set-up's data sources do.
constexpr const char* kSqliteDriverWait = "Timeout=1;";

}  // namespace

std::string CleanConnectionString(const std::string& connectionString) {
  const std::vector<std::string> pieces = SplitAttributes(connectionString);
  std::string out;
  for (const std::string& p : pieces) {
    const std::string_view key = AttributeName(p);
    if (SameNoCase(key, "OLE DB Services") || SameNoCase(key, "Provider")) continue;
    if (Trimmed(p).empty()) {
      // Keep a lone blank, so that an empty string stays a (failing) blank.
      if (pieces.size() == 1) out += p;
      continue;
    }
    out += p;
    out += ';';
  }
  return out;
}

std::string DriverConnectionString(const std::string& connectionString) {
  std::string out = CleanConnectionString(connectionString);
  // A blank names no data source: it stays one, and fails as such.
  if (Trimmed(out).empty()) return out;
  for (const std::string& p : SplitAttributes(out)) {
    if (SameNoCase(AttributeName(p), "Timeout")) return out;
  }
  return out + kSqliteDriverWait;
}

// ---- Literals lifted into parameters ----

namespace {

// Character classes without the locale (blanks are the text layer's):
// statements are long and read once per sample.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsWordChar(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
// What may stand right before a value of its own.
bool LeadsValue(char c) { return c == '(' || c == ',' || c == '='; }

bool WordIs(const std::string& s, size_t begin, size_t end, const char* word) {
  const size_t len = std::char_traits<char>::length(word);
  if (end - begin != len) return false;
  for (size_t k = 0; k < len; ++k) {
    if (kzr::text::UpperLetter(s[begin + k]) != word[k]) return false;
  }
  return true;
}

}  // namespace

bool LiftLiterals(const std::string& sql, LiftedStatement& out) {
  out.text.clear();
  out.values.clear();
  const size_t n = sql.size();
  size_t i = 0;
  while (i < n && kzr::text::IsBlank(sql[i])) ++i;
  size_t w = i;
  while (w < n && IsWordChar(sql[w])) ++w;
  if (!WordIs(sql, i, w, "INSERT") && !WordIs(sql, i, w, "UPDATE")) return false;

  // A literal ending at `end` is a value of its own when what follows is ",",
  // ")", the end, or a word after a blank (WHERE, AND, AS).
  auto endsValue = [&](size_t end) {
    size_t j = end;
    while (j < n && kzr::text::IsBlank(sql[j])) ++j;
    if (j == n || sql[j] == ',' || sql[j] == ')') return true;
    return j > end && IsWordChar(sql[j]) && !IsDigit(sql[j]);
  };
  out.text.reserve(n);
  size_t copied = 0;  // the statement's text before this is in out.text
  // The literal at [begin, end) becomes `mark` in the text.
  auto lift = [&](size_t begin, size_t end, const char* mark, LiftedValue value) {
    out.text.append(sql, copied, begin - copied);
    out.text += mark;
    copied = end;
    out.values.push_back(std::move(value));
  };
  char prev = 0;  // the last character before i that is not blank
  i = 0;
  while (i < n) {
    const char c = sql[i];
    if (c == '\'') {
      // The closing quote is the first one not doubled.
      size_t j = i + 1;
      bool doubled = false;
      for (;;) {
        j = sql.find('\'', j);
        if (j == std::string::npos) return false;
        if (j + 1 < n && sql[j + 1] == '\'') {
          doubled = true;
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      if (LeadsValue(prev) && endsValue(j)) {
        std::string value = sql.substr(i + 1, j - i - 2);
        if (doubled) {
          std::string single;
          single.reserve(value.size());
          for (size_t k = 0; k < value.size(); ++k) {
            single += value[k];
            if (value[k] == '\'') ++k;  // the second of a pair
          }
          value = std::move(single);
        }
        lift(i, j, "?", {LiftedValue::Kind::kText, std::move(value)});
      }
      prev = '\'';
      i = j;
      continue;
    }
    if (c == '"') {
      size_t j = i + 1;
      for (;;) {
        j = sql.find('"', j);
        if (j == std::string::npos) return false;
        if (j + 1 < n && sql[j + 1] == '"') {
          j += 2;
          continue;
        }
        ++j;
        break;
      }
      prev = '"';
      i = j;
      continue;
    }
    if ((c == '-' && i + 1 < n && sql[i + 1] == '-') || (c == '/' && i + 1 < n && sql[i + 1] == '*')) return false;
    if (c == '?' || c == '$' || c == ';' || c == '\\') return false;
    const bool signedNumber = c == '-' && LeadsValue(prev) && i + 1 < n && IsDigit(sql[i + 1]);
    if (IsDigit(c) || signedNumber) {
      size_t j = signedNumber ? i + 1 : i;
      bool whole = true;
      while (j < n && IsDigit(sql[j])) ++j;
      if (j + 1 < n && sql[j] == '.' && IsDigit(sql[j + 1])) {
        whole = false;
        ++j;
        while (j < n && IsDigit(sql[j])) ++j;
      }
      if (j < n && (sql[j] == 'e' || sql[j] == 'E')) {
        size_t k = j + 1;
        if (k < n && (sql[k] == '+' || sql[k] == '-')) ++k;
        if (k < n && IsDigit(sql[k])) {
          whole = false;
          j = k;
          while (j < n && IsDigit(sql[j])) ++j;
        }
      }
      if (j < n && (IsWordChar(sql[j]) || sql[j] == '.')) return false;  // not a plain number
      if (LeadsValue(prev) && endsValue(j)) {
        // A literal with a fraction or an exponent is a numeric, which an
        // integer column rounds; a value without a type would be refused
        // there. A whole number reads as the column's type either way.
        lift(i, j, whole ? "?" : "CAST(? AS NUMERIC)", {LiftedValue::Kind::kNumber, sql.substr(i, j - i)});
      }
      prev = '0';
      i = j;
      continue;
    }
    if (IsWordChar(c)) {
      size_t j = i;
      while (j < n && IsWordChar(sql[j])) ++j;
      if (WordIs(sql, i, j, "SELECT")) return false;
      if (WordIs(sql, i, j, "NULL") && LeadsValue(prev) && endsValue(j)) {
        lift(i, j, "?", {LiftedValue::Kind::kNull, {}});
      }
      prev = 'a';
      i = j;
      continue;
    }
    if (!kzr::text::IsBlank(c)) prev = c;
    ++i;
    // Blanks and punctuation up to the next token need no look.
    while (i < n && kzr::text::IsBlank(sql[i])) ++i;
  }
  out.text.append(sql, copied, n - copied);
  return true;
}

std::string SanitizeText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    if (c == 0) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    }
    // A cut-off sequence is replaced once, not byte by byte.
    size_t consumed = 1;
    bool ok = len != 0;
    for (size_t k = 1; ok && k < len; ++k) {
      if (i + k >= n || (p[i + k] & 0xC0) != 0x80) {
        ok = false;
      } else {
        cp = (cp << 6) | (p[i + k] & 0x3F);
        consumed = k + 1;
      }
    }
    if (ok) {
      // Overlong forms, surrogates and values past U+10FFFF are invalid too.
      if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
          (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
        ok = false;
      }
    }
    if (ok) {
      out.append(text, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += len != 0 && consumed < len ? consumed : 1;
    }
  }
  return out;
}

bool IsCleanText(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c != 0 && c < 0x80) {
      ++i;
      continue;
    }
    size_t len = 0;
    uint32_t cp = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;  // NUL, a continuation byte or a byte no sequence starts with
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace kzr::db
