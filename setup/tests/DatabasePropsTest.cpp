// The set-up library's reading of the management software's settings file,
// and the server setting's mapping to a data source.
#include "setup/setora/DatabaseProps.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/registry/Registry.h"
#include "tests/support/TestEnv.h"

using setora::DatabaseProps;

namespace {

// A settings file with `props` as the management software's settings.
struct Settings {
  // With writeFile false the registry still names the folder, but no settings file lies in it,
  // which is how a test gets an unreadable file. The file is otherwise written in the body, once
  // both members exist.
  explicit Settings(const std::string& props, bool writeFile = true)
      : registry("[HKEY_LOCAL_MACHINE\\Software\\Telvar\\Calder Manager VZ]\nDestDir=" + dir.Path() +
                 "\n[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" +
                 dir.File("install") + "\n") {
    // The management software spells the folder with capitals.
    if (writeFile) kzr::test::WriteFile(dir.File("Config/Database.Props"), props);
  }
  // Must stay declared before registry: members are built in declaration order, and the registry's
  // text is put together from dir.Path() and dir.File().
  kzr::test::TempDir dir{"kzr-setora"};
  kzr::test::ScopedRegistry registry;
};

// file is the whole text of the settings file; the fields after it are what the getters must
// return once it is loaded. "" stands for a setting that no line of the file has set.
struct LoadCase {
  const char* name;
  const char* file;
  const char* server;
  const char* user;
  const char* encoded;
  const char* password;
  const char* authentication;
};

const std::string kLongPassword(300, 'p');
// Base64 of 300 'p': 400 characters, a line far beyond 200 bytes.
std::string LongEncoded() {
  // Three bytes 'ppp' encode to the four characters "cHBw", so 100 rounds give the 300 bytes of
  // kLongPassword, with no = padding at the end.
  std::string out;
  for (int i = 0; i < 100; ++i) out += "cHBw";
  return out;
}

}  // namespace

TEST(SetoraDatabaseProps, LoadsTheFourKeysByTheirLineRules) {
  // A line is split at its first =, so "YQ==" keeps its padding and decodes to "a", replacing the
  // "YWI=" ("ab") of the line before. "YQBi" decodes to 'a', NUL, 'b' and gives "a".
  // Authentication has three outcomes: "" without the key, "Windows" for exactly that spelling
  // once trailing blanks are gone, and "SQL" for other values, the empty one included.
  const LoadCase cases[] = {
      {"blank before = is another key", "telvar.Database.server =db1\n", "", "", "", "", ""},
      {"trailing blanks of a value go", "telvar.Database.server=db1  \t\n", "db1", "", "", "", ""},
      {"leading blanks of a value stay", "telvar.Database.username=  joe\n", "", "  joe", "", "", ""},
      {"ep ending in == is read whole", "telvar.Database.ep=YWI=\ntelvar.Database.ep=YQ==\n", "", "", "YQ==", "a", ""},
      {"decoded up to the first NUL", "telvar.Database.ep=YQBi\n", "", "", "YQBi", "a", ""},
      {"windows in lower case is SQL", "telvar.Database.authentication=windows\n", "", "", "", "", "SQL"},
      {"Windows with trailing blanks", "telvar.Database.authentication=Windows   \r\n", "", "", "", "", "Windows"},
      {"empty authentication is SQL", "telvar.Database.authentication=\n", "", "", "", "", "SQL"},
      {"keys match case-sensitively", "TELVAR.DATABASE.SERVER=db1\ntelvar.database.username=x\n", "", "", "", "", ""},
      {"the last line wins", "telvar.Database.server=a\ntelvar.Database.server=b\n", "b", "", "", "", ""},
      {"other keys and lines without = are ignored",
       "# comment\ntelvar.Database.domain=d\ntelvar.Database.install.databaseName=KZR_MGMT\nnoequals\n", "", "", "", "",
       ""},
      {"further = belong to the value", "telvar.Database.username=a=b\n", "", "a=b", "", "", ""},
      {"last line without a line end", "telvar.Database.server=db2", "db2", "", "", "", ""},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, so no file or registry entry of an earlier case is left, and
    // before Load(), which finds the file through the registry.
    Settings settings(c.file);
    DatabaseProps props;
    props.Load();
    EXPECT_EQ(props.GetServer(), c.server);
    EXPECT_EQ(props.GetUser(), c.user);
    EXPECT_EQ(props.GetEncodedPassword(), c.encoded);
    EXPECT_EQ(props.GetPassword(), c.password);
    EXPECT_EQ(props.GetAuthentication(), c.authentication);
    // The data-source name comes from having read a file, not from a key in it: cases that match
    // no key expect it too.
    EXPECT_EQ(props.GetDsn(), "KZR_DB_V2");
  }
}

TEST(SetoraDatabaseProps, ALongPasswordLineIsNotCut) {
  Settings settings("telvar.Database.ep=" + LongEncoded() + "\ntelvar.Database.server=db1\n");
  DatabaseProps props;
  props.Load();
  EXPECT_EQ(props.GetEncodedPassword(), LongEncoded());
  EXPECT_EQ(props.GetPassword(), kLongPassword);
  // The server line follows the long one, so this also shows that reading picks up again at the
  // right place.
  EXPECT_EQ(props.GetServer(), "db1");
}

