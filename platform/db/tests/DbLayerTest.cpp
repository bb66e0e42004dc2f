// The database layer against real engines: SQLite through its ODBC driver and
// a throwaway PostgreSQL cluster through psqlODBC, with the same cases.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (its header comes with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "platform/db/Db.h"
#include "platform/db/Script.h"
#include "tests/support/DbFixture.h"

using kzr::db::Connection;
using kzr::db::Error;
using kzr::db::Param;
using kzr::db::Recordset;
using kzr::test::DbFixture;
using kzr::test::Engine;

namespace {

// Holds the one database fixture that the tests share. It is returned by reference so that
// Environment can fill and empty it; before SetUp and after TearDown the pointer is null.
std::unique_ptr<DbFixture>& Fixture() {
  static std::unique_ptr<DbFixture> fixture;
  return fixture;
}

// googletest calls SetUp before the first test and TearDown after the last one, so the fixture is
// destroyed while the program is still running normally and not during static destruction.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override { Fixture() = DbFixture::Create(kzr::test::CurrentEngine()); }
  void TearDown() override { Fixture().reset(); }
};
// Registered during static initialization, before main runs. googletest takes ownership of the
// environment and deletes it, so the pointer must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

// Gives each test an open connection to cleared tables. The exact row counts in the tests depend
// on that clearing, because committed rows would otherwise carry over from one test to the next.
class DbLayer : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    const auto& f = Fixture();
    // A fatal failure here leaves SetUp at once and googletest skips the test body, but TearDown
    // still runs. That is why TearDown checks m_conn for null.
    ASSERT_NE(f, nullptr);
    f->Activate();
    f->ClearTables();
    m_conn = DbFixture::Connect(DbFixture::kOwnDsn);
  }
  void TearDown() override {
    if (m_conn && m_conn->IsOpen()) {
      // An Error converts to true when it holds a failure, so throughout these tests EXPECT_FALSE
      // around a call demands success and EXPECT_TRUE demands a failure.
      EXPECT_FALSE(m_conn->Close());
    }
  }
  // A failing statement is recorded as a test failure but does not stop the test, so a caller that
  // goes on to use the result should first make sure it is not null.
  std::unique_ptr<Recordset> Query(const std::string& sql, const std::vector<Param>& params = {}) {
    std::unique_ptr<Recordset> rows;
    Error e = m_conn->Execute(sql, params, &rows);
    EXPECT_FALSE(e) << e.description;
    return rows;
  }
  // Reads one field of the row a new recordset stands on and turns each outcome into text: a
  // missing recordset, an error message or NULL appears in angle brackets. A comparison that fails
  // then shows the reason in its own output.
  std::string One(const std::string& sql, const std::string& field, const std::vector<Param>& params = {}) {
    auto rows = Query(sql, params);
    std::optional<std::string> v;
    if (!rows) return "<no rows>";
    Error e = rows->GetValue(field, v);
    if (e) return "<" + e.message + ">";
    return v ? *v : "<null>";
  }
  std::unique_ptr<Connection> m_conn;
};

TEST_P(DbLayer, DialectFollowsTheEngine) {
  // The fixture and the database layer each have their own engine enumeration, so the test
  // parameter is mapped from one to the other.
  EXPECT_EQ(m_conn->GetDialect().GetEngine(),
            GetParam() == Engine::kSqlite ? kzr::db::Dialect::Engine::kSqlite : kzr::db::Dialect::Engine::kPostgres);
  // The dialect's time expressions run.
  auto rows =
      Query("SELECT " + m_conn->GetDialect().NowPlusSeconds(-3600) + " AS t, " + m_conn->GetDialect().Now() + " AS n");
  ASSERT_TRUE(rows);
  std::optional<std::string> t, n;
  // The column was named in lower case and is asked for in upper case: field names are found
  // regardless of case.
  ASSERT_FALSE(rows->GetValue("T", t));
  ASSERT_FALSE(rows->GetValue("n", n));
  ASSERT_TRUE(t && n);
  // The values are compared as text. One lies 3600 seconds before the other, so it must sort
  // first, which needs both expressions to write times in the same form with the largest unit in
  // front.
  EXPECT_LT(*t, *n);
}

// Each connection waits a bounded time for another connection's lock and,
// on SQLite, keeps a page cache of bounded size.
TEST_P(DbLayer, EachConnectionBoundsItsLockWaitAndItsPageCache) {
  if (GetParam() == Engine::kSqlite) {
    // SQLite reports busy_timeout in milliseconds, so this is a wait of 1.5 s. A negative
    // cache_size counts KiB instead of pages, so -512 limits the cache to 512 KiB whatever the
    // page size.
    EXPECT_EQ(One("PRAGMA busy_timeout", "timeout"), "1500");
    EXPECT_EQ(One("PRAGMA cache_size", "cache_size"), "-512");
  } else {
    // PostgreSQL prints the setting with a unit, so a limit of 3000 ms reads as "3s".
    EXPECT_EQ(One("SHOW lock_timeout", "lock_timeout"), "3s");
  }
}

