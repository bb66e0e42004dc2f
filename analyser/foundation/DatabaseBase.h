#pragma once
// What the two database classes share: the connection string each builds at
// start and every later open uses, the settings they keep from the settings
// file, and the recording of their last failure.
#include <cstdint>
#include <memory>
#include <string>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/Lock.h"
#include "platform/db/Db.h"

// One class's shared connection string with the lock its users hold around
// it. Set and Get leave the locking to the caller; Store and ReadForOpen hold
// the lock themselves.
class SharedConnectionString {
 public:
  Lock& ModuleLock() { return m_Lock; }
  void Set(const std::string& text) { m_sText = text; }
  std::string Get() const { return m_sText; }
  // Stores `text` and returns what is stored.
  std::string Store(const std::string& text);
  // The stored text as a later open uses it: with session pooling on.
  std::string ReadForOpen();

 private:
  Lock m_Lock;
  std::string m_sText;
};

class DatabaseBase {
 public:
  // "Windows" when `authentication` is exactly "Windows", else "SQL".
  void SetAuthentication(const std::string& authentication);

  // Records and logs a database failure under `context`.
  void SetError(const std::string& context, const kzr::db::Error& error);
  void SetErrorWithQuery(const std::string& context, const kzr::db::Error& error, const std::string& query);

  // Settings as LoadSettings read them.
  const std::string& GetDsn() const { return m_sDsn; }
  const std::string& GetUserName() const { return m_sUserName; }
  const std::string& GetEncodedPassword() const { return m_sEncodedPassword; }
  const std::string& GetPassword() const { return m_sPassword; }
  const std::string& GetServer() const { return m_sServer; }
  const std::string& GetAuthentication() const { return m_sAuthentication; }

  // The last recorded failure.
  int32_t GetErrorCode() const { return m_iErrorCode; }
  const std::string& GetErrorContext() const { return m_sErrorContext; }
  const std::string& GetErrorMessage() const { return m_sErrorMessage; }
  const std::string& GetErrorDescription() const { return m_sErrorDescription; }

 protected:
  DatabaseBase() = default;
  ~DatabaseBase() = default;
  DatabaseBase(const DatabaseBase&) = delete;
  DatabaseBase& operator=(const DatabaseBase&) = delete;

  // Reads the settings file into the settings both classes keep (a key that
  // is absent leaves its setting as it was) and returns the whole file for
  // the rest. Throws CKZRException kind 5 when the file cannot be opened.
  DatabaseProps LoadCommonSettings();
  // The connection string of the settings kept (" " when the file had no
  // authentication line).
  std::string SettingsConnectionString(const DatabaseProps& props) const;
  // An open record set without rows, for a statement that returned none.
  static std::unique_ptr<kzr::db::Recordset> EmptyRecordset();

  std::string m_sDsn;
  std::string m_sUserName;
  std::string m_sEncodedPassword;
  std::string m_sPassword;
  std::string m_sServer;
  std::string m_sAuthentication;

 private:
  // Takes the failure's context, code, message and description.
  void Record(const std::string& context, const kzr::db::Error& error);

  int32_t m_iErrorCode = 0;
  std::string m_sErrorContext;
  std::string m_sErrorMessage;
  std::string m_sErrorDescription;
};
