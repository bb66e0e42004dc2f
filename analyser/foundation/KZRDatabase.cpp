/*
 * Runs SQL over one connection per object and turns the database layer's Error values into false,
 * zero or empty results, after passing them to SetError or SetErrorWithQuery. All objects share
 * one connection string: OpenGlocalConnection stores it from the settings and OpenConnection reads
 * it. Most statement methods need an open connection, while ExecuteForFieldValue and
 * OpenAndGetRecordSet open one themselves. The text helpers at the top prepare values for literals
 * and column widths.
 */
#include "analyser/foundation/KZRDatabase.h"

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Log.h"
#include "analyser/foundation/RecordSet.h"

namespace {

constexpr const char* kOwnDsn = "KZR_DB_V2";
constexpr int32_t kConnectionTimeout = 60;

// A function-local static is built at first use, once even with several threads, so it does not
// depend on the initialisation order of other files.
SharedConnectionString& Shared() {
  static SharedConnectionString shared;
  return shared;
}

}  // namespace

// A quote inside the text is doubled so that it does not end the literal: O'Neil becomes
// 'O''Neil'.
std::string QuoteSqlText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  out += '\'';
  return out;
}

std::string FitColumn(const std::string& text, size_t width) {
  // The database layer stores a text cleaned (a NUL dropped, each bad UTF-8
  // sequence one U+FFFD): the cut counts the characters of what it stores.
  if (!kzr::db::IsCleanText(text)) return FitColumn(kzr::db::SanitizeText(text), width);
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls before
    // a whole character. With width 2, "añb" is cut at its third character, which leaves "añ",
    // three bytes long.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && chars++ == width) {
      return text.substr(0, i);
    }
  }
  return text;
}

size_t ColumnLength(const std::string& text) {
  // As in FitColumn, the recursion relies on the result of SanitizeText passing IsCleanText;
  // otherwise it would not end.
  if (!kzr::db::IsCleanText(text)) return ColumnLength(kzr::db::SanitizeText(text));
  size_t chars = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
  }
  return chars;
}

// The cut comes before the quoting, so doubled quotes do not use up width and no pair is split:
// a'bc at width 3 becomes 'a''b'.
std::string QuoteSqlColumn(const std::string& text, size_t width) { return QuoteSqlText(FitColumn(text, width)); }

KZRDatabase::KZRDatabase() = default;
// Releases the record set, then the connection (which disconnects it).
KZRDatabase::~KZRDatabase() {
  m_pRecordset.reset();
  m_pConnection.reset();
}

void KZRDatabase::SetSharedConnectionString(const std::string& text) { Shared().Set(text); }
std::string KZRDatabase::GetSharedConnectionString() { return Shared().Get(); }
Lock& KZRDatabase::ModuleLock() { return Shared().ModuleLock(); }

std::string KZRDatabase::LoadSettings() {
  const DatabaseProps props = LoadCommonSettings();
  m_sDsn = kOwnDsn;
  return SettingsConnectionString(props);
}

kzr::db::Dialect KZRDatabase::GetDialect() const {
  if (m_bConnected && m_pConnection) return m_pConnection->GetDialect();
  return kzr::db::Dialect();
}

// Replaces any connection held so far. After a failed open the new object stays in m_pConnection,
// which is why a non-null pointer does not prove a connection and the other methods test
// m_bConnected too.
bool KZRDatabase::OpenWith(const std::string& connectionString, const char* context) {
  m_pConnection = kzr::db::Connection::Create();
  kzr::db::Error e = m_pConnection->Open(connectionString, kConnectionTimeout);
  m_bConnected = !e;
  if (e) SetError(context, e);
  return m_bConnected;
}

// Unlike OpenConnection, this does not stop when a connection is already open; it reloads the
// settings and connects anew.
bool KZRDatabase::OpenGlocalConnection() { return OpenWith(Shared().Store(LoadSettings()), "OpenGlocalConnection"); }

// False means either already open or failed to open; m_bConnected tells the two apart.
bool KZRDatabase::OpenConnection() {
  if (m_bConnected) return false;
  return OpenWith(Shared().ReadForOpen(), "OpenConnection");
}

bool KZRDatabase::CloseConnection() {
  if (!m_bConnected || !m_pConnection) return false;
  // Cleared before the close, so that even a failed close leaves the object ready for another
  // OpenConnection.
  m_bConnected = false;
  kzr::db::Error e = m_pConnection->Close();
  if (e) {
    SetError("CloseConnection", e);
    return false;
  }
  return true;
}

