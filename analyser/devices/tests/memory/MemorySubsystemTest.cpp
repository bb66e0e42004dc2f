/*
 * Runs the memory subsystem against simulated SNMP agents and a database, from loading the
 * configuration through sampling and analysis to the texts, SQL rows and tree line it produces.
 * Several cases write values into the "memset" agent, load a fresh subsystem from it and compare
 * whole output lines put together by the helpers at the top. Analysis depends on order: load, set
 * the history length, then collect and compute once per sample until the history is full. The
 * agent keeps written values from one test to the next, so the cases that change it start from
 * ResetMemSet.
 */
#include "analyser/devices/memory/MemorySubsystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analyser/devices/tests/memory/MemoryTestEnv.h"
#include "analyser/foundation/KZRDatabase.h"
#include "analyser/foundation/Utilities.h"
#include "tests/support/TestEnv.h"

using namespace memtest;

namespace {

const std::string kTime = "2024-05-01 10:00:00";
// The expected texts keep the message markers around the words because the getters return them
// that way. A changed key therefore breaks these comparisons just as changed wording does.
const std::string kHeading = "<!=MSST_System_Memory=KZRMSG>*System Memory<!/MSST_System_Memory>";
const std::string kSupports = "<!=MSST_This_Server_Supports=KZRMSG>This server supports <!/MSST_This_Server_Supports>";
const std::string kResilient = "<!=MSST_Resilient_Memory=KZRMSG> Resilient Memory.<!/MSST_Resilient_Memory>";
const std::string kComma = "<!=MSST_Comma=KZRMSG>, <!/MSST_Comma>";
const std::string kAnd = "<!=MSST_And=KZRMSG>, and <!/MSST_And>";
const std::string kSpare = "<!=MSST_Online_Spare=KZRMSG>Online Spare<!/MSST_Online_Spare>";
const std::string kEcc = "<!=MSST_Advanced_ECC=KZRMSG>Advanced ECC<!/MSST_Advanced_ECC>";
const std::string kSingle = "<!=MSST_Single_Board_Mirror=KZRMSG>Single Board Mirrored<!/MSST_Single_Board_Mirror>";
const std::string kHotMirror = "<!=MSST_Hot_Plug_Mirror=KZRMSG>Hot Pluggable Mirrored<!/MSST_Hot_Plug_Mirror>";
const std::string kHotParity = "<!=MSST_Hot_Plug_Parity=KZRMSG>Hot Pluggable Parity<!/MSST_Hot_Plug_Parity>";
const std::string kConfigured = "<!=MSST_Memory_Configure=KZRMSG>&nbsp;Memory configured.<!/MSST_Memory_Configure>";
const std::string kNotConfigured =
    "<!=MSST_Memory_Not_Configure=KZRMSG>Memory Resiliency not configured.<!/MSST_Memory_Not_Configure>";
const std::string kPhysical = "<!=MSST_Physical_Memory2=KZRMSG>&nbsp;MB Physical Memory<!/MSST_Physical_Memory2>";

std::string Addressable(int mb) {
  return std::to_string(mb) + "<!=MSST_Memory_Address=KZRMSG>&nbsp;MB of Memory can be addressed by the Operating "
                              "System.<!/MSST_Memory_Address>";
}
// Physical(5120, 4, 6) reads, without its markers, as "5120 MB Physical Memory (4 memory module(s)
// in 6 slots)". The numbers stand between the marked texts, not inside them.
std::string Physical(int total, int populated, int slots) {
  return std::to_string(total) + "<!=MSST_Physical_Memory1=KZRMSG>&nbsp;MB Physical Memory (<!/MSST_Physical_Memory1>" +
         std::to_string(populated) +
         "<!=MSST_Memory_Modules_In=KZRMSG>&nbsp;memory module(s) in&nbsp;<!/MSST_Memory_Modules_In>" +
         std::to_string(slots) + "<!=MSST_Slots=KZRMSG>&nbsp;slots)<!/MSST_Slots>";
}
std::string Board(int board) {
  return "<!=MSST_Memory_Board_in_Slot=KZRMSG>*Memory Board in Slot&nbsp;<!/MSST_Memory_Board_in_Slot>" +
         std::to_string(board);
}
// The number is the module's id on its board, so the same socket number can appear once under each
// board heading.
std::string Socket(int module, const std::string& what) {
  return "<!=MSST_Socket=KZRMSG>Socket <!/MSST_Socket>" + std::to_string(module) + ": " + what;
}
const std::string kEmpty = "<!=MSST_Empty=KZRMSG>(empty)<!/MSST_Empty>";
const std::string kSummaryHeading = "<!=MSST_ASTERIK_Memory=KZRMSG>*Memory<!/MSST_ASTERIK_Memory>";
// The closing bold tag is part of the marked text, so the opening one has to be put in front of
// the number here.
std::string Modules(int populated, int slots) {
  return "<b>" + std::to_string(populated) +
         "<!=MSST_Memory_Modules=KZRMSG> memory module(s)</b> in <!/MSST_Memory_Modules>" + std::to_string(slots) +
         "<!=MSST_Memory_Slots=KZRMSG> memory slots.<!/MSST_Memory_Slots>";
}
const std::string kNoIssues = "<!=MSST_No_Memory_Configuration=KZRMSG>No memory configuration issues "
                              "identified.<!/MSST_No_Memory_Configuration>";

// The session lives just for this load. A test that goes on to sample has to open one of its own.
bool Load(MemorySubsystem& memory, const std::string& community) {
  auto session = OpenSession(community);
  return memory.LoadConfig(*session);
}

// Restores the configuration values the tests change; the other two modules stay at 1024 MB each,
// so the total is 3072 MB. The paging and available memory values are not touched, so a test that
// depends on them must set them itself. A failed ASSERT leaves only this function, and the calling
// test carries on.
void ResetMemSet() {
  ASSERT_TRUE(Set(kSetOsMemory, 2048));
  ASSERT_TRUE(Set(kSetMode, 5));
  ASSERT_TRUE(Set(kSetSupported, 5));
  ASSERT_TRUE(Set(kSetSize01, 1048576));
  ASSERT_TRUE(Set(kSetType01, 8));
}

TEST(MemorySubsystemTest, DiscoversTheSharedServer) {
  MemorySubsystem memory;
  // A new subsystem already counts as present, but its configuration is invalid until a load
  // succeeds.
  EXPECT_TRUE(memory.IsPresent());
  EXPECT_TRUE(memory.IsConfigInvalid());
  ASSERT_TRUE(Load(memory, "testsrv"));
  EXPECT_FALSE(memory.IsConfigInvalid());
  // Empty sockets count as modules too: four on board 0 and two on board 1. The filled ones add up
  // to 1024 + 1024 + 2048 + 1024 = 5120 MB.
  EXPECT_EQ(memory.GetModuleCount(), 6);
  EXPECT_EQ(memory.CountPopulatedModules(), 4);
  EXPECT_EQ(memory.GetTotalMB(), 5120);
  EXPECT_EQ(memory.GetOsMemoryMB(), 4095);
  EXPECT_EQ(memory.GetResiliencyMode(), 5);
  EXPECT_EQ(memory.GetResiliencySupported(), 5);
  EXPECT_EQ(memory.GetModule(2)->GetSizeMB(), 2048u);  // 2097152 KB
  // Index 4 is the first socket of board 1, because the index runs on over the boards while module
  // ids start again at 1 on each.
  EXPECT_EQ(memory.GetModule(4)->GetBoard(), 1);
  EXPECT_EQ(memory.GetModule(4)->GetModuleId(), 1);
  // An index just past the last module gives null.
  EXPECT_EQ(memory.GetModule(6), nullptr);
  EXPECT_EQ(memory.GetConfigIssues(), 0);

  const std::string dimm1G = "1024&nbsp;MB dimm";
  // The supported value 5 is bits 0x01 and 0x04, Online Spare and Advanced ECC, while the mode 5
  // is a plain code that stands for Advanced ECC.
  EXPECT_EQ(memory.GetConfigDetails(),
            (std::vector<std::string>{kHeading, kSupports + kSpare + kAnd + kEcc + kResilient, kEcc + kConfigured,
                                      Addressable(4095), Physical(5120, 4, 6), "<br>", Board(0), Socket(1, dimm1G),
                                      Socket(2, dimm1G), Socket(3, "2048&nbsp;MB dimm"), Socket(4, kEmpty), "<br>",
                                      Board(1), Socket(1, dimm1G), Socket(2, kEmpty)}));
  std::vector<std::string> summary;
  EXPECT_TRUE(memory.GetConfigSummary(summary));
  EXPECT_EQ(summary, (std::vector<std::string>{kSummaryHeading, Modules(4, 6), kNoIssues, "<br>"}));
  std::vector<std::string> server;
  memory.GetResiliencySummary(server);
  EXPECT_EQ(server, std::vector<std::string>{
                        "5120" + kPhysical + "<!=MSST_With=KZRMSG>&nbsp;with&nbsp;<!/MSST_With>" + kEcc +
                        "<!=MSST_Memory_Resiliency=KZRMSG>&nbsp;Memory Resiliency<!/MSST_Memory_Resiliency>"});

  // Four sampled metrics; the graph adds the computed percentage.
  EXPECT_EQ(memory.GetMetricCount(), 4);
  ASSERT_EQ(memory.GetGraphMetrics().size(), 5u);
  // Comparing addresses shows that the graph list points at the subsystem's own metric, so later
  // samples reach the graph without building the list again.
  EXPECT_EQ(memory.GetGraphMetrics()[4], &memory.GetHardPageFaultPct());
  auto session = OpenSession("testsrv");
  // ComputeMetrics works on the values just collected, so it has to follow CollectMetrics.
  ASSERT_TRUE(memory.CollectMetrics(*session));
  ASSERT_TRUE(memory.ComputeMetrics());
  EXPECT_EQ(memory.GetAvailableKBytes().GetValue(), 1843200);
  EXPECT_DOUBLE_EQ(memory.GetPageReads().GetValue(), 3.5);
  EXPECT_EQ(memory.GetPagesInput().GetValue(), 12);
  EXPECT_EQ(memory.GetPageFaults().GetValue(), 480);
  // 12 pages input out of 480 page faults is 12 * 100 / 480 = 2.5 percent.
  EXPECT_DOUBLE_EQ(memory.GetHardPageFaultPct().GetValue(), 2.5);
  // The check returns false and the configuration stays valid, which is why the LoadConfig after
  // it has nothing to do and the six modules remain.
  EXPECT_FALSE(memory.InValidateConfig(*session));
  EXPECT_FALSE(memory.LoadConfig(*session));  // already valid: kept
  EXPECT_EQ(memory.GetModuleCount(), 6);

  // One row per socket, empty ones included.
  const auto rows = memory.GetConfigSQL("KZRTEST0001", kTime);
  ASSERT_EQ(rows.size(), 6u);
  // Row 3 is the empty fourth socket of board 0. It is stored with 0 MB and type 1, so the table
  // shows free sockets as well as filled ones.
  EXPECT_EQ(rows[3], "INSERT INTO Memory_Module_Cfg (Server_Id, Cfg_Time, Board, Module_Id, MB, Type) VALUES "
                     "('KZRTEST0001','2024-05-01 10:00:00',0,4,0,1)");
  EXPECT_TRUE(memory.GetMetricsSQL("KZRTEST0001", kTime, kTime).empty());
  // The queries below sum and count over the table, so rows from an earlier run have to go first.
  Execute("DELETE FROM Memory_Module_Cfg");
  KZRDatabase db;
  ASSERT_TRUE(db.OpenConnection());
  ASSERT_TRUE(db.BeginTransaction());
  ASSERT_TRUE(db.ExecuteSQLQuery(rows));
  ASSERT_TRUE(db.CommitTransation());
  db.CloseConnection();
  EXPECT_EQ(Column("SELECT SUM(MB) FROM Memory_Module_Cfg WHERE Server_Id = 'KZRTEST0001'"),
            std::vector<std::string>{"5120"});
  // The empty sockets are module 4 on board 0 and module 2 on board 1. Sorting by board gives 4
  // before 2.
  EXPECT_EQ(Column("SELECT Module_Id FROM Memory_Module_Cfg WHERE MB = 0 ORDER BY Board"),
            (std::vector<std::string>{"4", "2"}));
  EXPECT_EQ(Column("SELECT COUNT(*) FROM Memory_Module_Cfg WHERE Cfg_Time = '2024-05-01 10:00:00'"),
            std::vector<std::string>{"6"});

  // Releasing the configuration drops the collected samples along with the modules.
  memory.ReleaseConfig();
  EXPECT_EQ(memory.GetModuleCount(), 0);
  EXPECT_TRUE(memory.IsConfigInvalid());
  EXPECT_EQ(memory.GetAvailableKBytes().GetCount(), 0);
}

// Sizes arrive in KB and are cut down to whole MB, so 1023 KB becomes 0 and the socket reads as
// empty; a negative size also becomes 0. 67108864 KB is 65536 MB, one more than 16 bits can hold,
// and a narrower field would turn it into 0. Only socket 1 of board 0 varies.
TEST(MemorySubsystemTest, ModuleSizes) {
  struct Case {
    int32_t kb;
    uint32_t mb;
  } cases[] = {
      {2097152, 2048}, {1048576, 1024}, {1023, 0},
      {0, 0},          {-5, 0},         {67108864, 65536},  // 64 GB must not read as an empty socket
  };
  for (const Case& c : cases) {
    ResetMemSet();
    ASSERT_TRUE(Set(kSetSize01, c.kb));
    MemorySubsystem memory;
    ASSERT_TRUE(Load(memory, "memset"));
    EXPECT_EQ(memory.GetModule(0)->GetSizeMB(), c.mb) << c.kb;
    // The two unchanged modules add 2048 MB, so the largest case totals 65536 + 2048 = 67584.
    EXPECT_EQ(memory.GetTotalMB(), static_cast<int32_t>(c.mb) + 2048) << c.kb;
    // A socket counts as populated by its size in MB, so the 1023 KB module is left out.
    EXPECT_EQ(memory.CountPopulatedModules(), c.mb != 0 ? 3 : 2) << c.kb;
    const auto details = memory.GetConfigDetails();
    const std::string line = c.mb != 0 ? std::to_string(c.mb) + "&nbsp;MB dimm" : kEmpty;
    EXPECT_NE(std::find(details.begin(), details.end(), Socket(1, line)), details.end()) << c.kb;
  }
  // The agent is shared with the other tests in this program, so the last size must not stay
  // behind.
  ResetMemSet();
}

// The supported value is a bit mask: 0x01 spare, 0x04 ECC, 0x08 single board mirror, 0x10 hot plug
// mirror, 0x20 hot plug parity. Names run from the highest bit down, joined by commas with "and"
// before the last: 0x1D is 0x10 + 0x08 + 0x04 + 0x01 and gives four names. With no known bit set,
// both lines and the summary tail disappear, even though mode 5 is set. The mode is not matched
// against the mask: 0x30 with mode 7 still reports dual board mirroring.
TEST(MemorySubsystemTest, ResiliencyLines) {
  struct Case {
    int32_t supported, mode;
    std::vector<std::string> lines;  // between the heading and the addressable line
    std::string summaryTail;         // after the physical memory part
  } cases[] = {
      {0x02, 5, {}, ""},  // bit 0x02 alone is no resilient memory
      {0x1D,
       6,
       {kSupports + kHotMirror + kComma + kSingle + kComma + kSpare + kAnd + kEcc + kResilient, kSingle + kConfigured},
       kSingle},
      {0x05, 4, {kSupports + kSpare + kAnd + kEcc + kResilient, kNotConfigured}, ""},
      {0x30,
       7,
       {kSupports + kHotParity + kAnd + kHotMirror + kResilient,
        "<!=MSST_Double_Board_Mirror=KZRMSG>Dual Board Mirrored<!/MSST_Double_Board_Mirror>" + kConfigured},
       "<!=MSST_Double_Board_Mirror=KZRMSG>Dual Board Mirrored<!/MSST_Double_Board_Mirror>"},
      {0x01, 3, {kSupports + kSpare + kResilient, kSpare + kConfigured}, kSpare},
      {0x08,
       8,
       {kSupports + kSingle + kResilient, "<!=MSST_Parity_XOR=KZRMSG>Parity (XOR)<!/MSST_Parity_XOR>" + kConfigured},
       "<!=MSST_Parity_XOR=KZRMSG>Parity (XOR)<!/MSST_Parity_XOR>"},
  };
  for (const Case& c : cases) {
    ResetMemSet();
    ASSERT_TRUE(Set(kSetSupported, c.supported));
    ASSERT_TRUE(Set(kSetMode, c.mode));
    MemorySubsystem memory;
    ASSERT_TRUE(Load(memory, "memset"));
    // Only the start of the list is compared here; the board and socket lines after it are the
    // same in each case.
    std::vector<std::string> expected{kHeading};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back(Addressable(2048));
    expected.push_back(Physical(3072, 3, 3));
    const auto details = memory.GetConfigDetails();
    // Must be an ASSERT, since a shorter list would make the iterator range below run past its
    // end.
    ASSERT_GE(details.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(details.begin(), details.begin() + expected.size()), expected) << c.supported;
    std::vector<std::string> server;
    memory.GetResiliencySummary(server);
    std::string line = "3072" + kPhysical;
    // Without an active resiliency mode the line ends after the physical memory, with no "with"
    // part.
    if (!c.summaryTail.empty()) {
      line += "<!=MSST_With=KZRMSG>&nbsp;with&nbsp;<!/MSST_With>" + c.summaryTail +
              "<!=MSST_Memory_Resiliency=KZRMSG>&nbsp;Memory Resiliency<!/MSST_Memory_Resiliency>";
    }
    EXPECT_EQ(server, std::vector<std::string>{line}) << c.supported;
  }

  // The operating system's 1 MB is no addressable-memory line; boards each
  // get one heading.
  ResetMemSet();
  ASSERT_TRUE(Set(kSetOsMemory, 1));
  MemorySubsystem memory;
  ASSERT_TRUE(Load(memory, "memset"));
  const std::string dimm = "1024&nbsp;MB dimm";
  EXPECT_EQ(memory.GetConfigDetails(),
            (std::vector<std::string>{kHeading, kSupports + kSpare + kAnd + kEcc + kResilient, kEcc + kConfigured,
                                      Physical(3072, 3, 3), "<br>", Board(0), Socket(1, dimm), Socket(2, dimm), "<br>",
                                      Board(1), Socket(1, dimm)}));
  ResetMemSet();
}

// A load that finds no module rows succeeds and describes an empty server, while a module row with
// a missing column makes the whole load fail. Callers can thus tell "nothing installed" from "not
// known".
TEST(MemorySubsystemTest, TablesWithoutModulesAndFailedLoads) {
  MemorySubsystem none;
  ASSERT_TRUE(Load(none, "memnone"));
  EXPECT_EQ(none.GetModuleCount(), 0);
  EXPECT_EQ(none.GetTotalMB(), 0);
  EXPECT_TRUE(none.GetConfigSQL("S", kTime).empty());
  std::vector<std::string> summary;
  EXPECT_TRUE(none.GetConfigSummary(summary));
  EXPECT_EQ(summary[1], Modules(0, 0));

  // A module row without its type: nothing stays loaded.
  MemorySubsystem failed;
  EXPECT_FALSE(Load(failed, "memfail"));
  EXPECT_EQ(failed.GetModuleCount(), 0);
  EXPECT_TRUE(failed.IsConfigInvalid());
  // Emptied so that the exact comparison sees just the lines of the next call.
  summary.clear();
  EXPECT_FALSE(failed.GetConfigSummary(summary));
  EXPECT_EQ(summary, (std::vector<std::string>{
                         kSummaryHeading, "<!=MSST_Memory_Not_Collect=KZRMSG>Memory information could not be collected "
                                          "from the Calder Management agent.<!/MSST_Memory_Not_Collect>"}));
  // Without a configuration, both calls refuse to work, and AnalyzePerformance leaves a message
  // that says why instead of a performance level.
  EXPECT_FALSE(failed.ComputeMetrics());
  EXPECT_FALSE(failed.AnalyzePerformance());
  EXPECT_EQ(failed.GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(failed.GetAnalysisMsgId(), kMsgConfigNotLoaded);
  EXPECT_EQ(failed.GetActionMsgId(), 0);
}

// The percentage is pages input * 100 / page faults, with zero faults handled apart: 0 when no
// pages came in, 100 when some did. It is not capped, so 300 pages against 200 faults give 150.
TEST(MemorySubsystemTest, HardPageFaultPercentageStaysFinite) {
  struct Case {
    int32_t input, faults;
    double pct;
  } cases[] = {
      {0, 0, 0}, {5, 0, 100}, {25, 100, 25}, {12, 480, 2.5}, {300, 200, 150},
  };
  ResetMemSet();
  MemorySubsystem memory;
  ASSERT_TRUE(Load(memory, "memset"));
  // Five rounds feed a history of two, so average and maximum are checked both while it fills and
  // after it is full.
  memory.SetHistoryLength(2);
  auto session = OpenSession("memset");
  for (const Case& c : cases) {
    ASSERT_TRUE(Set(kSetPagesInput, c.input));
    ASSERT_TRUE(Set(kSetPageFaults, c.faults));
    ASSERT_TRUE(memory.CollectMetrics(*session));
    ASSERT_TRUE(memory.ComputeMetrics());
    const Metric& pct = memory.GetHardPageFaultPct();
    EXPECT_DOUBLE_EQ(pct.GetValue(), c.pct) << c.input << "/" << c.faults;
    EXPECT_TRUE(std::isfinite(pct.GetAverage()));
    EXPECT_TRUE(std::isfinite(pct.GetMaximum()));
  }
  // The same values also pass through text formatting, where an infinite or undefined number would
  // show up as "inf" or "nan".
  for (const std::string& line : memory.GetStatusDetails()) {
    EXPECT_EQ(line.find("inf"), std::string::npos) << line;
    EXPECT_EQ(line.find("nan"), std::string::npos) << line;
  }
}

// Five page reads are normal whatever the other values. At six, a share of 15 percent is still
// normal, 20 is level 2, and 25 is level 3 with 10000 KB available but level 2 with 20480 KB. At
// eight, 20 percent with 10000 KB is already level 3. An action of 0 means no advice; only the
// rows with eight reads and little memory carry action 2030.
TEST(MemorySubsystemTest, AnalysisOfPagingAgainstAvailableMemory) {
  struct Case {
    int32_t reads, hardPct, available;
    int32_t level, analysis, action;
  } cases[] = {
      {5, 50, 1000, 1, 2010, 0},  {6, 15, 1000, 1, 2011, 0},     {6, 20, 1000, 2, 2020, 0},
      {6, 25, 10000, 3, 2030, 0}, {6, 25, 20480, 2, 2021, 0},    {8, 20, 10000, 3, 2031, 2030},
      {8, 10, 30000, 2, 2022, 0}, {8, 25, 10000, 3, 2032, 2030}, {8, 25, 20480, 2, 2023, 0},
  };
  for (const Case& c : cases) {
    ResetMemSet();
    // Page reads go to the agent multiplied by 1000, so a row's 6 is written as 6000.
    ASSERT_TRUE(Set(kSetPageReads, c.reads * 1000));
    ASSERT_TRUE(Set(kSetPagesInput, c.hardPct));
    // With page faults fixed at 100, the pages input value is the percentage itself: 25 gives 25 *
    // 100 / 100 = 25.
    ASSERT_TRUE(Set(kSetPageFaults, 100));
    ASSERT_TRUE(Set(kSetAvailable, c.available));
    MemorySubsystem memory;
    ASSERT_TRUE(Load(memory, "memset"));
    memory.SetHistoryLength(2);
    auto session = OpenSession("memset");
    ASSERT_TRUE(memory.CollectMetrics(*session));
    ASSERT_TRUE(memory.ComputeMetrics());
    // A half-filled history is no failure: the call returns true but leaves the status at not
    // analysed, with message 2000 in place of a result.
    EXPECT_TRUE(memory.AnalyzePerformance());  // one sample of two
    EXPECT_EQ(memory.GetStatus(), kStatusNotAnalysed);
    EXPECT_EQ(memory.GetAnalysisMsgId(), 2000);
    ASSERT_TRUE(memory.CollectMetrics(*session));
    ASSERT_TRUE(memory.ComputeMetrics());
    EXPECT_TRUE(memory.AnalyzePerformance());
    const std::string what =
        "R=" + std::to_string(c.reads) + " H=" + std::to_string(c.hardPct) + " A=" + std::to_string(c.available);
    EXPECT_EQ(memory.GetStatus(), c.level) << what;
    EXPECT_EQ(memory.GetAnalysisMsgId(), c.analysis) << what;
    EXPECT_EQ(memory.GetActionMsgId(), c.action) << what;
  }
  ResetMemSet();
}

TEST(MemorySubsystemTest, MessageTextsInBothLanguages) {
  MemorySubsystem memory;
  const int32_t ids[] = {2000, 2010, 2011, 2020, 2021, 2022, 2023, 2030, 2031, 2032};
  // "Status Not Known" is the text for an id without a row, so its absence proves that the row was
  // loaded.
  for (int32_t id : ids) {
    memory.SetStatusMessage(kStatusNormal, id);
    EXPECT_EQ(memory.GetAnalysisMessage().find("Status Not Known"), std::string::npos) << id;
  }
  memory.SetStatusMessages(kStatusBottleneck, 2032, 2030);
  EXPECT_NE(memory.GetActionMessage().find("Add physical memory"), std::string::npos);

  const std::string clear = "DELETE FROM Analysis_Message WHERE Message_Id BETWEEN 2000 AND 2032";
  const std::string clearActions = "DELETE FROM Action_Message WHERE Message_Id BETWEEN 2000 AND 2032";
  // The rows have to be removed before the other language is loaded, because both scripts use the
  // same ids.
  Execute(clear);
  Execute(clearActions);
  const std::string data = kzr::test::SourceDir() + "/data/lang/";
  ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, data + "ja/memory.sql"), "");
  EXPECT_EQ(Column("SELECT COUNT(*) FROM Analysis_Message WHERE Message_Id BETWEEN 2000 AND 2032"),
            std::vector<std::string>{"10"});
  // The ids were not set again, yet the text has changed: it is read from the table on each call
  // and not kept in the object.
  EXPECT_EQ(memory.GetActionMessage(),
            "物理メモリを増設するか、アプリケーションとサービスが使用するメモリを減らしてください。");
  // Puts the English rows back, since other tests share this database.
  Execute(clear);
  Execute(clearActions);
  ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, data + "en/memory.sql"), "");
}

// The subsystem hangs directly below the "Server" node and writes a single line for itself. A null
// file is refused with false.
TEST(MemorySubsystemTest, TreeRecordIsOneLeafLine) {
  MemorySubsystem memory;
  EXPECT_FALSE(memory.WriteTreeRecord(nullptr));
  EXPECT_EQ(memory.GetParentKey(), "Server");
  EXPECT_EQ(memory.GetNodeKey(), "MEM");
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(memory.WriteTreeRecord(file));
  // The same handle is used for writing and reading, so the position has to go back to the start
  // in between.
  std::rewind(file);
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  // Angle brackets in the label reach the file as the escapes \x3c and \x3e, which the doubled
  // backslashes stand for here.
  EXPECT_EQ(std::string(buffer, n),
            "\"Server\",  4, \"MEM\",  \"\\x3c!=MSST_Memory=KZRMSG\\x3eMemory\\x3c!/MSST_Memory\\x3e\",  0, Memory \n");
}

}  // namespace
