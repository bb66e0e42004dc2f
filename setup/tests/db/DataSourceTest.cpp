// The data source that the set-up library writes, used by the service's own
// database class, on SQLite and on PostgreSQL.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "analyser/foundation/KZRDatabase.h"
#include "platform/db/DataSource.h"
#include "setup/setora/DatabaseProps.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

using kzr::db::ReadSystemDataSource;
using kzr::test::DbFixture;
using kzr::test::Engine;

namespace {

// Each test builds its own installation in a temporary folder: WriteSettings lays down the
// settings and the registry that DatabaseProps works from, the test writes or registers the data
// source, and Attribute reads the outcome back. The database fixture is shared by the suite, and
// the tests write under the fixture's own data source name.
class SetoraDataSource : public ::testing::Test {
 protected:
  // release() leaves the suite as owner of the fixture, so TearDownTestSuite has to delete it.
  // Clearing the pointer there lets a later run of the suite start afresh with the engine current
  // at that time.
  static void SetUpTestSuite() { s_db = DbFixture::Create(kzr::test::CurrentEngine()).release(); }
  static void TearDownTestSuite() {
    delete s_db;
    s_db = nullptr;
  }

  void SetUp() override {
    // The fixture must be active before the port is read, because the tests write over the same
    // data source name. An absent Port leaves m_port empty, and only the PostgreSQL branches use
    // it.
    s_db->Activate();
    // The fixture's own data source tells where its PostgreSQL server listens.
    m_port = ReadSystemDataSource(DbFixture::kOwnDsn, "Port").value_or("");
    std::filesystem::create_directories(m_dir.File("install/data"));
  }

  // Settings that name the fixture's server (or the embedded default).
  void WriteSettings(const std::string& authentication, const std::string& extra = "") {
    const bool sqlite = s_db->GetEngine() == Engine::kSqlite;
    const std::string server = sqlite ? "local" : "127.0.0.1:" + m_port;
    kzr::test::WriteFile(m_dir.File("mgmt/config/database.props"),
                         "telvar.Database.server=" + server + "\ntelvar.Database.username=postgres\n" +
                             "telvar.Database.authentication=" + authentication + "\n" + extra);
    // Assignment alone would construct the new registry first and destroy the old one afterwards,
    // so the old one's clean-up would run last. The reset forces the other order.
    m_registry.reset();
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + m_dir.File("mgmt") +
        "\n[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
        m_dir.File("install") + "\n");
  }

  static std::string Attribute(const std::string& name) {
    // The marker tells an attribute that is absent from one that is present but empty.
    return ReadSystemDataSource(DbFixture::kOwnDsn, name).value_or("<missing>");
  }

  static DbFixture* s_db;
  // Declared before the registry, so the folder is destroyed after it.
  kzr::test::TempDir m_dir{"kzr-setora-dsn"};
  std::unique_ptr<kzr::test::ScopedRegistry> m_registry;
  std::string m_port;
};

DbFixture* SetoraDataSource::s_db = nullptr;

}  // namespace

TEST_F(SetoraDataSource, WrittenDataSourceServesTheServicesDatabaseClass) {
  WriteSettings("Windows");
  const bool sqlite = s_db->GetEngine() == Engine::kSqlite;
  setora::DatabaseProps props;
  ASSERT_TRUE(props.WriteDsn("/usr/lib/x86_64-linux-gnu/odbc/"));
  EXPECT_EQ(Attribute("Description"), "KZR DSN");
  EXPECT_EQ(Attribute("Driver"), sqlite ? "SQLite3" : "PostgreSQL Unicode");
  // Even with Windows authentication chosen in the settings, no such attribute is expected.
  EXPECT_EQ(Attribute("Trusted_Connection"), "<missing>");
  if (sqlite) {
    EXPECT_EQ(Attribute("Database"), m_dir.File("install/data/kzr.db"));
    EXPECT_EQ(Attribute("Timeout"), "1");
    EXPECT_EQ(Attribute("JournalMode"), "WAL");
    EXPECT_EQ(Attribute("SyncPragma"), "FULL");
  } else {
    EXPECT_EQ(Attribute("Servername"), "127.0.0.1");
    EXPECT_EQ(Attribute("Port"), m_port);
    EXPECT_EQ(Attribute("Username"), "postgres");
    // Until registered, the data source reaches the server's own database,
    // where the own database is created under its folded name.
    EXPECT_EQ(Attribute("Database"), "postgres");
    auto admin = DbFixture::Connect(DbFixture::kOwnDsn);
    // PostgreSQL folds an unquoted name to lower case, so this makes kzr_db_v2, the name
    // RegisterDsn must put in the data source below.
    ASSERT_FALSE(admin->Execute("CREATE DATABASE KZR_DB_V2").Failed());
    EXPECT_FALSE(admin->Close());
  }
  // On PostgreSQL registering moves Database from postgres to kzr_db_v2; on SQLite the file path
  // stays what WriteDsn made it.
  ASSERT_TRUE(props.RegisterDsn());
  EXPECT_EQ(Attribute("Database"), sqlite ? m_dir.File("install/data/kzr.db") : "kzr_db_v2");

  // LoadScript answers with the error text, so an empty string means success. The tables must
  // exist before the service's class inserts below.
  ASSERT_EQ(kzr::test::LoadScript(DbFixture::kOwnDsn, kzr::test::SchemaScript("kzr_schema.sql")), "")
      << kzr::test::ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini");
  kzr::test::UseDataSource(DbFixture::kOwnDsn);
  {
    KZRDatabase db;
    ASSERT_TRUE(db.OpenConnection());
    EXPECT_TRUE(db.ExecuteQuery("INSERT INTO Analysis_Message (Message_Id, Message) VALUES (?, ?)",
                                {int32_t{42}, std::string("written through KZR_DB_V2")}));
    db.CloseConnection();
  }
  // A second object reads the row, which shows that it outlived the connection that wrote it.
  EXPECT_EQ(KZRDatabase().ExecuteForFieldValue("SELECT Message FROM Analysis_Message WHERE Message_Id = 42", "Message"),
            "written through KZR_DB_V2");
  if (sqlite) {
    EXPECT_TRUE(std::filesystem::exists(m_dir.File("install/data/kzr.db")));
  } else {
    // PostgreSQL refuses to drop the database a session is connected to, so the drop goes through
    // another data source. FORCE ends sessions that are still open on it.
    auto admin = DbFixture::Connect("KZR_PG_ADMIN");
    ASSERT_FALSE(admin->Execute("DROP DATABASE kzr_db_v2 WITH (FORCE)").Failed());
    EXPECT_FALSE(admin->Close());
  }
}

