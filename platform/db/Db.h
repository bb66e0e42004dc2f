#pragma once
// Database access in the shape the service's database classes expect: a
// connection (open, close, transactions, execute), a record set read on the
// client side (count, walk, fields by name or position, pages), and
// statements with bound parameters. One real implementation, over unixODBC.
//
// No operation throws: each reports failure through an Error (code, message,
// description), which the callers record and log. Texts are UTF-8 in and out.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kzr::db {

// Error codes in the form the callers record (their low eight bits are what
// the log shows).
inline constexpr int32_t kErrFail = static_cast<int32_t>(0x80004005u);          // any database failure
inline constexpr int32_t kErrPointer = static_cast<int32_t>(0x80004003u);       // no object
inline constexpr int32_t kErrObjectClosed = static_cast<int32_t>(0x800A0E78u);  // record set or connection not open
inline constexpr int32_t kErrNoCurrentRow = static_cast<int32_t>(0x800A0BCDu);  // before the first or past the last row
inline constexpr int32_t kErrItemNotFound = static_cast<int32_t>(0x800A0CC1u);  // no field of that name or position
inline constexpr int32_t kErrTypeMismatch = static_cast<int32_t>(0x80020005u);  // a value that has no text (null)
inline constexpr int32_t kErrInvalidArgument = static_cast<int32_t>(0x800A0BB9u);  // argument out of range

// What went wrong. code 0 means success. Thrown by value only where a caller
// lets a failure pass (the record set's Close, EOF and page operations).
// Never dropped: a caller logs it, records it or says why it may go.
struct [[nodiscard]] Error {
  int32_t code = 0;
  std::string message;      // short text for the code
  std::string description;  // the driver's diagnostics ("[SQLSTATE] text"), may be empty
  std::string sqlState;     // first SQLSTATE of the diagnostics, may be empty

  bool Failed() const { return code != 0; }
  explicit operator bool() const { return code != 0; }
  static Error Make(int32_t code, const std::string& description = {});
};

// A value bound to a "?" of a statement.
class Param {
 public:
  enum class Kind { kNull, kInt, kDouble, kText };
  Param() = default;  // null
  Param(int32_t v) : m_kind(Kind::kInt), m_int(v) {}
  Param(int64_t v) : m_kind(Kind::kInt), m_int(v) {}
  Param(double v) : m_kind(Kind::kDouble), m_double(v) {}
  Param(std::string v) : m_kind(Kind::kText), m_text(std::move(v)) {}
  Param(const char* v) : m_kind(Kind::kText), m_text(v) {}
  static Param Null() { return Param(); }

  Kind GetKind() const { return m_kind; }
  int64_t Int() const { return m_int; }
  double Double() const { return m_double; }
  const std::string& Text() const { return m_text; }

 private:
  Kind m_kind = Kind::kNull;
  int64_t m_int = 0;
  double m_double = 0.0;
  std::string m_text;
};

// The rows of one query, read completely when the query ran (a client-side
// cursor): the count is known, the current row can move and pages can be
// chosen. Values are kept as text; a database null is kept as "no value".
class Recordset {
 public:
  Recordset() = default;  // not open
  Recordset(std::vector<std::string> names, std::vector<std::vector<std::optional<std::string>>> rows);

  bool IsOpen() const { return m_bOpen; }
  // Error when not open.
  Error Close();

  // Number of rows; error when not open.
  Error RecordCount(int32_t& count) const;
  // True past the last row (also for no rows); error when not open.
  Error IsEOF(bool& eof) const;
  // Moves to the next row; error when not open or already past the last row.
  Error MoveNext();
  Error MoveFirst();

  int32_t FieldCount() const { return static_cast<int32_t>(m_names.size()); }
  // Field names as the database gave them.
  const std::vector<std::string>& FieldNames() const { return m_names; }
  // Position of a field, the name compared without regard to case; -1 when
  // there is none.
  int32_t FieldIndex(const std::string& name) const;
  // The current row's value of the field as text; nullopt for a database
  // null. Error when not open, no current row, or no such field.
  Error GetValue(const std::string& name, std::optional<std::string>& value) const;
  Error GetValue(int32_t index, std::optional<std::string>& value) const;

  // Paging as list pages use it. Setting a page moves to its first row; a
  // page outside 1..PageCount is refused.
  Error SetCacheSize(int32_t n);
  Error SetPageSize(int32_t n);
  Error GetPageSize(int32_t& n) const;
  Error GetPageCount(int32_t& n) const;
  Error SetAbsolutePage(int32_t page);

 private:
  Error CheckOpen() const;

  bool m_bOpen = false;
  std::vector<std::string> m_names;
  std::vector<std::vector<std::optional<std::string>>> m_rows;
  size_t m_iPos = 0;
  int32_t m_iPageSize = 10;
  int32_t m_iCacheSize = 1;
};

// The database product behind a connection, for the few statements whose
// form differs between them (date arithmetic, the current time).
class Dialect {
 public:
  enum class Engine { kUnknown, kSqlite, kPostgres, kSqlServer };
  explicit Dialect(Engine engine = Engine::kUnknown) : m_engine(engine) {}
  static Dialect FromDbmsName(const std::string& dbmsName);

