#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>
#include <vector>

#include "analyser/foundation/ScriptText.h"
#include "playback/lib/PageText.h"
#include "playback/lib/PlaybackActions.h"
#include "playback/tests/actions/ActionTestSupport.h"
#include "playback/tests/support/PlaybackTestFiles.h"
#include "tests/support/TestEnv.h"

namespace playback_test {
namespace {

using kzr::test::TempDir;
using kzr::test::WriteFile;

const char kEnd[] = "12/14/2026 09:05:00 AM";

std::string Q(const std::string& text) { return ScriptText(text); }

// The last line of every menu answer: the installation's language.
const char kLanguage[] = "language   = 'en';\n";

std::string MenuLines(const std::string& rate, const std::string& file = "session.xml") {
  return "server_name  = 'TESTSRV';\nnum_of_samples   = '3';\nsampling_freq   = '" + rate +
         "';\nsession_start_time   = '" + Q("12/14/2026 09:00:00 AM") + "';\nsession_end_time   = '" + Q(kEnd) +
         "';\nplayback_file_url  = \"" + file + "\";\nserver_ip  = \"127.0.0.1\";\n";
}

TEST_F(ActionTest, PageActionsWithoutASession) {
  struct Case {
    const char* tag;
    const char* answer;
  } cases[] = {
      {"StatusPageDetails", "error='ERR_2002';\n"},
      {"MenuPageDetails", "error='ERR_2002';\n"},
      {"GraphPageDetails", "error='ERR_2002';\n"},
      {"StaticAnalysisPageDetails", "error='ERR_2002';\n"},
      {"SummaryPageDetails", "error='ERR_2002';\n"},
      {"InventoryPageDetails", ""},
      {"TreePageStatusUpdate", ""},
      {"TreePageFile", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.tag, "key=CPU"), c.answer) << c.tag;
}

TEST_F(ActionTest, PageAnswersOfTheFirstSample) {
  Play(SampleSessionPath(), 3600);
  const std::string sampleTime = "sample_Time   = '" + Q("12/14/2026 9:1:0") + "';\n";
  const std::string endTime = "session_end_time   = '" + Q(kEnd) + "';\n";
  struct Case {
    const char* tag;
    const char* query;
    std::string answer;
  } cases[] = {
      {"StatusPageDetails", "key=CPU",
       "navigation_text  = 'Processors';\nstatus_meter   = '1.gif';\n"
       "Status[0] = new StatusDetails  ('CPU Utilization','11','11','11','11','1',val);\n"
       "status_text   = '" +
           Q("<!=Ana101=KZRSTRINGS><!/Ana101>") + "';\naction_text   = '" + Q("<!=Act201=KZRSTRINGS><!/Act201>") +
           "';\n" + sampleTime + endTime + "timer = 3600;\n"},
      // A key of no record (or none) gives the timer line alone; keys are exact.
      {"StatusPageDetails", "key=cpu", "timer = 3600;\n"},
      {"StatusPageDetails", "", "timer = 3600;\n"},
      {"InventoryPageDetails", "key=CPU",
       "navigation_text  = 'Processors';\nstatus_meter   = '1.gif';\n"
       "Inventory[0] =  \"*Processors (2)\";\nInventory[1] =  \"Processor 1: 3000 MHz # 2800 MHz\";\n"
       "timer = 3600;\nrefresh   = 'Auto';\n"},
      // The backslash the export put before '")' is dropped; the quotes are escaped.
      {"InventoryPageDetails", "key=NIC0",
       "navigation_text  = 'Orvan KD7 Gigabit Server Adapter';\nstatus_meter   = '1.gif';\n"
       "Inventory[0] =  \"Slot 2\";\nInventory[1] =  \"" +
           Q("Driver \")\" v1") +
           "\";\n"
           "timer = 3600;\nrefresh   = 'Auto';\n"},
      {"InventoryPageDetails", "key=nothing", "timer = 3600;\nrefresh   = 'Auto';\n"},
      {"GraphPageDetails", "key=NIC0",
       "navigation_text  = 'Orvan KD7 Gigabit Server Adapter';\nstatus_meter   = '1.gif';\n"
       "val = '  10 ' ;\nGraph[0] = new GraphDetails  ('Bytes/Sec','1000','1000','1000','1500','0.01',val);\n"
       "val = '  0 ' ;\nGraph[1] = new GraphDetails  ('Errors','0','0','0','0','1',val);\n"
       "num_of_samples = 3\n" +
           sampleTime + endTime + "timer = 3600;\nGraphValues[0] = '1000';\nGraphValues[1] = '0';\n"},
      {"MenuPageDetails", "", "refresh   = 0;\n" + MenuLines("3600") + kLanguage},
      {"TreePageStatusUpdate", "",
       "TreeArray[0] = new TreeStatus('SERVER','1');\n\nTreeArray[1] = new TreeStatus('CPU','1');\n\n"
       "TreeArray[2] = new TreeStatus('MEM','1');\n\nTreeArray[3] = new TreeStatus('NIC','1');\n\n"
       "TreeArray[4] = new TreeStatus('STORAGE','1');\n\nTreeArray[5] = new TreeStatus('PCISUBSYSTEM','1');\n\n"
       "TreeArray[6] = new TreeStatus('NIC0','2');\n\nTreeArray[7] = new TreeStatus('NIC0P0','2');\n\n"},
      {"StaticAnalysisPageDetails", "",
       "Inventory[0] = \"*Static analysis\"\nInventory[1] = \"" + Q("<b>Server</b> TESTSRV#Break#") +
           "\"\nInventory[2] = \"Processors: 2\"\nInventory[3] = \"Memory: 4096 MB\"\n"},
      {"SummaryPageDetails", "",
       "short_file_name = \"session.xml\";\nserver_name   = 'TESTSRV';\npb_sample_rate   = '60';\n"
       "pb_anaysis_sample   = '3';\npb_start_time   = '" +
           Q("12/14/2026 09:00:00 AM") + "';\npb_end_time   = '" + Q(kEnd) +
           "';\nsession_sample_rate   = '3600';\nsession_start_time   = '';\nsession_end_time   = '';\n"
           "timer = 3600;\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get(c.tag, c.query), c.answer) << c.tag << " " << c.query;
  const std::string tree = Get("TreePageFile");
  EXPECT_EQ(tree.substr(0, tree.find('\n') + 1),
            "Tree[0] = new TreeDetails(\"\",  0, \"SERVER\",  \"TESTSRV\",  1, Server) ;\n");
  EXPECT_NE(tree.find("Tree[7] = new TreeDetails(\"SERVER\",  1, \"PCISUBSYSTEM\",  \"PCI\",  1, "
                      "PCISUBSYSTEM) ;\n"),
            std::string::npos);
}

TEST_F(ActionTest, MenuMovesAndFlags) {
  Play(SampleSessionPath(), 3600);
  struct Case {
    std::string body;
    std::string answer;
    const char* sampleTime;
  } cases[] = {
      {Form({{"MoveAction", "II"}}),
       "refresh   = 2;\n" + MenuLines("3600") + "AllPreviousDisabled   = true;\n" + kLanguage,
       "12/14/2026 09:01:00 AM"},
      {Form({{"MoveAction", ">"}}), "refresh   = 2;\n" + MenuLines("3600") + kLanguage, "12/14/2026 09:02:00 AM"},
      {Form({{"MoveAction", ">>"}}), "refresh   = 2;\n" + MenuLines("3600") + "AllNextDisabled   = true;\n" + kLanguage,
       "12/14/2026 09:04:00 AM"},
      {Form({{"MoveAction", ">>x"}}), MenuLines("3600") + "AllNextDisabled   = true;\n" + kLanguage,
       "12/14/2026 09:04:00 AM"},
      {Form({{"MoveAction", "<"}}), "refresh   = 2;\n" + MenuLines("3600") + kLanguage, "12/14/2026 09:03:00 AM"},
      {Form({{"MoveAction", "<<"}}),
       "refresh   = 2;\n" + MenuLines("3600") + "AllPreviousDisabled   = true;\n" + kLanguage,
       "12/14/2026 09:01:00 AM"},
      {Form({{"MoveAction", ">"}}), "refresh   = 2;\n" + MenuLines("3600") + kLanguage, "12/14/2026 09:02:00 AM"},
      {Form({{"MoveAction", "|<<more"}}),
       "refresh   = 2;\n" + MenuLines("3600") + "AllPreviousDisabled   = true;\n" + kLanguage,
       "12/14/2026 09:01:00 AM"},
      // Resumes: a rate from the post; a negative one or none keeps the rate.
      {Form({{"MoveAction", "Auto"}, {"SampleRate", "7200"}}), "refresh   = 1;\n" + MenuLines("7200") + kLanguage,
       "12/14/2026 09:01:00 AM"},
      {Form({{"MoveAction", "Automatic"}, {"SampleRate", "-3"}}), "refresh   = 1;\n" + MenuLines("7200") + kLanguage,
       "12/14/2026 09:01:00 AM"},
      {Form({{"MoveAction", ""}}), "refresh   = 1;\n" + MenuLines("7200") + kLanguage, "12/14/2026 09:01:00 AM"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post("MenuPageDetails", c.body), c.answer) << c.body;
    EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), c.sampleTime) << c.body;
  }
  // A GET with a move moves nothing and tells the play mode.
  EXPECT_EQ(Get("MenuPageDetails", "MoveAction=%3E"), "refresh   = 1;\n" + MenuLines("7200") + kLanguage);
  EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), "12/14/2026 09:01:00 AM");
  // By hand the status and summary timers are 0, the inventory has no timer.
  Post("MenuPageDetails", Form({{"MoveAction", "II"}}));
  EXPECT_EQ(Get("StatusPageDetails", "key=nothing"), "timer = 0;\n");
  EXPECT_EQ(Get("InventoryPageDetails", "key=nothing"), "refresh   = 'Manual';\n");
  const std::string summary = Get("SummaryPageDetails");
  EXPECT_EQ(summary.substr(summary.size() - 10), "timer = 0\n");
}