TEST_F(SetoraDataSource, SqlAuthenticationWritesNoTrustedConnectionAndRewritesTheSection) {
  WriteSettings("SQL", "telvar.Database.ep=c2VjcmV0\n");
  // A value left by an earlier writer goes with the rewritten section.
  ASSERT_FALSE(kzr::db::UpdateSystemDataSource(DbFixture::kOwnDsn, {{"Trusted_Connection", "Yes"}}).Failed());
  setora::DatabaseProps props;
  ASSERT_TRUE(props.WriteDsn(""));
  EXPECT_EQ(props.GetPassword(), "secret");
  EXPECT_EQ(Attribute("Trusted_Connection"), "<missing>");
  // The password is never written into the data source.
  EXPECT_EQ(kzr::test::ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini").find("secret"), std::string::npos);
}

TEST_F(SetoraDataSource, UnusableSettingsWriteNothing) {
  // The whole text is kept, so a change in any section would show, not only one in the own data
  // source.
  const std::string before = kzr::test::ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini");
  {
    // No settings file: no data-source name.
    m_registry.reset();
    m_registry = std::make_unique<kzr::test::ScopedRegistry>("");
    setora::DatabaseProps props;
    EXPECT_FALSE(props.WriteDsn(""));
    EXPECT_FALSE(props.RegisterDsn());
  }
  {
    // A server value that would add attributes.
    kzr::test::WriteFile(m_dir.File("mgmt/config/database.props"), "telvar.Database.server=db;Port=1\n");
    m_registry.reset();
    m_registry = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + m_dir.File("mgmt") + "\n");
    setora::DatabaseProps props;
    EXPECT_FALSE(props.WriteDsn(""));
  }
  {
    // The embedded default without an installation folder.
    kzr::test::WriteFile(m_dir.File("mgmt/config/database.props"), "telvar.Database.server=\n");
    // The registry of the block before still applies: it gives DestDir but no ExtensionBase, so
    // the database file has no folder to go to.
    setora::DatabaseProps props;
    EXPECT_FALSE(props.WriteDsn(""));
  }
  EXPECT_EQ(kzr::test::ReadFile(DbFixture::SharedOdbcFolder() + "/odbc.ini"), before);
  // Registering a data source that was never written fails.
  WriteSettings("Windows");
  setora::DatabaseProps props;
  props.Load();
  // The name is set after Load, so that loading cannot replace it.
  props.SetDsn("KZR_NOT_WRITTEN");
  EXPECT_FALSE(props.RegisterDsn());
}

TEST_F(SetoraDataSource, LayerRefusesNamesAndValuesThatWouldAddLines) {
  using kzr::db::WriteSystemDataSource;
  EXPECT_TRUE(WriteSystemDataSource("", "SQLite3", {}).Failed());
  // Written as it stands, this name would close its section header and open a second section, B.
  EXPECT_TRUE(WriteSystemDataSource("A]\n[B", "SQLite3", {}).Failed());
  EXPECT_TRUE(WriteSystemDataSource("KZR_X", "SQLite3", {{"Database", "x\nDriver=evil"}}).Failed());
  // An equals sign in the name would move the split between name and value: "Data=base=x" reads
  // back as Data with the value "base=x".
  EXPECT_TRUE(WriteSystemDataSource("KZR_X", "SQLite3", {{"Data=base", "x"}}).Failed());
  // The refused writes must not leave a partial section behind, not even its driver line.
  EXPECT_FALSE(ReadSystemDataSource("KZR_X", "Driver").has_value());
}

int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }
