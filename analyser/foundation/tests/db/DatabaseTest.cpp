// The two database classes and the record set against real databases: the
// same cases on SQLite and on a throwaway PostgreSQL cluster (one engine per
// process, see RunTestsPerEngine).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "analyser/foundation/DatabaseSettings.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/KZRException.h"
#include "analyser/foundation/Lock.h"
#include "analyser/foundation/QX7Database.h"
#include "analyser/foundation/RecordSet.h"
#include "analyser/foundation/ServerCatalogue.h"
#include "tests/support/DbFixture.h"

using kzr::test::DbFixture;
using kzr::test::ReadFile;
using kzr::test::WriteFile;

namespace {

// "secret;pwd}x" in Base64.
constexpr const char* kPassword = "secret;pwd}x";
constexpr const char* kEncoded = "c2VjcmV0O3B3ZH14";

// Shared state for the whole run. Environment::SetUp fills the pointers in the order install,
// mgmt, registry, db, and TearDown empties them in reverse, so each object goes before the ones it
// was built from.
struct World {
  std::unique_ptr<DbFixture> db;
  std::unique_ptr<kzr::test::TempDir> install, mgmt;
  std::unique_ptr<kzr::test::ScopedRegistry> registry;

  // Dereferences install without a check, so it may be called only between Environment::SetUp and
  // TearDown. PropsPath has the same limit on mgmt.
  std::string LogPath() const { return install->File("VDXLog.txt"); }
  std::string PropsPath() const { return mgmt->File("config/database.props"); }
};

// A function-local static is built on first use, so Environment and the fixtures can reach it
// whatever the initialisation order. Its pointers stay null until Environment::SetUp has run.
World& TheWorld() {
  static World world;
  return world;
}

// GoogleTest runs SetUp once before the first test and TearDown once after the last, so the
// directories, the registry and the database engine outlive the individual fixtures.
class Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    World& w = TheWorld();
    w.install = std::make_unique<kzr::test::TempDir>("kzr-install");
    w.mgmt = std::make_unique<kzr::test::TempDir>("kzr-mgmt");
    // The registry text embeds both directory paths, so the directories have to exist first.
    // ExtensionBase leads to the directory that holds the log, DestDir to the one that holds
    // config/database.props.
    w.registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + w.install->Path() +
        "\n\n[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + w.mgmt->Path() + "\n");
    WriteFile(w.LogPath(), "");
    w.db = DbFixture::Create(kzr::test::CurrentEngine());
  }
  void TearDown() override {
    World& w = TheWorld();
    w.db.reset();
    w.registry.reset();
    w.mgmt.reset();
    w.install.reset();
  }
};
// The initialiser of this constant registers the environment before main runs. GoogleTest takes
// ownership of the object and deletes it, so nothing here may delete it or put it on the stack.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new Environment);

void WriteProps(const std::string& text) { WriteFile(TheWorld().PropsPath(), text); }

// Settings that reach the test databases: a user the engine accepts and a
// password with characters that must not end the attribute.
std::string WorkingProps(const std::string& authentication = "SQL") {
  // The databaseName entry names the source for QX7Database only. KZRDatabase reads the same file
  // for user, password and authentication but keeps its own DSN, KZR_DB_V2.
  return "telvar.Database.server=localhost\ntelvar.Database.ep=" + std::string(kEncoded) +
         "\ntelvar.Database.username=postgres\ntelvar.Database.authentication=" + authentication +
         "\ntelvar.Database.install.databaseName=" + DbFixture::kMgmtDsn + "\n";
}

// Each test starts with cleared tables, an empty log, working settings and freshly set connection
// strings. A test may therefore overwrite the settings or the shared string without restoring
// them.
class Database : public ::testing::Test {
 protected:
  void SetUp() override {
    TheWorld().db->Activate();
    TheWorld().db->ClearTables();
    WriteFile(TheWorld().LogPath(), "");
    // The settings have to be written before the two opens below, because OpenGlocalConnection
    // reads them and throws when the file is missing.
    WriteProps(WorkingProps());
    // Opening once through each class sets the connection strings from the settings just written.
    // Run and Count depend on this, since they use new KZRDatabase objects that never load
    // settings themselves. A failed assertion here makes GoogleTest skip the test body.
    KZRDatabase start;
    ASSERT_TRUE(start.OpenGlocalConnection());
    QX7Database mgmtStart;
    ASSERT_TRUE(mgmtStart.OpenGlocalConnection());
  }
  static std::string Log() { return ReadFile(TheWorld().LogPath()); }
  // A failed assertion in this helper returns from Run alone; the calling test is marked as failed
  // but carries on with incomplete rows.
  static void Run(const std::vector<std::string>& statements) {
    KZRDatabase db;
    ASSERT_TRUE(db.OpenConnection());
    ASSERT_TRUE(db.ExecuteSQLQuery(statements));
    db.CloseConnection();
  }
  // Returns the count as text, and an empty string if the query fails, so compare with "1" and not
  // with 1. The alias is n and the requested field N because field names match without regard to
  // case. The call opens and closes its own connection.
  static std::string Count(const std::string& table) {
    KZRDatabase db;
    return db.ExecuteForFieldValue("SELECT COUNT(*) AS n FROM " + table, "N");
  }
};

