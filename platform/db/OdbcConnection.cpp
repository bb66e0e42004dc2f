// The connection over unixODBC. SQLite's driver speaks UTF-8 through the
// narrow calls and has no wide ones; other drivers get the wide calls, so
// that no text passes through the driver manager's locale conversion.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/db/Db.h"

namespace kzr::db {

namespace {

// The PostgreSQL driver changes the process's locale while it connects
// (setlocale, which no thread may call while another does): two workers
// connecting at once read freed memory. Connects are few, so all of them go
// one at a time.
std::mutex g_connectMutex;
SQLRETURN SerializedDriverConnect(SQLHDBC dbc, SQLCHAR* in, SQLSMALLINT inLen, SQLCHAR* out, SQLSMALLINT outSize,
                                  SQLSMALLINT* outLen) {
  std::lock_guard<std::mutex> hold(g_connectMutex);
  return SQLDriverConnect(dbc, nullptr, in, inLen, out, outSize, outLen, SQL_DRIVER_NOPROMPT);
}

// How long a statement waits for a lock that another connection holds
// before it fails: a store that finds the database locked gives up within
// seconds and says so, and its worker goes on with the other servers' runs
// instead of waiting as long as the lock lasts. SQLite's driver tries a
// statement that found the database busy again after SQLite's busy time-out,
// for as long as its Timeout (ms) allows: the connection string sets it to 1
// (DriverConnectionString), so a statement waits at most about twice the busy
// time-out, whatever Timeout the data source names.
constexpr int32_t kSqliteBusyMs = 1500;
constexpr int32_t kPostgresLockWaitMs = 3000;

// Each SQLite connection's page cache, at most (SQLite's default is 2 MB).
// A sample's store touches a few dozen pages, and the operating system keeps
// the file's pages cached: with 256 KiB the store took as long as with 2 MB
// (50 servers, bench/engine). Without the cap, each of the service's dozen
// connections grew toward 2 MB as the database grew.
constexpr int32_t kSqliteCacheKiB = 512;

std::u16string ToUtf16(const std::string& utf8) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  size_t n = utf8.size(), i = 0;
  while (i < n) {
    uint32_t cp = p[i];
    size_t len = 1;
    if (cp >= 0xF0) {
      len = 4;
      cp &= 0x07;
    } else if (cp >= 0xE0) {
      len = 3;
      cp &= 0x0F;
    } else if (cp >= 0xC0) {
      len = 2;
      cp &= 0x1F;
    }
    for (size_t k = 1; k < len && i + k < n; ++k) cp = (cp << 6) | (p[i + k] & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string ToUtf8(const char16_t* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

bool IsAscii(const std::string& s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }
SQLCHAR* A(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }
// The driver manager's narrow calls take non-const text that they only read.
SQLCHAR* A(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.data())); }

// The diagnostics of a handle as one text, and the first SQLSTATE.
Error Diagnose(SQLSMALLINT type, SQLHANDLE handle, const std::string& what) {
  Error e = Error::Make(kErrFail);
  std::string text;
  for (SQLSMALLINT rec = 1; handle != SQL_NULL_HANDLE && rec <= 10; ++rec) {
    SQLCHAR state[8] = {0};
    SQLINTEGER native = 0;
    SQLCHAR msg[2048] = {0};
    SQLSMALLINT len = 0;
    SQLRETURN rc = SQLGetDiagRec(type, handle, rec, state, &native, msg, sizeof msg, &len);
    if (!SQL_SUCCEEDED(rc)) break;
    if (e.sqlState.empty()) e.sqlState = reinterpret_cast<char*>(state);
    if (!text.empty()) text += " ";
    text += "[" + std::string(reinterpret_cast<char*>(state)) + "] " + reinterpret_cast<char*>(msg);
  }
  e.description = text.empty() ? what + " failed" : SanitizeText(text);
  return e;
}

bool IsTimestamp(SQLSMALLINT t) { return t == SQL_TYPE_TIMESTAMP || t == SQL_TIMESTAMP || t == SQL_DATETIME; }
bool IsFloating(SQLSMALLINT t) { return t == SQL_DOUBLE || t == SQL_FLOAT || t == SQL_REAL; }

// "2003-07-04 09:05:01.000" and "2003-07-04 09:05:01" read the same.
std::string NormalizeTimestamp(std::string s) {
  if (s.size() > 19 && s[4] == '-' && s[7] == '-' && s[13] == ':' && s[19] == '.') s.resize(19);
  return s;
}

std::string FormatDouble(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

// One physical connection: the driver manager's handle, what the open learnt
// about the product, and a statement handle reused by every statement run
// on it. Owned by an open OdbcConnection, or by a thread's KeptConnections
// while it waits for the next open of the same connection string.
struct OdbcLink {
  OdbcLink() = default;
  OdbcLink(const OdbcLink&) = delete;
  OdbcLink& operator=(const OdbcLink&) = delete;
  ~OdbcLink() {
    FreeStatements();
    if (dbc != SQL_NULL_HDBC) {
      if (connected) SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
  }

  // Frees every statement handle, before the link disconnects.
  void FreeStatements() {
    for (auto& [text, statement] : prepared) SQLFreeHandle(SQL_HANDLE_STMT, statement.h);
    prepared.clear();
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    stmt = SQL_NULL_HSTMT;
  }

  // The statement handle, allocated at first use; SQL_NULL_HSTMT on failure.
  SQLHSTMT Statement() {
    if (stmt == SQL_NULL_HSTMT && !SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt))) {
      stmt = SQL_NULL_HSTMT;
    }
    return stmt;
  }

  // False when the driver knows the connection is gone (a server restarted):
  // such a link is never handed to another open.
  bool Alive() const {
    if (broken) return false;
    SQLUINTEGER dead = SQL_CD_FALSE;
    SQLRETURN rc = SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
    return !SQL_SUCCEEDED(rc) || dead != SQL_CD_TRUE;
  }

  // The statement handle prepared for a statement text (its literals lifted
  // out), allocated and prepared at the text's first run. At most
  // kMaxPrepared are kept: the one unused longest goes first.
  Error Prepared(const std::string& text, SQLHSTMT& h);
  // Frees the handle prepared for the text, if any: a later run prepares it anew.
  void DropPrepared(const std::string& text) {
    auto found = prepared.find(text);
    if (found == prepared.end()) return;
    SQLFreeHandle(SQL_HANDLE_STMT, found->second.h);
    prepared.erase(found);
  }

  struct PreparedStatement {
    SQLHSTMT h = SQL_NULL_HSTMT;
    uint64_t lastUse = 0;
  };
  static constexpr size_t kMaxPrepared = 64;
  std::unordered_map<std::string, PreparedStatement> prepared;
  uint64_t uses = 0;

  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  bool connected = false;
  bool broken = false;  // a connection failure was reported on it
  bool wide = false;
  Dialect dialect;
  std::string connectionString;  // as given to the driver manager
};

Error OdbcLink::Prepared(const std::string& text, SQLHSTMT& h) {
  h = SQL_NULL_HSTMT;
  auto found = prepared.find(text);
  if (found != prepared.end()) {
    found->second.lastUse = ++uses;
    h = found->second.h;
    return {};
  }
  if (prepared.size() >= kMaxPrepared) {
    auto oldest = prepared.begin();
    for (auto it = prepared.begin(); it != prepared.end(); ++it) {
      if (it->second.lastUse < oldest->second.lastUse) oldest = it;
    }
    SQLFreeHandle(SQL_HANDLE_STMT, oldest->second.h);
    prepared.erase(oldest);
  }
  SQLHSTMT fresh = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &fresh))) {
    return Diagnose(SQL_HANDLE_DBC, dbc, "Statement allocation");
  }
  SQLRETURN rc;
  if (wide) {
    std::u16string w = ToUtf16(text);
    rc = SQLPrepareW(fresh, W(w), static_cast<SQLINTEGER>(w.size()));
  } else {
    rc = SQLPrepare(fresh, A(text), static_cast<SQLINTEGER>(text.size()));
  }
  if (!SQL_SUCCEEDED(rc)) {
    Error e = Diagnose(SQL_HANDLE_STMT, fresh, "Prepare");
    SQLFreeHandle(SQL_HANDLE_STMT, fresh);
    return e;
  }
  prepared.emplace(text, PreparedStatement{fresh, ++uses});
  h = fresh;
  return {};
}

