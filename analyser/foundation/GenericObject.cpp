/*
 * Keeps a tree of nodes with status levels and writes it out as quoted records for a script.
 * GetSubtreeStatus carries the highest level upwards and caches it in each node, and GetStatusKey
 * later puts that cached value into the record. Keys travel the other way: WriteChildRecord
 * derives a child's key from its parent's before the child writes anything. Message numbers are
 * stored with a status and looked up in the database only when their text is requested.
 */
#include "analyser/foundation/GenericObject.h"

#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Utilities.h"

// Walks the text one character at a time and escapes what could end a quoted script string, break
// its line or read as markup. Other valid multi-byte characters are copied unchanged.
std::string EscapeTreeField(const std::string& text) {
  static const char kHex[] = "0123456789abcdef";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = bytes[i];
    if (c >= 0x80) {
      const size_t len = Utf8SequenceLength(bytes + i, text.size() - i);
      if (len == 0) {
        // A byte that starts no character (from a request, or a file) reads
        // as U+FFFD, as in agent texts: the answer stays valid UTF-8.
        out += "\xEF\xBF\xBD";
      } else if (c == 0xC2 && bytes[i + 1] <= 0x9F) {
        // U+0080 to U+009F are control characters too.
        out += "\\u00";
        out += kHex[bytes[i + 1] >> 4];
        out += kHex[bytes[i + 1] & 0xF];
      } else if (c == 0xE2 && bytes[i + 1] == 0x80 && (bytes[i + 2] == 0xA8 || bytes[i + 2] == 0xA9)) {
        // U+2028 and U+2029 end a line inside older script literals.
        out += bytes[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
      } else {
        out.append(text, i, len);
      }
      // A bad byte advances by one only, so the text after it is still read: A, FF, B gives A,
      // U+FFFD, B.
      i += len == 0 ? 1 : len;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '<':
      case '>':
      case '&':
        // Hex escapes keep markup characters out of the page source while the script still sees
        // them: '<' is 0x3C and becomes \x3c.
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
        break;
      default:
        // Catches the control characters without a case above, so a tab becomes \x09 and DEL
        // becomes \x7f.
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
        break;
    }
    ++i;
  }
  return out;
}

std::string FormatTreeRecord(const std::string& parentKey, int32_t columnCode, const std::string& key,
                             const std::string& label, const std::string& statusKey) {
  return "\"" + EscapeTreeField(parentKey) + "\",  " + IntToString(columnCode) + ", \"" + EscapeTreeField(key) +
         "\",  \"" + EscapeTreeField(label) + "\",  " + statusKey + " \n";
}

// Differs from FormatTreeRecord only in the single blank before statusKey, where the other has
// two.
std::string FormatTreeRecordOneBlank(const std::string& parentKey, int32_t columnCode, const std::string& key,
                                     const std::string& label, const std::string& statusKey) {
  return "\"" + EscapeTreeField(parentKey) + "\",  " + IntToString(columnCode) + ", \"" + EscapeTreeField(key) +
         "\",  \"" + EscapeTreeField(label) + "\", " + statusKey + " \n";
}

GenericObject::GenericObject(const std::string& name) : m_sName(name) {}

GenericObject::~GenericObject() = default;

std::string GenericObject::GetTreeLabel() { return "Generic Object"; }

int32_t GenericObject::GetSubtreeStatus() {
  m_iSubtreeStatus = m_iStatus;
  for (GenericObject* child : m_Children) {
    const int32_t s = child->GetSubtreeStatus();
    // A child's level outside kStatusNormal to kStatusCritical is ignored, not clamped, so it
    // cannot raise the parent.
    if (s >= kStatusNormal && s <= kStatusCritical && s > m_iSubtreeStatus) m_iSubtreeStatus = s;
  }
  return m_iSubtreeStatus;
}

// Uses the level cached by the last GetSubtreeStatus, so that must run after a status change and
// before records are written. A node that is not present reports -1 instead.
std::string GenericObject::GetStatusKey() { return IntToString(m_bPresent ? m_iSubtreeStatus : -1) + ", " + m_sName; }

bool GenericObject::WriteTreeRecord(std::FILE*) { return true; }