// Three samples, the first two of one time: the pages reach the second
// going back as going forward, and offer a move back from it.
TEST_F(ActionTest, SamplesOfOneTimeAreEachReachedBack) {
  TempDir dir("kzr-playback");
  const std::string path = dir.File("one-time.xml");
  WriteFile(path, Replace(WithoutSample(SampleSessionText(), 3), "09:02:00", "09:01:00"));
  Play(path, 3600);
  const std::string menu = "refresh   = 2;\n" + MenuLines("3600", "one-time.xml");
  struct Case {
    const char* move;
    std::string flags;
    const char* cpu;
  } cases[] = {
      {"II", "AllPreviousDisabled   = true;\n", "11"},
      {">", "", "21"},
      {">", "AllNextDisabled   = true;\n", "31"},
      {"<", "", "21"},
      {"<", "AllPreviousDisabled   = true;\n", "11"},
      {">>", "AllNextDisabled   = true;\n", "31"},
      {"<", "", "21"},
      {">", "AllNextDisabled   = true;\n", "31"},
      {"<<", "AllPreviousDisabled   = true;\n", "11"},
      {">", "", "21"},
      {"|<<", "AllPreviousDisabled   = true;\n", "11"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post("MenuPageDetails", Form({{"MoveAction", c.move}})), menu + c.flags + kLanguage) << c.move;
    const std::string status = Get("StatusPageDetails", "key=CPU");
    EXPECT_NE(status.find("('CPU Utilization','" + std::string(c.cpu) + "'"), std::string::npos) << c.move << "\n"
                                                                                                 << status;
  }
}