// ---- Settings and connection strings ----

TEST_F(Database, SettingsFillEveryField) {
  // One file covers the parsing rules: a comment and a line without an equals sign are skipped,
  // trailing blanks and a carriage return are dropped from values, and of two equal keys the last
  // wins, which gives admin. The key with a blank before the equals sign is a different key, so
  // "ignored" has no effect.
  WriteProps(
      "# comment line\nno equals sign\ntelvar.Database.server=db-host  \ntelvar.Database.ep=" + std::string(kEncoded) +
      "\r\ntelvar.Database.username=first\ntelvar.Database.username=admin\ntelvar.Database.username =ignored\n"
      "telvar.Database.authentication=SQL\ntelvar.Database.install.databaseName=MGMT_DSN\n"
      "telvar.Database.domain=CORP\n");
  KZRDatabase own;
  std::string ownString = own.LoadSettings();
  EXPECT_EQ(own.GetServer(), "db-host");
  EXPECT_EQ(own.GetEncodedPassword(), kEncoded);
  EXPECT_EQ(own.GetPassword(), kPassword);
  EXPECT_EQ(own.GetUserName(), "admin");
  EXPECT_EQ(own.GetAuthentication(), "SQL");
  EXPECT_EQ(own.GetDsn(), "KZR_DB_V2");
  // The password stands in braces so that its semicolon does not end the attribute, and a closing
  // brace inside is doubled: secret;pwd}x becomes {secret;pwd}}x}. The DSN is the class's own
  // although the file names MGMT_DSN.
  EXPECT_EQ(ownString, "DSN=KZR_DB_V2;uid=admin;pwd={secret;pwd}}x};");

  QX7Database mgmt;
  std::string mgmtString = mgmt.LoadSettings();
  EXPECT_EQ(mgmt.GetDsn(), "MGMT_DSN");
  EXPECT_EQ(mgmt.GetDomain(), "CORP");
  EXPECT_EQ(mgmt.GetUserName(), "admin");
  EXPECT_EQ(mgmt.GetPassword(), kPassword);
  EXPECT_EQ(mgmt.GetAuthentication(), "SQL");
  EXPECT_EQ(mgmtString, "DSN=MGMT_DSN;uid=admin;pwd={secret;pwd}}x};");
}

// Only the exact spelling "Windows", after trailing blanks are dropped, leaves out user and
// password. Another non-empty value, even "windows" in lower case, takes the form with uid and
// pwd. A missing entry gives a single blank instead of a usable string.
TEST_F(Database, AuthenticationChoosesTheConnectionString) {
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"telvar.Database.authentication=Windows\n", "DSN=KZR_DB_V2;"},
      {"telvar.Database.authentication=Windows   \n", "DSN=KZR_DB_V2;"},
      {"telvar.Database.authentication=windows\n", "DSN=KZR_DB_V2;uid=u;pwd={p};"},
      {"telvar.Database.authentication=Kerberos\n", "DSN=KZR_DB_V2;uid=u;pwd={p};"},
      {"", " "},
  };
  for (const Case& c : cases) {
    WriteProps("telvar.Database.username=u\ntelvar.Database.ep=cA==\n" + c.line);
    KZRDatabase db;
    EXPECT_EQ(db.LoadSettings(), c.expected) << c.line;
  }
}

// The user name and the DSN get braces when they contain a semicolon, while a plain name such as D
// stays bare. The password is braced in either case. For x} the inner brace is doubled and the
// closing one added, which makes {x}}}.
TEST_F(Database, UserNameCannotAddAttributes) {
  EXPECT_EQ(BuildConnectionString("SQL", "D", "a;Port=1", "x}"), "DSN=D;uid={a;Port=1};pwd={x}}};");
  EXPECT_EQ(BuildConnectionString("Windows", "D;Port=1", "", ""), "DSN={D;Port=1};");
  EXPECT_EQ(BuildConnectionString("", "D", "u", "p"), " ");
}