int32_t GenericObject::SetStatus(int32_t level) {
  // Only one step back is kept: setting the same level twice makes the previous level equal the
  // current one.
  m_iPrevStatus = m_iStatus;
  m_iStatus = level;
  return m_iPrevStatus;
}

int32_t GenericObject::SetStatusMessage(int32_t level, int32_t analysisMsgId) {
  const int32_t before = SetStatus(level);
  m_iAnalysisMsgId = analysisMsgId;
  // Clears the action number of an earlier status, so GetActionMessage returns empty text rather
  // than advice for a past condition.
  m_iActionMsgId = 0;
  return before;
}

int32_t GenericObject::SetStatusMessages(int32_t level, int32_t analysisMsgId, int32_t actionMsgId) {
  const int32_t before = SetStatus(level);
  m_iAnalysisMsgId = analysisMsgId;
  m_iActionMsgId = actionMsgId;
  return before;
}

std::string GenericObject::GetAnalysisMessage() {
  if (m_iAnalysisMsgId != 0) {
    try {
      KZRDatabase db;
      // Only the digits of an integer join the fixed statement text.
      std::string text = db.ExecuteForFieldValue(
          "select message from Analysis_Message where Message_Id = " + IntToString(m_iAnalysisMsgId), "Message");
      if (!text.empty()) return text;
    } catch (const CKZRException&) {
      // The page still needs a text: the stand-in below says which number.
    }
  }
  return "<!=EGOT_Status_Not_Known=KZRMSG>Status Not Known (<!/EGOT_Status_Not_Known>" + IntToString(m_iAnalysisMsgId) +
         "<!=EGOT_Parenthesis_End=KZRMSG>)<!/EGOT_Parenthesis_End>";
}

std::string GenericObject::GetActionMessage() {
  // Returns before a database object is made. Unlike GetAnalysisMessage, a failure of the query
  // below reaches the caller.
  if (m_iActionMsgId == 0) return std::string();
  KZRDatabase db;
  return db.ExecuteForFieldValue("select message from Action_Message where Message_Id = " + IntToString(m_iActionMsgId),
                                 "Message");
}

// Stores the bare pointer, and the destructor deletes no child, so the child must outlive its use
// in this tree. It must not be null, because the tree walks call through each pointer unchecked.
void GenericObject::AddChild(GenericObject* child) { m_Children.push_back(child); }

GenericObject* GenericObject::GetChild(int32_t index) const {
  if (index < 0 || index >= GetChildCount()) return nullptr;
  return m_Children[static_cast<size_t>(index)];
}

// A miss returns this node, not null, so callers must compare the key of the result, as the loop
// does here. Descendants are tried before the child itself, so with duplicate keys the deeper node
// on a branch wins.
GenericObject* GenericObject::FindByType(const std::string& key) {
  for (GenericObject* child : m_Children) {
    GenericObject* found = child->FindByType(key);
    if (found->m_sKey == key) return found;
  }
  return this;
}

// Numbers a node before its children and passes the last number used along. Starting from 0, a
// root gets 1, its first child 2, that child's only child 3 and the second child 4; the call
// returns 4.
int32_t GenericObject::NumberNodes(int32_t n) {
  m_iNodeSeq = ++n;
  for (GenericObject* child : m_Children) n = child->NumberNodes(n);
  return n;
}

bool GenericObject::WriteRecordLine(std::FILE* file) {
  if (file == nullptr) return false;
  const std::string line = FormatTreeRecord(m_sParentKey, m_iColumnCode, m_sKey, GetTreeLabel(), GetStatusKey());
  return std::fputs(line.c_str(), file) >= 0;
}

bool GenericObject::WriteChildRecord(std::FILE* file, GenericObject& child, int32_t index, const std::string& suffix) {
  child.m_sParentKey = m_sKey;
  // Plain joining: parent key "A", suffix "B" and index 3 give "AB3". Both keys are set before the
  // file check, so they are assigned even when file is null.
  child.m_sKey = m_sKey + suffix + IntToString(index);
  if (file == nullptr) return false;
  const bool written = child.WriteRecordLine(file);
  // Runs after the child's own line, so parents precede their descendants in the file. The result
  // returned covers the child's line only.
  child.WriteTreeRecord(file);
  return written;
}
