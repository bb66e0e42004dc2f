#pragma once
// Access to the management software's database (data source named in its
// settings file). Same shape as KZRDatabase, with these differences: no
// connected flag (OpenConnection always opens anew), ExecuteSQLQuery opens and
// closes its own connection, and ExecuteForFieldValue returns the named field
// of every row. Failures are logged under "QX7 " and the operation's name.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/DatabaseBase.h"
#include "platform/db/Db.h"

class QX7Database : public DatabaseBase {
 public:
  QX7Database();
  ~QX7Database();
  QX7Database(const QX7Database&) = delete;
  QX7Database& operator=(const QX7Database&) = delete;

  // Start-up only: loads the settings, stores the shared connection string and
  // opens this object's connection. Throws CKZRException kind 5.
  [[nodiscard]] bool OpenGlocalConnection();
  // Opens with the shared connection string; an open connection is replaced.
  [[nodiscard]] bool OpenConnection();
  // Closes the connection; a connection that is not open is a logged failure.
  bool CloseConnection();

  // Opens a connection, runs the statements in order (stopping at the first
  // failure, logged with that statement) and closes the connection.
  [[nodiscard]] bool ExecuteSQLQuery(const std::vector<std::string>& statements);
  // The named field (case ignored) of every row, in row order; the rows read
  // so far when a failure (logged) stops the read. Opens and closes the
  // connection itself when it is not open.
  [[nodiscard]] std::vector<std::string> ExecuteForFieldValue(const std::string& query, const std::string& fieldName,
                                                              const std::vector<kzr::db::Param>& params = {});
  // The rows of the query on the connection opened with OpenConnection, for a
  // RecordSet; an unopened record set when not connected or when the query
  // fails (logged with the query).
  [[nodiscard]] std::unique_ptr<kzr::db::Recordset> ExeGetRecordSet(const std::string& query,
                                                                    const std::vector<kzr::db::Param>& params = {});

  // Reads the management software's settings file into this object and
  // returns the connection string (" " without an authentication line).
  // Throws CKZRException kind 5 when the file cannot be opened.
  std::string LoadSettings();
  // Settings, SetAuthentication and the failure record: see DatabaseBase.
  const std::string& GetDomain() const { return m_sDomain; }

  // The shared connection string of this class; callers hold ModuleLock().
  static void SetSharedConnectionString(const std::string& text);
  static std::string GetSharedConnectionString();
  static Lock& ModuleLock();

 private:
  bool OpenWith(const std::string& connectionString, const char* context);

  std::unique_ptr<kzr::db::Connection> m_pConnection;
  std::unique_ptr<kzr::db::Recordset> m_pRecordset;
  std::string m_sDomain;
};