TEST_F(Database, MissingSettingsFileThrowsKind5AndChangesNothing) {
  WriteProps("telvar.Database.username=before\ntelvar.Database.authentication=Windows\n");
  KZRDatabase db;
  // The first load fills the fields, so that the check for "before" further down can tell
  // untouched fields from cleared ones.
  db.LoadSettings();
  std::filesystem::remove(TheWorld().PropsPath());
  try {
    db.LoadSettings();
    FAIL() << "no exception";
  } catch (const CKZRException& e) {
    EXPECT_EQ(e.Kind(), CKZRException::kSettingsNotOpened);
    EXPECT_NE(e.OsError(), 0u);
  }
  EXPECT_EQ(db.GetUserName(), "before");
  QX7Database mgmt;
  // A missing settings file leaves OpenGlocalConnection as an exception, not as a false result.
  // Callers have to handle both ways of failing.
  EXPECT_THROW(static_cast<void>(mgmt.OpenGlocalConnection()), CKZRException);
}

TEST_F(Database, SettingsFileIsFoundWhateverTheCaseOfItsPath) {
  // The lower-case directory has to go first; otherwise the lookup could find the usual file and
  // the test would show nothing about case.
  std::filesystem::remove_all(TheWorld().mgmt->File("config"));
  WriteFile(TheWorld().mgmt->File("Config/Database.Props"), "telvar.Database.authentication=Windows\n");
  KZRDatabase db;
  EXPECT_EQ(db.LoadSettings(), "DSN=KZR_DB_V2;");
  // Removed again so that later tests, which write config/database.props, do not leave two
  // directories that differ only in case.
  std::filesystem::remove_all(TheWorld().mgmt->File("Config"));
}

// ---- Connections and failures ----

TEST_F(Database, OpenCloseFollowTheConnectedFlag) {
  KZRDatabase db;
  EXPECT_FALSE(db.CloseConnection());
  ASSERT_TRUE(db.OpenConnection());
  // The refused second open must leave the first connection intact, which the insert on the next
  // line confirms.
  EXPECT_FALSE(db.OpenConnection()) << "already connected";
  EXPECT_TRUE(db.ExecuteQuery("INSERT INTO Supported_Software (OS_Name) VALUES ('still usable')"));
  EXPECT_TRUE(db.CloseConnection());
  EXPECT_FALSE(db.CloseConnection());
  EXPECT_FALSE(db.ExecuteSQLQuery({"DELETE FROM Supported_Software"})) << "not connected";
  // Calls refused because of the connected flag only return false. QX7Database differs: closing
  // its closed connection does write to the log, as the management database test shows.
  EXPECT_EQ(Log(), "") << "nothing is logged without a connection";
}

TEST_F(Database, UnreachableSourceIsLoggedWithoutThePassword) {
  WriteProps("telvar.Database.username=postgres\ntelvar.Database.ep=" + std::string(kEncoded) +
             "\ntelvar.Database.authentication=SQL\ntelvar.Database.install.databaseName=" +
             DbFixture::kUnreachableDsn + "\n");
  QX7Database mgmt;
  EXPECT_FALSE(mgmt.OpenGlocalConnection());
  EXPECT_EQ(mgmt.GetErrorContext(), "QX7 OpenGlocalConnection");
  EXPECT_EQ(mgmt.GetErrorCode(), 5);
  // No connection is open here, so the call tries to open one itself. That attempt puts the "QX7
  // OpenConnection failed." entry in the log, next to the one from OpenGlocalConnection. The
  // failure comes back as an empty list, the same as a query without rows.
  EXPECT_EQ(mgmt.ExecuteForFieldValue("SELECT devicekey FROM devices", "devicekey"), std::vector<std::string>{});
  EXPECT_FALSE(mgmt.ExecuteSQLQuery({"DELETE FROM kzrstatus"}));
  std::string log = Log();
  EXPECT_NE(log.find("QX7 OpenGlocalConnection failed."), std::string::npos) << log;
  EXPECT_NE(log.find("QX7 OpenConnection failed."), std::string::npos) << log;
  EXPECT_NE(log.find("Error = 5"), std::string::npos);
  // Searching for the first part of the password also catches a copy that was cut at the
  // semicolon. The next check does the same for the encoded form.
  EXPECT_EQ(log.find("secret"), std::string::npos) << "the password reached the log:\n" << log;
  EXPECT_EQ(log.find(kEncoded), std::string::npos);

  // The own class with no shared string names no source at all.
  KZRDatabase::SetSharedConnectionString("");
  // The shared string belongs to the class, not to an object, so the empty value set above affects
  // each KZRDatabase made from here on, until the next SetUp opens a connection and sets it again.
  KZRDatabase db;
  EXPECT_FALSE(db.OpenConnection());
  EXPECT_FALSE(db.IsConnected());
  EXPECT_EQ(db.GetErrorContext(), "OpenConnection");
}