  Engine GetEngine() const { return m_engine; }
  // An SQL expression for the time `seconds` from now (negative: before now)
  // as a timestamp in local time.
  std::string NowPlusSeconds(int64_t seconds) const;
  // An SQL expression for the current local time.
  std::string Now() const;

 private:
  Engine m_engine;
};

// One connection to a data source.
class Connection {
 public:
  virtual ~Connection() = default;
  // A new, unopened connection.
  static std::unique_ptr<Connection> Create();

  // Opens with an ODBC connection string ("DSN=...;uid=...;pwd=...;").
  // Attributes that only the original data-access library understood
  // ("OLE DB Services", "Provider") are dropped; everything else goes to the
  // driver manager as it is, with the SQLite driver's Timeout=1 added
  // (DriverConnectionString). Error when already open. On the connection a
  // statement waits about 3 s at most for a lock that another connection
  // holds, then fails, whatever wait its data source names: PostgreSQL's
  // lock_timeout, set after the data source's own settings ran; on SQLite a
  // busy time-out of 1.5 s that the driver tries twice. Only a connection
  // string that names a Timeout of its own keeps it (the set-up's database
  // creation does).
  virtual Error Open(const std::string& connectionString, int32_t timeoutSeconds) = 0;
  // Error when not open.
  virtual Error Close() = 0;
  virtual bool IsOpen() const = 0;

  virtual Error BeginTrans() = 0;
  virtual Error CommitTrans() = 0;
  virtual Error RollbackTrans() = 0;

  // Runs one statement. When `rows` is given it receives the rows of a query
  // (an open Recordset, empty for a statement without rows). Text values,
  // in the statement and in the parameters, have NUL bytes dropped and
  // invalid UTF-8 replaced before they reach the driver.
  virtual Error Execute(const std::string& sql, const std::vector<Param>& params, std::unique_ptr<Recordset>* rows) = 0;
  Error Execute(const std::string& sql) { return Execute(sql, {}, nullptr); }
  // Runs an INSERT or UPDATE without rows that the caller runs again and
  // again with other values (a sample's rows). Where the engine gains by it
  // (PostgreSQL), the statement's literal values are sent as bound values of
  // a statement prepared once per connection, and the same rows are written;
  // otherwise, and for a statement that cannot be taken apart, it is
  // Execute(sql).
  virtual Error ExecuteRepeated(const std::string& sql) = 0;

  // The product behind the open connection.
  virtual Dialect GetDialect() const = 0;
};

// While one lives, the connections that its thread closes stay connected,
// and a later open on the same thread with the same connection string takes
// one of them instead of connecting anew (statement handle included). A
// worker that stores a sample every few seconds then connects once for as
// long as it runs; the count of connects does not grow with the samples.
// A connection is not kept when it is in a state that cannot be handed on
// (a rollback that failed, a connection failure) or when the driver reports
// it dead; at most a few are kept. Created and destroyed on one thread;
// nested ones each keep their own until they go.
class KeptConnections {
 public:
  KeptConnections();
  ~KeptConnections();  // disconnects the connections it keeps
  KeptConnections(const KeptConnections&) = delete;
  KeptConnections& operator=(const KeptConnections&) = delete;
  // Connections waiting for the next open.
  size_t IdleCount() const;

 private:
  struct Links;
  std::unique_ptr<Links> m_links;
};

// The connection string with the attributes that unixODBC does not know
// removed ("OLE DB Services", "Provider"); braced values are kept whole.
std::string CleanConnectionString(const std::string& connectionString);
// What Connection::Open hands the driver manager: CleanConnectionString's
// text, with "Timeout=1;" added unless that is blank or names a Timeout of
// its own. The SQLite driver takes the attribute before the data source's
// (its wait for a locked database, in ms); other drivers ignore it.
std::string DriverConnectionString(const std::string& connectionString);
// `value` in braces with every "}" doubled, so that ";", "{" or "}" in it
// cannot end it or add attributes.
std::string BraceValue(const std::string& value);
// A literal value taken out of a statement: a string's text with its
// doubled quotes made single again, or a number's characters as written.
struct LiftedValue {
  enum class Kind { kNull, kText, kNumber };
  Kind kind = Kind::kNull;
  std::string text;
};
// An INSERT or UPDATE with its literal values taken out: `text` has a "?"
// where each was (a number with a fraction or an exponent as
// "CAST(? AS NUMERIC)", the type its literal had), `values` has them in
// order.
struct LiftedStatement {
  std::string text;
  std::vector<LiftedValue> values;
};
// Takes out only the literals that stand alone as a value: after "(", ","
// or "=" and before ",", ")", a word or the end (so never an operand, a
// typed literal like TIMESTAMP '...', or a NULL of IS NULL). False, and
// nothing to use, for any other statement and for one it cannot take apart
// safely (a comment, an unclosed quote, a "?", "$" or ";", a SELECT in it).
bool LiftLiterals(const std::string& sql, LiftedStatement& out);

// NUL bytes dropped, every invalid UTF-8 sequence replaced by U+FFFD.
std::string SanitizeText(const std::string& text);
// True when SanitizeText would give the text back unchanged.
bool IsCleanText(const std::string& text);

}  // namespace kzr::db
