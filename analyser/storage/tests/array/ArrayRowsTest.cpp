/*
 * Checks the SQL rows that the array subsystem builds for its configuration and its metrics: their
 * text, their order, their values, and that the database engine takes them. Each test discovers
 * "arrayedge", sets metrics up before asking for their rows, lets the subsystem append statements
 * to a list and picks them out by table. Rows are then addressed by position, so the expectations
 * rest on rows following the order of the subsystem's lists. Only the last test writes to the
 * database, and it empties the tables before and after.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/storage/base/KZRPhyArray.h"
#include "analyser/storage/tests/array/ArrayTestEnv.h"
#include "tests/support/DeviceTestEnv.h"

namespace arraytest {
namespace {

using Statements = std::vector<std::string>;

const char* const kCfgTime = "2026-12-14 10:00:00";
// One minute after the configuration time, so that two swapped time columns show up in the
// comparisons.
const char* const kSampleTime = "2026-12-14 10:01:00";

// The statements that begin with "INSERT INTO <table>(".
Statements Of(const Statements& all, const std::string& table) {
  Statements rows;
  for (const std::string& s : all) {
    // Searching backwards from position 0 can match only at the start of the statement. The
    // bracket ends the table name, so a longer name with the same beginning does not match.
    if (s.rfind("INSERT INTO " + table + "(", 0) == 0) rows.push_back(s);
  }
  return rows;
}

// The text after "Values(" without the closing bracket.
std::string ValuesOf(const std::string& statement) {
  const size_t at = statement.find("Values(");
  // Seven is the length of "Values(", and eight also takes off the closing bracket: in
  // "Values(1,2)" the keyword is at 0 and the size is 11, which leaves three characters, "1,2".
  // The statement must contain the keyword and end in the bracket.
  return statement.substr(at + 7, statement.size() - at - 8);
}

void RunAll(const Statements& statements) {
  for (const std::string& s : statements) kzr::test::Execute(s);
}

// The row counts are taken over whole tables, so rows left from an earlier run would spoil them.
void EmptyTables() {
  for (const char* table : {"Rampart_Array_Cfg", "RA_Drive_Array_Cfg", "RA_Logical_Drive_Cfg", "RA_SCSI_Bus_Cfg",
                            "RA_Drive_Cfg", "Rampart_Array_Metrics", "RA_Drive_Array_Metrics",
                            "RA_Logical_Drive_Metrics", "RA_SCSI_Bus_Metrics", "RA_Drive_Metrics"}) {
    kzr::test::Execute(std::string("DELETE FROM ") + table);
  }
}

TEST(ArrayRowsTest, StatementFormAndTableOrder) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  Statements cfg;
  // The quote in the server id has to come out doubled, as 'srv''1'.
  d.array.BuildConfigSQL("srv'1", kCfgTime, cfg);
  ASSERT_FALSE(cfg.empty());
  EXPECT_EQ(cfg[0], "INSERT INTO Rampart_Array_Cfg( \t\t\t\t\t\tServer_Id, \t\t\t\t\t\tCfg_Time, "
                    "\t\t\t\t\t\tCntlr_Id, \t\t\t\t\t\tPCI_Slot, \t\t\t\t\t\tModel_Id, "
                    "\t\t\t\t\t\tModel_Name) \t\t\t\t\tValues('srv''1','2026-12-14 10:00:00',1,3,13,"
                    "'Rampart 640 Array Controller')");
  // Tables in their order, rows in list order.
  const std::vector<std::pair<std::string, size_t>> tables{{"Rampart_Array_Cfg", 4},
                                                           {"RA_Drive_Array_Cfg", 30},
                                                           {"RA_Logical_Drive_Cfg", 35},
                                                           {"RA_SCSI_Bus_Cfg", 7},
                                                           {"RA_Drive_Cfg", 36}};
  // Holds the start of each table's run of rows: 0, 4, 34, 69 and 76. It ends at 112, which must
  // be the size of the whole list, so no statement for another table can hide in it.
  size_t at = 0;
  for (const auto& [table, count] : tables) {
    EXPECT_EQ(Of(cfg, table).size(), count) << table;
    EXPECT_EQ(cfg[at].rfind("INSERT INTO " + table + "(", 0), 0U) << table;
    at += count;
  }
  EXPECT_EQ(at, cfg.size());

  d.array.BuildCounterList();
  // The metrics are set up but not computed, which is enough here, since the form and the number
  // of rows are checked and not the measured values.
  d.array.SetupMetrics();
  Statements metrics;
  d.array.BuildMetricsSQL("srv'1", kCfgTime, kSampleTime, metrics);
  // Drive rows put three blanks before each run of TABs.
  const Statements drives = Of(metrics, "RA_Drive_Metrics");
  ASSERT_EQ(drives.size(), 36U);
  EXPECT_EQ(drives[0].rfind("INSERT INTO RA_Drive_Metrics(   \t\t\t\t\t\tServer_Id,   \t\t\t\t\t\t", 0), 0U);
  EXPECT_NE(drives[0].find("Queue_Length)   \t\t\t\t\tValues('srv''1',"), std::string::npos);
  // Logical drives placed in no array have no metrics row.
  EXPECT_EQ(Of(metrics, "RA_Logical_Drive_Metrics").size(), 33U);
  EXPECT_EQ(Of(metrics, "Rampart_Array_Metrics").size(), 4U);
  for (const std::string& row : Of(metrics, "Rampart_Array_Metrics")) {
    // The comma is part of the comparison so that a value such as 10 does not pass as 0.
    EXPECT_EQ(row.substr(row.size() - 3), ",0)") << "the queue percentage is always 0";
  }
}

TEST(ArrayRowsTest, ConfigurationValues) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  Statements cfg;
  d.array.BuildConfigSQL("srv", kCfgTime, cfg);
  const std::string head = "'srv','2026-12-14 10:00:00',";
  const Statements arrays = Of(cfg, "RA_Drive_Array_Cfg");
  EXPECT_EQ(ValuesOf(arrays[0]), head + "1,'A'");
  // Controller 1's two arrays come first, so array n of controller 5, counted from 0, is at 2 + n;
  // its array 26 is at 28.
  EXPECT_EQ(ValuesOf(arrays[2]), head + "5,'A'");   // controller 5's first array
  EXPECT_EQ(ValuesOf(arrays[28]), head + "5,'1'");  // its 27th
  const Statements logical = Of(cfg, "RA_Logical_Drive_Cfg");
  // After the head come controller, logical drive, Windows disk number, array letter, member count
  // and RAID code, which is 2 for RAID 1, 5 for RAID 5, 6 for TVP and 0 for an undetermined level.
  // The last two values are the same in all six rows.
  const std::vector<std::string> expected{
      head + "1,0,10,'A',2,2,64,36400",  // RAID 1 on array A, Windows disk 10
      head + "1,1,-1,'A',2,0,64,36400",  // "disk 3": no Windows disk; code 6 undetermined
      head + "1,2,0,'B',2,6,64,36400",   // TVP
      head + "1,3,-1,'A',2,5,64,36400",
      head + "1,4,0,'-',0,5,64,36400",    // no members: no array
      head + "1,5,12,'-',0,5,64,36400"};  // drive 9 is not there
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ValuesOf(logical[i]), expected[i]) << i;
  const Statements buses = Of(cfg, "RA_SCSI_Bus_Cfg");
  EXPECT_EQ(ValuesOf(buses[0]), head + "1,0,'Orvan DC6100I','Orvan 6-Bay Hot-Plug Drive Cage'");
  // This name goes into the row with its message tags still in it, not as plain text.
  EXPECT_EQ(ValuesOf(buses[3]), head + "7,0,'Orvan XB9000E','<!=KABT_External_Drive_Enclosure=KZRMSG>External Drive "
                                       "Enclosure<!/KABT_External_Drive_Enclosure>'");
  const Statements drives = Of(cfg, "RA_Drive_Cfg");
  const std::string model = "'ORVAN VD1826A3D1',18200,10000,'Orvan 18.2-GB Wide Ultra2 Hot-Plug Drive'";
  // The values before the model are controller, drive, array letter, bus, ID and configured state:
  // 0 for not configured, 1 for configured, 2 for a spare. A dash stands for no array.
  EXPECT_EQ(ValuesOf(drives[0]), head + "1,0,'A',0,0,1," + model);  // member
  EXPECT_EQ(ValuesOf(drives[3]), head + "1,3,'A',0,3,2," + model);  // spare of A
  EXPECT_EQ(ValuesOf(drives[2]), head + "1,2,'-',0,2,1," + model);  // configured, in no array
  EXPECT_EQ(ValuesOf(drives[6]), head + "2,0,'-',0,0,0," + model);  // not configured
}

TEST(ArrayRowsTest, MetricsOfMembersSparesAndUnassignedDrives) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  d.array.SetupMetrics();
  ASSERT_TRUE(d.array.ComputeMetrics());
  // The analysis runs before the loop sets its own status, since it rates the array and could
  // overwrite the level the test puts there.
  ASSERT_TRUE(d.array.AnalyzePerformance());
  KZRPhyArray* a = d.Controller(1)->GetArray(0);
  const struct {
    double readBytes;
    const char* whole;   // in the array's row
    const char* metric;  // in its member drives' rows
  } cases[] = {{1234.9, "1234", "1235"}, {12.5, "12", "12.50"}, {0.00005, "0", "0"}};
  for (const auto& k : cases) {
    // Samples pile up over the cases, and the rows show the latest one: an average after the
    // second case would be 623.7, not 12.5.
    a->DiskReadBytesPerSec().AddSample(k.readBytes);
    a->SetStatusMessage(2, 4420);
    Statements metrics;
    d.array.BuildMetricsSQL("srv", kCfgTime, kSampleTime, metrics);
    const std::string array = ValuesOf(Of(metrics, "RA_Drive_Array_Metrics")[0]);
    // The sample time comes before the key and the configuration time after it, the reverse of the
    // order in which BuildMetricsSQL takes them.
    EXPECT_EQ(array.rfind("'srv','2026-12-14 10:01:00',1,'A','2026-12-14 10:00:00',", 0), 0U) << array;
    EXPECT_NE(array.find(",2,0,4420,0,0," + std::string(k.whole) + ","), std::string::npos) << array;
    const Statements drives = Of(metrics, "RA_Drive_Metrics");
    // Drives 0 and 1 are A's members: the same status and values.
    const std::string first = ValuesOf(drives[0]);
    const std::string second = ValuesOf(drives[1]);
    const auto tail = [](const std::string& v) {
      size_t at = 0;
      // Steps past seven commas, so the tail starts at the eighth value, the status level. The
      // seven before it tell the drives apart and must not enter the comparison.
      for (int i = 0; i < 7; ++i) at = v.find(',', at) + 1;
      return v.substr(at);
    };
    EXPECT_EQ(tail(first), tail(second));
    // Equal tails with different whole rows show that these are two drives and not one row twice.
    EXPECT_NE(first, second);
    EXPECT_EQ(tail(first).rfind("2,", 0), 0U) << "the array's level";
    // The commas on both sides make the whole value match, so "12" would not pass for "12.50".
    EXPECT_NE(first.find(",0," + std::string(k.metric) + ","), std::string::npos) << first;
    // The spare (drive 3) and the unassigned drive 2.0: own status, zeros.
    EXPECT_EQ(tail(ValuesOf(drives[3])), "1,0,4411,0,0,0,0,0,0,0,0");
    EXPECT_EQ(tail(ValuesOf(drives[6])), "1,0,4412,0,0,0,0,0,0,0,0");
  }
}

TEST(ArrayRowsTest, StatementsRunOnTheEngineWithQuotesIntact) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  d.Controller(1)->SetModelName("Rampart 'Q' 640");
  // The model id is kept as given, quote included, and is read back from Model_Id below.
  d.Drive(1, 0)->LookupModel("ORVAN Q'1");
  d.array.SetupMetrics();
  ASSERT_TRUE(d.array.ComputeMetrics());
  ASSERT_TRUE(d.array.AnalyzePerformance());
  Statements statements;
  d.array.BuildConfigSQL("srv'1", kCfgTime, statements);
  d.array.BuildMetricsSQL("srv'1", kCfgTime, kSampleTime, statements);
  // No fatal check follows the first insert, so the tables are emptied at the end even when an
  // expectation fails.
  EmptyTables();
  RunAll(statements);
  // Reading the value back shows that the engine stored the doubled quote as a single one.
  EXPECT_EQ(kzr::test::Column("SELECT Model_Name FROM Rampart_Array_Cfg WHERE Cntlr_Id = 1"),
            std::vector<std::string>{"Rampart 'Q' 640"});
  EXPECT_EQ(kzr::test::Column("SELECT Model_Id FROM RA_Drive_Cfg WHERE Cntlr_Id = 1 AND Drive_Id = 0"),
            std::vector<std::string>{"ORVAN Q'1"});
  EXPECT_EQ(kzr::test::Column("SELECT DISTINCT Server_Id FROM RA_Drive_Metrics"), std::vector<std::string>{"srv'1"});
  const struct {
    const char* table;
    const char* rows;
  } counts[] = {{"Rampart_Array_Cfg", "4"},       {"RA_Drive_Array_Cfg", "30"},
                {"RA_Logical_Drive_Cfg", "35"},   {"RA_SCSI_Bus_Cfg", "7"},
                {"RA_Drive_Cfg", "36"},           {"Rampart_Array_Metrics", "4"},
                {"RA_Drive_Array_Metrics", "30"}, {"RA_Logical_Drive_Metrics", "33"},
                {"RA_SCSI_Bus_Metrics", "7"},     {"RA_Drive_Metrics", "36"}};
  // The counts equal the numbers of statements built, so each insert left its row. They are
  // compared as text because Column returns strings.
  for (const auto& k : counts) {
    EXPECT_EQ(kzr::test::Column(std::string("SELECT COUNT(*) FROM ") + k.table), std::vector<std::string>{k.rows})
        << k.table;
  }
  // The two arrays "A" differ only in their controller.
  EXPECT_EQ(kzr::test::Column("SELECT Cntlr_Id FROM RA_Drive_Array_Cfg WHERE Drive_Array = 'A' "
                              "ORDER BY Cntlr_Id"),
            (std::vector<std::string>{"1", "5"}));
  EmptyTables();
}

}  // namespace
}  // namespace arraytest