TEST_F(Database, BadSqlIsLoggedWithTheStatement) {
  KZRDatabase db;
  ASSERT_TRUE(db.OpenConnection());
  // The statements run in order and stop at the first failure. Without a transaction nothing is
  // undone: 'one' stays, the second statement fails and 'three' is never sent, so the count below
  // is 1.
  EXPECT_FALSE(db.ExecuteSQLQuery({"INSERT INTO Supported_Software (OS_Name) VALUES ('one')",
                                   "INSERT INTO No_Such_Table (x) VALUES (1)",
                                   "INSERT INTO Supported_Software (OS_Name) VALUES ('three')"}));
  EXPECT_EQ(db.GetErrorContext(), "ExecuteSQLQuery");
  EXPECT_EQ(db.GetErrorCode(), 5);
  EXPECT_FALSE(db.GetErrorDescription().empty());
  // The connection survives the failed list. This second failure replaces the stored error
  // context, while the log keeps both entries.
  EXPECT_FALSE(db.ExecuteQuery("UPDATE nothing SET x = 1"));
  EXPECT_EQ(db.GetErrorContext(), "ExecuteQuery");
  db.CloseConnection();
  EXPECT_EQ(Count("Supported_Software"), "1") << "the first ran, the third did not";
  std::string log = Log();
  EXPECT_NE(log.find("ExecuteSQLQuery failed."), std::string::npos);
  EXPECT_NE(log.find("Query = INSERT INTO No_Such_Table (x) VALUES (1)"), std::string::npos) << log;
  EXPECT_EQ(log.find("'three'"), std::string::npos);
  EXPECT_NE(log.find("Query = UPDATE nothing SET x = 1"), std::string::npos);
}

// ---- Transactions ----

TEST_F(Database, TransactionsCommitAndRollBack) {
  KZRDatabase db;
  EXPECT_FALSE(db.BeginTransaction()) << "not connected";
  ASSERT_TRUE(db.OpenConnection());
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.ExecuteSQLQuery({"INSERT INTO Supported_Software (OS_Name) VALUES ('kept')"}));
  ASSERT_TRUE(db.CommitTransation());
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.ExecuteSQLQuery({"INSERT INTO Supported_Software (OS_Name) VALUES ('gone')"}));
  // The failed statement does not end the transaction by itself. The rollback that follows must
  // still succeed and take 'gone' with it, which leaves only 'kept' and a count of 1.
  EXPECT_FALSE(db.ExecuteSQLQuery({"INSERT INTO Supported_Software (No_Column) VALUES ('x')"}));
  ASSERT_TRUE(db.RollBackTransaction());
  // The rollback has already ended the transaction, so there is nothing to commit. The call
  // returns false and records its context under the spelling used by the method name.
  EXPECT_FALSE(db.CommitTransation()) << "no transaction";
  EXPECT_EQ(db.GetErrorContext(), "CommitTransation");
  db.CloseConnection();
  EXPECT_EQ(Count("Supported_Software"), "1");
}

// ---- Values and record sets ----

TEST_F(Database, FieldValueOfTheFirstRow) {
  Run({"INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1000, 'Processor busy, O''Brien')",
       "INSERT INTO Analysis_Message (Message_Id, Message) VALUES (1001, NULL)"});
  KZRDatabase db;
  EXPECT_EQ(db.ExecuteForFieldValue("select message from Analysis_Message where Message_Id = 1000", "Message"),
            "Processor busy, O'Brien");
  EXPECT_FALSE(db.IsConnected()) << "it closed what it opened";
  // The question mark is filled from the typed parameter list, so the value is never pasted into
  // the SQL text. Upper-case MESSAGE finds the column too.
  EXPECT_EQ(db.ExecuteForFieldValue("select message from Analysis_Message where Message_Id = ?", "MESSAGE",
                                    {kzr::db::Param(int32_t{1000})}),
            "Processor busy, O'Brien");

  // No row, a NULL value and an unknown field each come back as an empty string, so the result
  // alone cannot tell them apart. The missing row is also recorded as an error and logged with its
  // query.
  EXPECT_EQ(db.ExecuteForFieldValue("select message from Analysis_Message where Message_Id = 4242", "Message"), "");
  EXPECT_EQ(db.GetErrorContext(), "ExecuteForFieldValue");
  EXPECT_NE(Log().find("Query = select message from Analysis_Message where Message_Id = 4242"), std::string::npos);
  EXPECT_EQ(db.ExecuteForFieldValue("select message from Analysis_Message where Message_Id = 1001", "Message"), "");
  EXPECT_EQ(db.ExecuteForFieldValue("select message from Analysis_Message", "No_Field"), "");

  // With a connection already open, the call uses it and leaves it open; it closes only a
  // connection that it opened itself. The integer column arrives as text.
  ASSERT_TRUE(db.OpenConnection());
  EXPECT_EQ(db.ExecuteForFieldValue("select Message_Id from Analysis_Message where Message_Id = 1000", "message_id"),
            "1000");
  EXPECT_TRUE(db.IsConnected()) << "an open connection stays open";
  db.CloseConnection();
}

