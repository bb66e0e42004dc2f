/*
 * Guards a connection text with a lock, loads the shared settings into members, builds a
 * connection string from them and keeps the last failure. LoadCommonSettings has to come before
 * SettingsConnectionString, which takes only the presence of the authentication line from props
 * and every value from the members. The data source name is not loaded here, so m_sDsn must be set
 * separately before the string is built.
 */
#include "analyser/foundation/DatabaseBase.h"

#include <optional>
#include <vector>

#include "analyser/foundation/Log.h"

std::string SharedConnectionString::Store(const std::string& text) {
  LockHolder hold(m_Lock);
  m_sText = text;
  // The returned copy is made before the lock is released, so it is the text stored by this call
  // even if another thread stores next.
  return m_sText;
}

std::string SharedConnectionString::ReadForOpen() {
  LockHolder hold(m_Lock);
  return m_sText + "OLE DB Services=-1";
}

void DatabaseBase::SetAuthentication(const std::string& authentication) {
  m_sAuthentication = NormalizeAuthentication(authentication);
}

DatabaseProps DatabaseBase::LoadCommonSettings() {
  DatabaseProps props = ReadDatabaseProps();
  if (props.hasServer) m_sServer = props.server;
  if (props.hasUserName) m_sUserName = props.userName;
  if (props.hasAuthentication) SetAuthentication(props.authentication);
  if (props.hasEncodedPassword) {
    m_sEncodedPassword = props.encodedPassword;
    // The encoded and the decoded form change together, so the two getters describe the same
    // password.
    m_sPassword = DecodePassword(m_sEncodedPassword);
  }
  return props;
}

std::string DatabaseBase::SettingsConnectionString(const DatabaseProps& props) const {
  if (!props.hasAuthentication) return " ";
  return BuildConnectionString(m_sAuthentication, m_sDsn, m_sUserName, m_sPassword);
}

std::unique_ptr<kzr::db::Recordset> DatabaseBase::EmptyRecordset() {
  return std::make_unique<kzr::db::Recordset>(std::vector<std::string>{},
                                              std::vector<std::vector<std::optional<std::string>>>{});
}

void DatabaseBase::Record(const std::string& context, const kzr::db::Error& error) {
  m_sErrorContext = context;
  // Keeps only the low byte of the code: 0x1234 is recorded, and then logged, as 0x34, which is
  // 52.
  m_iErrorCode = error.code & 0xFF;
  m_sErrorMessage = error.message;
  m_sErrorDescription = error.description;
}

void DatabaseBase::SetError(const std::string& context, const kzr::db::Error& error) {
  // Recording comes first because the log call reads the members it fills, including the shortened
  // code.
  Record(context, error);
  LogComError(context, m_iErrorCode, m_sErrorMessage, m_sErrorDescription);
}

void DatabaseBase::SetErrorWithQuery(const std::string& context, const kzr::db::Error& error,
                                     const std::string& query) {
  Record(context, error);
  LogComErrorWithQuery(context, m_iErrorCode, m_sErrorMessage, m_sErrorDescription, query);
}