TEST_F(ActionTest, TheLanguageAndTheRecordedGraphValuesComeLast) {
  Play(SampleSessionPath(), 3600);
  auto endsWith = [](const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
  };
  {
    kzr::test::ScopedRegistry japanese(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nLanguage=ja\n");
    const std::string menu = Get("MenuPageDetails");
    EXPECT_TRUE(endsWith(menu, MenuLines("3600") + "language   = 'ja';\n")) << menu;
  }
  EXPECT_TRUE(endsWith(Get("MenuPageDetails"), kLanguage));
  // The second sample's graph: two points per line, each with the value
  // that its sample recorded.
  Post("MenuPageDetails", Form({{"MoveAction", ">"}}));
  const std::string graph = Get("GraphPageDetails", "key=NIC0");
  EXPECT_NE(graph.find("val = '  10,20 ' ;\n"), std::string::npos) << graph;
  EXPECT_TRUE(endsWith(graph, "timer = 0;\nGraphValues[0] = '1000,2000';\nGraphValues[1] = '0,0';\n")) << graph;
}

TEST_F(ActionTest, StoppedSessionAnswersItsCodeOnce) {
  Play(SampleSessionPath(), 0);  // plays to the end at once
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"), "error='ERR_1006';\n");
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"), "error='ERR_2002';\n");
  EXPECT_EQ(g_Sessions().Current(), nullptr);
}

// The sample session cut inside its fourth sample (at 09:04), as an export
// that ended early leaves its file.
std::string CutSession(const TempDir& dir) {
  const std::string whole = SampleSessionText();
  const std::string path = dir.File("cut.xml");
  WriteFile(path, whole.substr(0, whole.find("'CPU Utilization','41'")));
  return path;
}

TEST_F(ActionTest, ACutSampleIsNamedInTheAnswers) {
  TempDir dir("kzr-playback");
  const std::string path = CutSession(dir);
  const std::string en =
      "sample_error   = '" +
      Q("The recorded file ends inside the sample of 12/14/2026 9:4:0: that sample cannot be shown.") + "';\n";
  const std::string ja =
      "sample_error   = '" +
      Q("記録ファイルは 12/14/2026 9:4:0 のサンプルの途中で終わっています。このサンプルは表示できません。") + "';\n";
  const std::string third = "sample_Time   = '" + Q("12/14/2026 9:3:0") + "';\n";
  Play(path, 3600);
  struct Case {
    const char* move;
    std::string answer;
    const char* sampleTime;
  } cases[] = {
      {">>", "refresh   = 2;\n" + MenuLines("3600", "cut.xml") + "AllNextDisabled   = true;\n" + en + kLanguage,
       "9:03:00"},
      {">", "refresh   = 2;\n" + MenuLines("3600", "cut.xml") + "AllNextDisabled   = true;\n" + en + kLanguage,
       "9:03:00"},
      {"<", "refresh   = 2;\n" + MenuLines("3600", "cut.xml") + kLanguage, "9:02:00"},
      {">", "refresh   = 2;\n" + MenuLines("3600", "cut.xml") + "AllNextDisabled   = true;\n" + en + kLanguage,
       "9:03:00"},
      {"<<", "refresh   = 2;\n" + MenuLines("3600", "cut.xml") + "AllPreviousDisabled   = true;\n" + kLanguage,
       "9:01:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post("MenuPageDetails", Form({{"MoveAction", c.move}})), c.answer) << c.move;
    EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), "12/14/2026 0" + std::string(c.sampleTime) + " AM") << c.move;
  }
  Post("MenuPageDetails", Form({{"MoveAction", ">>"}}));
  // The status page shows the third sample with its own values.
  const std::string status = Get("StatusPageDetails", "key=CPU");
  EXPECT_NE(status.find("('CPU Utilization','31'"), std::string::npos) << status;
  EXPECT_NE(status.find(third), std::string::npos) << status;
  {
    kzr::test::ScopedRegistry japanese(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nLanguage=ja\n");
    const std::string menu = Get("MenuPageDetails");
    EXPECT_NE(menu.find(ja + "language   = 'ja';\n"), std::string::npos) << menu;
  }
  EXPECT_EQ(Get("StopPlay"), "error='ERR_2003';\n");
  // Automatic play stops on the third sample and says why, once.
  Play(path, 0);
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"), "error='ERR_1006';\n" + en);
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"), "error='ERR_2002';\n");

  // A file cut inside its first sample does not play.
  const std::string whole = SampleSessionText();
  const std::string first = dir.File("first.xml");
  WriteFile(first, whole.substr(0, whole.find("'CPU Utilization','11'")));
  EXPECT_EQ(Post("StartPlay", Form({{"FileURL", first}, {"SampleRate", "5"}})),
            "error='ERR_1006';\nsample_error   = '" +
                Q("The recorded file ends inside the sample of 12/14/2026 9:1:0: that sample cannot be shown.") +
                "';\nserver_id=0 ;");
  EXPECT_EQ(g_Sessions().Current(), nullptr);
}

// The answers on files whose samples cannot all be read: ">" goes over a
// damaged sample and the menu answer names it; where nothing whole follows,
// ">" is not offered and the answer says why; a file cut inside the head of
// its first sample does not play and says so.
TEST_F(ActionTest, DamagedSamplesAreNamedInTheAnswers) {
  TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  const std::string japanese = "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nLanguage=ja\n";
  auto sentence = [](const std::string& text) { return "sample_error   = '" + Q(text) + "';\n"; };
  auto sampleTime = [](const std::string& time) { return "sample_Time   = '" + Q(time) + "';\n"; };
  auto move = [](const char* m) { return Post("MenuPageDetails", Form({{"MoveAction", m}})); };
  const std::string menu = "refresh   = 2;\n" + MenuLines("3600", "damaged.xml");

  // The second sample's time cannot be read, the fourth is damaged.
  const std::string path = dir.File("damaged.xml");
  WriteFile(path, BadBytesIn(TimeUnreadable(whole, 1), 3));
  Play(path, 3600);
  const std::string passed =
      "The sample after 12/14/2026 9:1:0 in the recorded file cannot be read: it was passed over.";
  const std::string last = "The sample of 12/14/2026 9:4:0 in the recorded file cannot be read.";
  // ">" goes over the second to the third, the last whole sample: ">" is
  // not offered there, and the answer names both.
  const std::string both = passed + " " + last;
  EXPECT_EQ(move(">"), menu + "AllNextDisabled   = true;\n" + sentence(both) + kLanguage);
  const std::string status = Get("StatusPageDetails", "key=CPU");
  EXPECT_NE(status.find("('CPU Utilization','31'"), std::string::npos) << status;
  EXPECT_NE(status.find(sampleTime("12/14/2026 9:3:0")), std::string::npos) << status;
  {
    kzr::test::ScopedRegistry ja(japanese);
    EXPECT_NE(Get("MenuPageDetails")
                  .find(sentence("記録ファイルの 12/14/2026 9:1:0 の次のサンプルを読み取れないため、飛ばしました。"
                                 "記録ファイルの 12/14/2026 9:4:0 のサンプルを読み取れません。")),
              std::string::npos);
  }
  // A move that cannot be made moves nothing.
  EXPECT_EQ(move(">"), menu + "AllNextDisabled   = true;\n" + sentence(both) + kLanguage);
  EXPECT_EQ(move(">>"), menu + "AllNextDisabled   = true;\n" + sentence(last) + kLanguage);
  EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), "12/14/2026 09:03:00 AM");
  EXPECT_EQ(move("<"), menu + "AllPreviousDisabled   = true;\n" + sentence(passed) + kLanguage);
  EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), "12/14/2026 09:01:00 AM");
  EXPECT_EQ(Get("StopPlay"), "error='ERR_2003';\n");
  // Automatic play goes over the second and stops on the third, saying why.
  Play(path, 0);
  ASSERT_TRUE(WaitForStop());
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"), "error='ERR_1006';\n" + sentence(both));

  // Cut cleanly after the third sample.
  const std::string cut = dir.File("cut.xml");
  WriteFile(cut, CutAfter(whole, 2));
  Play(cut, 3600);
  const std::string early = "The recorded file ends early, after the sample of 12/14/2026 9:3:0.";
  EXPECT_EQ(move(">>"), "refresh   = 2;\n" + MenuLines("3600", "cut.xml") + "AllNextDisabled   = true;\n" +
                            sentence(early) + kLanguage);
  {
    kzr::test::ScopedRegistry ja(japanese);
    EXPECT_NE(Get("MenuPageDetails").find(sentence("記録ファイルは 12/14/2026 9:3:0 のサンプルの後で途切れています。")),
              std::string::npos);
  }
  EXPECT_EQ(Get("StopPlay"), "error='ERR_2003';\n");

  // Cut inside the head of the first sample.
  const std::string head = dir.File("head.xml");
  WriteFile(head, whole.substr(0, whole.find("09:01:00")));
  EXPECT_EQ(Post("StartPlay", Form({{"FileURL", head}, {"SampleRate", "5"}})),
            "error='ERR_1006';\n" +
                sentence("The recorded file ends inside its first sample: no sample can be shown.") + "server_id=0 ;");
  {
    kzr::test::ScopedRegistry ja(japanese);
    EXPECT_EQ(Post("StartPlay", Form({{"FileURL", head}, {"SampleRate", "5"}})),
              "error='ERR_1006';\n" +
                  sentence("記録ファイルは最初のサンプルの途中で終わっています。表示できるサンプルはありません。") +
                  "server_id=0 ;");
  }
  EXPECT_EQ(g_Sessions().Current(), nullptr);
}