// Whatever wait its data source names (the SQLite driver's Timeout, or none,
// which is 100 s; PostgreSQL settings that run at the connect), a statement
// that meets another connection's lock gives up within seconds and says why.
TEST_P(DbLayer, AStatementGivesUpOnAnotherConnectionsLockWhateverItsDataSourceSays) {
  struct Case {
    const char* what;
    kzr::db::DataSourceAttributes changes;  // an empty value leaves the attribute out
  };
  // Each case carries a setting for both engines: Timeout is meant for the SQLite driver and
  // ConnSettings for psqlODBC. A lock_timeout of 0 turns PostgreSQL's limit off, so without a
  // limit set by the layer itself the waiting statement would block until the lock is released.
  const Case cases[] = {
      {"Timeout=30000", {{"Timeout", "30000"}, {"ConnSettings", "SET lock_timeout TO 0"}}},
      {"no Timeout", {{"Timeout", ""}, {"ConnSettings", "SET lock_timeout TO 0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kzr::test::ChangedOwnDataSource source(*Fixture(), c.changes);
    ASSERT_EQ(source.Failure(), "");
    // The lock lasts only as long as the transaction around it. Without BeginTrans the statement
    // below would commit on its own and the second connection would have nothing to wait for.
    ASSERT_FALSE(m_conn->BeginTrans());
    // The engines need different statements to block an insert. An uncommitted INSERT holds
    // SQLite's write lock on the whole database, while PostgreSQL lets two transactions insert
    // into one table side by side, so there the table is locked explicitly.
    ASSERT_FALSE(m_conn->Execute(GetParam() == Engine::kSqlite
                                     ? "INSERT INTO Supported_Software (OS_Name) VALUES ('held')"
                                     : "LOCK TABLE Supported_Software IN ACCESS EXCLUSIVE MODE"));
    // m_conn was opened in SetUp, before the data source was changed. This connection is opened
    // afterwards, so it is the one that meets the changed settings.
    auto waiter = DbFixture::Connect(DbFixture::kOwnDsn);
    // The clock starts after the connect, so only the blocked statement is measured.
    const auto start = std::chrono::steady_clock::now();
    const Error e = waiter->Execute("INSERT INTO Supported_Software (OS_Name) VALUES ('waited')");
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(e);
    EXPECT_NE(e.description.find("lock"), std::string::npos) << e.description;
    // The bound lies well above the 1.5 s and 3 s limits of the layer, leaving room for a slow
    // machine, and well below the 30 s and 100 s that the two cases would otherwise allow on
    // SQLite.
    EXPECT_LT(waited, 10.0);
    std::printf("%s: the statement gave up after %.1f s\n", c.what, waited);
    // Releases the lock and removes the 'held' row, so the next case can begin its own transaction
    // on the same connection.
    EXPECT_FALSE(m_conn->RollbackTrans());
  }
}

TEST_P(DbLayer, ParametersRoundTripTextNumbersTimesAndNull) {
  // Long enough to show a value being cut off at a fixed buffer size; the comparison further down
  // checks all 20000 characters.
  const std::string longText(20000, 'x');
  const std::string japanese = "構成がロードされていません。 O'Brien";
  // One row mixes the kinds of parameter: short text, a time passed as text, an integer, non-ASCII
  // text with a quote in it, NULL and a long text. The quote needs no doubling because the value
  // is bound and is not part of the SQL.
  ASSERT_FALSE(m_conn->Execute(
      "INSERT INTO Node_Cfg (Server_Id, Cfg_Time, Node_Seq, Node_Id, Node_Name, Cfg_Text) VALUES (?,?,?,?,?,?)",
      {Param("S1"), Param("2003-07-04 09:05:01"), Param(int32_t{7}), Param(japanese), Param::Null(), Param(longText)},
      nullptr));
  auto rows = Query("SELECT Cfg_Time, Node_Seq, Node_Id, Node_Name, Cfg_Text FROM Node_Cfg WHERE Cfg_Time = ?",
                    {Param("2003-07-04 09:05:01")});
  ASSERT_TRUE(rows);
  // Starts at a value that no count can have, so a call that succeeds without writing its result
  // is noticed.
  int32_t count = -1;
  ASSERT_FALSE(rows->RecordCount(count));
  ASSERT_EQ(count, 1);
  std::optional<std::string> v;
  ASSERT_FALSE(rows->GetValue("cfg_time", v));
  EXPECT_EQ(v.value_or("<null>"), "2003-07-04 09:05:01");
  ASSERT_FALSE(rows->GetValue("NODE_SEQ", v));
  EXPECT_EQ(v.value_or("<null>"), "7");
  // Access by position counts from zero: index 2 is the third selected column, Node_Id.
  ASSERT_FALSE(rows->GetValue(2, v));
  EXPECT_EQ(v.value_or("<null>"), japanese);
  // NULL arrives as an empty optional and not as empty text. The variable still holds the previous
  // field's value at this point, so the check also shows that GetValue clears it.
  ASSERT_FALSE(rows->GetValue("Node_Name", v));
  EXPECT_FALSE(v.has_value());
  ASSERT_FALSE(rows->GetValue("Cfg_Text", v));
  EXPECT_EQ(v.value_or("<null>"), longText);

  // Both 12.25 and 2.5 are exact binary fractions, so the texts read back do not depend on how a
  // floating column rounds. The first value is bound and the second is written in the SQL, which
  // covers both ways in.
  ASSERT_FALSE(m_conn->Execute(
      "INSERT INTO Server_Metrics (Server_Id, Sample_Time, Cfg_Time, Average_Processor_Busy, Available_KBytes) "
      "VALUES ('S1', '2003-07-04 09:05:02', '2003-07-04 09:05:01', ?, 2.5)",
      {Param(12.25)}, nullptr));
  EXPECT_EQ(One("SELECT Average_Processor_Busy, Available_KBytes FROM Server_Metrics", "Average_Processor_Busy"),
            "12.25");
  EXPECT_EQ(One("SELECT Available_KBytes FROM Server_Metrics", "available_kbytes"), "2.5");
}

TEST_P(DbLayer, TextIsCleanedBeforeItReachesTheDriver) {
  // The explicit length 3 keeps the NUL, at which a plain C string would end. After it come 0xFF,
  // a byte that UTF-8 never uses, and the first two bytes of a three-byte character. The literals
  // are split because a hex escape would otherwise swallow the letter c.
  std::string dirty = std::string("a\0b", 3) + "\xff" + "c\xe3\x81";
  ASSERT_FALSE(m_conn->Execute("INSERT INTO Supported_Software (OS_Name) VALUES (?)", {Param(dirty)}, nullptr));
  // The same bytes now stand in the SQL text itself, so the cleaning has to cover statements as
  // well as parameters. A NUL left in place could end the statement early.
  ASSERT_FALSE(m_conn->Execute("INSERT INTO Supported_Software (OS_Name) VALUES ('" + dirty + "2')"));
  auto rows = Query("SELECT OS_Name FROM Supported_Software ORDER BY OS_Name");
  std::optional<std::string> v;
  ASSERT_FALSE(rows->GetValue("OS_Name", v));
  // The NUL is dropped, while 0xFF and the cut-off character each become one U+FFFD (EF BF BD).
  // Both bytes of the cut-off character together give a single replacement. This row sorts first
  // because its text is a prefix of the other row's.
  EXPECT_EQ(*v, "ab\xEF\xBF\xBD"
                "c\xEF\xBF\xBD");
  ASSERT_FALSE(rows->MoveNext());
  ASSERT_FALSE(rows->GetValue("OS_Name", v));
  EXPECT_EQ(*v, "ab\xEF\xBF\xBD"
                "c\xEF\xBF\xBD"
                "2");
}

TEST_P(DbLayer, TransactionsCommitAndRollBack) {
  ASSERT_FALSE(m_conn->BeginTrans());
  ASSERT_FALSE(m_conn->Execute("INSERT INTO Supported_Software (OS_Name) VALUES ('kept')"));
  ASSERT_FALSE(m_conn->CommitTrans());
  ASSERT_FALSE(m_conn->BeginTrans());
  ASSERT_FALSE(m_conn->Execute("INSERT INTO Supported_Software (OS_Name) VALUES ('dropped')"));
  // A failing statement inside the transaction does not spoil the rest.
  EXPECT_TRUE(m_conn->Execute("INSERT INTO No_Such_Table VALUES (1)"));
  ASSERT_FALSE(m_conn->RollbackTrans());
  // A count of 1 together with the name 'kept' shows both halves: the commit made its row
  // permanent and the rollback removed the other.
  EXPECT_EQ(One("SELECT COUNT(*) AS n FROM Supported_Software", "n"), "1");
  EXPECT_EQ(One("SELECT OS_Name FROM Supported_Software", "OS_Name"), "kept");
  EXPECT_TRUE(m_conn->CommitTrans()) << "no transaction is open";
}

TEST_P(DbLayer, RecordsetWalksAndPages) {
  for (int i = 1; i <= 25; ++i) {
    ASSERT_FALSE(m_conn->Execute("INSERT INTO Analysis_Message (Message_Id, Message) VALUES (?, ?)",
                                 {Param(int32_t{i}), Param("m" + std::to_string(i))}, nullptr));
  }
  auto rows = Query("SELECT Message_Id, Message FROM Analysis_Message ORDER BY Message_Id");
  int32_t n = 0;
  ASSERT_FALSE(rows->RecordCount(n));
  EXPECT_EQ(n, 25);
  // Starts as true so that an IsEOF call that succeeds without writing its result ends the loop at
  // once, and the count of rows seen then fails instead of the loop running on.
  bool eof = true;
  int seen = 0;
  while (!rows->IsEOF(eof) && !eof) {
    ++seen;
    ASSERT_FALSE(rows->MoveNext());
  }
  EXPECT_EQ(seen, 25);
  EXPECT_TRUE(rows->MoveNext()) << "past the last row";
  // With 10 rows to a page, 25 rows make 3 pages: rows 1 to 10, 11 to 20 and 21 to 25. Page 3
  // therefore begins at Message_Id 21 and page 4 does not exist.
  ASSERT_FALSE(rows->SetPageSize(10));
  ASSERT_FALSE(rows->GetPageCount(n));
  EXPECT_EQ(n, 3);
  // The walk above ended past the last row, so this also shows that a recordset can be positioned
  // again after its end was reached.
  ASSERT_FALSE(rows->SetAbsolutePage(3));
  std::optional<std::string> v;
  ASSERT_FALSE(rows->GetValue("message_id", v));
  EXPECT_EQ(*v, "21");
  EXPECT_TRUE(rows->SetAbsolutePage(4));
  EXPECT_EQ(rows->GetValue("nope", v).code, kzr::db::kErrItemNotFound);
  ASSERT_FALSE(rows->Close());
  // A second Close is reported with a code of its own and is not silently accepted.
  EXPECT_EQ(rows->Close().code, kzr::db::kErrObjectClosed);
}

TEST_P(DbLayer, FailuresComeBackAsErrors) {
  Error e = m_conn->Execute("SELEC nonsense");
  EXPECT_EQ(e.code, kzr::db::kErrFail);
  EXPECT_FALSE(e.description.empty());
  // The same object goes through two failed opens. It must stay closed and still accept the next
  // attempt, and Close and Execute on it must return errors although no connection was ever made.
  auto bad = Connection::Create();
  e = bad->Open("DSN=" + std::string(DbFixture::kUnreachableDsn) + ";", 5);
  EXPECT_TRUE(e);
  EXPECT_FALSE(bad->IsOpen());
  e = bad->Open("DSN=No_Such_Source;", 5);
  EXPECT_TRUE(e);
  EXPECT_TRUE(bad->Close());
  EXPECT_TRUE(bad->Execute("SELECT 1"));
}

// The count of kept_probe's rows as text.
std::string ProbeRows(Connection& c) {
  std::unique_ptr<Recordset> rows;
  // A missing table ends here too: kept_probe is a temporary table, so on any other physical
  // connection the answer is "<failed>" and not "0".
  if (c.Execute("SELECT COUNT(*) AS n FROM kept_probe", {}, &rows) || !rows) return "<failed>";
  std::optional<std::string> v;
  if (rows->GetValue("n", v) || !v) return "<none>";
  return *v;
}

// Bytes the process holds allocated now (the sanitizer's count under
// AddressSanitizer, where leaked blocks stay counted).
size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  // Counts the heap blocks in use, not the memory obtained from the system, so freed blocks that
  // the allocator holds on to do not look like growth.
  return mallinfo2().uordblks;
#endif
}

// Opening and closing a connection must give back everything the open took:
// a service opens connections for as long as it runs. Both with every open
// connecting anew and with the thread keeping its connections.
TEST_P(DbLayer, OpeningAndClosingManyTimesDoesNotGrowMemory) {
  for (bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "kept connections" : "a connect per open");
    std::optional<kzr::db::KeptConnections> kept;
    // The keeper lives in an optional so that only the second round has one; it is destroyed at
    // the end of that round.
    if (keep) kept.emplace();
    // Runs the same work a given number of times, so warm-up and measurement differ only in
    // length. An ASSERT inside leaves the lambda and not the test, which is why it returns
    // nothing.
    auto cycle = [](int times) {
      for (int i = 0; i < times; ++i) {
        auto c = Connection::Create();
        Error e = c->Open(DbFixture::ConnectionString(DbFixture::kOwnDsn), 10);
        ASSERT_FALSE(e) << e.description;
        // Declared after the connection, so it is destroyed before it, but still alive when Close
        // is called. What an open result holds is therefore part of what must be given back.
        std::unique_ptr<Recordset> rows;
        ASSERT_FALSE(
            c->Execute("SELECT Message FROM Analysis_Message WHERE Message_Id = ?", {Param(int32_t{9999})}, &rows));
        ASSERT_FALSE(c->BeginTrans());
        ASSERT_FALSE(c->Execute("DELETE FROM Node_Cfg WHERE Server_Id = 'none'"));
        // A prepared form held by the connection goes with it.
        ASSERT_FALSE(c->ExecuteRepeated("UPDATE Node_Cfg SET Node_Name = 'n' WHERE Server_Id = 'none'"));
        ASSERT_FALSE(c->CommitTrans());
        ASSERT_FALSE(c->Close());
      }
    };
    cycle(20);  // warm-up: the driver loaded, its first-use caches filled
    const size_t before = AllocatedBytes();
    cycle(200);
    const size_t after = AllocatedBytes();
    // A leak of even 500 bytes per open would show as 100 KB.
    EXPECT_LT(after, before + 100 * 1024) << "grew by " << (after - before) << " bytes over 200 opens";
  }
}

// A value only the same physical connection sees: a temporary table.
bool SeesProbe(Connection& c) { return !c.Execute("SELECT COUNT(*) FROM kept_probe"); }

TEST_P(DbLayer, KeptConnectionsServeTheNextOpenOfTheSameThread) {
  const std::string cs = DbFixture::ConnectionString(DbFixture::kOwnDsn);
  {
    // The inner scope sets the keeper's lifetime: the connections it holds are dropped at the
    // closing brace, which the last checks of this test rely on.
    kzr::db::KeptConnections kept;
    auto first = Connection::Create();
    ASSERT_FALSE(first->Open(cs, 10));
    ASSERT_FALSE(first->Execute("CREATE TEMPORARY TABLE kept_probe (a INTEGER)"));
    ASSERT_FALSE(first->Close());
    EXPECT_EQ(kept.IdleCount(), 1u);

    // A transaction left open is rolled back before the connection is kept,
    // and the next user gets it in autocommit.
    auto second = Connection::Create();
    ASSERT_FALSE(second->Open(cs, 10));
    // The kept connection was taken out by this open and no longer counts as idle. That the
    // temporary table is visible proves it is the same physical connection.
    EXPECT_EQ(kept.IdleCount(), 0u);
    EXPECT_TRUE(SeesProbe(*second));
    ASSERT_FALSE(second->BeginTrans());
    ASSERT_FALSE(second->Execute("INSERT INTO kept_probe VALUES (1)"));
    ASSERT_FALSE(second->Close());
    auto third = Connection::Create();
    ASSERT_FALSE(third->Open(cs, 10));
    // The table is still there but the row inserted in the open transaction is not: the connection
    // was reused and its transaction rolled back.
    EXPECT_EQ(ProbeRows(*third), "0");
    // Runs without BeginTrans, so the row is permanent only if autocommit was switched back on.
    // The next user finding exactly 1 row confirms it; in a leftover transaction the row would
    // have been rolled back.
    ASSERT_FALSE(third->Execute("INSERT INTO kept_probe VALUES (2)"));
    third.reset();  // destroyed open: kept as well
    EXPECT_EQ(kept.IdleCount(), 1u);
    auto fourth = Connection::Create();
    ASSERT_FALSE(fourth->Open(cs, 10));
    EXPECT_EQ(ProbeRows(*fourth), "1");

    // Two open at once on the thread: the second connects anew; both are kept.
    auto other = Connection::Create();
    // The only kept connection is in use by "fourth", so this open cannot be served from the
    // keeper.
    ASSERT_FALSE(other->Open(cs, 10));
    EXPECT_FALSE(SeesProbe(*other));
    ASSERT_FALSE(other->Close());
    ASSERT_FALSE(fourth->Close());
    EXPECT_EQ(kept.IdleCount(), 2u);
  }
  // Gone with the keeper: a new open connects anew.
  auto after = Connection::Create();
  ASSERT_FALSE(after->Open(cs, 10));
  EXPECT_FALSE(SeesProbe(*after));
}

TEST_P(DbLayer, AKeptConnectionThatTheServerClosedIsReplacedAtItsFirstStatement) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "SQLite has no server to close a connection";
  const std::string cs = DbFixture::ConnectionString(DbFixture::kOwnDsn);
  kzr::db::KeptConnections kept;
  // Both are open at the same time, which makes them two physical connections. The order below
  // matters: the victim's process id must be read before it is closed, and its server process is
  // ended only while the connection sits idle in the keeper.
  auto killer = Connection::Create();
  ASSERT_FALSE(killer->Open(cs, 10));
  auto victim = Connection::Create();
  ASSERT_FALSE(victim->Open(cs, 10));
  std::unique_ptr<Recordset> rows;
  ASSERT_FALSE(victim->Execute("SELECT pg_backend_pid() AS pid", {}, &rows));
  std::optional<std::string> pid;
  ASSERT_FALSE(rows->GetValue("pid", pid));
  ASSERT_FALSE(victim->Close());
  ASSERT_FALSE(killer->Execute("SELECT pg_terminate_backend(" + *pid + ")", {}, &rows));
  killer.reset();  // kept too; the victim's link is the older of the two
  for (int i = 0; i < 2; ++i) {
    auto c = Connection::Create();
    ASSERT_FALSE(c->Open(cs, 10));
    // Open and BeginTrans have to succeed even where the link behind them is dead. The loss may
    // not surface at the INSERT either, and the transaction must still be in force for the commit
    // after it.
    ASSERT_FALSE(c->BeginTrans());
    Error e = c->Execute("INSERT INTO Node_Cfg (Server_Id, Cfg_Time, Node_Seq) VALUES ('K', '2003-07-04 09:05:01', ?)",
                         {Param(int32_t{i})}, nullptr);
    EXPECT_FALSE(e) << e.description;
    ASSERT_FALSE(c->CommitTrans());
    ASSERT_FALSE(c->Close());
  }
  // Counted through m_conn, which was opened in SetUp before the keeper existed. Seeing both rows
  // from there shows that the commits reached the database.
  EXPECT_EQ(One("SELECT COUNT(*) AS n FROM Node_Cfg WHERE Server_Id = 'K'", "n"), "2");
}

