/*
 * Tests the processor subsystem from the agent to its texts and database rows. A typical test
 * loads a configuration from a simulated agent, then compares the issue mask, the summary lines,
 * the SQL or the analysis result with literal expectations. Agents and database are shared by the
 * tests, so a value written to "cpuset" or "cpulevel" stays until the next write, and tests that
 * depend on such values set them first. Catalogue and message rows that a test changes are put
 * back at its end.
 */
#include "analyser/devices/cpu/CPUSubsystem.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "analyser/devices/tests/cpu/CpuTestEnv.h"
#include "analyser/foundation/KZRDatabase.h"
#include "tests/support/TestEnv.h"

using namespace cputest;

namespace {

const std::string kModel = "Brenmar  BX380 G3";
const std::string kTime = "2024-05-01 10:00:00";
const std::string kWith = "<!=PRO_With=KZRMSG> with <!/PRO_With>";
const std::string kCacheTag = "<!=PRO_Cache=KZRMSG> Cache<!/PRO_Cache>";
const std::string kSpeedText = "<!=CSST_Diff_Speeds=KZRMSG>Configured processors are executing at different "
                               "speeds.<!/CSST_Diff_Speeds>";
const std::string kCacheText = "<!=CSST_Diff_Cache_Size=KZRMSG>Configured processors have different cache "
                               "sizes.<!/CSST_Diff_Cache_Size>";
const std::string kFsbText = "<!=CSST_Diff_Front_Side_Bus_Speeds=KZRMSG>Configured processors support different Front "
                             "Side Bus speeds.<!/CSST_Diff_Front_Side_Bus_Speeds>";
const std::string kNoIssues = "<!=CSST_No_Multi_Processor=KZRMSG>No multi-processor configuration issues "
                              "identified.<!/CSST_No_Multi_Processor>";
const std::string kHeading = "<!=CSST_Processor0=KZRMSG>*Processors<!/CSST_Processor0>";

// Expected count line of the summary. A supported count of 0 drops the parenthesis, so Detected(2,
// 0) reads "2 processor(s) detected." once the markup is removed.
std::string Detected(int n, int supported) {
  std::string line = "<b>" + std::to_string(n) +
                     "<!=CSST_Processor_Detected=KZRMSG> processor(s)</b> "
                     "detected<!/CSST_Processor_Detected>";
  if (supported > 0) {
    line += " (" + std::to_string(supported) + "<!=CSST_Supported=KZRMSG> supported)<!/CSST_Supported>";
  }
  return line + "<!=CSST_Period=KZRMSG>.<!/CSST_Period>";
}

// The check on the return value does not stop the test, and the lines come back in either case, so
// the text of a failed summary can be compared too.
std::vector<std::string> Summary(CPUSubsystem& cpu, bool expectedResult = true) {
  std::vector<std::string> lines;
  EXPECT_EQ(cpu.GetConfigSummary(lines), expectedResult);
  return lines;
}

class CPUSubsystemTest : public ::testing::Test {
 protected:
  // Loads `cpu` from the agent; the model text is the shared server's.
  static bool Load(CPUSubsystem& cpu, const std::string& community) {
    // This session ends with the function, so a test that samples afterwards opens one of its own.
    auto session = OpenSession(community);
    // The model goes in before the load because the server limits checked afterwards depend on it.
    cpu.SetModel(kModel);
    return cpu.LoadConfig(*session);
  }
  // Gives both "cpuset" processors the values they were started with, so that they compare as
  // equal. The busy percentage and the other sampled values are not touched. A failed ASSERT
  // leaves only this function, and the caller carries on.
  static void ResetCpuSet() {
    for (int p = 0; p < 2; ++p) {
      ASSERT_TRUE(Simulator().SetInteger("cpuset", SetMHz(p), 2400));
      ASSERT_TRUE(Simulator().SetInteger("cpuset", SetFsb(p), 1066));
      ASSERT_TRUE(Simulator().SetInteger("cpuset", SetStep(p), 6));
      ASSERT_TRUE(Simulator().SetInteger("cpuset", SetCacheKB(p), 4096));
      ASSERT_TRUE(Simulator().SetOctets("cpuset", SetName(p), "Telvar Z7 Processor"));
    }
  }
};

TEST_F(CPUSubsystemTest, DiscoversTheSharedServer) {
  CPUSubsystem cpu;
  // A new object counts as invalid until a load succeeds, which is what lets the first load do its
  // work.
  EXPECT_TRUE(cpu.IsConfigInvalid());
  ASSERT_TRUE(Load(cpu, "testsrv"));
  EXPECT_FALSE(cpu.IsConfigInvalid());
  ASSERT_EQ(cpu.GetProcessorCount(), 2);
  const Processor& p0 = *cpu.GetProcessor(0);
  const Processor& p1 = *cpu.GetProcessor(1);
  EXPECT_EQ(p0.GetProcessorId(), 0);
  EXPECT_EQ(p0.GetSlot(), 1);
  EXPECT_EQ(p0.GetSocket(), 1);
  EXPECT_EQ(p1.GetSocket(), 2);
  EXPECT_EQ(p0.GetProcessorName(), "Telvar Z4 Processor");
  EXPECT_EQ(p0.GetMHz(), 3000);
  EXPECT_EQ(p1.GetMHz(), 2800);
  EXPECT_EQ(p0.GetStep(), 4);
  EXPECT_EQ(p0.GetProcessorStatus(), 2);
  EXPECT_EQ(p0.GetFsbSpeed(), 800);
  // No level-3 entries on this server.
  EXPECT_EQ(p0.GetCacheLevel(), 2);
  EXPECT_EQ(p0.GetCacheKB(), 2048);
  EXPECT_FALSE(p0.IsConfigInvalid());
  // An index past the last processor gives a null pointer, so callers must test it before use.
  EXPECT_EQ(cpu.GetProcessor(2), nullptr);

  // Three performance rows: two processor instances, the total at 3.
  EXPECT_EQ(cpu.GetOsProcessorCount(), 2);
  // The index of the total row, 3, ends both OIDs; the column before it is 3 for interrupts and 4
  // for the busy percentage.
  EXPECT_EQ(cpu.GetInterrupts().GetOid(), ".1.3.6.1.4.1.232.19.2.3.2.1.3.3");
  EXPECT_EQ(cpu.GetAvgProcessorBusy().GetOid(), ".1.3.6.1.4.1.232.19.2.3.2.1.4.3");
  EXPECT_EQ(cpu.GetMaxProcessors(), 2);
  EXPECT_TRUE(cpu.SupportsHyperThreading());
  EXPECT_EQ(cpu.GetMetricCount(), 4);
  ASSERT_EQ(cpu.GetGraphMetrics().size(), 4u);
  EXPECT_EQ(cpu.GetGraphMetrics()[0], &cpu.GetAvgProcessorBusy());
  EXPECT_EQ(cpu.GetGraphMetrics()[3], &cpu.GetInterrupts());

  // One sample of the total instance and the two scalars.
  auto session = OpenSession("testsrv");
  ASSERT_TRUE(cpu.CollectMetrics(*session));
  EXPECT_EQ(cpu.GetProcessorQueue().GetValue(), 2);
  EXPECT_EQ(cpu.GetContextSwitches().GetValue(), 4200);
  EXPECT_EQ(cpu.GetInterrupts().GetValue(), 1500);
  EXPECT_EQ(cpu.GetAvgProcessorBusy().GetValue(), 35);
  EXPECT_TRUE(cpu.ComputeMetrics());
  EXPECT_FALSE(cpu.InValidateConfig(*session));

  // A second load of a valid configuration changes nothing.
  EXPECT_FALSE(cpu.LoadConfig(*session));
  // The false from the repeated load is therefore no sign of failure: the two processors are still
  // held.
  EXPECT_EQ(cpu.GetProcessorCount(), 2);

  // The speeds 3000 and 2800 MHz differ while cache and bus agree, so the speed bit stands alone.
  EXPECT_EQ(cpu.GetConfigIssues(), CPUSubsystem::kIssueSpeed);
  EXPECT_TRUE(cpu.HasConfigIssues());
  EXPECT_EQ(Summary(cpu), (std::vector<std::string>{kHeading, Detected(2, 2), kSpeedText, "<br>"}));
  const std::string theModel = "<!=CSST_The=KZRMSG>The <!/CSST_The>Brenmar  BX380 G3"
                               "<!=CSST_Supports=KZRMSG> supports <!/CSST_Supports>";
  // The order is fixed: support section, processor list, then issues. The sizes are rounded for
  // display, with 2048 KB shown as 2MB and 2800 MHz as 2.8-GHz.
  EXPECT_EQ(cpu.GetConfigDetails(),
            (std::vector<std::string>{
                "<!=CSST_Processor_Support=KZRMSG>*Processor Support<!/CSST_Processor_Support>",
                theModel + "<!=CSST_UpTo=KZRMSG> up to <!/CSST_UpTo>2<!=CSST_Physical_Processors="
                           "KZRMSG> Physical Processors (<!/CSST_Physical_Processors>2<!=CSST_"
                           "Configured=KZRMSG> configured).<!/CSST_Configured>",
                theModel + "<!=CSST_hyperthreading=KZRMSG> hyperthreading.<!/CSST_hyperthreading>",
                "<br>",
                "<!=CSST_Processor1=KZRMSG>*Processors (<!/CSST_Processor1>2<!=CSST_Processor2="
                "KZRMSG>)<!/CSST_Processor2>",
                "Telvar Z4 Processor 3.0-GHz" + kWith + "2MB L2" + kCacheTag,
                "Telvar Z4 Processor 2.8-GHz" + kWith + "2MB L2" + kCacheTag,
                "<br>",
                "<!=CSST_Configuration_Issues=KZRMSG>*Configuration Issues<!/CSST_Configuration_Issues>",
                kSpeedText,
            }));

  // Release: processors gone, metrics emptied, configuration invalid.
  cpu.ReleaseConfig();
  // ReleaseConfig puts the object back into the invalid state, in which computing metrics is
  // refused.
  EXPECT_EQ(cpu.GetProcessorCount(), 0);
  EXPECT_EQ(cpu.GetAvgProcessorBusy().GetCount(), 0);
  EXPECT_TRUE(cpu.IsConfigInvalid());
  EXPECT_FALSE(cpu.ComputeMetrics());
  // The summary now returns false but still adds the heading and one explaining line, so a page
  // has something to show.
  EXPECT_EQ(Summary(cpu, false),
            (std::vector<std::string>{kHeading, "<!=CSST_CPU_Infomation=KZRMSG>CPU information could not be "
                                                "collected from the Calder Management agent.<!/CSST_CPU_Infomation>"}));
}

TEST_F(CPUSubsystemTest, ProcessorTablesOfOtherShapes) {
  {  // No processor rows and an empty performance table.
    CPUSubsystem cpu;
    // A server without processor rows still loads successfully; an empty table is not treated as
    // an error.
    ASSERT_TRUE(Load(cpu, "cpunone"));
    EXPECT_EQ(cpu.GetProcessorCount(), 0);
    // The count is the number of performance rows less one for the total, so no rows give -1. The
    // total's index is then 0, which is why both OIDs below end in 0.
    EXPECT_EQ(cpu.GetOsProcessorCount(), -1);
    EXPECT_EQ(cpu.GetInterrupts().GetOid(), ".1.3.6.1.4.1.232.19.2.3.2.1.3.0");
    EXPECT_EQ(cpu.GetAvgProcessorBusy().GetOid(), ".1.3.6.1.4.1.232.19.2.3.2.1.4.0");
    EXPECT_EQ(cpu.GetConfigIssues(), 0);
    // With no processors the text is the plain "no issues" line, not the single-processor line
    // that a count of 1 gives.
    EXPECT_EQ(Summary(cpu), (std::vector<std::string>{kHeading, Detected(0, 2), kNoIssues, "<br>"}));
    EXPECT_TRUE(cpu.GetConfigSQL("S", kTime).empty());
    // The total instance does not answer: the sample fails and invalidates.
    auto session = OpenSession("cpunone");
    EXPECT_FALSE(cpu.CollectMetrics(*session));
    EXPECT_TRUE(cpu.IsConfigInvalid());
  }
  {  // One processor with a level-3 cache.
    CPUSubsystem cpu;
    ASSERT_TRUE(Load(cpu, "cpuone"));
    ASSERT_EQ(cpu.GetProcessorCount(), 1);
    // Two performance rows less the total leave one instance.
    EXPECT_EQ(cpu.GetOsProcessorCount(), 1);
    // The level-3 size of 4096 KB is shown as 4MB.
    EXPECT_EQ(cpu.GetProcessor(0)->GetDescription(), "Telvar Z7 Processor 3.0-GHz" + kWith + "4MB L3" + kCacheTag);
    EXPECT_EQ(Summary(cpu), (std::vector<std::string>{kHeading, Detected(1, 2),
                                                      "<!=CSST_Single_Processor=KZRMSG>Single processor system "
                                                      "(no conflicts possible).<!/CSST_Single_Processor>",
                                                      "<br>"}));
  }
  {  // Rows numbered from 1: the read of instance 0 fails the load.
    CPUSubsystem cpu;
    // Nothing is kept from a failed load: the count stays 0 and the configuration stays invalid.
    EXPECT_FALSE(Load(cpu, "cpubadindex"));
    EXPECT_EQ(cpu.GetProcessorCount(), 0);
    EXPECT_TRUE(cpu.IsConfigInvalid());
    cpu.SetHistoryLength(2);
    // Without a valid configuration the analysis returns false, but it still sets a message that
    // says why and leaves the action at 0.
    EXPECT_FALSE(cpu.AnalyzePerformance());
    EXPECT_EQ(cpu.GetStatus(), kStatusNotAnalysed);
    EXPECT_EQ(cpu.GetAnalysisMsgId(), kMsgConfigNotLoaded);
    EXPECT_EQ(cpu.GetActionMsgId(), 0);
  }
}

TEST_F(CPUSubsystemTest, CacheLevelsThatDiffer) {
  // Written here rather than taken for granted, because the second half of the test leaves 1024 in
  // the same object.
  ASSERT_TRUE(Simulator().SetInteger("cpulevel", kLevelL2Size, 2048));
  CPUSubsystem cpu;
  ASSERT_TRUE(Load(cpu, "cpulevel"));
  ASSERT_EQ(cpu.GetProcessorCount(), 2);
  EXPECT_EQ(cpu.GetProcessor(0)->GetCacheLevel(), 3);
  // The probe answered a text: level 2, and the level-2 size is read.
  EXPECT_EQ(cpu.GetProcessor(1)->GetCacheLevel(), 2);
  EXPECT_EQ(cpu.GetProcessor(1)->GetCacheKB(), 2048);
  // Both sizes are 2048 KB, so only the level bit is set, for level 3 against level 2.
  EXPECT_EQ(cpu.GetConfigIssues(), CPUSubsystem::kIssueCacheLevel);
  EXPECT_EQ(Summary(cpu), (std::vector<std::string>{kHeading, Detected(2, 2), kCacheText, "<br>"}));

  // A second size on the same agent needs a second object, since a loaded one would not read
  // again.
  ASSERT_TRUE(Simulator().SetInteger("cpulevel", kLevelL2Size, 1024));
  CPUSubsystem other;
  ASSERT_TRUE(Load(other, "cpulevel"));
  EXPECT_EQ(other.GetConfigIssues(), CPUSubsystem::kIssueCacheLevel | CPUSubsystem::kIssueCacheSize);
  // Sizes of 2048 and 1024 KB now set the size bit as well, yet the cache line appears once
  // because both bits share it.
  EXPECT_EQ(Summary(other), (std::vector<std::string>{kHeading, Detected(2, 2), kCacheText, "<br>"}));
}

TEST_F(CPUSubsystemTest, IssueMaskComparesWithTheFirstProcessor) {
  // The numbers are those of processor 1; processor 0 keeps the reset values and is the reference.
  // In "all", speed 0x01, bus 0x04 and cache size 0x10 add up to 0x15, and the different stepping
  // adds nothing.
  struct Case {
    const char* what;
    int mhz, fsb, step, cacheKB;
    int32_t mask;
    std::vector<std::string> texts;
  } cases[] = {
      {"equal", 2400, 1066, 6, 4096, 0, {kNoIssues}},
      {"speed", 2800, 1066, 6, 4096, 0x01, {kSpeedText}},
      {"bus", 2400, 800, 6, 4096, 0x04, {kFsbText}},
      {"cache size", 2400, 1066, 6, 2048, 0x10, {kCacheText}},
      {"stepping is not compared", 2400, 1066, 7, 4096, 0, {kNoIssues}},
      {"all", 2800, 800, 7, 2048, 0x15, {kSpeedText, kCacheText, kFsbText}},
  };
  for (const Case& c : cases) {
    // Restores the reference processor and the names; the four writes below then replace all the
    // numbers of processor 1, so no case inherits from the one before.
    ResetCpuSet();
    ASSERT_TRUE(Simulator().SetInteger("cpuset", SetMHz(1), c.mhz));
    ASSERT_TRUE(Simulator().SetInteger("cpuset", SetFsb(1), c.fsb));
    ASSERT_TRUE(Simulator().SetInteger("cpuset", SetStep(1), c.step));
    ASSERT_TRUE(Simulator().SetInteger("cpuset", SetCacheKB(1), c.cacheKB));
    // A fresh object for each case, because a valid configuration is not loaded a second time.
    CPUSubsystem cpu;
    ASSERT_TRUE(Load(cpu, "cpuset")) << c.what;
    EXPECT_EQ(cpu.GetConfigIssues(), c.mask) << c.what;
    // The issue texts stand between the count line and the closing break, in the order speed,
    // cache, bus.
    std::vector<std::string> expected{kHeading, Detected(2, 2)};
    expected.insert(expected.end(), c.texts.begin(), c.texts.end());
    expected.push_back("<br>");
    EXPECT_EQ(Summary(cpu), expected) << c.what;
  }

  // The stepping text exists for the 0x02 bit, last in order.
  CPUSubsystem cpu;
  std::vector<std::string> lines;
  // The mask is passed in directly, so no load is needed. Five bits give four lines, as cache
  // level and cache size have one text between them.
  EXPECT_TRUE(cpu.GetConfigIssueTexts(lines, 0x1F));
  EXPECT_EQ(lines, (std::vector<std::string>{kSpeedText, kCacheText, kFsbText,
                                             "<!=CSST_Diff_Stepping=KZRMSG>Configured processors "
                                             "have different stepping.<!/CSST_Diff_Stepping>"}));
}

TEST_F(CPUSubsystemTest, ServerLimitsFromTheCatalogue) {
  // Two catalogue rows that both end in the same key.
  Execute("INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) "
          "VALUES ('BX999G1', 2, 1)");
  Execute("INSERT INTO Supported_Servers (Model_Name, Max_Processors, Hyper_Threading_Support) "
          "VALUES ('TBX999G1', 4, 1)");
  // Blanks inside the key do not count, so "BX 140 G2 " still finds its row. Rows are matched by
  // the end of their name, and only a single match is accepted: "BX999 G1" meets both BX999G1 and
  // TBX999G1 and gets no limits.
  struct Case {
    const char* model;
    int32_t max;
    bool ht;
  } cases[] = {
      {"Brenmar  BX380 G3", 2, true},  {"Brenmar  BX 140 G2 ", 1, false},
      {"Brenmar  BX580 G3", 4, true},  {"Brenmar  BX777 G7", 0, false},  // no row
      {"Brenmar  BX999 G1", 0, false},                                   // two rows
      {"Brenmar", 0, false},                                             // no key after the prefix
      {"Brenmar  ", 0, false},         {"Brenmar  BX380_3", 0, false},   // "_" is no wildcard
      {"Brenmar  %", 0, false},        {"Brenmar  BX'380 G3", 0, false},
  };
  for (const Case& c : cases) {
    CPUSubsystem cpu;
    cpu.SetModel(c.model);
    // A model without a usable row is not an error: the call returns true and leaves the maximum
    // at 0 and hyperthreading off.
    EXPECT_TRUE(cpu.LookupServerLimits());
    EXPECT_EQ(cpu.GetMaxProcessors(), c.max) << c.model;
    EXPECT_EQ(cpu.SupportsHyperThreading(), c.ht) << c.model;
  }
  // The pattern covers both inserted rows. Left in place, they would stay in the catalogue for the
  // tests that follow.
  Execute("DELETE FROM Supported_Servers WHERE Model_Name LIKE '%BX999G1'");

  // An unknown model: no supported count, the short configuration line.
  CPUSubsystem cpu;
  auto session = OpenSession("testsrv");
  // Set by hand because the Load helper would put in the shared server's model, which has a
  // catalogue row.
  cpu.SetModel("Brenmar  BX777 G7");
  ASSERT_TRUE(cpu.LoadConfig(*session));
  // A maximum of 0 means unknown, so the line has no supported count.
  EXPECT_EQ(Summary(cpu)[1], Detected(2, 0));
  const auto details = cpu.GetConfigDetails();
  // Guards the two index accesses below, which would otherwise read past the end of a shorter
  // list.
  ASSERT_GE(details.size(), 3u);
  EXPECT_EQ(details[1], "2<!=CSST_Physical_Processor_Conf=KZRMSG> Physical Processor(s) "
                        "configured.<!/CSST_Physical_Processor_Conf>");
  EXPECT_EQ(details[2], "<br>");  // no hyperthreading line
}

TEST_F(CPUSubsystemTest, AnalysisOfTheAverageBusyPercentage) {
  // The cases sit on both sides of each limit: 75 is still level 1, 76 to 90 is level 2, and 91 is
  // level 3, the only level here that also carries an action message.
  struct Case {
    int busy;
    int32_t level, analysis, action;
  } cases[] = {
      {0, 1, 1012, 0}, {75, 1, 1012, 0}, {76, 2, 1021, 0}, {90, 2, 1021, 0}, {91, 3, 1030, 1030},
  };
  for (const Case& c : cases) {
    // Written before any sampling, so that each of the five samples reads the same number and
    // their average equals it.
    ASSERT_TRUE(Simulator().SetInteger("cpuset", kSetBusy, c.busy));
    CPUSubsystem cpu;
    ASSERT_TRUE(Load(cpu, "cpuset"));
    cpu.SetHistoryLength(5);
    auto session = OpenSession("cpuset");
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(cpu.CollectMetrics(*session));
    // Four samples held, five needed.
    EXPECT_TRUE(cpu.AnalyzePerformance());
    // Too few samples is an answer, not a failure: the call returns true with message 1000,
    // whereas an unloaded configuration makes it return false.
    EXPECT_EQ(cpu.GetStatus(), kStatusNotAnalysed);
    EXPECT_EQ(cpu.GetAnalysisMsgId(), 1000);
    // The fifth sample fills the history, and the same call now gives a verdict.
    ASSERT_TRUE(cpu.CollectMetrics(*session));
    EXPECT_TRUE(cpu.AnalyzePerformance());
    EXPECT_EQ(cpu.GetStatus(), c.level) << c.busy;
    EXPECT_EQ(cpu.GetAnalysisMsgId(), c.analysis) << c.busy;
    EXPECT_EQ(cpu.GetActionMsgId(), c.action) << c.busy;
  }

  // The history length reaches the metrics; the device clamps its own.
  CPUSubsystem cpu;
  cpu.SetHistoryLength(40);
  EXPECT_EQ(cpu.GetHistoryLength(), 25);
  EXPECT_EQ(cpu.GetProcessorQueue().GetHistoryLength(), 25);
  cpu.SetHistoryLength(1);
  EXPECT_EQ(cpu.GetHistoryLength(), 2);
  // The metric took the 1 as asked although the device raised its own length to 2; with 40, both
  // stop at 25.
  EXPECT_EQ(cpu.GetInterrupts().GetHistoryLength(), 1);
}

TEST_F(CPUSubsystemTest, MessageTextsInBothLanguages) {
  CPUSubsystem cpu;
  // No load is needed here, since the texts are found by message id in the database alone.
  cpu.SetStatusMessages(kStatusBottleneck, 1030, 1030);
  EXPECT_EQ(cpu.GetAnalysisMessage(), "Average processor utilization is above 90%: the processors are a bottleneck.");
  EXPECT_NE(cpu.GetActionMessage().find("add or upgrade processors"), std::string::npos);
  // "Status Not Known" is the text to look out for, so its absence shows that each id has a row.
  for (int32_t id : {1000, 1012, 1021}) {
    cpu.SetStatusMessage(kStatusNormal, id);
    EXPECT_EQ(cpu.GetAnalysisMessage().find("Status Not Known"), std::string::npos) << id;
  }

  const std::string clear = "DELETE FROM Analysis_Message WHERE Message_Id BETWEEN 1000 AND 1030";
  const std::string clearActions = "DELETE FROM Action_Message WHERE Message_Id BETWEEN 1000 AND 1030";
  // Both tables are emptied for this id range before the Japanese script runs, so the ids found
  // afterwards can only come from that script.
  Execute(clear);
  Execute(clearActions);
  const std::string data = kzr::test::SourceDir() + "/data/lang/";
  ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, data + "ja/cpu.sql"), "");
  EXPECT_EQ(Column("SELECT Message_Id FROM Analysis_Message WHERE Message_Id BETWEEN 1000 AND 1030 "
                   "ORDER BY Message_Id"),
            (std::vector<std::string>{"1000", "1012", "1021", "1030"}));
  cpu.SetStatusMessages(kStatusBottleneck, 1030, 1030);
  EXPECT_EQ(cpu.GetAnalysisMessage(),
            "プロセッサの平均使用率が 90% を超えています。プロセッサがボトルネックになっています。");
  EXPECT_FALSE(cpu.GetActionMessage().empty());
  Execute(clear);
  Execute(clearActions);
  // Brings the English rows back, because the tests share this database and others expect them.
  ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn, data + "en/cpu.sql"), "");
}

