/*
 * Checks how the tools find their database settings and turn them into a connection string. The
 * path runs from the registry to the management folder, from there to the settings file, and from
 * its lines to the fields of ToolSettings that BuildConnectionString reads. The steps depend on
 * each other in that order, as each one fills fields the next one uses.
 */
#include <gtest/gtest.h>

#include "tools/common/ToolSettings.h"
#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"

using namespace kzr::tools;
using kzr::test::ScopedRegistry;
using kzr::test::TempDir;
using kzr::test::WriteFile;

namespace {

// The key's names are matched without regard to case, as the registry test shows with an
// all-lowercase query.
const char* kKey = "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\n";

// Settings read from a settings file of `text` in a management folder found
// through CurrentDir.
ToolSettings ReadProps(const std::string& text, PropsResult* result = nullptr,
                       const std::string& file = "Config/Database.Props") {
  // The folder and the registry text last until the function returns, so both reads must happen in
  // here; the caller gets only the values.
  TempDir dir;
  WriteFile(dir.File(file), text);
  ScopedRegistry registry(std::string(kKey) + "CurrentDir=" + dir.Path() + "\n");
  ToolSettings s;
  // Has to come before the file is read, because it sets ManagerDir, the folder the file is looked
  // for in.
  GetInstallDir(s);
  EXPECT_EQ(s.ManagerDir, dir.Path());
  PropsResult r = ReadDatabaseProps(s);
  if (result != nullptr) *result = r;
  return s;
}

}  // namespace

TEST(TrimNull, CutsAtTheFirstNul) {
  // Inputs with a NUL inside are built with an explicit length; from the bare literal, the string
  // would already end at the first NUL.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {std::string("\0abc", 4), ""},
      {std::string("ab\0cd\0", 6), "ab"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimNull(c.in), c.out);
}

TEST(RegQueryKey, GivesTheValueOrEmpty) {
  // The blanks after the path are trimmed from the value. A missing key, a missing value and an
  // empty value all give an empty text, so callers cannot tell them apart.
  ScopedRegistry registry(std::string(kKey) + "CurrentDir=/opt/mgmt   \nDestDir=/other\nEmpty=\n");
  EXPECT_EQ(reg_QueryKey(HKEY_LOCAL_MACHINE, "software\\telvar\\calder manager vz", "currentdir"), "/opt/mgmt");
  EXPECT_EQ(reg_QueryKey(HKEY_LOCAL_MACHINE, "Software\\Telvar\\Calder Manager VZ", "Missing"), "");
  EXPECT_EQ(reg_QueryKey(HKEY_LOCAL_MACHINE, "Software\\Telvar\\Calder Manager VZ", "Empty"), "");
  EXPECT_EQ(reg_QueryKey(HKEY_LOCAL_MACHINE, "Software\\No Such Key", "CurrentDir"), "");
  ToolSettings s;
  registry.Rewrite("");
  GetInstallDir(s);
  EXPECT_EQ(s.ManagerDir, "");
  // The folder is simply put in front, so an empty one gives a path from the root.
  EXPECT_EQ(DatabasePropsPath(""), "/Config/Database.Props");
}

TEST(ReadDatabaseProps, ParsesLinesAsTheToolsDo) {
  // The first line is skipped whatever it holds, which is why the other cases begin with a "#"
  // line. Keys are recognised by a mark inside them, not by the full name: a key holding both the
  // authentication and the username mark sets only the authentication. Only the first = splits a
  // line, so YWJj== keeps its ending.
  struct Case {
    const char* name;
    std::string file;
    std::string auth, user, ep, server;
  } cases[] = {
      {"first line never read", "telvar.Database.username=first\n", "", "", "", ""},
      {"usual file",
       "#comment\ntelvar.Database.server=db1\ntelvar.Database.ep=cGFzcw==\ntelvar.Database.username=sa\n"
       "telvar.Database.authentication=SQL\ntelvar.Database.install.databaseName=X\ntelvar.Database.domain=D\n",
       "SQL", "sa", "cGFzcw==", "db1"},
      {"blank before = still matches; blank after = stays",
       "#\ntelvar.Database.server =db2\ntelvar.Database.username= user \n", "", " user ", "", "db2"},
      {"no = and = first are ignored", "#\ntelvar.Database.username\n=telvar.Database.username\n", "", "", "", ""},
      {"later line wins; keys in any case", "#\nTELVAR.DATABASE.USERNAME=a\ntelvar.database.username=b\n", "", "b", "",
       ""},
      {"further = belong to the value", "#\ntelvar.Database.ep=YWJj==\n", "", "", "YWJj==", ""},
      {"first matching mark decides", "#\nx.database.authentication.database.username=W\n", "W", "", "", ""},
      {"CR LF line ends", "#\r\ntelvar.Database.username=sa\r\n", "", "sa", "", ""},
      {"last line without line end", "#\ntelvar.Database.authentication=Windows", "Windows", "", "", ""},
  };
  for (const Case& c : cases) {
    PropsResult result;
    ToolSettings s = ReadProps(c.file, &result);
    EXPECT_EQ(result, PropsResult::kRead) << c.name;
    EXPECT_EQ(s.DbAuthentication, c.auth) << c.name;
    EXPECT_EQ(s.DbUserName, c.user) << c.name;
    // Reading keeps the password in its encoded form; decoding is left to BuildConnectionString.
    EXPECT_EQ(s.DbPassword, c.ep) << c.name;
    EXPECT_EQ(s.DbServer, c.server) << c.name;
  }
}