// Every row of a table as one text per row, in a stable order.
std::vector<std::string> AllRows(Connection& c, const std::string& table) {
  std::unique_ptr<Recordset> rows;
  Error e = c.Execute("SELECT * FROM " + table, {}, &rows);
  // A failure becomes a single readable line, so it appears in the output of the comparison that
  // called this function.
  if (e || !rows) return {"<failed: " + e.description + ">"};
  std::vector<std::string> out;
  bool eof = false;
  while (!rows->IsEOF(eof) && !eof) {
    std::string line;
    for (int32_t i = 0; i < rows->FieldCount(); ++i) {
      std::optional<std::string> v;
      if (rows->GetValue(i, v)) return {"<unreadable>"};
      // Quoting the values keeps NULL apart from empty text: one gives NULL| and the other ''|.
      line += (v ? "'" + *v + "'" : "NULL") + "|";
    }
    out.push_back(line);
    if (rows->MoveNext()) break;
  }
  // The query has no ORDER BY, so the engine may return rows in any order; sorting makes two
  // snapshots comparable.
  std::sort(out.begin(), out.end());
  return out;
}

// A sample's rows written with their literals lifted into a prepared
// statement are the rows the literal statements write: every column type
// the store writes (texts with quotes and Japanese, integers, fractions into
// integer and floating columns, times, NULL, a cast to TEXT, an UPDATE).
TEST_P(DbLayer, RepeatedStatementsWriteTheSameRowsAsLiteralOnes) {
  struct Case {
    const char* table;
    std::vector<std::string> statements;
  };
  // The values are chosen to upset a parser or a driver: doubled quotes, a question mark that is
  // not a parameter, {fn x} that looks like an ODBC escape, and comment marks inside a text. Tabs
  // and odd capitals in the SQL must make no difference. The statements of a case run in order, as
  // the UPDATE needs the S2 row inserted before it.
  const std::vector<Case> cases = {
      {"Server_Metrics",
       {"INSERT INTO Server_Metrics(Server_Id,\tSample_Time,\tCfg_Time,\tServer_Performance,\tServer_Message,\t"
        "Average_Processor_Busy,\tInterrupts_Per_Sec,\tAvailable_KBytes) Values('S''1', '2003-07-04 09:05:02', "
        "'2003-07-04 09:05:01', 2, -1, 12.345, 0, 1e3)",
        "INSERT INTO Server_Metrics(Server_Id,\tSample_Time,\tCfg_Time,\tServer_Performance,\tServer_Message,\t"
        "Average_Processor_Busy,\tInterrupts_Per_Sec,\tAvailable_KBytes) Values('S2', '2003-07-04 09:05:03', "
        "'2003-07-04 09:05:01', NULL, 2147483647, 0.0001, 99.99, 123456789012)",
        "\tUPDATE SERVER_METRICS set\tSample_Time = '2003-07-04 10:00:00' WHERE Server_Id = 'S2' AND "
        "Cfg_Time = '2003-07-04 09:05:01'"}},
      {"RA_Drive_Array_Metrics",
       {"INSERT INTO RA_Drive_Array_Metrics (Server_Id,Sample_Time,Cntlr_Id,Drive_Array,Cfg_Time,Node_Seq,"
        "Disk_Read_Bytes_Per_Sec,Disk_Queue_Length) VALUES ('S1','2003-07-04 09:05:02',3,'A',"
        "'2003-07-04 09:05:01',12.5,2.5,0.3333)",
        "INSERT INTO RA_Drive_Array_Metrics (Server_Id,Sample_Time,Cntlr_Id,Drive_Array,Cfg_Time,Node_Seq,"
        "Disk_Read_Bytes_Per_Sec,Disk_Queue_Length) VALUES ('S1','2003-07-04 09:05:03',-2,'',"
        "'2003-07-04 09:05:01',7,9223372036854775807,1000000)"}},
      {"Node_Cfg",
       {"INSERT INTO Node_Cfg(Server_Id,\tCfg_Time,\tNode_Seq,\tNode_Id,\tNode_Name,\tCfg_Text) Values('S1', "
        "'2003-07-04 09:05:01', 1, '構成 O''Brien \\ {fn x} ?', 'a\"b', '$\"line\"|$\"x -- y /* z\"|')"}},
      {"Cfg_Tree",
       {"INSERT INTO Cfg_Tree(Server_Id,\tCfg_Time,\tCfg_Tree) Values('S1', '2003-07-04 09:05:01', "
        "cast ( 'tree \n line;2 ' as Text ) )"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    for (const std::string& statement : c.statements) {
      Error e = m_conn->Execute(statement);
      ASSERT_FALSE(e) << e.description << "\n" << statement;
    }
    // The rows written by plain Execute are the reference. They are deleted next so that each
    // round starts from an empty table and can be compared with the whole snapshot.
    const std::vector<std::string> literal = AllRows(*m_conn, c.table);
    ASSERT_FALSE(m_conn->Execute(std::string("DELETE FROM ") + c.table));
    // Twice, the second time on the statements prepared the first time, in
    // a transaction as the store runs them.
    for (int round = 0; round < 2; ++round) {
      ASSERT_FALSE(m_conn->BeginTrans());
      for (const std::string& statement : c.statements) {
        Error e = m_conn->ExecuteRepeated(statement);
        ASSERT_FALSE(e) << e.description << "\n" << statement;
      }
      ASSERT_FALSE(m_conn->CommitTrans());
      EXPECT_EQ(AllRows(*m_conn, c.table), literal);
      // Without this the second round would add its rows to those of the first, and the snapshot
      // would no longer match.
      ASSERT_FALSE(m_conn->Execute(std::string("DELETE FROM ") + c.table));
    }
  }
}

// On PostgreSQL a repeated statement is prepared once on the server and its
// prepared form survives a failed statement and a rollback.
TEST_P(DbLayer, RepeatedStatementsArePreparedOncePerConnection) {
  if (GetParam() != Engine::kPostgres) GTEST_SKIP() << "SQLite runs repeated statements as they are";
  // The count of such statements and when the newest was prepared.
  auto prepared = [&] {
    // The view lists only the statements of the session that asks, so the query has to run on
    // m_conn. The newest time is joined to the count because a form that was dropped and prepared
    // again would still count as 1 but carry a later time.
    return One("SELECT COUNT(*) || ' ' || MAX(prepare_time) AS n FROM pg_prepared_statements "
               "WHERE statement LIKE '%Analysis_Message%'",
               "n");
  };
  ASSERT_FALSE(m_conn->ExecuteRepeated("INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1, 'm1')"));
  const std::string once = prepared();
  // The blank after the digit belongs to the check: it tells 1 from 10 or more.
  EXPECT_EQ(once.substr(0, 2), "1 ");
  // These statements differ from the first only in their literals, so all of them must share its
  // prepared form.
  for (int i = 2; i <= 5; ++i) {
    ASSERT_FALSE(m_conn->ExecuteRepeated("INSERT INTO Analysis_Message (Message_Id, Message) VALUES (" +
                                         std::to_string(i) + ", 'm" + std::to_string(i) + "')"));
  }
  EXPECT_EQ(prepared(), once);
  // A form first prepared in a transaction that a failure rolls back.
  const std::string action = "INSERT INTO Action_Message (Message_Id, Message) VALUES (";
  ASSERT_FALSE(m_conn->BeginTrans());
  ASSERT_FALSE(m_conn->ExecuteRepeated(action + "1, 'a1')"));
  // The text 'x' cannot go into the integer column, so this fails inside the transaction. It uses
  // the form prepared earlier, outside the transaction, while the Action_Message form was first
  // prepared within it; both have to work after the rollback.
  EXPECT_TRUE(m_conn->ExecuteRepeated("INSERT INTO Analysis_Message (Message_Id, Message) VALUES ('x', 'bad')"));
  ASSERT_FALSE(m_conn->RollbackTrans());
  ASSERT_FALSE(m_conn->ExecuteRepeated("INSERT INTO Analysis_Message (Message_Id, Message) VALUES (6, 'm6')"));
  Error e = m_conn->ExecuteRepeated(action + "2, 'a2')");
  EXPECT_FALSE(e) << e.description;
  EXPECT_EQ(prepared(), once);
  // Row 1 of Action_Message went with the rollback, leaving only row 2. Analysis_Message has rows
  // 1 to 5 from before and row 6 from after it.
  EXPECT_EQ(One("SELECT COUNT(*) AS n FROM Action_Message", "n"), "1");
  EXPECT_EQ(One("SELECT COUNT(*) AS n FROM Analysis_Message", "n"), "6");
}

TEST_P(DbLayer, BracedDataSourceAndAdoAttributesAreAccepted) {
  auto c = Connection::Create();
  // The semicolons and the Port=1 inside the braces belong to the value, and a doubled closing
  // brace stands for one. Provider and OLE DB Services are ADO attributes, so the string as a
  // whole is not plain ODBC.
  Error e = c->Open("Provider=MSDASQL;DSN=KZR_DB_V2;uid=postgres;pwd={a;Port=1;b}}c};OLE DB Services=-1", 10);
  ASSERT_FALSE(e) << e.description;
  EXPECT_FALSE(c->Close());
}

TEST_P(DbLayer, SchemaAndDataScriptsLoad) {
  // The order matters: the check after the loop expects the Japanese message, so "ja" has to be
  // loaded last. Clearing first keeps the second load from meeting the rows of the first.
  for (const char* language : {"en", "ja"}) {
    Fixture()->ClearTables();
    // LoadData returns the failure as text, and an empty text means success.
    EXPECT_EQ(Fixture()->LoadData(language), "");
    EXPECT_EQ(One("SELECT Message FROM Analysis_Message WHERE Message_Id = 9999", "Message").empty(), false);
  }
  EXPECT_EQ(One("SELECT Message FROM Action_Message WHERE Message_Id = 9999", "Message"),
            "構成がロードされていません。");
}

// The suite is instantiated for a single engine, the one CurrentEngine returns. The last argument
// puts the engine's name into the test names in place of an index.
INSTANTIATE_TEST_SUITE_P(Engines, DbLayer, ::testing::Values(kzr::test::CurrentEngine()),
                         [](const auto& p) { return std::string(kzr::test::EngineName(p.param)); });

// ---- Pieces without a database ----

TEST(ConnectionString, AdoAttributesAreDroppedAndBracesKept) {
  using kzr::db::CleanConnectionString;
  // The result also gains the closing semicolon that the input lacked, so a further attribute can
  // be appended directly.
  EXPECT_EQ(CleanConnectionString("DSN=A;uid=u;pwd=p;OLE DB Services=-1"), "DSN=A;uid=u;pwd=p;");
  EXPECT_EQ(CleanConnectionString("Provider=MSDASQL.1;DSN=A;"), "DSN=A;");
  // The doubled brace does not end the value, so what follows it is still the password and stays,
  // although it reads like an attribute that would be dropped.
  EXPECT_EQ(CleanConnectionString("DSN=A;pwd={a;b}}OLE DB Services=1};"), "DSN=A;pwd={a;b}}OLE DB Services=1};");
  EXPECT_EQ(CleanConnectionString(" "), " ");
  // The closing brace is doubled and the whole value wrapped in braces, after which the semicolon
  // no longer separates attributes.
  EXPECT_EQ(kzr::db::BraceValue("x}y;z"), "{x}}y;z}");
}

TEST(ConnectionString, TheDriverGetsTheShortLockWaitUnlessTheStringNamesItsOwn) {
  using kzr::db::DriverConnectionString;
  EXPECT_EQ(DriverConnectionString("DSN=A;uid=u;pwd={p};OLE DB Services=-1"), "DSN=A;uid=u;pwd={p};Timeout=1;");
  EXPECT_EQ(DriverConnectionString("DSN=A"), "DSN=A;Timeout=1;");
  // A password's text is no attribute.
  EXPECT_EQ(DriverConnectionString("DSN=A;pwd={;Timeout=9}"), "DSN=A;pwd={;Timeout=9};Timeout=1;");
  // An existing Timeout is recognised in lower case and with blanks around its name. The string
  // then comes back unchanged, with no second Timeout added.
  EXPECT_EQ(DriverConnectionString("DRIVER={SQLite3};Database=x.db; timeout =30000;"),
            "DRIVER={SQLite3};Database=x.db; timeout =30000;");
  // A blank string stays blank; no Timeout is added to it.
  EXPECT_EQ(DriverConnectionString(" "), " ");
}

TEST(Text, IsCleanTextAgreesWithSanitizeText) {
  // The list covers the ways a byte sequence can break UTF-8, next to texts that are valid and
  // must pass untouched.
  const std::string cases[] = {
      "",
      "plain ASCII 'quoted'",
      "構成 O'Brien \xF0\x9F\x98\x80",  // 3- and 4-byte characters
      std::string("a\0b", 3),           // NUL
      "\xC3",                           // cut-off sequence at the end
      "\xE6\xA7x",                      // cut-off sequence inside
      "\x80",                           // lone continuation byte
      "\xC0\xAF",                       // overlong
      "\xE0\x80\xAF",                   // overlong, 3 bytes
      "\xED\xA0\x80",                   // surrogate
      "\xF4\x90\x80\x80",               // past U+10FFFF
      "\xFF",
  };
  for (const std::string& text : cases) {
    // Checks the two functions against each other and not against fixed answers: a text counts as
    // clean exactly when sanitizing leaves it as it is. If they drifted apart, a bad text could be
    // passed on unsanitized.
    EXPECT_EQ(kzr::db::IsCleanText(text), kzr::db::SanitizeText(text) == text) << testing::PrintToString(text);
  }
}

TEST(Lift, LiteralsThatStandAloneBecomeParameters) {
  using Kind = kzr::db::LiftedValue::Kind;
  struct Case {
    std::string sql;
    std::string text;  // "" when the statement is not taken apart
    std::vector<std::pair<Kind, std::string>> values;
  };
  // Whole numbers, texts and NULL become a bare question mark, while numbers with a fraction or an
  // exponent, such as 1.5 and 2e3, are wrapped in a cast to NUMERIC. The lifted text has its
  // quotes undone: 'x''y' yields x'y. A minus is part of the number in -12 but an operator in A -
  // 1, which therefore stays as written.
  const std::vector<Case> cases = {
      {"INSERT INTO T(A,\tB2, C) Values('x''y', -12, NULL)",
       "INSERT INTO T(A,\tB2, C) Values(?, ?, ?)",
       {{Kind::kText, "x'y"}, {Kind::kNumber, "-12"}, {Kind::kNull, ""}}},
      {"insert into t values (1.5,2e3 ,'', 0)",
       "insert into t values (CAST(? AS NUMERIC),CAST(? AS NUMERIC) ,?, ?)",
       {{Kind::kNumber, "1.5"}, {Kind::kNumber, "2e3"}, {Kind::kText, ""}, {Kind::kNumber, "0"}}},
      {"\tUPDATE T set\tA = 'a' WHERE B = 7 AND C = 'c'",
       "\tUPDATE T set\tA = ? WHERE B = ? AND C = ?",
       {{Kind::kText, "a"}, {Kind::kNumber, "7"}, {Kind::kText, "c"}}},
      {"INSERT INTO T(A) Values(cast ( 'l1 \n' as Text ) )",
       "INSERT INTO T(A) Values(cast ( ? as Text ) )",
       {{Kind::kText, "l1 \n"}}},
      // Operands, typed literals, IS NULL and quoted names stay as written.
      {"UPDATE T SET A = A - 1, B = 'p' || 'q', C = TIMESTAMP '2003-01-01', D = 2 * 3, \"E,'\" = E'x' "
       "WHERE F IS NULL",
       "UPDATE T SET A = A - 1, B = 'p' || 'q', C = TIMESTAMP '2003-01-01', D = 2 * 3, \"E,'\" = E'x' "
       "WHERE F IS NULL",
       {}},
      {"INSERT INTO T VALUES ('a'::text, 5)", "INSERT INTO T VALUES ('a'::text, ?)", {{Kind::kNumber, "5"}}},
      // Not taken apart.
      {"SELECT 1, 'a'", "", {}},
      {"INSERT INTO T SELECT 'a'", "", {}},
      {"INSERT INTO T VALUES (?, 'a')", "", {}},
      {"INSERT INTO T VALUES ('a') -- b", "", {}},
      {"INSERT INTO T VALUES ('a'); DELETE FROM T", "", {}},
      {"INSERT INTO T VALUES ('a)", "", {}},
      {"INSERT INTO T VALUES (12abc)", "", {}},
      {"DELETE FROM T WHERE A = 'a'", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    kzr::db::LiftedStatement lifted;
    const bool ok = kzr::db::LiftLiterals(c.sql, lifted);
    // Empty expected text stands for a refused statement. That differs from the case where nothing
    // could be lifted: there the call succeeds, the text equals the input and the list of values
    // is empty.
    EXPECT_EQ(ok, !c.text.empty());
    if (!ok) continue;
    EXPECT_EQ(lifted.text, c.text);
    std::vector<std::pair<Kind, std::string>> got;
    // Copied into pairs so that the whole list is compared at once, including its length and
    // order; the order has to match that of the question marks.
    for (const auto& v : lifted.values) got.emplace_back(v.kind, v.text);
    EXPECT_EQ(got, c.values);
  }
}

TEST(Script, SplitsAtLineEndSemicolonsAndSkipsComments) {
  // One input covers the rules together: a comment and a blank line before a statement, a
  // statement over several lines, a semicolon inside quotes, blanks after a closing semicolon, a
  // comment between statements, and a last statement without a semicolon.
  auto s = kzr::db::SplitScript("-- head\n\nCREATE TABLE t (\n  a INTEGER\n);\nINSERT INTO t VALUES ('x;y');  \n"
                                "-- tail\nINSERT INTO t VALUES (2)");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0], "CREATE TABLE t (\n  a INTEGER\n)");
  EXPECT_EQ(s[1], "INSERT INTO t VALUES ('x;y')");
  EXPECT_EQ(s[2], "INSERT INTO t VALUES (2)");
}

}  // namespace

int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