TEST_F(Database, OpenAndGetRecordSetByRowCount) {
  Run({"INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('A 100', 2, 1)",
       "INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('B 200', 4, 0)",
       "INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('C 200', 8, 0)"});
  // The third argument says whether several rows are acceptable. '%00' matches the three models:
  // with false the call still returns 3 but closes the record set and the connection, with true
  // both stay open. With no match both are closed as well.
  struct Case {
    std::string where;
    bool many;
    int32_t count;
    bool open;
  } cases[] = {
      {"Model_Name = 'none'", false, 0, false},
      {"Model_Name LIKE '%100'", false, 1, true},
      {"Model_Name LIKE '%00'", false, 3, false},
      {"Model_Name LIKE '%00'", true, 3, true},
  };
  for (const Case& c : cases) {
    KZRDatabase db;
    RecordSet rs;
    EXPECT_EQ(db.OpenAndGetRecordSet("SELECT Max_Processors, Hyper_Threading_Support FROM Supported_Servers WHERE " +
                                         c.where + " ORDER BY Max_Processors",
                                     rs, c.many),
              c.count)
        << c.where;
    EXPECT_EQ(db.IsConnected(), c.open) << c.where;
    EXPECT_EQ(rs.IsOpen(), c.open) << c.where;
    // Fields may be read only while the record set is open. Both open cases start at the 'A 100'
    // row because of the ORDER BY, hence 2.
    if (c.count >= 1 && c.open) {
      EXPECT_EQ(rs.GetFieldInt("max_processors"), 2);
    }
    db.CloseConnection();
  }
  KZRDatabase db;
  RecordSet rs;
  // The text is bound as one LIKE pattern, quote and all, and matches no model. The result 0 also
  // closes the connection, which lets the next call open it again.
  EXPECT_EQ(db.OpenAndGetRecordSet("SELECT * FROM Supported_Servers WHERE Model_Name LIKE ?", rs, false,
                                   {kzr::db::Param("%' OR 1=1 --")}),
            0)
      << "a parameter never changes the statement";
  // A failed query gives -1 and, unlike an empty result, leaves the connection open. The caller
  // has to close it before the next OpenAndGetRecordSet.
  EXPECT_EQ(db.OpenAndGetRecordSet("SELECT nothing FROM nowhere", rs, false), -1);
  EXPECT_TRUE(db.IsConnected()) << "left open after a failed query";
  // This 0 means that the call was refused, although the table has three rows. Check IsConnected
  // first if the difference matters.
  EXPECT_EQ(db.OpenAndGetRecordSet("SELECT * FROM Supported_Servers", rs, true), 0) << "already connected";
  db.CloseConnection();
}