// A node that a sample does not name shows no values in that sample: no
// status (-1), no data, texts or graph, and no tree status line.
TEST_F(ActionTest, ANodeMissingFromASampleShowsNoValues) {
  TempDir dir("kzr-playback");
  const std::string path = dir.File("missing.xml");
  WriteFile(path, WithoutNode(SampleSessionText(), 1, "1"));
  Play(path, 3600);
  Post("MenuPageDetails", Form({{"MoveAction", ">"}}));
  const std::string none = "navigation_text  = 'Processors';\nstatus_meter   = '-1.gif';\n";
  const std::string end = "session_end_time   = '" + Q(kEnd) + "';\n";
  const std::string second = "sample_Time   = '" + Q("12/14/2026 9:2:0") + "';\n";
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"),
            none + "status_text   = '';\naction_text   = '';\n" + second + end + "timer = 0;\n");
  EXPECT_EQ(Get("GraphPageDetails", "key=CPU"), none + "num_of_samples = 3\n" + second + end + "timer = 0;\n");
  EXPECT_EQ(Get("TreePageStatusUpdate").find("'CPU'"), std::string::npos);
  EXPECT_NE(Get("TreePageStatusUpdate").find("'MEM'"), std::string::npos);
  // From the third sample back: the same.
  Post("MenuPageDetails", Form({{"MoveAction", ">"}}));
  EXPECT_NE(Get("StatusPageDetails", "key=CPU").find("('CPU Utilization','31'"), std::string::npos);
  Post("MenuPageDetails", Form({{"MoveAction", "<"}}));
  EXPECT_EQ(Get("StatusPageDetails", "key=CPU"),
            none + "status_text   = '';\naction_text   = '';\n" + second + end + "timer = 0;\n");
}