// A statement run on the link's reused handle: its cursor is closed and its
// parameters unbound when the run ends, so that the handle is ready for the
// next statement and no open cursor keeps a read lock.
class StatementRun {
 public:
  explicit StatementRun(SQLHSTMT h) : m_h(h) {}
  ~StatementRun() {
    if (m_h == SQL_NULL_HSTMT) return;
    SQLFreeStmt(m_h, SQL_CLOSE);
    SQLFreeStmt(m_h, SQL_RESET_PARAMS);
  }
  StatementRun(const StatementRun&) = delete;
  StatementRun& operator=(const StatementRun&) = delete;

 private:
  SQLHSTMT m_h;
};

// Connection failures ("08" class) mean the link cannot be used again (some
// drivers report a lost connection otherwise, and then call it dead).
bool IsConnectionFailure(const Error& e) { return e.sqlState.size() >= 2 && e.sqlState.compare(0, 2, "08") == 0; }
// A value that the statement refused: a data exception ("22") or a broken
// constraint ("23").
bool IsDataError(const Error& e) {
  return e.sqlState.size() >= 2 && (e.sqlState.compare(0, 2, "22") == 0 || e.sqlState.compare(0, 2, "23") == 0);
}

// The connections a thread keeps while a KeptConnections lives on it.
thread_local std::vector<std::unique_ptr<OdbcLink>>* t_kept = nullptr;
// At most this many idle connections per thread: more are closed.
constexpr size_t kMaxKeptPerThread = 8;