TEST(ReadDatabaseProps, FindsTheFileWithoutRegardToCaseAndReportsAMissingOne) {
  PropsResult result;
  ToolSettings s = ReadProps("#\ntelvar.Database.username=lower\n", &result, "config/database.props");
  EXPECT_EQ(result, PropsResult::kRead);
  EXPECT_EQ(s.DbUserName, "lower");
  // A file under another name counts as missing, while the empty file of the next call is found
  // but fails for want of a first line.
  ReadProps("", &result, "other.props");
  EXPECT_EQ(result, PropsResult::kMissing);
  ReadProps("", &result);  // no first line
  EXPECT_EQ(result, PropsResult::kFailed);
}

TEST(BuildConnectionString, BracesTheCredentials) {
  // Windows in any case leaves the credentials out, but the match is otherwise exact: with a
  // trailing blank they are included. The password is always put in braces, the user name only
  // when it needs them, as x;y does. A closing brace inside is doubled, so b}c becomes b}}c.
  struct Case {
    std::string auth, user, ep, out;
  } cases[] = {
      {"Windows", "sa", "cGFzcw==", "DSN=KZR_DB_V2;"},
      {"windows", "", "", "DSN=KZR_DB_V2;"},
      {"WINDOWS", "", "", "DSN=KZR_DB_V2;"},
      {"Windows ", "sa", "cGFzcw==", "DSN=KZR_DB_V2;uid=sa;pwd={pass};"},
      {"SQL", "sa", "cGFzcw==", "DSN=KZR_DB_V2;uid=sa;pwd={pass};"},
      {"", "", "", "DSN=KZR_DB_V2;uid=;pwd={};"},
      // "a;Port=1;b}c": the password cannot end its value or add attributes.
      {"SQL", "sa", "YTsGu5W8RXK5Ub4w", "DSN=KZR_DB_V2;uid=sa;pwd={a;Port=1;b}}c};"},
      {"SQL", "x;y", "", "DSN=KZR_DB_V2;uid={x;y};pwd={};"},
  };
  for (const Case& c : cases) {
    ToolSettings s;
    s.DbAuthentication = c.auth;
    s.DbUserName = c.user;
    s.DbPassword = c.ep;
    BuildConnectionString(s);
    EXPECT_EQ(s.DbConnectionString, c.out) << c.auth << "/" << c.user;
    EXPECT_EQ(s.DbPassword, c.ep);  // the encoded setting is kept
  }
}

TEST(BuildConnectionString, OpensTheOwnDatabase) {
  auto fixture = kzr::test::DbFixture::Create(kzr::test::Engine::kSqlite);
  ToolSettings s;
  // Any value but Windows puts the user and password into the string, so the connection has to
  // parse the braced password with its semicolons and brace.
  s.DbAuthentication = "SQL";
  s.DbUserName = "tool";
  s.DbPassword = "YTsGu5W8RXK5Ub4w";
  BuildConnectionString(s);
  auto connection = kzr::db::Connection::Create();
  kzr::db::Error err = connection->Open(s.DbConnectionString, 15);
  EXPECT_FALSE(err.Failed()) << err.description;
  std::unique_ptr<kzr::db::Recordset> rows;
  // Opening alone could succeed on a wrong database; the query also needs the session table to
  // exist.
  EXPECT_FALSE(connection->Execute("SELECT COUNT(*) FROM Recorded_Session", {}, &rows).Failed());
}