TEST_F(ActionTest, HostileRequestValuesAreEscaped) {
  const std::string end = "12/14/2026 09:05:00 AM'</script><script>alert(1)</script>";
  Play(SampleSessionPath(), 3600, "&" + Form({{"StartDate", "12/14/2026 09:00:00 AM"}, {"EndDate", end}}));
  const std::string summary = Get("SummaryPageDetails");
  EXPECT_NE(summary.find("session_end_time   = '" + Q(end) + "';\n"), std::string::npos) << summary;
  const std::string status = Get("StatusPageDetails", "key=CPU");
  EXPECT_NE(status.find("session_end_time   = '" + Q(end) + "';\n"), std::string::npos) << status;
  for (const std::string& answer : {summary, status, Get("MenuPageDetails")}) {
    EXPECT_EQ(answer.find("</script>"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("'</"), std::string::npos) << answer;
  }
  EXPECT_EQ(Get("StatusPageDetails", "key=" + kzr::test::UrlEncode("CPU');alert(1);//")), "timer = 3600;\n");
}

TEST_F(ActionTest, TamperedFileCannotPutScriptIntoAPage) {
  TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  struct Case {
    std::string name;
    std::string from, to;
    const char* tag;
    const char* query;
    std::string expected;  // a line the answer holds ("" none)
    std::string absent;    // a text the answer must not hold
  } cases[] = {
      {"data group as code", "#('CPU Utilization','11'", "#('CPU'+alert(1)+'','11'", "StatusPageDetails", "key=CPU",
       "status_text   = ", "Status["},
      {"quote in a label", "#('CPU Utilization','11'", "#('CPU\\'s load','11'", "StatusPageDetails", "key=CPU",
       "Status[0] = new StatusDetails  ('" + Q("CPU's load") + "','11'", "alert"},
      {"inventory line", "$\"*Processors (2)\"|", "$\"x\"+alert(1)+\"y\"|", "InventoryPageDetails", "key=CPU",
       "Inventory[0] =  \"" + Q("x\"+alert(1)+\"y") + "\";\n", "\"x\"+alert"},
      {"tree line", "\"SERVER\",  1, \"CPU\",  \"Processors\",  1, CPU ",
       "\"SERVER\",  1, \"CPU\"); alert(1); (\"x\",  \"Processors\",  1, CPU ", "TreePageFile", "",
       "Tree[6] = new TreeDetails(", "alert"},
      {"node id", "<NodeId><![CDATA[CPU]]>", "<NodeId><![CDATA[CPU');alert(1);//]]>", "TreePageStatusUpdate", "",
       "TreeArray[1] = new TreeStatus('" + Q("CPU');alert(1);//") + "','1');\n", "'CPU')"},
      {"graph values", "#(11)", "#(11'+alert(1)+')", "GraphPageDetails", "key=CPU",
       "val = '" + Q("  11'+alert(1 ") + "' ;\n", "'  11'+"},
      {"analysis text", "<!=Ana101=KZRSTRINGS><!/Ana101>", "x'</script><script>alert(1)</script>", "StatusPageDetails",
       "key=CPU", "status_text   = '" + Q("x'</script><script>alert(1)</script>") + "';\n", "</script>"},
      {"static analysis", "$\"Processors: 2\"|", "$\"a\";alert(1);\"b\"|", "StaticAnalysisPageDetails", "",
       "Inventory[2] = \"" + Q("a\";alert(1);\"b") + "\"\n", "\"a\";"},
      {"server name", "<ServerName> TESTSRV </ServerName>", "<ServerName> T'); alert(1);// </ServerName>",
       "MenuPageDetails", "", "server_name  = '" + Q("T'); alert(1);//") + "';\n", "'T')"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(whole.find(c.from), std::string::npos) << c.name;
    const std::string path = dir.File("tampered.xml");
    WriteFile(path, Replace(whole, c.from, c.to));
    Play(path, 3600);
    const std::string answer = Get(c.tag, c.query);
    EXPECT_NE(answer.find(c.expected), std::string::npos) << c.name << "\n" << answer;
    EXPECT_EQ(answer.find(c.absent), std::string::npos) << c.name << "\n" << answer;
    EXPECT_EQ(Get("StopPlay"), "error='ERR_2003';\n");
  }
}

TEST(PageText, ScriptArgumentsKeepsTheWritersFormsOnly) {
  struct Case {
    const char* in;
    bool ok;
    const char* out;
  } cases[] = {
      {"'a','1.5','-2',val", true, "'a','1.5','-2',val"},
      {"\"\",  0, \"SERVER\",  \"T\",  1, Server", true, "\"\",  0, \"SERVER\",  \"T\",  1, Server"},
      {"\"a\\\\b\", 'c\\'d'", true, nullptr},
      {"'a'+alert(1)", false, nullptr},
      {"'a');alert(1);('", false, nullptr},
      {"'unclosed", false, nullptr},
      {"a,,b", false, nullptr},
      {"", false, nullptr},
      {"f(1)", false, nullptr},
      {"'x'//", false, nullptr},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(ScriptArguments(c.in, out), c.ok) << c.in;
    if (c.out != nullptr) {
      EXPECT_EQ(out, c.out) << c.in;
    }
  }
  std::string out;
  ASSERT_TRUE(ScriptArguments("\"a<\\/b\"", out));
  EXPECT_EQ(out, "\"" + Q("a</b") + "\"");
}

TEST(PageText, FormatLogicalDrive) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", ""},
      {"x", " "},
      {"ab", "a "},
      {"\"A\",  0 \"B\" 1 x", "\"A\",,   ,\"B\" 1  "},
      {"\"S\",  4 \"LogicalDrive 1\" z", "\"S\",,  -1, \"LogicalDrive 1\"  "},
      // Only the first ", 0 " and ", 4 " change.
      {"a, 0 b, 0 c, 4 d, 4 e", "a  ,0 b, 0,c, 4,d, 4  "},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatLogicalDrive(c.in), c.out) << c.in;
}

