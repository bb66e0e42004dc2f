/*
 * Tests how the Windows logical disks of an agent are discovered, shown on the page and written to
 * the database. StartAgents builds agents with unusual tables, while "testsrv" supplies the
 * ordinary case. Load opens a session and runs one discovery, and the tests then look at the
 * returned subsystem, its page lines and its SQL. The tests that execute that SQL share the
 * File_System_Cfg table, which their fixture empties first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/filesystem/FileSystem.h"
#include "analyser/storage/filesystem/FileSystemSubsystem.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/ScratchAgents.h"

namespace {

using kzr::test::Column;
using kzr::test::Execute;

// Unlike an OID given to a session, this prefix goes straight into a simulator record, so it has
// no leading dot. It ends in a dot because the column number is appended directly.
const std::string kTable = "1.3.6.1.4.1.232.11.2.4.1.1.";
// 300 characters of which the 255th is a two-byte letter.
const std::string kLongLabel = std::string(254, 'x') + "\xC3\xA9" + std::string(45, 'y');

// One row of the file system table; the columns given (3, 4, 6, 7 as numbers).
void AddRow(std::vector<std::string>& r, int index, const std::string& description, std::vector<int> numbers) {
  // The numbers fill columns 3, 4, 6 and 7 in that order, total MB first and used MB second. Index
  // 4 with {3, 1, 30, 10} gives "3.4" the value 3 and "7.4" the value 10. A shorter list leaves
  // the later columns out, which is how "fsgap" gets its incomplete row; more than four numbers
  // would read past the column array.
  const std::string x = "." + std::to_string(index);
  r.push_back(kTable + "1" + x + "|2|" + std::to_string(index));
  r.push_back(kTable + "2" + x + "|4|" + description);
  const int columns[] = {3, 4, 6, 7};
  for (size_t i = 0; i < numbers.size(); ++i) {
    r.push_back(kTable + std::to_string(columns[i]) + x + "|2|" + std::to_string(numbers[i]));
  }
}

std::unique_ptr<kzr::test::SnmpSimulator> StartAgents() {
  kzr::test::ScratchAgents agents;
  std::vector<std::string> edge;
  // Indexes 4 and 9 differ from the positions 0 and 1 that GetFileSystem takes, so the two cannot
  // be mixed up unnoticed.
  AddRow(edge, 4, "F: Label:third", {3, 1, 30, 10});
  AddRow(edge, 9, kLongLabel, {100, 100, 1, 1});
  agents.Add("fsedge", edge);

  std::vector<std::string> gap;
  AddRow(gap, 1, "C:", {10, 5, 10, 5});
  AddRow(gap, 2, "D:", {10});  // the used MB and the units are missing
  AddRow(gap, 3, "E:", {10, 5, 10, 5});
  agents.Add("fsgap", gap);

  // The one record lies just behind the file system table in OID order, so a walk that did not
  // stop at the table's end would run into it.
  agents.Add("fsnone", {"1.3.6.1.4.1.232.11.2.5.1.0|2|1"});
  return agents.Start();
}

kzr::test::DeviceTestEnv* const g_env = kzr::test::AddDeviceTestEnv({
    .installPrefix = "kzr-fs-install",
    .dataScripts = {"lang/en/base.sql"},
    .startSimulator = StartAgents,
});

// Members are destroyed in reverse order, so the subsystem goes before the session it was loaded
// from. The session is kept because tests call Discover and InValidateConfig on it again.
struct Loaded {
  std::unique_ptr<SnmpSession> session;
  std::unique_ptr<FileSystemSubsystem> fs = std::make_unique<FileSystemSubsystem>();
  bool discovered = false;
};

// The result of Discover is stored, not asserted, so that a test can also expect a failure.
Loaded Load(const std::string& community) {
  Loaded loaded;
  loaded.session = g_env->OpenSession(community);
  loaded.discovered = loaded.fs->Discover(*loaded.session, nullptr);
  return loaded;
}

// Builds the expected usage text, message tags included. The percentage is passed in and not
// calculated, so the expectation does not repeat the rounding under test.
std::string Used(int used, int total, int percent) {
  return " " + std::to_string(used) + "<!=FST_Mb_Of=KZRMSG> MB of <!/FST_Mb_Of>" + std::to_string(total) +
         "<!=FST_Mb_Used=KZRMSG> MB Used (<!/FST_Mb_Used>" + std::to_string(percent) +
         "<!=FST_Rate=KZRMSG>%).<!/FST_Rate>";
}

TEST(FileSystemDiscoveryTest, SharedServerLogicalDisks) {
  Loaded l = Load("testsrv");
  ASSERT_TRUE(l.discovered);
  EXPECT_FALSE(l.fs->IsConfigInvalid());
  EXPECT_FALSE(l.fs->IsPresent());
  EXPECT_EQ(l.fs->GetObjectName(), "File System");
  ASSERT_EQ(l.fs->GetFileSystemCount(), 3);
  const FileSystem* c = l.fs->GetFileSystem(0);
  EXPECT_EQ(c->GetIndex(), 1);
  EXPECT_EQ(c->GetDescription(), "C: Label:Bob's System");
  EXPECT_EQ(c->GetTotalMB(), 20480);
  EXPECT_EQ(c->GetUsedMB(), 8192);
  EXPECT_EQ(c->GetTotalAllocUnits(), 5242880);
  EXPECT_EQ(c->GetUsedAllocUnits(), 2097152);
  EXPECT_EQ(l.fs->GetFileSystem(3), nullptr);
  EXPECT_EQ(l.fs->GetFileSystem(-1), nullptr);

  std::vector<std::string> lines;
  l.fs->AppendDiskListDetails(lines);
  // The share of D: is 51201 of 102400 MB, a little over 50 percent, and is shown as 51. The
  // literal is split before "es" because a hex escape takes in every hex digit that follows, and
  // "e" is one.
  EXPECT_EQ(lines, (std::vector<std::string>{"<!=FSSST_Windows_Logical_Disks=KZRMSG>*Windows Logical Disks ("
                                             "<!/FSSST_Windows_Logical_Disks>3)",
                                             "<b>C: Label:Bob's System</b>" + Used(8192, 20480, 40),
                                             "<b>D: Label:Donn\xC3\xA9"
                                             "es</b>" +
                                                 Used(51201, 102400, 51),
                                             "<b>E: CD-ROM</b>"}));
  EXPECT_TRUE(l.fs->GetConfigDetails().empty());
  EXPECT_FALSE(l.fs->InValidateConfig(*l.session));
  // False has two meanings: here the configuration was already loaded and stays valid, while in
  // the "fsgap" test the discovery failed and IsConfigInvalid tells so.
  EXPECT_FALSE(l.fs->Discover(*l.session, nullptr));  // loaded: left alone
  EXPECT_EQ(l.fs->GetFileSystemCount(), 3);
}

// A missing table counts as a successful discovery of zero disks: the page still gets its heading,
// but no SQL is built.
TEST(FileSystemDiscoveryTest, AgentWithoutTheTable) {
  Loaded l = Load("fsnone");
  ASSERT_TRUE(l.discovered);
  EXPECT_EQ(l.fs->GetFileSystemCount(), 0);
  std::vector<std::string> lines;
  l.fs->AppendDiskListDetails(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"<!=FSSST_Windows_Logical_Disks=KZRMSG>*Windows "
                                             "Logical Disks (<!/FSSST_Windows_Logical_Disks>0)"}));
  std::vector<std::string> statements;
  l.fs->BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", statements);
  EXPECT_TRUE(statements.empty());
}

TEST(FileSystemDiscoveryTest, AnIncompleteRowFailsTheDiscoveryAndIsNotKept) {
  Loaded l = Load("fsgap");
  EXPECT_FALSE(l.discovered);
  EXPECT_TRUE(l.fs->IsConfigInvalid());
  // Reading stops at D:, so the complete E: row behind it is not loaded either. C: stays until
  // ReleaseConfig.
  ASSERT_EQ(l.fs->GetFileSystemCount(), 1);
  EXPECT_EQ(l.fs->GetFileSystem(0)->GetDescription(), "C:");
  l.fs->ReleaseConfig();
  EXPECT_EQ(l.fs->GetFileSystemCount(), 0);
}

TEST(FileSystemTest, PercentUsedIsRoundedUp) {
  struct Case {
    int used, total, percent;
  };
  // One of 3 MB is 33.3 percent and gives 34, while exact shares such as 3 of 3 stay as they are.
  // A total of 0 gives 0 whatever is used, and 1 MB of the largest 32-bit total still counts as 1
  // percent.
  const Case cases[] = {{1, 3, 34}, {8192, 20480, 40}, {51201, 102400, 51}, {3, 3, 100},
                        {0, 10, 0}, {0, 0, 0},         {5, 0, 0},           {1, 2147483647, 1}};
  for (const Case& c : cases) {
    FileSystem fs;
    fs.SetUsedMB(c.used);
    fs.SetTotalMB(c.total);
    EXPECT_EQ(fs.GetPercentUsed(), c.percent) << c.used << "/" << c.total;
  }
  FileSystem empty;
  empty.SetDescription("A:");
  empty.SetUsedMB(5);
  EXPECT_EQ(empty.GetDetailText(), "<b>A:</b>");
}

class FileSystemRowsTest : public ::testing::Test {
 protected:
  // The tests insert rows with the same server and time and read the table back without naming a
  // server, so rows left by another test would mix with theirs.
  void SetUp() override { Execute("DELETE FROM File_System_Cfg"); }
};

TEST_F(FileSystemRowsTest, OneRowPerFileSystemWithTheAgentsText) {
  Loaded l = Load("testsrv");
  ASSERT_TRUE(l.discovered);
  std::vector<std::string> statements;
  l.fs->BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", statements);
  ASSERT_EQ(statements.size(), 3u);
  // The apostrophe is doubled in the statement, and the query below gets it back as a single one.
  EXPECT_EQ(statements[0], "INSERT INTO File_System_Cfg (Server_Id,Cfg_Time,File_System,Total_MB,Used_MB,"
                           "Total_Alloc_Units,Used_Alloc_Units,Description) VALUES ('KZRTEST0001',"
                           "'2024-01-02 03:04:05',1,20480,8192,5242880,2097152,'C: Label:Bob''s System')");
  for (const std::string& statement : statements) ASSERT_NO_THROW(Execute(statement));
  EXPECT_EQ(Column("SELECT Description FROM File_System_Cfg ORDER BY File_System"),
            (std::vector<std::string>{"C: Label:Bob's System",
                                      "D: Label:Donn\xC3\xA9"
                                      "es",
                                      "E: CD-ROM"}));
  EXPECT_EQ(Column("SELECT Used_MB FROM File_System_Cfg ORDER BY File_System"),
            (std::vector<std::string>{"8192", "51201", "0"}));
  // No metrics rows.
  statements.clear();
  l.fs->BuildMetricsSQL("KZRTEST0001", "2024-01-02 03:04:05", "2024-01-02 03:05:05", statements);
  EXPECT_TRUE(statements.empty());
}

TEST_F(FileSystemRowsTest, ALongLabelIsCutToItsColumnsWidthInLetters) {
  Loaded l = Load("fsedge");
  ASSERT_TRUE(l.discovered);
  ASSERT_EQ(l.fs->GetFileSystemCount(), 2);
  EXPECT_EQ(l.fs->GetFileSystem(0)->GetPercentUsed(), 34);
  EXPECT_EQ(l.fs->GetFileSystem(1)->GetDescription(), kLongLabel);  // the page keeps it whole
  std::vector<std::string> statements;
  l.fs->BuildConfigSQL("KZRTEST0001", "2024-01-02 03:04:05", statements);
  for (const std::string& statement : statements) ASSERT_NO_THROW(Execute(statement));
  // The 255 letters kept take 256 bytes, since the last one has two. A cut counted in bytes would
  // split that letter.
  EXPECT_EQ(Column("SELECT Description FROM File_System_Cfg WHERE File_System = 9"),
            std::vector<std::string>{std::string(254, 'x') + "\xC3\xA9"});
}

}  // namespace

// The database tests run once per engine, each in a process of its own.
int main(int argc, char** argv) { return kzr::test::RunTestsPerEngine(argc, argv); }

// The ODBC driver manager unloads a driver when its last connection goes; the
// full unwinder still sees the driver manager's frames below its leaks.
extern "C" const char* __lsan_default_options() { return "fast_unwind_on_malloc=0"; }
