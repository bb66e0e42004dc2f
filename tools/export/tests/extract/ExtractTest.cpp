/*
 * Runs ExtractSession against sessions kept in a real database and checks the XML it writes, its
 * message boxes, its progress calls and the modes of its files. The suite creates one database and
 * stores three sessions in it; each test then gets its own connection, output folder, recorded
 * messages and filled-in ExportState. Because the database is shared, a test that alters a table
 * has to put it back. A fatal error reaches the tests as a thrown ProgramEnded, since the fixture
 * swaps the program end handler for its own lifetime.
 */
#include <gtest/gtest.h>
#include <libxml/parser.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "tests/support/DbFixture.h"
#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/export/SessionExtraction.h"
#include "tools/export/tests/support/StoredSession.h"

using namespace kzr::tools;
using namespace kzr::tools::exporter;
using kzr::test::DbFixture;
using kzr::test::ReadFile;
using kzr::test::StoreSession;

namespace {

// Thrown by the fixture's handler, so that a fatal error unwinds out of ExtractSession into
// EXPECT_THROW and the test can go on to look at the messages and the folder.
struct ProgramEnded {
  int status;
};

// Owned here for the whole suite and reset in TearDownTestSuite, so the database does not live on
// until static destruction.
std::unique_ptr<DbFixture> g_db;

class ExtractTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_db = DbFixture::Create(kzr::test::CurrentEngine());
    auto db = DbFixture::Connect(DbFixture::kOwnDsn);
    // The sessions differ only in server id and the two flags: 42 is complete, 43 has no
    // PCISubsystem node in its inventory, and 44 has no Cfg_Tree row.
    StoreSession(*db, "42", "2003-09-02 19:43:28", true, true);
    StoreSession(*db, "43", "2003-09-02 19:43:28", false, true);
    StoreSession(*db, "44", "2003-09-02 19:43:28", true, false);
  }
  static void TearDownTestSuite() { g_db.reset(); }

  ExtractTest() : state(Language::kEnglish) {
    // The old handler is kept and put back by the destructor; otherwise later tests in this
    // process would still get the throwing one.
    m_previous = SetProgramEndHandler([](int status) { throw ProgramEnded{status}; });
    db = DbFixture::Connect(DbFixture::kOwnDsn);
    // This default range runs from the first stored sample (19:44:28) to the last (19:46:28), so
    // it takes in all three.
    Choose("42", "09/02/2003 07:44:28 PM", "09/02/2003 07:46:28 PM");
  }
  ~ExtractTest() override { SetProgramEndHandler(m_previous); }

  // Can be called again within a test to switch sessions: the output path follows the server id,
  // so 43 is written to session-43.xml beside session-42.xml. MetricsOk is left as it was. The
  // angle brackets in the name make the export escape it.
  void Choose(const std::string& server, const std::string& start, const std::string& end) {
    state.SelServerId = server;
    state.SelServerName = "WEB<01>";
    state.SelServerIP = "10.0.0.5";
    state.SelSerialNo = "SN" + server;
    state.SelCfgTime = FormatDate("2003-09-02 19:43:28");
    state.SelAnalysisSamples = 2;
    state.SelSampleSeconds = 60;
    state.SelSchemaVersion = "2";
    state.RangeStart = start;
    state.RangeEnd = end;
    state.OutputPath = dir.File("session-" + server + ".xml");
  }

  kzr::test::TempDir dir;
  ScopedRecordedMessages messages;
  ExportState state;
  std::unique_ptr<kzr::db::Connection> db;

 private:
  std::function<void(int)> m_previous;
};

std::string Golden() { return kzr::test::SourceDir() + "/tools/export/tests/golden/extract.xml"; }

}  // namespace

TEST_F(ExtractTest, ExportsTheWholeSessionAsTheGoldenFile) {
  std::vector<std::pair<int, int>> progress;
  ExtractSession(state, *db, [&](int value, int maximum) { progress.emplace_back(value, maximum); });
  ASSERT_TRUE(state.MetricsOk);
  const std::string written = ReadFile(state.OutputPath);
  // In update mode the golden file is replaced by this very output, so the comparison below then
  // passes whatever was written; the change to the golden file has to be read by hand.
  if (kzr::test::UpdateGolden()) kzr::test::WriteFile(Golden(), written);
  EXPECT_EQ(written, ReadFile(Golden()));
  // Three samples give the values 0 to 3 with a maximum of 3; one closing call with a maximum of
  // -1 follows.
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}, {0, -1}}));
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  // rfind from position 0 tests for a prefix; the elapsed time after it varies between runs.
  EXPECT_EQ(messages.Boxes().shown[0].text.rfind("The data extraction process has been completed.\nElapsed Time: ", 0),
            0u);
  // libxml2 returns null for a file that is not well-formed, and xmlFreeDoc accepts null, so a
  // failed check needs no early exit.
  xmlDoc* doc = xmlReadFile(state.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  EXPECT_NE(doc, nullptr);
  xmlFreeDoc(doc);
  // The port row of 19:44:50 had no sample; the port's later rows are there.
  EXPECT_NE(written.find("<Key>9</Key>"), std::string::npos);
}