TEST(PageText, TreeStatusLinesHaveNoGaps) {
  PlaybackSession session;
  const std::pair<const char*, int> records[] = {{"A", -1}, {"B", 2}, {"C", -1}, {"D'x", 3}};
  for (const auto& [id, status] : records) {
    auto record = std::make_unique<InventoryRecord>();
    record->SetNodeId(id);
    record->SetTStatus(status);
    session.AddRecord(std::move(record));
  }
  std::vector<std::string> lines;
  session.BuildTreeStatus(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"TreeArray[0] = new TreeStatus('B','2');\n",
                                             "TreeArray[1] = new TreeStatus('" + Q("D'x") + "','3');\n"}));
}

TEST(PageText, BuildersOnEndDatesAndShortNames) {
  struct Case {
    const char* file;
    const char* endDate;
    const char* menuEnd;
    const char* statusEnd;
    const char* shortName;
  } cases[] = {
      {"/a/b/c.xml", "", kEnd, kEnd, "c.xml"},
      {"C:\\x\\y\\d.xml", "12/14/2026 09:06:00 AM", kEnd, "12/14/2026 09:06:00 AM", "d.xml"},
      {"e.xml", "12/14/2026 09:04:00 AM", "12/14/2026 09:04:00 AM", "12/14/2026 09:04:00 AM", "e.xml"},
      {"/x\\y/f.xml", "Q", "Q", "Q", "f.xml"},
  };
  for (const Case& c : cases) {
    PlaybackSession session;
    session.SetFileUrl(c.file);
    session.SetSessionEndTime(kEnd);
    session.SetEndDate(c.endDate);
    auto record = std::make_unique<InventoryRecord>();
    record->SetNodeId("K");
    session.AddRecord(std::move(record));
    PlaybackLockHolder hold;
    EXPECT_EQ(session.BuildMenuPage()[4], c.menuEnd) << c.file;
    EXPECT_EQ(session.BuildStatusPage("K")[6], c.statusEnd) << c.file;
    EXPECT_EQ(session.BuildStatusPage("K")[1], "-1") << c.file;
    EXPECT_EQ(session.GetShortFileName(), c.shortName) << c.file;
  }
}