TEST_F(Database, RecordSetReadsFieldsAsText) {
  // The first row holds the awkward values: trailing blanks, a NULL, and 3232235777, which is too
  // large for a signed 32-bit integer and is therefore read as text below.
  Run({"INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, Community_String, "
       "Server_IP_Number) VALUES (7, 'SN1', 'alpha   ', NULL, 3232235777)",
       "INSERT INTO KZR_Monitored_Servers (Device_Key, Server_Serial_No, Server_Name, Community_String) "
       "VALUES (8, 'SN2', '12abc', 'public')"});
  KZRDatabase db;
  ASSERT_TRUE(db.OpenConnection());
  RecordSet rs;
  rs = db.ExeGetRecordSet("SELECT * FROM KZR_Monitored_Servers ORDER BY Device_Key");
  ASSERT_EQ(rs.GetRecordCount(), 2);
  EXPECT_EQ(rs.GetFieldString("SERVER_NAME"), "alpha");
  // A NULL reads as a single blank in text form and as -1 in integer form. An unknown field gives
  // the same blank, so a blank does not prove that the column exists.
  EXPECT_EQ(rs.GetFieldString("Community_String"), " ");
  EXPECT_EQ(rs.GetFieldInt("Community_String"), -1);
  EXPECT_EQ(rs.GetFieldString("No_Such_Field"), " ");
  EXPECT_EQ(rs.GetFieldString("Server_IP_Number"), "3232235777");
  EXPECT_EQ(rs.GetFieldInt("device_key"), 7);
  EXPECT_EQ(rs.GetFieldInt("Is_Monitored"), 0) << "the column default";
  EXPECT_EQ(rs.GetFieldInt("Analysis_Samples"), 5);
  ASSERT_TRUE(rs.MoveNext());
  // The integer reading takes the leading digits, so '12abc' gives 12. Text that starts with a
  // letter, such as 'SN2', gives 0 and not -1.
  EXPECT_EQ(rs.GetFieldInt("Server_Name"), 12);
  EXPECT_EQ(rs.GetFieldInt("Server_Serial_No"), 0);
  EXPECT_FALSE(rs.IsEOF());
  // The step from the last row to the end still reports true; only a further step reports false. A
  // loop over the rows therefore has to test IsEOF and not the result of MoveNext.
  EXPECT_TRUE(rs.MoveNext());
  EXPECT_TRUE(rs.IsEOF());
  EXPECT_FALSE(rs.MoveNext());
  EXPECT_EQ(rs.GetFieldString("Server_Name"), " ") << "no current row";
  EXPECT_TRUE(rs.Close());
  EXPECT_FALSE(rs.Close());
  db.CloseConnection();

  RecordSet failed;
  failed = db.ExeGetRecordSet("SELECT 1") /* not connected */;
  EXPECT_EQ(failed.GetRecordCount(), -1);
  EXPECT_TRUE(failed.IsEOF()) << "an unopened record set has no rows to walk";
}

// A record set that never came from a query differs from the failed one in the test above: IsEOF
// is false and Close throws. Test GetRecordCount for -1 before walking the rows.
TEST(RecordSetWithoutRows, ReportsFailureByResult) {
  RecordSet rs;
  EXPECT_EQ(rs.GetRecordCount(), -1);
  EXPECT_EQ(rs.GetFieldString("x"), " ");
  EXPECT_EQ(rs.GetFieldInt("x"), -1);
  EXPECT_FALSE(rs.MoveNext());
  EXPECT_FALSE(rs.IsEOF());
  EXPECT_FALSE(rs.SetPageSize(10));
  EXPECT_EQ(rs.GetPageCount(), -1);
  EXPECT_THROW(rs.Close(), kzr::db::Error);
}

TEST_F(Database, PagesOfARecordSet) {
  std::vector<std::string> rows;
  for (int i = 1; i <= 23; ++i) {
    rows.push_back("INSERT INTO Action_Message (Message_Id, Message) VALUES (" + std::to_string(i) + ", 'm')");
  }
  // 23 rows in pages of 10 make three pages, the last with three rows, and page 2 starts at
  // Message_Id 11.
  Run(rows);
  KZRDatabase db;
  ASSERT_TRUE(db.OpenConnection());
  RecordSet rs(db.ExeGetRecordSet("SELECT Message_Id FROM Action_Message ORDER BY Message_Id"));
  EXPECT_TRUE(rs.SetCacheSize(10));
  EXPECT_TRUE(rs.SetPageSize(10));
  EXPECT_EQ(rs.GetPageSize(), 10);
  EXPECT_EQ(rs.GetPageCount(), 3);
  EXPECT_TRUE(rs.SetAbsolutePage(2));
  EXPECT_EQ(rs.GetFieldInt("Message_Id"), 11);
  // The page number lies past the last page, so the current row stays at 11. The result does not
  // reveal this; compare with GetPageCount beforehand.
  EXPECT_TRUE(rs.SetAbsolutePage(9)) << "a refused page still reports true";
  EXPECT_EQ(rs.GetFieldInt("Message_Id"), 11);
  // With rows present, a page size of zero raises an exception. The false result of SetPageSize
  // belongs to a record set without a query.
  EXPECT_THROW(rs.SetPageSize(0), kzr::db::Error);
  db.CloseConnection();
}

// ---- The management database ----