TEST_F(CPUSubsystemTest, ConfigurationRowsRunOnTheDatabase) {
  ResetCpuSet();
  // The quote tests the escaping and the 300 characters test the length limit of the name.
  ASSERT_TRUE(Simulator().SetOctets("cpuset", SetName(0), "O'Brien Z7"));
  ASSERT_TRUE(Simulator().SetOctets("cpuset", SetName(1), std::string(300, 'x')));
  ASSERT_TRUE(Simulator().SetInteger("cpuset", SetMHz(1), 2133));
  CPUSubsystem cpu;
  ASSERT_TRUE(Load(cpu, "cpuset"));
  const std::vector<std::string> rows = cpu.GetConfigSQL("KZR'1", kTime);
  ASSERT_EQ(rows.size(), 2u);
  // Quotes are doubled in server id, name and description alike. In the description 2400 MHz
  // becomes 2.4-GHz and 4096 KB becomes 4MB, while the numeric columns keep the raw values.
  EXPECT_EQ(rows[0], "INSERT INTO Processor_Cfg (Server_Id, Cfg_Time, Processor_Id, Slot, Socket, Name, MHz, "
                     "Step, FSB_Speed, Cache_Level, Cache_KB, Description) VALUES ('KZR''1','2024-05-01 "
                     "10:00:00',0,1,1,'O''Brien Z7',2400,6,1066,3,4096,'O''Brien Z7 2.4-GHz<!=PRO_With=KZRMSG> "
                     "with <!/PRO_With>4MB L3<!=PRO_Cache=KZRMSG> Cache<!/PRO_Cache>')");
  // Processor samples give no SQL of their own, even with a valid configuration.
  EXPECT_TRUE(cpu.GetMetricsSQL("KZR'1", kTime, kTime).empty());

  // Rows already in the table would upset the counts and the ordered lists below.
  Execute("DELETE FROM Processor_Cfg");
  KZRDatabase db;
  ASSERT_TRUE(db.OpenConnection());
  ASSERT_TRUE(db.BeginTransaction());
  // The statements run on the real engine within one transaction, and the queries that follow look
  // only at what was committed.
  ASSERT_TRUE(db.ExecuteSQLQuery(rows));
  ASSERT_TRUE(db.CommitTransation());
  db.CloseConnection();
  // The quote comes back single, and of the 300 characters 255 are stored.
  EXPECT_EQ(Column("SELECT Name FROM Processor_Cfg ORDER BY Processor_Id"),
            (std::vector<std::string>{"O'Brien Z7", std::string(255, 'x')}));
  EXPECT_EQ(Column("SELECT MHz FROM Processor_Cfg WHERE Server_Id = 'KZR''1' ORDER BY Processor_Id"),
            (std::vector<std::string>{"2400", "2133"}));
  const auto descriptions = Column("SELECT Description FROM Processor_Cfg ORDER BY Processor_Id");
  ASSERT_EQ(descriptions.size(), 2u);
  // The stored text equals the one in memory, so neither the markup nor the quote was altered on
  // the way.
  EXPECT_EQ(descriptions[0], cpu.GetProcessor(0)->GetDescription());
  EXPECT_EQ(Column("SELECT COUNT(*) FROM Processor_Cfg WHERE Cfg_Time = '2024-05-01 10:00:00'"),
            std::vector<std::string>{"2"});
  // Takes the odd names and the 2133 MHz out of the shared agent again.
  ResetCpuSet();
}

TEST_F(CPUSubsystemTest, TreeRecordIsOneLeafLine) {
  CPUSubsystem cpu;
  // A null file is refused with false and not written to.
  EXPECT_FALSE(cpu.WriteTreeRecord(nullptr));
  EXPECT_EQ(cpu.GetParentKey(), "Server");
  EXPECT_EQ(cpu.GetNodeKey(), "CPU");

  // A temporary file that disappears when it is closed, so nothing has to be deleted.
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(cpu.WriteTreeRecord(file));
  std::rewind(file);
  // One byte is held back from the read, so the buffer always ends in a zero.
  char buffer[512] = {};
  const size_t n = std::fread(buffer, 1, sizeof(buffer) - 1, file);
  std::fclose(file);
  // The record needs no loaded configuration. Angle brackets of the markup are written as the four
  // characters \x3c and \x3e, which is why the backslashes are doubled here.
  EXPECT_EQ(std::string(buffer, n),
            "\"Server\",  4, \"CPU\",  \"\\x3c!=CSST_Processors=KZRMSG\\x3eProcessors\\x3c!/CSST_Processors\\x3e\",  "
            "0, CPU \n");
}

}  // namespace