// The forms of a page action's answer, line by line (a quoted script literal
// holds no raw quote of its kind and no line break).
struct PageForm {
  std::regex lines;          // the form of every line but the last
  std::regex last;           // the form of the last line
  bool emptyWithoutSession;  // else "error='ERR_2002';" without a session
};

const std::map<std::string, PageForm>& PageForms() {
  static const std::map<std::string, PageForm> forms = [] {
    const std::string q = R"('(?:[^'\\]|\\.)*')", dq = R"("(?:[^"\\]|\\.)*")";
    const std::string node = "navigation_text  = " + q + ";|status_meter   = '-?\\d+\\.gif';";
    const std::string times = "sample_Time   = " + q + ";|session_end_time   = " + q + ";";
    const std::string tree = R"(Tree\[\d+\] = new TreeDetails\(.*\) ;)";
    const std::string analysis = R"(Inventory\[\d+\] = )" + dq;
    std::map<std::string, PageForm> m;
    m["StatusPageDetails"] = {std::regex(node + R"(|Status\[\d+\] = new StatusDetails  \(.*\);|status_text   = )" + q +
                                         ";|action_text   = " + q + ";|" + times),
                              std::regex(R"(timer = \d+;)"), false};
    // The recorded values of the graph lines come after the timer.
    const std::string timer = R"(timer = \d+;)", values = R"(GraphValues\[\d+\] = )" + q + ";";
    m["GraphPageDetails"] = {std::regex(node + "|val = " + q + R"( ;|Graph\[\d+\] = new GraphDetails  \(.*\);)" +
                                        R"(|num_of_samples = \d+|)" + times + "|" + timer + "|" + values),
                             std::regex(timer + "|" + values), false};
    m["InventoryPageDetails"] = {std::regex(node + R"(|Inventory\[\d+\] =  )" + dq + R"(;|timer = \d+;)"),
                                 std::regex("refresh   = '(Manual|Auto)';"), true};
    m["TreePageStatusUpdate"] = {std::regex(R"(TreeArray\[\d+\] = new TreeStatus\()" + q + R"(,'-?\d+'\);|)"),
                                 std::regex(""), true};
    m["TreePageFile"] = {std::regex(tree), std::regex(tree), true};
    m["StaticAnalysisPageDetails"] = {std::regex(analysis), std::regex(analysis), false};
    m["SummaryPageDetails"] = {std::regex("short_file_name = " + dq +
                                          ";|(server_name|pb_sample_rate|pb_anaysis_sample|pb_start_time|pb_end_time|"
                                          "session_sample_rate|session_start_time|session_end_time) += " +
                                          q + ";"),
                               std::regex(R"(timer = (0|\d+;))"), false};
    m["MenuPageDetails"] = {
        std::regex("refresh   = [0-2];|(server_name|num_of_samples|sampling_freq|session_start_time|session_end_time) "
                   "+= " +
                   q + ";|(playback_file_url|server_ip)  = " + dq + ";|All(Previous|Next)Disabled   = true;" +
                   "|sample_error   = " + q + ";"),
        std::regex("language   = " + q + ";"), false};
    return m;
  }();
  return forms;
}

// Whether `answer` is a whole answer of the page action `tag`: the answer
// without a session, the code of a session played to its end, or lines of
// the action's forms.
bool WellFormedPage(const std::string& tag, const std::string& answer) {
  const PageForm& form = PageForms().at(tag);
  if (answer == (form.emptyWithoutSession ? "" : "error='ERR_2002';\n") || answer == "error='ERR_1006';\n") {
    return true;
  }
  if (answer.empty() || answer.back() != '\n') return false;
  std::vector<std::string> lines;
  for (size_t from = 0, end; (end = answer.find('\n', from)) != std::string::npos; from = end + 1) {
    lines.push_back(answer.substr(from, end - from));
  }
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    if (!std::regex_match(lines[i], form.lines)) return false;
  }
  return std::regex_match(lines.back(), form.last);
}

