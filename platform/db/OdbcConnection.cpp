// The connection over unixODBC. SQLite's driver speaks UTF-8 through the
// narrow calls and has no wide ones; other drivers get the wide calls, so
// that no text passes through the driver manager's locale conversion.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdio>
#include <cstring>
#include <mutex>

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

constexpr int32_t kSqliteBusyMs = 30000;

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

SQLWCHAR* W(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }
SQLCHAR* A(std::string& s) { return reinterpret_cast<SQLCHAR*>(s.data()); }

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

class OdbcStatement {
 public:
  explicit OdbcStatement(SQLHDBC dbc) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &m_h))) m_h = SQL_NULL_HSTMT;
  }
  ~OdbcStatement() {
    if (m_h != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, m_h);
  }
  OdbcStatement(const OdbcStatement&) = delete;
  OdbcStatement& operator=(const OdbcStatement&) = delete;
  SQLHSTMT Get() const { return m_h; }

 private:
  SQLHSTMT m_h = SQL_NULL_HSTMT;
};

class OdbcConnection final : public Connection {
 public:
  OdbcConnection() = default;
  ~OdbcConnection() override {
    if (m_bOpen) {
      if (m_bInTransaction) {
        // A pooled connection goes back to the pool: hand it on in its
        // ordinary state.
        SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
        SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      }
      SQLDisconnect(m_dbc);
    }
    FreeHandles();
  }