TEST(SetoraDatabaseProps, AnUnreadableFileChangesNothing) {
  Settings settings("", false);
  DatabaseProps props;
  // Set beforehand, so that a Load() which clears the fields on failure would be noticed.
  props.SetServer("kept");
  props.Load();
  EXPECT_EQ(props.GetServer(), "kept");
  EXPECT_EQ(props.GetDsn(), "");
  EXPECT_EQ(props.GetAuthentication(), "");
  // Without a data-source name nothing is written.
  EXPECT_FALSE(props.WriteDsn("/usr/lib/"));
  EXPECT_FALSE(props.RegisterDsn());
}

TEST(SetoraDatabaseProps, RegistryValuesAndTrimming) {
  kzr::test::ScopedRegistry reg("[HKEY_LOCAL_MACHINE\\K]\nEmpty=\nSet=v\n");
  EXPECT_EQ(setora::ReadRegistryValue(HKEY_LOCAL_MACHINE, "k", "set"), "v");
  // An empty value, a missing value and a missing key all read as one blank, so a caller cannot
  // tell them apart and must not test for "".
  EXPECT_EQ(setora::ReadRegistryValue(HKEY_LOCAL_MACHINE, "K", "Empty"), " ");
  EXPECT_EQ(setora::ReadRegistryValue(HKEY_LOCAL_MACHINE, "K", "Missing"), " ");
  EXPECT_EQ(setora::ReadRegistryValue(HKEY_LOCAL_MACHINE, "Nokey", "Set"), " ");
  for (const auto& [in, out] :
       {std::pair<std::string, std::string>{"a b \t\r\n\v\f", "a b"}, {" \t\n", ""}, {"", ""}, {"  x", "  x"}}) {
    // Trimming works in place, so it needs a copy of the constant input.
    std::string text = in;
    setora::TrimTrailingBlanks(text);
    EXPECT_EQ(text, out) << "[" << in << "]";
  }
}

TEST(SetoraDatabaseProps, ServerSettingMapsToEmbeddedOrAPostgresHost) {
  struct Case {
    const char* server;
    bool embedded;
    bool valid;
    const char* host;
    const char* port;
  };
  // Besides embedded and valid there is a third outcome, neither of the two, for text that cannot
  // be used as an address. A port follows ':' or ',' and must lie in 1 to 65535; without one it is
  // 5432. Brackets are taken off the host, and "::1" without them is an address as a whole, not a
  // host with port 1.
  const Case cases[] = {
      {"", true, false, "", ""},
      {"local", true, false, "", ""},
      {"(LOCAL)", true, false, "", ""},
      {".", true, false, "", ""},
      {"localhost", false, true, "localhost", "5432"},
      {"db1.example.com", false, true, "db1.example.com", "5432"},
      {"db1:5433", false, true, "db1", "5433"},
      {"db1,5433", false, true, "db1", "5433"},
      {"10.0.0.5:6000", false, true, "10.0.0.5", "6000"},
      {"[::1]:5433", false, true, "::1", "5433"},
      {"[::1]", false, true, "::1", "5432"},
      {"::1", false, true, "::1", "5432"},
      {"db1:0", false, false, "", ""},
      {"db1:65536", false, false, "", ""},
      {"db1:", false, false, "", ""},
      {"db 1", false, false, "", ""},
      {" db1", false, false, "", ""},
      {"db1;Port=1", false, false, "", ""},
      {"db1\\INSTANCE", false, false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    DatabaseProps props;
    props.SetServer(c.server);
    EXPECT_EQ(props.IsEmbedded(), c.embedded);
    // The marks differ from each expected host and port, so a valid case passes only if both were
    // really filled in. For refused settings the contents are left open.
    std::string host = "-", port = "-";
    EXPECT_EQ(props.ServerAddress(host, port), c.valid);
    if (c.valid) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(SetoraDatabaseProps, EmbeddedFileLiesInTheInstallationsDataFolder) {
  Settings settings("");
  EXPECT_EQ(DatabaseProps::EmbeddedDatabaseFile(), settings.dir.File("install") + "/data/kzr.db");
  // Takes the place of the registry in settings while it lives; without an ExtensionBase there is
  // no folder to build the path from, and the answer is "".
  kzr::test::ScopedRegistry none("");
  EXPECT_EQ(DatabaseProps::EmbeddedDatabaseFile(), "");
}

// The settings file that scripts/setup-db and the service's tests copy means
// the embedded default to the set-up too.
TEST(SetoraDatabaseProps, TheShippedSettingsFileIsTheEmbeddedDefault) {
  Settings settings(kzr::test::ReadFile(kzr::test::SourceDir() + "/data/mgmt/config/database.props"));
  DatabaseProps props;
  props.Load();
  EXPECT_EQ(props.GetDsn(), "KZR_DB_V2");
  EXPECT_TRUE(props.IsEmbedded()) << props.GetServer();
  EXPECT_EQ(props.GetAuthentication(), "Windows");
}