// Page requests, moves, stops and starts from several threads at once: run
// under the sanitizers, nothing may touch a released session or record, and
// every answer is whole (Get and Post check that each is a 200).
TEST_F(ActionTest, StopWhilePagesReadStress) {
  const std::string start = Form({{"FileURL", SampleSessionPath()}, {"SampleRate", "0"}});
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      const char* tags[] = {"StatusPageDetails",         "GraphPageDetails", "InventoryPageDetails",
                            "TreePageStatusUpdate",      "TreePageFile",     "SummaryPageDetails",
                            "StaticAnalysisPageDetails", "MenuPageDetails"};
      for (int i = 0; i < 150 && !done; ++i) {
        const std::string tag = tags[(i + t) % 8];
        if (t == 3 && i % 3 == 0) {
          const std::string answer = Post("MenuPageDetails", Form({{"MoveAction", i % 2 == 0 ? ">>" : "<<"}}));
          EXPECT_TRUE(WellFormedPage("MenuPageDetails", answer)) << answer;
          EXPECT_TRUE(answer.rfind("error='", 0) == 0 || answer.rfind("refresh   = 2;\n", 0) == 0) << answer;
        } else {
          const std::string answer = Get(tag, "key=NIC0");
          EXPECT_TRUE(WellFormedPage(tag, answer)) << tag << "\n" << answer;
        }
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Get("StartPlay", start), "server_id=1 ;");
    if (i % 2 == 0) {
      const std::string stopped = Get("StopPlay");
      EXPECT_TRUE(stopped.empty() || stopped == "error='ERR_2003';\n") << stopped;
    } else {
      const std::string status = Get("StatusPageDetails");
      EXPECT_TRUE(WellFormedPage("StatusPageDetails", status)) << status;
    }
  }
  done = true;
  for (auto& t : readers) t.join();
}

}  // namespace
}  // namespace playback_test