TEST_F(ExtractTest, ARangeIncludesBothEnds) {
  // The bounds fall exactly on the second and third samples, so an exclusive comparison at either
  // end would lose one of them.
  Choose("42", "09/02/2003 07:45:28 PM", "09/02/2003 07:46:28 PM");
  ExtractSession(state, *db);
  const std::string written = ReadFile(state.OutputPath);
  EXPECT_EQ(written.find("07:44:28 PM</SampleTime>"), std::string::npos);
  EXPECT_NE(written.find("<SampleTime>09/02/2003 07:45:28 PM</SampleTime>"), std::string::npos);
  EXPECT_NE(written.find("<SampleTime>09/02/2003 07:46:28 PM</SampleTime>"), std::string::npos);
  // The start time in the header is that of the chosen range, not the 19:44:28 at which the stored
  // session began.
  EXPECT_NE(written.find("<SessionStartTime> 09/02/2003 07:45:28 PM </SessionStartTime>"), std::string::npos);
}

TEST_F(ExtractTest, ARangeWithoutSamplesIsReportedAndWritesNothing) {
  // The range begins after the last sample at 19:46:28. This case is not fatal: ExtractSession
  // returns normally, with MetricsOk false.
  Choose("42", "09/02/2003 08:00:00 PM", "09/02/2003 09:00:00 PM");
  ExtractSession(state, *db);
  EXPECT_FALSE(state.MetricsOk);
  EXPECT_FALSE(std::filesystem::exists(state.OutputPath));
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text,
            "Error Code: 107\nUnable to find any performance data for the selected session!\n"
            "Please select the other recorded session and try again.");
}

TEST_F(ExtractTest, AMissingConfigurationIsFatalBeforeTheFileIsOpened) {
  Choose("44", "09/02/2003 07:44:28 PM", "09/02/2003 07:46:28 PM");
  EXPECT_THROW(ExtractSession(state, *db), ProgramEnded);
  EXPECT_FALSE(std::filesystem::exists(state.OutputPath));
  ASSERT_EQ(messages.Boxes().shown.size(), 2u);
  EXPECT_EQ(messages.Boxes().shown[0].text, "Error Code: 100\nNo Server Configuration data found in table: Cfg_Tree");
}

TEST_F(ExtractTest, ServerLevelKeysComeFromEachExportsOwnInventory) {
  // Both exports use the same state and process, so a key 6 remembered from server 42 would show
  // up in the file for server 43.
  ExtractSession(state, *db);
  EXPECT_NE(ReadFile(state.OutputPath).find("<Key>6</Key>"), std::string::npos);
  Choose("43", "09/02/2003 07:44:28 PM", "09/02/2003 07:46:28 PM");
  ExtractSession(state, *db);
  const std::string second = ReadFile(state.OutputPath);
  // No PCISUBSYSTEM node in this inventory: the key is empty, not 6.
  EXPECT_EQ(second.find("<Key>6</Key>"), std::string::npos);
  EXPECT_NE(second.find("<Key></Key>"), std::string::npos);
}

