#include "analyser/foundation/QX7Database.h"

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/Log.h"

namespace {

constexpr int32_t kConnectionTimeout = 30;

std::string& SharedConnectionString() {
  static std::string text;
  return text;
}

}  // namespace

QX7Database::QX7Database() = default;
QX7Database::~QX7Database() {
  m_pRecordset.reset();
  m_pConnection.reset();
}

void QX7Database::SetSharedConnectionString(const std::string& text) { SharedConnectionString() = text; }
std::string QX7Database::GetSharedConnectionString() { return SharedConnectionString(); }
Lock& QX7Database::ModuleLock() {
  static Lock lock;
  return lock;
}

void QX7Database::SetAuthentication(const std::string& authentication) {
  m_sAuthentication = NormalizeAuthentication(authentication);
}

std::string QX7Database::LoadSettings() {
  DatabaseProps props = ReadDatabaseProps();
  if (props.hasServer) m_sServer = props.server;
  if (props.hasUserName) m_sUserName = props.userName;
  if (props.hasAuthentication) SetAuthentication(props.authentication);
  if (props.hasEncodedPassword) {
    m_sEncodedPassword = props.encodedPassword;
    m_sPassword = DecodePassword(m_sEncodedPassword);
  }
  if (props.hasDatabaseName) m_sDsn = props.databaseName;
  if (props.hasDomain) m_sDomain = props.domain;
  if (!props.hasAuthentication) return " ";
  return BuildConnectionString(m_sAuthentication, m_sDsn, m_sUserName, m_sPassword);
}

void QX7Database::SetError(const std::string& context, const kzr::db::Error& error) {
  m_sErrorContext = context;
  m_iErrorCode = error.code & 0xFF;
  m_sErrorMessage = error.message;
  m_sErrorDescription = error.description;
  LogComError(context, m_iErrorCode, m_sErrorMessage, m_sErrorDescription);
}

void QX7Database::SetErrorWithQuery(const std::string& context, const kzr::db::Error& error,
                                    const std::string& query) {
  m_sErrorContext = context;
  m_iErrorCode = error.code & 0xFF;
  m_sErrorMessage = error.message;
  m_sErrorDescription = error.description;
  LogComErrorWithQuery(context, m_iErrorCode, m_sErrorMessage, m_sErrorDescription, query);
}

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
  std::string connectionString = LoadSettings();
  std::string text;
  {
    LockHolder hold(ModuleLock());
    SetSharedConnectionString(connectionString);
    text = GetSharedConnectionString();
  }
  return OpenWith(text, "QX7 OpenGlocalConnection");
}

bool QX7Database::OpenConnection() {
  std::string text;
  {
    LockHolder hold(ModuleLock());
    text = GetSharedConnectionString() + "OLE DB Services=-1";
  }
  return OpenWith(text, "QX7 OpenConnection");
}

bool QX7Database::CloseConnection() {
  if (!m_pConnection) return false;
  if (kzr::db::Error e = m_pConnection->Close()) {
    SetError("QX7 CloseConnection", e);
    return false;
  }
  return true;
}

bool QX7Database::ExecuteSQLQuery(const std::vector<std::string>& statements) {
  OpenConnection();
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
      if (!field) {
        e = kzr::db::Error::Make(kzr::db::kErrTypeMismatch, "The field \"" + fieldName + "\" is null.");
        break;
      }
      values.push_back(*field);
      if ((e = m_pRecordset->MoveNext())) break;
    }
    if (!e) e = m_pRecordset->Close();
  }
  if (opened) CloseConnection();
  if (e) SetErrorWithQuery("QX7 ExecuteForFieldValue", e, query);
  return values;
}

std::unique_ptr<kzr::db::Recordset> QX7Database::ExeGetRecordSet(const std::string& query,
                                                                 const std::vector<kzr::db::Param>& params) {
  auto result = std::make_unique<kzr::db::Recordset>();
  if (!m_pConnection || !m_pConnection->IsOpen()) return result;
  std::unique_ptr<kzr::db::Recordset> rows;
  if (kzr::db::Error e = m_pConnection->Execute(query, params, &rows)) {
    SetErrorWithQuery("QX7 ExeGetRecordSet", e, query);
    return result;
  }
  if (!rows) rows = std::make_unique<kzr::db::Recordset>(std::vector<std::string>{},
                                                         std::vector<std::vector<std::optional<std::string>>>{});
  return rows;
}
