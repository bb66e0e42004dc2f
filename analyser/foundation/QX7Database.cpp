/*
 * Runs SQL on a connection that each object owns, opened with a connection string that all objects
 * share. The string has to be stored first, by OpenGlocalConnection or SetSharedConnectionString,
 * because OpenConnection only reads it. ExecuteSQLQuery and ExecuteForFieldValue can open and
 * close the connection themselves, while ExeGetRecordSet needs one that is already open and hands
 * its rows to the caller.
 */
#include "analyser/foundation/QX7Database.h"

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Log.h"

namespace {

constexpr int32_t kConnectionTimeout = 30;

// Built at the first call, so the string and its lock are ready whichever caller comes first.
SharedConnectionString& Shared() {
  static SharedConnectionString shared;
  return shared;
}

}  // namespace

QX7Database::QX7Database() = default;
// The record set goes before the connection it was read on; OpenWith keeps the same order when it
// replaces a connection.
QX7Database::~QX7Database() {
  m_pRecordset.reset();
  m_pConnection.reset();
}

void QX7Database::SetSharedConnectionString(const std::string& text) { Shared().Set(text); }
std::string QX7Database::GetSharedConnectionString() { return Shared().Get(); }
Lock& QX7Database::ModuleLock() { return Shared().ModuleLock(); }

// A name or domain that the settings lack leaves the member as it was, so a second load does not
// clear it.
std::string QX7Database::LoadSettings() {
  const DatabaseProps props = LoadCommonSettings();
  if (props.hasDatabaseName) m_sDsn = props.databaseName;
  if (props.hasDomain) m_sDomain = props.domain;
  return SettingsConnectionString(props);
}

// The former connection is given up before the new one is tried. After a failure the object
// therefore holds a connection that is not open, which is why the other methods test IsOpen() and
// not just the pointer.
bool QX7Database::OpenWith(const std::string& connectionString, const char* context) {
  m_pRecordset.reset();
  m_pConnection = kzr::db::Connection::Create();
  if (kzr::db::Error e = m_pConnection->Open(connectionString, kConnectionTimeout)) {
    SetError(context, e);
    return false;
  }
  return true;
}

bool QX7Database::OpenGlocalConnection() {
  return OpenWith(Shared().Store(LoadSettings()), "QX7 OpenGlocalConnection");
}

bool QX7Database::OpenConnection() { return OpenWith(Shared().ReadForOpen(), "QX7 OpenConnection"); }

bool QX7Database::CloseConnection() {
  if (!m_pConnection) return false;
  if (kzr::db::Error e = m_pConnection->Close()) {
    SetError("QX7 CloseConnection", e);
    return false;
  }
  return true;
}

// A connection that the caller had open is replaced here and is closed on return. Statements that
// ran before a failing one are not undone here: if the third of five fails, two have run and the
// last two are never sent.
bool QX7Database::ExecuteSQLQuery(const std::vector<std::string>& statements) {
  // A failed open is recorded and logged; the first statement then fails
  // on the closed connection and gives false.
  static_cast<void>(OpenConnection());
  bool ok = true;
  for (const std::string& statement : statements) {
    m_pRecordset.reset();
    if (kzr::db::Error e = m_pConnection->Execute(statement, {}, &m_pRecordset)) {
      SetErrorWithQuery("QX7 ExecuteSQLQuery", e, statement);
      ok = false;
      break;
    }
  }
  // A connection whose open failed has nothing to close; don't log that twice.
  if (m_pConnection->IsOpen()) CloseConnection();
  return ok;
}

std::vector<std::string> QX7Database::ExecuteForFieldValue(const std::string& query, const std::string& fieldName,
                                                           const std::vector<kzr::db::Param>& params) {
  std::vector<std::string> values;
  bool opened = false;
  // Remembers who opened the connection: one opened here is closed below, the caller's own stays
  // open.
  if (!m_pConnection || !m_pConnection->IsOpen()) opened = OpenConnection();
  if (!m_pConnection || !m_pConnection->IsOpen()) return values;  // the open failed and was logged
  m_pRecordset.reset();
  kzr::db::Error e = m_pConnection->Execute(query, params, &m_pRecordset);
  if (!e) {
    for (;;) {
      bool eof = true;
      if ((e = m_pRecordset->IsEOF(eof)) || eof) break;
      std::optional<std::string> field;
      if ((e = m_pRecordset->GetValue(fieldName, field))) break;
      // A null ends the read as an error instead of being skipped: rows "a", null, "c" give only
      // "a".
      if (!field) {
        e = kzr::db::Error::Make(kzr::db::kErrTypeMismatch, "The field \"" + fieldName + "\" is null.");
        break;
      }
      values.push_back(*field);
      if ((e = m_pRecordset->MoveNext())) break;
    }
    if (!e) e = m_pRecordset->Close();
  }
  // The close comes first, so that a failure of the query is recorded after any failure of the
  // close.
  if (opened) CloseConnection();
  if (e) SetErrorWithQuery("QX7 ExecuteForFieldValue", e, query);
  return values;
}

std::unique_ptr<kzr::db::Recordset> QX7Database::ExeGetRecordSet(const std::string& query,
                                                                 const std::vector<kzr::db::Param>& params) {
  // This record set is never opened, so the caller gets a valid pointer even on failure and tells
  // failure from "no rows" by IsOpen().
  auto result = std::make_unique<kzr::db::Recordset>();
  if (!m_pConnection || !m_pConnection->IsOpen()) return result;
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = m_pConnection->Execute(query, params, &rows)) {
    SetErrorWithQuery("QX7 ExeGetRecordSet", e, query);
    return result;
  }
  if (!rows) rows = EmptyRecordset();
  return rows;
}