TEST_F(ExtractTest, TheFirstTableThatCannotBeReadIsNamedInTheExportsOrder) {
  // Two changes are in force at once in each case, so the table named in the error shows which one
  // the export reaches first.
  struct Change {
    std::string away, back;  // statements that take a table or column away and bring it back
  };
  auto table = [](const std::string& name) {
    return Change{"ALTER TABLE " + name + " RENAME TO " + name + "_Away",
                  "ALTER TABLE " + name + "_Away RENAME TO " + name};
  };
  auto column = [](const std::string& name, const std::string& col) {
    return Change{"ALTER TABLE " + name + " RENAME COLUMN " + col + " TO " + col + "_Away",
                  "ALTER TABLE " + name + " RENAME COLUMN " + col + "_Away TO " + col};
  };
  struct Case {
    std::vector<Change> changes;
    std::string named;
  };
  const std::vector<Case> cases = {
      // Every table's nodes are counted first: the ports come second there
      // (but last of these two among the nodes and the opened rows).
      {{table("SCSI_Bus_Metrics"), table("NIC_Port_Metrics")}, "NIC_Port_Metrics"},
      // Both count; their rows are opened in the order that puts the array
      // controller's buses before its drive arrays.
      {{column("RA_Drive_Array_Metrics", "Disk_Queue_Length"), column("RA_SCSI_Bus_Metrics", "SCSI_Bus_Pct")},
       "RA_SCSI_Bus_Metrics"},
  };
  for (const Case& c : cases) {
    for (const Change& change : c.changes) ASSERT_FALSE(db->Execute(change.away).Failed()) << change.away;
    // Boxes pile up over the cases, while the count of two below is meant for one extraction.
    messages.Boxes().shown.clear();
    EXPECT_THROW(ExtractSession(state, *db), ProgramEnded);
    // EXPECT_THROW does not leave the test when it fails, so the renames are undone either way
    // before the fatal assertions further down.
    for (const Change& change : c.changes) ASSERT_FALSE(db->Execute(change.back).Failed()) << change.back;
    EXPECT_FALSE(std::filesystem::exists(state.OutputPath));
    ASSERT_EQ(messages.Boxes().shown.size(), 2u);
    EXPECT_EQ(messages.Boxes().shown[0].text, "Error Code: 104\nFailed to open table " + c.named);
  }
}

// No other account can read the export before it is complete: its
// temporary file is 0600 from the start, whatever the umask and the mode of
// the file it replaces; the file put in place has the replaced file's mode,
// or a new file's under the umask.
TEST_F(ExtractTest, TheTemporaryFileIsPrivateUntilTheFileIsComplete) {
  struct Case {
    int replaced;  // the mode of the file there before; -1: none
    mode_t umask;
    int final;
  } cases[] = {{0640, 022, 0640}, {0604, 022, 0604}, {0666, 0, 0666}, {-1, 022, 0644}, {-1, 027, 0640}};
  for (const Case& c : cases) {
    SCOPED_TRACE("replaced " + std::to_string(c.replaced) + ", umask " + std::to_string(c.umask));
    std::filesystem::remove(state.OutputPath);
    if (c.replaced >= 0) {
      kzr::test::WriteFile(state.OutputPath, "old");
      // chmod sets the exact mode, which creating the file under the current umask would not
      // ensure.
      ASSERT_EQ(::chmod(state.OutputPath.c_str(), static_cast<mode_t>(c.replaced)), 0);
    }
    // The umask belongs to the whole process, so it is put back straight after the extraction.
    const mode_t previousMask = ::umask(c.umask);
    std::vector<std::string> during;  // the folder as each sample is written: names and modes
    ExtractSession(state, *db, [&](int value, int maximum) {
      // The closing call (0, -1) would list the folder under value 0 a second time.
      if (maximum < 0) return;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        const std::string name = entry.path().filename();
        // Sixteen characters are just ".session-42.xml.", which cuts off whatever follows in the
        // temporary name. Modes are printed in decimal here and in the expected list, so 0600
        // reads 384.
        during.push_back(std::to_string(value) + " " + (name[0] == '.' ? name.substr(0, 16) : name) + " " +
                         std::to_string(info.st_mode & 07777) + (info.st_uid == ::geteuid() ? "" : " not own"));
      }
    });
    ::umask(previousMask);
    std::vector<std::string> expected;
    for (int value = 0; value <= 3; ++value) {
      expected.push_back(std::to_string(value) + " .session-42.xml. " + std::to_string(0600));
      if (c.replaced >= 0) expected.push_back(std::to_string(value) + " session-42.xml " + std::to_string(c.replaced));
    }
    // A directory iterator gives entries in no fixed order, so both lists are sorted before they
    // are compared.
    std::sort(during.begin(), during.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(during, expected);
    struct stat info {};
    ASSERT_EQ(::stat(state.OutputPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, static_cast<mode_t>(c.final));
    EXPECT_NE(ReadFile(state.OutputPath).find("</KZR_Logged_Server_Info>"), std::string::npos);
    // One entry left means that the temporary file is gone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  }
}

TEST(CompletionMessage, ShowsMinutesOnlyFromSixtySeconds) {
  ExportState s(Language::kEnglish);
  EXPECT_EQ(CompletionMessage(s, 45), "The data extraction process has been completed.\nElapsed Time: 45 seconds");
  // Rounding comes before the split into minutes: 59.6 becomes 60 and so 1 minute 0 seconds, not
  // "60 seconds".
  EXPECT_EQ(CompletionMessage(s, 59.6),
            "The data extraction process has been completed.\nElapsed Time: 1 minutes 0 seconds");
  EXPECT_EQ(CompletionMessage(s, 125),
            "The data extraction process has been completed.\nElapsed Time: 2 minutes 5 seconds");
}
