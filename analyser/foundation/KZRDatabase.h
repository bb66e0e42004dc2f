#pragma once
// Access to the service's own database (data source "KZR_DB_V2").
//
// A user makes an object where it needs one, opens its connection, runs
// statements or queries and closes it again. Every database failure is caught
// here, recorded in the object, written to the log under the operation's name
// and reported by the result (false, 0, -1, an empty text or an unopened
// record set). Only CKZRException leaves: kind 5 from LoadSettings (and so
// from OpenGlocalConnection) when the settings file cannot be opened.
//
// The connection string is built once at start (OpenGlocalConnection) from the
// management software's settings file and shared by every later open.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/DatabaseBase.h"
#include "platform/db/Db.h"

class RecordSet;

// `text` as an SQL string literal: between single quotes, every single quote
// doubled. NUL bytes and invalid UTF-8 are cleaned later, by the database layer.
std::string QuoteSqlText(const std::string& text);

// At most `width` characters of UTF-8 text, never cutting inside a character:
// a text longer than its VARCHAR column makes PostgreSQL refuse the row, and
// with it the whole sample's transaction. A text that is not clean UTF-8 is
// cleaned first, as the database layer would (SanitizeText).
std::string FitColumn(const std::string& text, size_t width);
// The characters of the text as FitColumn counts them: FitColumn keeps the
// text whole when this is at most the width.
size_t ColumnLength(const std::string& text);
// QuoteSqlText of FitColumn: the literal for a text column of that width.
std::string QuoteSqlColumn(const std::string& text, size_t width);

class KZRDatabase : public DatabaseBase {
 public:
  KZRDatabase();
  ~KZRDatabase();
  KZRDatabase(const KZRDatabase&) = delete;
  KZRDatabase& operator=(const KZRDatabase&) = delete;

  // Start-up only: loads the settings, stores the shared connection string and
  // opens this object's connection with it. Throws CKZRException kind 5.
  [[nodiscard]] bool OpenGlocalConnection();
  // Opens with the shared connection string. False when already connected
  // (the open connection stays usable) or when the open fails (logged).
  [[nodiscard]] bool OpenConnection();
  // True when an open connection was closed; false without one.
  bool CloseConnection();

  [[nodiscard]] bool BeginTransaction();
  [[nodiscard]] bool CommitTransation();
  bool RollBackTransaction();

  // Runs the statements in order on the open connection; stops at the first
  // that fails (logged with that statement). An empty list gives true. They
  // are a sample's rows, run again at every sample with other values: on
  // PostgreSQL each form is prepared once per connection (ExecuteRepeated).
  [[nodiscard]] bool ExecuteSQLQuery(const std::vector<std::string>& statements);
  // Runs one statement that returns no rows, with values for its "?" marks.
  [[nodiscard]] bool ExecuteQuery(const std::string& statement, const std::vector<kzr::db::Param>& params = {});
  // The named field (case ignored) of the first row as text; "" when the query
  // fails or finds no row (logged with the query). Opens and closes the
  // connection itself when it is not open.
  [[nodiscard]] std::string ExecuteForFieldValue(const std::string& query, const std::string& fieldName,
                                                 const std::vector<kzr::db::Param>& params = {});
  // The rows of the query for a RecordSet (`rs = db.ExeGetRecordSet(q)`);
  // an unopened record set when not connected or when the query fails.
  [[nodiscard]] std::unique_ptr<kzr::db::Recordset> ExeGetRecordSet(const std::string& query,
                                                                    const std::vector<kzr::db::Param>& params = {});
  // Opens the connection, runs the query into `recordSet` and returns the row
  // count. 0 rows, or more than one without `manyRowsAllowed`: record set and
  // connection are closed again. 1 row (or several when allowed): both stay
  // open and the caller closes the connection after reading. 0 without running
  // the query when this object was already connected; -1 when the query failed
  // (connection left open).
  [[nodiscard]] int32_t OpenAndGetRecordSet(const std::string& query, RecordSet& recordSet, bool manyRowsAllowed,
                                            const std::vector<kzr::db::Param>& params = {});

  // Reads the management software's settings file into this object and
  // returns the connection string (" " without an authentication line).
  // Throws CKZRException kind 5 when the file cannot be opened.
  std::string LoadSettings();
  // Settings, SetAuthentication and the failure record: see DatabaseBase.

  bool IsConnected() const { return m_bConnected; }
  // The product behind the open connection (unknown when not connected).
  kzr::db::Dialect GetDialect() const;

  // The shared connection string of this class; callers hold ModuleLock().
  static void SetSharedConnectionString(const std::string& text);
  static std::string GetSharedConnectionString();
  static Lock& ModuleLock();

 private:
  // Opens a new connection with `connectionString`; a failure is recorded
  // under `context`.
  bool OpenWith(const std::string& connectionString, const char* context);

  std::unique_ptr<kzr::db::Connection> m_pConnection;
  std::unique_ptr<kzr::db::Recordset> m_pRecordset;
  bool m_bConnected = false;
};