  Error Open(const std::string& connectionString, int32_t timeoutSeconds) override {
    if (m_bOpen) return Error::Make(kErrFail, "The connection is already open.");
    if (Error e = AllocHandles()) return e;
    SQLSetConnectAttr(m_dbc, SQL_ATTR_LOGIN_TIMEOUT,
                      reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(timeoutSeconds)), 0);
    std::string cs = SanitizeText(CleanConnectionString(connectionString));
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SerializedDriverConnect(m_dbc, A(cs), static_cast<SQLSMALLINT>(cs.size()), out, sizeof out,
                                           &outLen);
    std::memset(out, 0, sizeof out);  // it may echo the password
    if (!SQL_SUCCEEDED(rc)) {
      Error e = Diagnose(SQL_HANDLE_DBC, m_dbc, "Connect");
      FreeHandles();
      return e;
    }
    m_bOpen = true;
    m_bInTransaction = false;
    SQLCHAR name[256] = {0};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(m_dbc, SQL_DBMS_NAME, name, sizeof name, &len))) {
      m_dialect = Dialect::FromDbmsName(reinterpret_cast<char*>(name));
    }
    m_bWide = m_dialect.GetEngine() != Dialect::Engine::kSqlite;
    if (m_dialect.GetEngine() == Dialect::Engine::kSqlite) {
      // One writer at a time: wait for another connection's write instead of
      // failing at once.
      Execute("PRAGMA busy_timeout = " + std::to_string(kSqliteBusyMs), {}, nullptr);
    }
    return {};
  }

  Error Close() override {
    if (!m_bOpen) return Error::Make(kErrObjectClosed);
    if (m_bInTransaction) {
      SQLEndTran(SQL_HANDLE_DBC, m_dbc, SQL_ROLLBACK);
      SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      m_bInTransaction = false;
    }
    SQLRETURN rc = SQLDisconnect(m_dbc);
    Error e;
    if (!SQL_SUCCEEDED(rc)) e = Diagnose(SQL_HANDLE_DBC, m_dbc, "Disconnect");
    m_bOpen = false;
    FreeHandles();
    return e;
  }

  bool IsOpen() const override { return m_bOpen; }

  Error BeginTrans() override {
    if (!m_bOpen) return Error::Make(kErrObjectClosed);
    if (m_bInTransaction) return Error::Make(kErrFail, "A transaction is already open.");
    SQLRETURN rc =
        SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) return Diagnose(SQL_HANDLE_DBC, m_dbc, "Begin transaction");
    m_bInTransaction = true;
    return {};
  }

  Error CommitTrans() override { return EndTrans(SQL_COMMIT, "Commit"); }
  Error RollbackTrans() override { return EndTrans(SQL_ROLLBACK, "Rollback"); }

  Error Execute(const std::string& sql, const std::vector<Param>& params,
                std::unique_ptr<Recordset>* rows) override {
    if (!m_bOpen) return Error::Make(kErrObjectClosed);
    OdbcStatement stmt(m_dbc);
    SQLHSTMT h = stmt.Get();
    if (h == SQL_NULL_HSTMT) return Diagnose(SQL_HANDLE_DBC, m_dbc, "Statement allocation");
    std::string text = SanitizeText(sql);
    std::u16string wtext = ToUtf16(text);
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
      rc = m_bWide ? SQLExecDirectW(h, W(wtext), static_cast<SQLINTEGER>(wtext.size()))
                   : SQLExecDirect(h, A(text), static_cast<SQLINTEGER>(text.size()));
    } else {
      rc = m_bWide ? SQLPrepareW(h, W(wtext), static_cast<SQLINTEGER>(wtext.size()))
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
            if (m_bWide) {
              wide.push_back(ToUtf16(SanitizeText(p.Text())));
              std::u16string& w = wide.back();
              lens[i] = static_cast<SQLLEN>(w.size() * sizeof(char16_t));
              rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                    std::max<SQLULEN>(w.size(), 1), 0, w.data(), lens[i], &lens[i]);
            } else {
              narrow.push_back(SanitizeText(p.Text()));
              std::string& s = narrow.back();
              lens[i] = static_cast<SQLLEN>(s.size());
              rc = SQLBindParameter(h, n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, std::max<SQLULEN>(s.size(), 1),
                                    0, s.data(), lens[i], &lens[i]);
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

  Dialect GetDialect() const override { return m_dialect; }

 private:
  Error AllocHandles() {
    FreeHandles();
    m_env = SharedEnvironment();
    if (m_env == SQL_NULL_HENV) return Error::Make(kErrFail, "No ODBC environment.");
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, m_env, &m_dbc))) {
      m_dbc = SQL_NULL_HDBC;
      Error e = Diagnose(SQL_HANDLE_ENV, m_env, "Connection allocation");
      FreeHandles();
      return e;
    }
    return {};
  }

  // One environment for the whole process, kept until it ends: connections
  // that the driver manager pools (Pooling=Yes in odbcinst.ini) live in it,
  // and freeing it after each use would close them.
  static SQLHENV SharedEnvironment() {
    static SQLHENV env = [] {
      SQLHENV h = SQL_NULL_HENV;
      if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) return SQLHENV(SQL_NULL_HENV);
      SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      return h;
    }();
    return env;
  }

  void FreeHandles() {
    if (m_dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, m_dbc);
    m_dbc = SQL_NULL_HDBC;
    m_env = SQL_NULL_HENV;
  }

  Error EndTrans(SQLSMALLINT how, const char* what) {
    if (!m_bOpen) return Error::Make(kErrObjectClosed);
    if (!m_bInTransaction) return Error::Make(kErrFail, "No transaction is open.");
    SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, m_dbc, how);
    Error e;
    if (!SQL_SUCCEEDED(rc)) e = Diagnose(SQL_HANDLE_DBC, m_dbc, what);
    if (!e || how == SQL_ROLLBACK) {
      SQLSetConnectAttr(m_dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
      m_bInTransaction = false;
    }
    return e;
  }

  // Reads one value of the current row as text; false for a database null.
  Error ReadText(SQLHSTMT h, SQLUSMALLINT col, std::optional<std::string>& value) {
    value.reset();
    if (m_bWide) {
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
        size_t got =
            (ind == SQL_NO_TOTAL || static_cast<size_t>(ind) > room) ? room : static_cast<size_t>(ind);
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
      if (m_bWide) {
        char16_t buf[256] = {0};
        SQLDescribeColW(h, static_cast<SQLUSMALLINT>(c), reinterpret_cast<SQLWCHAR*>(buf), 255, &nameLen, &type,
                        &size, &digits, &nullable);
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

  SQLHENV m_env = SQL_NULL_HENV;
  SQLHDBC m_dbc = SQL_NULL_HDBC;
  bool m_bOpen = false;
  bool m_bInTransaction = false;
  bool m_bWide = false;
  Dialect m_dialect;
};

}  // namespace

std::unique_ptr<Connection> Connection::Create() { return std::make_unique<OdbcConnection>(); }

}  // namespace kzr::db