// An idle kept link for the connection string, or none.
std::unique_ptr<OdbcLink> TakeKept(const std::string& connectionString) {
  if (t_kept == nullptr) return nullptr;
  for (auto it = t_kept->begin(); it != t_kept->end(); ++it) {
    if ((*it)->connectionString != connectionString) continue;
    std::unique_ptr<OdbcLink> link = std::move(*it);
    t_kept->erase(it);
    if (link->Alive()) return link;
    return nullptr;  // a dead one is closed here; the caller connects anew
  }
  return nullptr;
}

// Keeps the link for a later open on this thread when the thread keeps
// connections and the link is sound; otherwise it is closed.
void GiveBack(std::unique_ptr<OdbcLink> link) {
  if (t_kept == nullptr || !link->Alive() || t_kept->size() >= kMaxKeptPerThread) return;
  t_kept->push_back(std::move(link));
}

class OdbcConnection final : public Connection {
 public:
  OdbcConnection() = default;
  ~OdbcConnection() override {
    if (m_link) static_cast<void>(Close());  // nobody is left to tell
  }

  Error Open(const std::string& connectionString, int32_t timeoutSeconds) override {
    if (m_link) return Error::Make(kErrFail, "The connection is already open.");
    m_sConnectionString = SanitizeText(DriverConnectionString(connectionString));
    m_iTimeout = timeoutSeconds;
    m_bInTransaction = false;
    m_link = TakeKept(m_sConnectionString);
    m_bUntried = m_link != nullptr;
    if (m_link) return {};
    return Connect();
  }