bool KZRDatabase::BeginTransaction() {
  if (!m_bConnected || !m_pConnection) return false;
  if (kzr::db::Error e = m_pConnection->BeginTrans()) {
    SetError("BeginTransaction", e);
    return false;
  }
  return true;
}

bool KZRDatabase::CommitTransation() {
  if (!m_bConnected || !m_pConnection) return false;
  if (kzr::db::Error e = m_pConnection->CommitTrans()) {
    SetError("CommitTransation", e);
    return false;
  }
  return true;
}

bool KZRDatabase::RollBackTransaction() {
  if (!m_bConnected || !m_pConnection) return false;
  if (kzr::db::Error e = m_pConnection->RollbackTrans()) {
    SetError("RollBackTransaction", e);
    return false;
  }
  return true;
}

// Runs the statements in order and stops at the first failure. Those already run are not undone
// here; a caller that needs all or nothing brackets the call with BeginTransaction and
// CommitTransation or RollBackTransaction.
bool KZRDatabase::ExecuteSQLQuery(const std::vector<std::string>& statements) {
  if (!m_bConnected || !m_pConnection) return false;
  for (const std::string& statement : statements) {
    if (kzr::db::Error e = m_pConnection->ExecuteRepeated(statement)) {
      SetErrorWithQuery("ExecuteSQLQuery", e, statement);
      return false;
    }
  }
  return true;
}

bool KZRDatabase::ExecuteQuery(const std::string& statement, const std::vector<kzr::db::Param>& params) {
  if (!m_bConnected || !m_pConnection) return false;
  // The previous result is released before the next statement runs, so after a failure no old rows
  // can be mistaken for new ones.
  m_pRecordset.reset();
  if (kzr::db::Error e = m_pConnection->Execute(statement, params, &m_pRecordset)) {
    SetErrorWithQuery("ExecuteQuery", e, statement);
    return false;
  }
  return true;
}

std::string KZRDatabase::ExecuteForFieldValue(const std::string& query, const std::string& fieldName,
                                              const std::vector<kzr::db::Param>& params) {
  std::string value;
  // Remembers whether this call opened the connection: one that was already open belongs to the
  // caller and is left open below.
  bool opened = OpenConnection();
  if (!m_bConnected || !m_pConnection) return value;  // the open failed and was logged
  m_pRecordset.reset();
  kzr::db::Error e = m_pConnection->Execute(query, params, &m_pRecordset);
  if (!e) {
    std::optional<std::string> field;
    e = m_pRecordset->GetValue(fieldName, field);
    // A null field is reported as an error, yet the caller sees the same empty text as for an
    // empty field.
    if (!e && !field) e = kzr::db::Error::Make(kzr::db::kErrTypeMismatch, "The field \"" + fieldName + "\" is null.");
    if (!e) {
      // Taken before the close, so a failing Close is reported but does not lose the value.
      value = *field;
      e = m_pRecordset->Close();
    }
  }
  if (opened) CloseConnection();
  if (e) SetErrorWithQuery("ExecuteForFieldValue", e, query);
  return value;
}

std::unique_ptr<kzr::db::Recordset> KZRDatabase::ExeGetRecordSet(const std::string& query,
                                                                 const std::vector<kzr::db::Param>& params) {
  // Failures return this default-constructed record set instead of a null pointer.
  auto result = std::make_unique<kzr::db::Recordset>();
  if (!m_bConnected || !m_pConnection) return result;
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = m_pConnection->Execute(query, params, &rows)) {
    SetErrorWithQuery("ExeGetRecordSet", e, query);
    return result;
  }
  // A statement without rows still gives an open (empty) record set.
  if (!rows) rows = EmptyRecordset();
  return rows;
}

// Needs a closed connection, as one already open gives 0 without running the query. When the rows
// are accepted the connection stays open for reading them, and the caller must close it.
int32_t KZRDatabase::OpenAndGetRecordSet(const std::string& query, RecordSet& recordSet, bool manyRowsAllowed,
                                         const std::vector<kzr::db::Param>& params) {
  if (!OpenConnection()) return 0;
  recordSet = ExeGetRecordSet(query, params);
  int32_t n = recordSet.GetRecordCount();
  // Unwanted rows close the record set but still return their count: 3 rows with manyRowsAllowed
  // false give 3, so the caller must not read on just because the result is above zero.
  if (n == 0 || (n > 1 && !manyRowsAllowed)) {
    try {
      recordSet.Close();
    } catch (const kzr::db::Error& e) {
      SetErrorWithQuery("OpenAndGetRecordSet", e, query);
      // The connection is closed on this path too, or the next call would find it open and return
      // 0.
      CloseConnection();
      return 0;
    }
    CloseConnection();
  }
  return n;
}