TEST_F(Database, ManagementDatabaseStatementsAndFieldLists) {
  QX7Database mgmt;
  // There is no open call before this one: QX7Database connects for the statements by itself,
  // whereas KZRDatabase refuses them without a connection.
  EXPECT_TRUE(mgmt.ExecuteSQLQuery({"Insert into kzrstatus(devicekey, perfstatus) values(3,1)",
                                    "Insert into kzrstatus(devicekey, perfstatus) values(1,4)",
                                    "Insert into devices(devicekey, name) values(3,'srv3')",
                                    "Update devices set devicekey = 3 where devicekey = 3"}));
  // The result is the whole column in query order and not just the first row. perfstatus 1 belongs
  // to device 3 and perfstatus 4 to device 1, hence "3", "1".
  EXPECT_EQ(mgmt.ExecuteForFieldValue("Select devicekey from kzrstatus order by perfstatus", "DEVICEKEY"),
            (std::vector<std::string>{"3", "1"}));
  EXPECT_EQ(mgmt.ExecuteForFieldValue("Select devicekey, name from devices where devicekey = 3", "devicekey"),
            std::vector<std::string>{"3"});
  EXPECT_TRUE(
      mgmt.ExecuteForFieldValue("Select devicekey, name from devices where devicekey = 9", "devicekey").empty());
  // The first delete takes effect although the list fails at the second, so only device 1 is left
  // for the query below.
  EXPECT_FALSE(mgmt.ExecuteSQLQuery({"delete from kzrstatus where devicekey = 3", "delete from nothing"}));
  EXPECT_EQ(mgmt.GetErrorContext(), "QX7 ExecuteSQLQuery");
  EXPECT_EQ(mgmt.ExecuteForFieldValue("Select devicekey from kzrstatus", "devicekey"), std::vector<std::string>{"1"});
  EXPECT_FALSE(mgmt.CloseConnection()) << "closing a closed connection is a failure";
  EXPECT_EQ(mgmt.GetErrorContext(), "QX7 CloseConnection");
  EXPECT_NE(Log().find("QX7 CloseConnection failed."), std::string::npos);
}

TEST_F(Database, WindowsAuthenticationUsesTheSourceAlone) {
  // The new settings count only once OpenGlocalConnection has read them; until then the shared
  // string is still the one from SetUp.
  WriteProps(WorkingProps("Windows"));
  KZRDatabase db;
  EXPECT_TRUE(db.OpenGlocalConnection());
  EXPECT_EQ(KZRDatabase::GetSharedConnectionString(), "DSN=KZR_DB_V2;");
  EXPECT_TRUE(db.CloseConnection());
}

// ---- Scripts ----

TEST_F(Database, MessageRowsOfEachLanguageLoad) {
  for (const char* language : {"en", "ja"}) {
    // The rows of the previous language have to go before the next script loads, since both
    // contain messages such as 9999.
    TheWorld().db->ClearTables();
    ASSERT_EQ(TheWorld().db->LoadData(language), "") << language;
    KZRDatabase db;
    EXPECT_FALSE(
        db.ExecuteForFieldValue("select message from Analysis_Message where Message_Id = 9999", "Message").empty())
        << language;
  }
  // This check relies on "ja" being the last language in the loop, because its rows are the ones
  // still in the table.
  KZRDatabase db;
  EXPECT_EQ(db.ExecuteForFieldValue("select message from Action_Message where Message_Id = 9999", "Message"),
            "構成がロードされていません。");
}

}  // namespace

// ---- The catalogue rules that the service and the set-up share ----

TEST(ServerCatalogueKey, TheModelWithoutTheMakerAndBlanksTakenLiterally) {
  // The key drops the maker's name and the blanks and tabs inside the rest. The pattern puts a "%"
  // in front and a backslash before each "%", "_" and backslash of the key, so BX38_G3 becomes
  // %BX38\_G3 and the underscore matches only itself.
  struct Case {
    std::string model, key, pattern;
  } cases[] = {
      {"Brenmar  BX380 G3", "BX380G3", "%BX380G3"},
      {"Brenmar  BX 380\tG3 ", "BX380G3", "%BX380G3"},
      {"Brenmar  BX38_G3", "BX38_G3", "%BX38\\_G3"},
      {"Brenmar  50%\\x", "50%\\x", "%50\\%\\\\x"},
      {"Brenmar  ", "", "%"},
      {"BX380G3", "", "%"},  // shorter than the maker's name
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CatalogueModelKey(c.model), c.key) << c.model;
    EXPECT_EQ(EndsWithPattern(CatalogueModelKey(c.model)), c.pattern) << c.model;
  }
  // Names are compared in lower case without trailing blanks and tabs. Only ASCII letters change,
  // so the two bytes of a non-ASCII letter pass through untouched.
  EXPECT_EQ(ComparableName("Microsoft Windows Server 2003 \t"), "microsoft windows server 2003");
  EXPECT_EQ(ComparableName(" \xC3\x89x"), " \xC3\x89x") << "leading blanks and non-ASCII letters stay";
}