  Error Close() override {
    if (!m_link) return Error::Make(kErrObjectClosed);
    std::unique_ptr<OdbcLink> link = std::move(m_link);
    if (m_bInTransaction) {
      // Hand the connection on in its ordinary state, or not at all.
      m_bInTransaction = false;
      if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, link->dbc, SQL_ROLLBACK)) ||
          !SQL_SUCCEEDED(
              SQLSetConnectAttr(link->dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0))) {
        link->broken = true;  // its state is unknown: never handed on
      }
    }
    if (t_kept != nullptr) {
      GiveBack(std::move(link));
      return {};
    }
    Error e;
    link->FreeStatements();
    if (!SQL_SUCCEEDED(SQLDisconnect(link->dbc))) e = Diagnose(SQL_HANDLE_DBC, link->dbc, "Disconnect");
    link->connected = false;
    return e;
  }

  bool IsOpen() const override { return m_link != nullptr; }

  Error BeginTrans() override {
    if (!m_link) return Error::Make(kErrObjectClosed);
    if (m_bInTransaction) return Error::Make(kErrFail, "A transaction is already open.");
    if (!SetAutocommit(false)) return Diagnose(SQL_HANDLE_DBC, m_link->dbc, "Begin transaction");
    m_bInTransaction = true;
    return {};
  }

  Error CommitTrans() override { return EndTrans(SQL_COMMIT, "Commit"); }
  Error RollbackTrans() override { return EndTrans(SQL_ROLLBACK, "Rollback"); }

  Error Execute(const std::string& sql, const std::vector<Param>& params, std::unique_ptr<Recordset>* rows) override {
    return RunAgainOnNewLink([&] { return Run(sql, params, rows); });
  }

  Error ExecuteRepeated(const std::string& sql) override {
    if (!m_link) return Error::Make(kErrObjectClosed);
    // SQLite's driver compiles a statement at every execute, bound or not:
    // only PostgreSQL keeps a prepared statement on the server.
    if (m_link->dialect.GetEngine() != Dialect::Engine::kPostgres) return Execute(sql, {}, nullptr);
    std::string cleaned;
    const std::string& text = IsCleanText(sql) ? sql : (cleaned = SanitizeText(sql));
    LiftedStatement lifted;
    if (!LiftLiterals(text, lifted)) return Execute(text, {}, nullptr);
    return RunAgainOnNewLink([&] { return RunPrepared(lifted); });
  }

  Dialect GetDialect() const override { return m_link ? m_link->dialect : Dialect(); }

 private:
  // Connects a new link for the connection string of Open.
  Error Connect() {
    m_link.reset();
    auto link = std::make_unique<OdbcLink>();
    link->connectionString = m_sConnectionString;
    SQLHENV env = SharedEnvironment();
    if (env == SQL_NULL_HENV) return Error::Make(kErrFail, "No ODBC environment.");
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &link->dbc))) {
      link->dbc = SQL_NULL_HDBC;
      return Diagnose(SQL_HANDLE_ENV, env, "Connection allocation");
    }
    SQLSetConnectAttr(link->dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(m_iTimeout)), 0);
    std::string cs = m_sConnectionString;
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc =
        SerializedDriverConnect(link->dbc, A(cs), static_cast<SQLSMALLINT>(cs.size()), out, sizeof out, &outLen);
    std::memset(out, 0, sizeof out);  // it may echo the password
    if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_DBC, link->dbc, "Connect");
    link->connected = true;
    SQLCHAR name[256] = {0};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(link->dbc, SQL_DBMS_NAME, name, sizeof name, &len))) {
      link->dialect = Dialect::FromDbmsName(reinterpret_cast<char*>(name));
    }
    link->wide = link->dialect.GetEngine() != Dialect::Engine::kSqlite;
    m_link = std::move(link);
    // Once per connection, after whatever the data source's own settings
    // set at the connect (psqlODBC's ConnSettings, say). Without the lock
    // waits a statement fails at once on a locked SQLite database, or waits
    // as long as a PostgreSQL lock lasts; the link is usable either way, so
    // a refusal does not fail the open.
    if (m_link->dialect.GetEngine() == Dialect::Engine::kSqlite) {
      // One writer at a time: wait a little for another connection's write.
      static_cast<void>(Run("PRAGMA busy_timeout = " + std::to_string(kSqliteBusyMs), {}, nullptr));
      static_cast<void>(Run("PRAGMA cache_size = -" + std::to_string(kSqliteCacheKiB), {}, nullptr));
    } else if (m_link->dialect.GetEngine() == Dialect::Engine::kPostgres) {
      static_cast<void>(Run("SET lock_timeout = " + std::to_string(kPostgresLockWaitMs), {}, nullptr));
    }
    return {};
  }

  // Runs `run` on the open link. A kept connection that the server closed
  // while it waited (a restart) fails at its first statement: it is
  // connected anew and `run` runs again.
  template <typename RunFn>
  Error RunAgainOnNewLink(RunFn run) {
    if (!m_link) return Error::Make(kErrObjectClosed);
    Error e = run();
    if (e && (IsConnectionFailure(e) || !m_link->Alive())) {
      m_link->broken = true;
      if (m_bUntried && !Connect()) {
        if (m_bInTransaction) SetAutocommit(false);
        e = run();
      }
    }
    m_bUntried = false;
    return e;
  }

  // Runs a lifted statement on its prepared handle with its values bound as
  // texts, which psqlODBC sends without a type, as the literals were: the
  // column's type reads each (a time, a number). Only PostgreSQL comes here.
  Error RunPrepared(const LiftedStatement& lifted) {
    Error e = RunOnPreparedHandle(lifted);
    // A value the statement refused (a data error) leaves its prepared form
    // as it was. Any other failure (a lock time-out, say) frees the handle,
    // and the statement is prepared anew at its next run: psqlODBC loses a
    // copy of the statement each time it prepares such a handle again.
    if (e && !IsDataError(e)) m_link->DropPrepared(lifted.text);
    return e;
  }
  Error RunOnPreparedHandle(const LiftedStatement& lifted) {
    SQLHSTMT h = SQL_NULL_HSTMT;
    if (Error e = m_link->Prepared(lifted.text, h)) return e;
    StatementRun run(h);
    const size_t count = lifted.values.size();
    std::vector<std::u16string> wide(count);  // only non-ASCII texts are converted
    std::vector<SQLLEN> lens(count);
    for (size_t i = 0; i < count; ++i) {
      const LiftedValue& v = lifted.values[i];
      auto n = static_cast<SQLUSMALLINT>(i + 1);
      SQLRETURN rc;
      switch (v.kind) {
        case LiftedValue::Kind::kNull:
          lens[i] = SQL_NULL_DATA;
          rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &lens[i]);
          break;
        case LiftedValue::Kind::kNumber:
        case LiftedValue::Kind::kText:
          if (IsAscii(v.text)) {
            // The same in every character set: bound in place, not converted.
            lens[i] = static_cast<SQLLEN>(v.text.size());
            rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(v.text.size(), 1),
                                  0, const_cast<char*>(v.text.data()), lens[i], &lens[i]);
            break;
          }
          wide[i] = ToUtf16(v.text);
          lens[i] = static_cast<SQLLEN>(wide[i].size() * sizeof(char16_t));
          rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(wide[i].size(), 1),
                                0, wide[i].data(), lens[i], &lens[i]);
          break;
      }
      if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_STMT, h, "Parameter binding");
    }
    SQLRETURN rc = SQLExecute(h);
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Diagnose(SQL_HANDLE_STMT, h, "Execute");
    return {};
  }

  bool SetAutocommit(bool on) {
    return SQL_SUCCEEDED(SQLSetConnectAttr(m_link->dbc, SQL_ATTR_AUTOCOMMIT,
                                           reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF),
                                           0));
  }

  Error Run(const std::string& sql, const std::vector<Param>& params, std::unique_ptr<Recordset>* rows) {
    SQLHSTMT h = m_link->Statement();
    if (h == SQL_NULL_HSTMT) return Diagnose(SQL_HANDLE_DBC, m_link->dbc, "Statement allocation");
    StatementRun run(h);
    // The statement as the driver gets it: cleaned only when it needs it,
    // and in UTF-16 only for the drivers that take wide calls.
    std::string cleaned;
    const std::string& text = IsCleanText(sql) ? sql : (cleaned = SanitizeText(sql));
    std::u16string wtext;
    if (m_link->wide) wtext = ToUtf16(text);
    SQLRETURN rc;
    // Buffers that must live until the statement ran.
    std::vector<std::string> narrow;
    std::vector<std::u16string> wide;
    std::vector<int64_t> ints(params.size());
    std::vector<double> doubles(params.size());
    std::vector<SQLLEN> lens(params.size());
    narrow.reserve(params.size());
    wide.reserve(params.size());
    if (params.empty()) {
      rc = m_link->wide ? SQLExecDirectW(h, W(wtext), static_cast<SQLINTEGER>(wtext.size()))
                        : SQLExecDirect(h, A(text), static_cast<SQLINTEGER>(text.size()));
    } else {
      rc = m_link->wide ? SQLPrepareW(h, W(wtext), static_cast<SQLINTEGER>(wtext.size()))
                        : SQLPrepare(h, A(text), static_cast<SQLINTEGER>(text.size()));
      if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_STMT, h, "Prepare");
      for (size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        auto n = static_cast<SQLUSMALLINT>(i + 1);
        switch (p.GetKind()) {
          case Param::Kind::kNull:
            lens[i] = SQL_NULL_DATA;
            rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0, &lens[i]);
            break;
          case Param::Kind::kInt:
            ints[i] = p.Int();
            lens[i] = 0;
            rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ints[i], 0, &lens[i]);
            break;
          case Param::Kind::kDouble:
            doubles[i] = p.Double();
            lens[i] = 0;
            rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &doubles[i], 0, &lens[i]);
            break;
          case Param::Kind::kText:
            if (m_link->wide) {
              wide.push_back(ToUtf16(IsCleanText(p.Text()) ? p.Text() : SanitizeText(p.Text())));
              std::u16string& w = wide.back();
              lens[i] = static_cast<SQLLEN>(w.size() * sizeof(char16_t));
              rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, std::max<SQLULEN>(w.size(), 1), 0,
                                    w.data(), lens[i], &lens[i]);
            } else {
              // Bound in place unless it must be cleaned; the driver only reads it.
              const std::string& s = IsCleanText(p.Text()) ? p.Text() : narrow.emplace_back(SanitizeText(p.Text()));
              lens[i] = static_cast<SQLLEN>(s.size());
              rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(s.size(), 1), 0,
                                    const_cast<char*>(s.data()), lens[i], &lens[i]);
            }
            break;
        }
        if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_STMT, h, "Parameter binding");
      }
      rc = SQLExecute(h);
    }
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) return Diagnose(SQL_HANDLE_STMT, h, "Execute");
    if (rows != nullptr) return ReadRows(h, *rows);
    return {};
  }

  // One environment for the whole process, kept until it ends. The driver
  // manager's own pooling (Pooling=Yes in odbcinst.ini) is not relied on:
  // unixODBC 2.3 loses two character-conversion handles (about 66 KB) on
  // every pooled open. Threads that open often keep their connections
  // instead (KeptConnections).
  static SQLHENV SharedEnvironment() {
    static SQLHENV env = [] {
      SQLHENV h = SQL_NULL_HENV;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
      SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      return h;
    }();
    return env;
  }

  Error EndTrans(SQLSMALLINT how, const char* what) {
    if (!m_link) return Error::Make(kErrObjectClosed);
    if (!m_bInTransaction) return Error::Make(kErrFail, "No transaction is open.");
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_link->dbc, how);
    Error e;
    if (!SQL_SUCCEEDED(rc)) e = Diagnose(SQL_HANDLE_DBC, m_link->dbc, what);
    if (e && (IsConnectionFailure(e) || !m_link->Alive())) m_link->broken = true;
    if (!e || how == SQL_ROLLBACK) {
      SetAutocommit(true);
      m_bInTransaction = false;
    }
    return e;
  }

  // Reads one value of the current row as text; false for a database null.
  Error ReadText(SQLHSTMT h, SQLUSMALLINT col, std::optional<std::string>& value) {
    value.reset();
    if (m_link->wide) {
      std::u16string acc;
      char16_t buf[2048];
      for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(h, col, SQL_C_WCHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_STMT, h, "Read");
        if (ind == SQL_NULL_DATA) return {};
        size_t room = sizeof buf / sizeof(char16_t) - 1;
        size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) / sizeof(char16_t) > room)
                         ? room
                         : static_cast<size_t>(ind) / sizeof(char16_t);
        acc.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
      value = ToUtf8(acc.data(), acc.size());
    } else {
      std::string acc;
      char buf[4096];
      for (;;) {
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(h, col, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_STMT, h, "Read");
        if (ind == SQL_NULL_DATA) return {};
        size_t room = sizeof buf - 1;
        size_t got = (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
        acc.append(buf, got);
        if (rc == SQL_SUCCESS) break;
      }
      value = std::move(acc);
    }
    return {};
  }

  Error ReadRows(SQLHSTMT h, std::unique_ptr<Recordset>& out) {
    SQLSMALLINT cols = 0;
    if (!SQL_SUCCEEDED(SQLNumResultCols(h, &cols))) return Diagnose(SQL_HANDLE_STMT, h, "Describe");
    std::vector<std::string> names;
    std::vector<SQLSMALLINT> types;
    for (SQLSMALLINT c = 1; c <= cols; ++c) {
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      std::string name;
      if (m_link->wide) {
        char16_t buf[256] = {0};
        SQLDescribeColW(h, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLWCHAR*>(buf), 255, &nameLen, &type, &size,
                        &digits, &nullable);
        name = ToUtf8(buf, std::char_traits<char16_t>::length(buf));
      } else {
        SQLCHAR buf[512] = {0};
        SQLDescribeCol(h, static_cast<SQLUSMALLINT>(c), buf, sizeof buf - 1, &nameLen, &type, &size, &digits,
                       &nullable);
        name = reinterpret_cast<char*>(buf);
      }
      names.push_back(name);
      types.push_back(type);
    }
    std::vector<std::vector<std::optional<std::string>>> rows;
    if (cols > 0) {
      for (;;) {
        SQLRETURN rc = SQLFetch(h);
        if (rc == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_STMT, h, "Fetch");
        std::vector<std::optional<std::string>> row(static_cast<size_t>(cols));
        for (SQLSMALLINT c = 1; c <= cols; ++c) {
          std::optional<std::string>& v = row[static_cast<size_t>(c - 1)];
          SQLSMALLINT t = types[static_cast<size_t>(c - 1)];
          if (IsFloating(t)) {
            double d = 0;
            SQLLEN ind = 0;
            if (!SQL_SUCCEEDED(SQLGetData(h, static_cast<SQLUSMALLINT>(c), SQL_C_DOUBLE, &d, 0, &ind))) {
              return Diagnose(SQL_HANDLE_STMT, h, "Read");
            }
            if (ind != SQL_NULL_DATA) v = FormatDouble(d);
          } else {
            if (Error e = ReadText(h, static_cast<SQLUSMALLINT>(c), v)) return e;
            if (v && IsTimestamp(t)) v = NormalizeTimestamp(*v);
          }
        }
        rows.push_back(std::move(row));
      }
    }
    out = std::make_unique<Recordset>(std::move(names), std::move(rows));
    return {};
  }

  std::unique_ptr<OdbcLink> m_link;  // while open
  std::string m_sConnectionString;   // as given to the driver manager
  int32_t m_iTimeout = 0;
  bool m_bInTransaction = false;
  bool m_bUntried = false;  // a kept connection on which nothing has run yet
};

}  // namespace

std::unique_ptr<Connection> Connection::Create() { return std::make_unique<OdbcConnection>(); }

struct KeptConnections::Links {
  std::vector<std::unique_ptr<OdbcLink>> idle;
  std::vector<std::unique_ptr<OdbcLink>>* previous = nullptr;
};

KeptConnections::KeptConnections() : m_links(std::make_unique<Links>()) {
  m_links->previous = t_kept;
  t_kept = &m_links->idle;
}

KeptConnections::~KeptConnections() {
  t_kept = m_links->previous;
  m_links->idle.clear();  // disconnects them
}

size_t KeptConnections::IdleCount() const { return m_links->idle.size(); }

}  // namespace kzr::db
