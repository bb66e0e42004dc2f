// The HTML summary report of sessions that the service recorded: golden
// pages of two sessions in both languages, the share step, and the edge
// cases of the layout on changed stored rows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/common/DateForms.h"
#include "tools/common/Messages.h"
#include "tools/reporting/HtmlReport.h"
#include "tools/reporting/ReportRun.h"
#include "tools/reporting/ReportStrings.h"
#include "tools/reporting/tests/support/RecordedSessions.h"

namespace kzr::test {
namespace {

using namespace kzr::tools;
using namespace kzr::tools::reporting;

class StringOutput : public ReportOutput {
 public:
  void Write(const std::string& text) override { page += text; }
  std::string page;
};

std::string GoldenPath(const std::string& name) {
  const char* source = std::getenv("KZR_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/tools/reporting/tests/golden/" + name;
}

// The page of the golden file; with KZR_UPDATE_GOLDEN=1 the file is written
// from `page` first.
std::string Golden(const std::string& name, const std::string& page) {
  if (!page.empty() && kzr::test::UpdateGolden() && CurrentEngine() == Engine::kSqlite) {
    std::ofstream(GoldenPath(name), std::ios::binary) << page;
  }
  std::ifstream in(GoldenPath(name), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A stored time in the window's display forms: the user's short date and
// time of day.
struct Shown {
  std::string date, time;
};
Shown Display(const std::string& stored, Language language) {
  const DateTimeValue v = *ParseDateTime(stored);
  char date[32], time[32];
  if (language == Language::kJapanese) {
    std::snprintf(date, sizeof date, "%04d/%02d/%02d", v.year, v.month, v.day);
    std::snprintf(time, sizeof time, "%d:%02d:%02d", v.hour, v.minute, v.second);
  } else {
    std::snprintf(date, sizeof date, "%d/%d/%04d", v.month, v.day, v.year);
    std::snprintf(time, sizeof time, "%d:%02d:%02d %s", v.hour % 12 == 0 ? 12 : v.hour % 12, v.minute, v.second,
                  v.hour < 12 ? "AM" : "PM");
  }
  return {date, time};
}

class HtmlReportTest : public RecordingTest {
 protected:
  // The report of `s` from `from` to `to` (stored forms; the whole session
  // when empty), as the report run hands it the choice.
  std::string Report(const RecordedSession& s, Language language, std::string from = "", std::string to = "",
                     char separator = '.', DeviceLists* lists = nullptr) {
    if (from.empty()) from = s.start;
    if (to.empty()) to = s.end;
    const Shown start = Display(from, language), end = Display(to, language), cfg = Display(s.start, language);
    ReportContext context{s.serverId, FormatDate(s.cfgTime), FormatDate(from), FormatDate(to),
                          cfg.date + " " + cfg.time};
    const StringTable strings(HtmlReportStrings(), language);
    auto db = Connect();
    StringOutput out;
    HtmlReport report(*db, strings, context, out, separator);
    std::vector<int> progress;
    report.Write({s.serverName, start.date + " " + start.time, end.date + " " + end.time},
                 [&](int value) { progress.push_back(value); });
    EXPECT_EQ(progress, (std::vector<int>{5, 15, 15}));
    if (lists != nullptr) *lists = report.Lists();
    return out.page;
  }

  // What the report writes up to an error, and the error's text.
  std::pair<std::string, std::string> FailingReport(const RecordedSession& s) {
    ReportContext context{s.serverId, FormatDate(s.cfgTime), FormatDate(s.start), FormatDate(s.end), "x"};
    const StringTable strings(HtmlReportStrings(), Language::kEnglish);
    auto db = Connect();
    StringOutput out;
    HtmlReport report(*db, strings, context, out, '.');
    try {
      report.Write({"srv", "a b", "c d"});
    } catch (const ReportError& e) {
      return {out.page, e.what()};
    }
    return {out.page, ""};
  }

  // Three samples fill the analysis history, then two busy ones: the
  // processors are rated normal, then warning.
  RecordedSession RecordFirst() {
    const SampleValues busy = {{kCpuBusyTotalOid, 99}, {kCpuBusyOid0, 99}, {kCpuBusyOid1, 99}};
    return Record(kFixedServer, "srv <one> & co", {{}, {}, {}, busy, busy, {}});
  }
  RecordedSession RecordSecond() { return Record(kFixedServer2, "srv two", {{}, {}, {}, {}}); }
};

TEST_F(HtmlReportTest, GoldenReportsOfTwoSessionsInBothLanguagesAndTheirRanges) {
  const RecordedSession one = RecordFirst();
  const RecordedSession two = RecordSecond();
  const std::string oneEn = Report(one, Language::kEnglish);
  EXPECT_EQ(oneEn, Golden("fixedsrv.en.html", oneEn));
  const std::string oneJa = Report(one, Language::kJapanese);
  EXPECT_EQ(oneJa, Golden("fixedsrv.ja.html", oneJa));
  // The second session from its second sample on.
  const std::string twoEn = Report(two, Language::kEnglish, two.sampleTimes.at(1));
  EXPECT_EQ(twoEn, Golden("fixedsrv2.en.html", twoEn));
  const std::string twoJa = Report(two, Language::kJapanese, two.sampleTimes.at(1));
  EXPECT_EQ(twoJa, Golden("fixedsrv2.ja.html", twoJa));

  // What the goldens hold, beside their bytes: the stored texts with markup
  // appear as characters, their message tags removed.
  EXPECT_NE(oneEn.find("Orvan KD1 Dual Port Gigabit Server Adapter &amp; &lt;Copper&gt;"), std::string::npos);
  EXPECT_EQ(oneEn.find("<!="), std::string::npos);
  EXPECT_NE(oneEn.find("Telvar Z4 &lt;Turbo&gt; &amp; Co, Processor 3.0-GHz with 2MB L2 Cache<br>"), std::string::npos);
  EXPECT_NE(oneEn.find("Sorvik Report for srv &lt;one&gt; &amp; co\r\n"), std::string::npos);
  EXPECT_NE(oneEn.find("<head> <meta charset=\"utf-8\"> </head>\r\n"), std::string::npos);
  // Shares: two of six samples not analysed, then two normal and two warning.
  EXPECT_NE(oneEn.find("<tr><td><font face = Verdana size=2>Processors</font></td><td><font face = Verdana size=2>"
                       "50</font></td><td><font face = Verdana size=2>50</font></td><td><font face = Verdana "
                       "size=2>0</font></td></tr>\r\n"),
            std::string::npos);
  // The Japanese page keeps the English labels of two rows.
  EXPECT_NE(oneJa.find(">Processors<"), std::string::npos);
  EXPECT_NE(oneJa.find(">Host Buses<"), std::string::npos);
  EXPECT_NE(oneJa.find(">メモリ<"), std::string::npos);

  // The sessions' keys as the fixture gives them.
  EXPECT_EQ(one.serverId, "KZRTEST0001");
  EXPECT_EQ(two.serverId, "KZRTEST0002");
  EXPECT_EQ(one.cfgTime, "2023-11-14 22:13:20");
  EXPECT_EQ(one.sampleTimes.size(), 6u);
  EXPECT_EQ(one.start, one.sampleTimes.front());
  EXPECT_EQ(one.end, one.sampleTimes.back());
  EXPECT_EQ(two.sampleTimes.size(), 4u);

  // Before the first sample: every cell of every row is 0.
  const std::string empty = Report(one, Language::kEnglish, one.cfgTime, "2023-11-14 22:14:00");
  const std::string separator = "</font></td><td><font face = Verdana size=2>";
  int cells = 0;
  for (size_t p = empty.find(separator); p != std::string::npos; p = empty.find(separator, p + 1), ++cells) {
    EXPECT_EQ(empty.substr(p + separator.size(), 8), "0</font>");
  }
  int rows = 0;
  for (size_t p = empty.find("</font></td></tr>"); p != std::string::npos; p = empty.find("</font></td></tr>", p + 1)) {
    ++rows;
  }
  EXPECT_GT(rows, 10);
  EXPECT_EQ(cells, 3 * rows);  // every row's three shares
  // Samples 2 to 6: processors 2 normal and 2 warning of 4 rated; from the
  // fourth: 1 normal and 2 warning of 3.
  const std::string comma = Report(one, Language::kEnglish, one.sampleTimes.at(1), "", ',');
  EXPECT_NE(comma.find("Processors</font></td><td><font face = Verdana size=2>50</font></td><td><font face = "
                       "Verdana size=2>50</font>"),
            std::string::npos);
  const std::string three = Report(one, Language::kEnglish, one.sampleTimes.at(3), "", ',');
  EXPECT_NE(three.find("Processors</font></td><td><font face = Verdana size=2>33,33</font></td><td><font face = "
                       "Verdana size=2>66,67</font>"),
            std::string::npos);
}

TEST(HtmlReportShareTest, ShareStep) {
  const struct {
    int64_t count, total;
    const char* text;
  } cases[] = {
      {0, 0, "0"},     {0, 4, "0"},     {2, 2, "100"},    {1, 2, "50"},      {1, 3, "33.33"},
      {2, 3, "66.67"}, {1, 8, "12.5"},  {1, 800, "0.12"}, {3, 800, "0.38"},  {5, 800, "0.62"},
      {1, 7, "14.29"}, {1, 16, "6.25"}, {3, 16, "18.75"}, {1, 1000000, "0"}, {999, 1000, "99.9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FormatShare(Share(c.count, c.total), '.'), c.text) << c.count << "/" << c.total;
  }
  EXPECT_EQ(FormatShare(Share(1, 8), ','), "12,5");
  EXPECT_EQ(FormatShare(Share(1, 3), ','), "33,33");
  EXPECT_EQ(FormatShare(Share(1, 1), ','), "100");
}

TEST_F(HtmlReportTest, EdgeCasesOnChangedRows) {
  // One sample is enough: the rows are changed, the shares do not matter.
  const RecordedSession one = Record(kFixedServer, "srv", {{}});
  const std::string where = " WHERE Server_Id = '" + one.serverId + "'";
  // A NIC in slot 0: "Integrated: " and its first port on the same line.
  Own("UPDATE NIC_Cfg SET PCI_Slot = 0" + where);
  // A PCI bus with a fixed name, one without devices, a device "(Empty)".
  Own("UPDATE PCI_Bus_Cfg SET Bus_Name = 'Primary Bus'" + where + " AND Bus_Number = 2");
  Own("DELETE FROM PCI_Device_Cfg" + where + " AND Bus_Number = 6");
  // A channel without disks.
  Own("DELETE FROM ATA_Disk_Cfg" + where + " AND Channel_Id = (SELECT MIN(Channel_Id) FROM ATA_Disk_Cfg" + where + ")");
  const std::string ja = Report(one, Language::kJapanese);
  EXPECT_NE(ja.find("&nbsp;&nbsp;&nbsp;&nbsp;内蔵: Orvan KD1 Dual Port Gigabit Server Adapter <br>&nbsp;&nbsp;"
                    "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp; (ポート ID #  : 1) &nbsp;&nbsp;"),
            std::string::npos)
      << ja;
  EXPECT_NE(ja.find("&nbsp;&nbsp;プライマリ バス<br>\r\n"), std::string::npos);
  EXPECT_NE(ja.find("<font face = Verdana size=2>&nbsp;&nbsp;&nbsp;プライマリ バス</font>"), std::string::npos);
  EXPECT_EQ(ja.find("&nbsp;&nbsp;PCI Bus (Slots 3-5)<br>"), std::string::npos);           // no devices: not listed
  EXPECT_NE(ja.find("&nbsp;&nbsp;&nbsp;PCI Bus (Slots 3-5)</font>"), std::string::npos);  // still rated
  EXPECT_NE(ja.find("(空き)\r\n&nbsp;(スロット # :&nbsp;2\r\n)\r\n<br>"), std::string::npos);
  EXPECT_NE(ja.find("Channel : 2&nbsp;&nbsp;&nbsp;&nbsp;Channel : 3&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;"
                    "&nbsp;&nbsp;ID:"),
            std::string::npos)
      << ja;

  // 150 more adapters: more than a hundred, identifiers above the 16-bit
  // range among them.
  auto db = Connect();
  for (int i = 0; i < 150; ++i) {
    const int64_t id = i < 100 ? 1000 + i : 40000 + i;
    const kzr::db::Error e =
        db->Execute("INSERT INTO NIC_Cfg (Server_Id, Cfg_Time, NIC_Id, PCI_Slot, Model_Name) VALUES (?, ?, ?, ?, ?)",
                    {kzr::db::Param(one.serverId), kzr::db::Param(one.cfgTime), kzr::db::Param(id),
                     kzr::db::Param(int32_t{9}), kzr::db::Param("Extra " + std::to_string(id))},
                    nullptr);
    ASSERT_FALSE(e.Failed()) << e.description;
  }
  DeviceLists lists;
  const std::string many = Report(one, Language::kEnglish, "", "", '.', &lists);
  ASSERT_EQ(lists.nics.size(), 151u);
  EXPECT_EQ(lists.nics.back().id, 40149);
  EXPECT_NE(many.find("&nbsp;&nbsp;&nbsp;Extra 40149</font>"), std::string::npos);
  EXPECT_NE(many.find("&nbsp;&nbsp;&nbsp;&nbsp;Extra 40149 (PCI Slot #  : 9 ) <br>\r\n"), std::string::npos);

  // Nulls where a text is needed end the report; what was written stays.
  Own("UPDATE Processor_Cfg SET Description = NULL WHERE Server_Id = '" + one.serverId + "'");
  // A null slot of a NIC writes an empty slot; a null port model ends the report.
  Own("UPDATE NIC_Cfg SET PCI_Slot = NULL WHERE Server_Id = '" + one.serverId + "'");
  const auto [page, error] = FailingReport(one);
  EXPECT_EQ(error, "Invalid use of Null");
  EXPECT_NE(page.find("<b>Processors</b></br>\r\n"), std::string::npos);
  EXPECT_EQ(page.find("Total Memory"), std::string::npos);
  const size_t end = page.size();
  EXPECT_EQ(page.substr(end - 24), "<b>Processors</b></br>\r\n");

  Own("UPDATE Processor_Cfg SET Description = 'cpu' WHERE Server_Id = '" + one.serverId + "'");
  Own("UPDATE NIC_Port_Cfg SET Model_Name = NULL WHERE Server_Id = '" + one.serverId + "'");
  const auto [page2, error2] = FailingReport(one);
  EXPECT_EQ(error2, "Invalid use of Null");
  EXPECT_NE(page2.find(" (PCI Slot #  :  ) <br>\r\n"), std::string::npos) << page2;
  EXPECT_EQ(page2.find("<b>Storage</b>"), std::string::npos);

  // A NIC model that is null ends the summaries at the NIC listing.
  Own("UPDATE NIC_Cfg SET Model_Name = NULL WHERE Server_Id = '" + one.serverId + "'");
  const auto [page3, error3] = FailingReport(one);
  EXPECT_EQ(error3, "Invalid use of Null");
  EXPECT_NE(page3.find("Network Connections</font>"), std::string::npos);
  EXPECT_EQ(page3.find("Storage</font>"), std::string::npos);
}

TEST_F(HtmlReportTest, TheReportRunWritesTheSummaryToItsFile) {
  const RecordedSession one = RecordFirst();
  std::vector<StringEntry> entries = ReportRunStrings();
  entries.insert(entries.end(), HtmlReportStrings().begin(), HtmlReportStrings().end());
  const StringTable strings(entries, Language::kEnglish);
  auto db = Connect();
  NoRunView view;
  ReportRun run(*db, strings, view);
  ReportChoices choices;
  choices.SessionSelected = true;
  choices.ServerName = one.serverName;
  choices.ServerId = one.serverId;
  choices.CfgTime = one.cfgTime;
  const Shown start = Display(one.start, Language::kEnglish);
  choices.SessionStartDate = start.date;
  choices.SessionStartTime = start.time;
  choices.SessionEnd = *ParseDateTime(one.end);
  choices.Start = *ParseDateTime(one.start);
  choices.End = *ParseDateTime(one.end);
  choices.Html = true;
  TempDir dir;
  choices.HtmlFileName = dir.File("summary.htm");
  ScopedRecordedMessages messages;
  const RunResult result = run.Run(choices);
  ASSERT_EQ(result.Outcome, RunOutcome::kCompleted)
      << (messages.Boxes().shown.empty() ? "" : messages.Boxes().shown[0].text);
  // The file holds the page of the golden report, the heading's texts aside.
  const std::string page = ReadFile(choices.HtmlFileName);
  const std::string golden = Golden("fixedsrv.en.html", "");
  const auto body = [](const std::string& text) { return text.substr(text.find("<table")); };
  ASSERT_NE(page.find("<table"), std::string::npos) << page;
  EXPECT_EQ(body(page), body(golden));
  EXPECT_EQ(page.rfind("<html>\r\n", 0), 0u);
}

}  // namespace
}  // namespace kzr::test