TEST_F(Database, ServerModelsAndSystemsAsTheServiceLooksThemUp) {
  Run({"INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX380G3', 2, 1)",
       "INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('BX580G3', 4, 0)",
       "INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) VALUES ('Q5%X', 8, 0)",
       "INSERT INTO Supported_Software (OS_Name) VALUES ('Microsoft Windows Server 2003  ')",
       "INSERT INTO Supported_Software (OS_Name) VALUES ('Linux')"});
  // A single match fills the limits. "G3" ends both BX380G3 and BX580G3, so the result is 2 and
  // the limits keep their defaults. The empty model gives 0 although its bare "%" pattern would
  // match each row.
  struct Case {
    std::string model;
    int32_t rows, maxProcessors;
    bool hyperThreading;
  } cases[] = {
      {"Brenmar  BX380 G3", 1, 2, true},
      {"Brenmar  BX38_G3", 0, 0, false},  // "_" is no wildcard: BX380G3 does not match
      {"Brenmar  BX%G3", 0, 0, false},
      {"Brenmar  Q5%X", 1, 8, false},  // a literal "%" matches itself
      {"Brenmar  G3", 2, 0, false},    // two rows: no limits
      {"Brenmar  ", 0, 0, false},
  };
  for (const Case& c : cases) {
    ServerModelLimits limits;
    EXPECT_EQ(LookUpServerModel(c.model, limits), c.rows) << c.model;
    EXPECT_EQ(limits.maxProcessors, c.maxProcessors) << c.model;
    EXPECT_EQ(limits.hyperThreading, c.hyperThreading) << c.model;
  }

  KZRDatabase db;
  ASSERT_TRUE(db.OpenConnection());
  std::set<std::string> systems;
  // Needs an open connection from the caller. The names come back in the lower-case, trimmed form
  // of ComparableName, so a name has to be put through it before it is looked up in the set.
  EXPECT_TRUE(ReadSupportedSystems(db, systems));
  EXPECT_EQ(systems, (std::set<std::string>{"linux", "microsoft windows server 2003"}));
  db.CloseConnection();
}

// The tests register themselves during static initialisation, before main starts, so the one
// defined below this line runs as well.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

TEST(ColumnText, CutsToTheWidthInCharactersNeverInsideOne) {
  // Widths count characters, not bytes. The string with a NUL is given its length, 6, because the
  // NUL would otherwise end it. Its literal is split after \x1b because the letters c and d are
  // hex digits and would be read as part of the escape. Dropping the NUL and cutting to 4 leaves
  // a, b, the control byte and c.
  struct Case {
    std::string text;
    size_t width;
    std::string expected;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"", 0, ""},
      {"abc", 0, ""},
      {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},  // é counts as one
      {"a\xE3\x81\x82z", 2, "a\xE3\x81\x82"},               // a three-byte character kept whole
      {"ab\xF0\x9F\x98\x80", 2, "ab"},                      // a four-byte character not cut
      // Not clean UTF-8: cut as the database layer stores it, each bad byte
      // one U+FFFD, a NUL dropped; control bytes count as characters.
      {"\x80\x80\x80\x80xyz", 3, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b\x1b"
                   "cd",
                   6),
       4,
       "ab\x1b"
       "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FitColumn(c.text, c.width), c.expected) << c.text;
    // The length says whether the text fits: kept whole up to it, cut below.
    const size_t length = ColumnLength(c.text);
    EXPECT_EQ(FitColumn(c.text, length), kzr::db::SanitizeText(c.text)) << c.text;
    // The length is unsigned, so subtracting 1 from the zero of the empty case would wrap to a
    // huge width.
    if (length > 0) {
      EXPECT_EQ(ColumnLength(FitColumn(c.text, length - 1)), length - 1) << c.text;
    }
  }
  std::string accents;
  for (int i = 0; i < 128; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(ColumnLength(accents), 128u) << "256 bytes, 128 characters";
  EXPECT_EQ(ColumnLength("\xE3\x81\x82\xF0\x9F\x98\x80"), 2u);
  // The text is cut to four characters first and the quote doubled afterwards. The result may thus
  // be longer than the width, but the stored value it's is not, and a cut can never split a
  // doubled quote.
  EXPECT_EQ(QuoteSqlColumn("it's long", 4), "'it''s'");
}
