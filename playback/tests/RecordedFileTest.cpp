#include "playback/lib/RecordedFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "playback/lib/RecordedFileInfo.h"
#include "playback/lib/XmlDocument.h"
#include "playback/tests/support/PlaybackTestFiles.h"
#include "tests/support/TestEnv.h"

namespace {

using playback_test::Appender;
using playback_test::Replace;
using playback_test::SampleSessionPath;
using playback_test::SampleSessionText;

class RecordedFileTest : public ::testing::Test {
 protected:
  // Writes `text` to a scratch file and opens it.
  void OpenText(const std::string& text) {
    const std::string path = m_dir.File("file.xml");
    kzr::test::WriteFile(path, text);
    m_file.SetFileName(path);
    ASSERT_TRUE(m_file.Open());
  }
  kzr::test::TempDir m_dir{"kzr-playback"};
  RecordedFile m_file;
};

TEST_F(RecordedFileTest, OpenRefusesEmptyAndMissingNames) {
  EXPECT_FALSE(m_file.Open());
  m_file.SetFileName(m_dir.File("missing.xml"));
  EXPECT_FALSE(m_file.Open());
  EXPECT_FALSE(m_file.IsOpen());
  EXPECT_FALSE(m_file.IsNotAFile());
  EXPECT_TRUE(m_file.Close());
  std::string out;
  m_file.ReadSection(out, "<a>", "</a>");  // no stream: nothing
  EXPECT_EQ(out, "");
}

TEST_F(RecordedFileTest, OpenRefusesWhatIsNoRegularFileWithoutWaiting) {
  // A pipe that no one writes would hold an open that waits; a device like
  // /dev/zero never ends.
  const std::string pipe = m_dir.File("pipe.xml");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {m_dir.Path(), pipe, std::string("/dev/zero"), std::string("/dev/null")}) {
    m_file.SetFileName(path);
    EXPECT_FALSE(m_file.Open()) << path;
    EXPECT_TRUE(m_file.IsNotAFile()) << path;
    EXPECT_FALSE(m_file.IsOpen()) << path;
  }
  // A link to a regular file is one.
  const std::string link = m_dir.File("link.xml");
  ASSERT_EQ(symlink(SampleSessionPath().c_str(), link.c_str()), 0);
  m_file.SetFileName(link);
  EXPECT_TRUE(m_file.Open());
  EXPECT_FALSE(m_file.IsNotAFile());
}

TEST_F(RecordedFileTest, EveryReadStopsAtTheBound) {
  const size_t bound = static_cast<size_t>(RecordedFile::kReadBound);
  // A section of exactly the bound is read whole, and takes no more room.
  OpenText("<a>\n" + std::string(bound - 10, 'x') + "\n</a>\n<b>\n</b>\n");
  std::string out;
  EXPECT_TRUE(m_file.ReadSection(out, "<a>", "</a>"));
  EXPECT_EQ(out.size(), bound);
  EXPECT_LE(out.capacity(), bound);
  EXPECT_FALSE(m_file.IsTooLarge());
  m_file.Close();
  // One byte more, in one line or in many: nothing is written, and the next
  // read is bounded afresh.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"one line", "<a>\n" + std::string(bound - 9, 'x') + "\n</a>\n<b>\n</b>\n"},
      {"many lines",
       "<a>\n" + std::string((bound - 8) / 2, ' ') + "\n" + std::string((bound - 8) / 2, ' ') + "\n</a>\n<b>\n</b>\n"},
  };
  for (const Case& c : cases) {
    OpenText(c.text);
    out.clear();
    EXPECT_FALSE(m_file.ReadSection(out, "<a>", "</a>")) << c.name;
    EXPECT_EQ(out, "") << c.name;
    EXPECT_TRUE(m_file.IsTooLarge()) << c.name;
    ASSERT_TRUE(m_file.Seek(static_cast<int64_t>(c.text.size()) - 10)) << c.name;
    EXPECT_TRUE(m_file.ReadSection(out, "<b>", "</b>")) << c.name;
    EXPECT_EQ(out, "<b>\n</b>\n") << c.name;
    EXPECT_FALSE(m_file.IsTooLarge()) << c.name;
    m_file.Close();
  }
  // The other reads alike: a line searched for or skipped, a sample (whose
  // whole lines stay for its head), a CDATA section (each entry counting
  // the room of its text as well: tiny lines reach the bound far sooner).
  const std::string overLong(bound + 1, 'x');
  int64_t at = -1;
  OpenText(overLong + "\n<s>\n");
  EXPECT_EQ(m_file.FindLine("<s>", at), RecordedFile::Found::kFileEnd);
  EXPECT_TRUE(m_file.IsTooLarge());
  m_file.Close();
  OpenText(overLong + "\n<s>\n");
  EXPECT_FALSE(m_file.SkipLine());
  EXPECT_TRUE(m_file.IsTooLarge());
  m_file.Close();
  OpenText("<s>\n<t>1</t>\n" + overLong + "\n</s>\n");
  out.clear();
  EXPECT_EQ(m_file.ReadSampleLines(out, "<s>", "</s>"), RecordedFile::SampleEnd::kFileEnd);
  EXPECT_EQ(out, "<s>\n<t>1</t>\n");
  EXPECT_TRUE(m_file.IsTooLarge());
  m_file.Close();
  std::string blanks;
  for (size_t i = 0; i < bound / (sizeof(std::string) + 2) + 1; ++i) blanks += " \n";
  OpenText("<c>\n" + blanks + "</c>\n");
  std::vector<std::string> lines;
  EXPECT_FALSE(m_file.ReadCData(lines, "<c>", "</c>"));
  EXPECT_TRUE(m_file.IsTooLarge());
  m_file.Close();
  OpenText("<c>\n" + overLong + "\n</c>\n");
  std::string joined;
  EXPECT_FALSE(m_file.ReadCData2(joined, "<c>", "</c>"));
  EXPECT_TRUE(m_file.IsTooLarge());
}

TEST_F(RecordedFileTest, SectionsOfTheSampleSessionInOrder) {
  m_file.SetFileName(SampleSessionPath());
  ASSERT_TRUE(m_file.Open());
  std::string info;
  m_file.ReadSection(info, "<RecordedSessionInfo>", "</RecordedSessionInfo>");
  // CR LF line ends are read as LF; both tag lines belong to the section.
  EXPECT_EQ(info.find('\r'), std::string::npos);
  EXPECT_EQ(info.rfind("<RecordedSessionInfo> \n", 0), 0u);
  EXPECT_EQ(info.substr(info.size() - 24), "</RecordedSessionInfo> \n");

  std::vector<std::string> cfg;
  EXPECT_TRUE(m_file.ReadCData(cfg, "<Configuration>", "</Configuration>"));
  ASSERT_EQ(cfg.size(), 8u);
  EXPECT_EQ(cfg[0], "\"\",  0, \"SERVER\",  \"TESTSRV\",  1, Server");  // trailing blank gone
  EXPECT_EQ(cfg[7], "\"SERVER\",  1, \"PCISUBSYSTEM\",  \"PCI\",  1, PCISUBSYSTEM");

  std::string analysis;
  m_file.ReadCData2(analysis, "<StaticAnalysis>", "</StaticAnalysis>");
  // Two lines joined without a separator.
  EXPECT_EQ(analysis, "$\"*Static analysis\"|$\"<b>Server</b> TESTSRV#Break#\"|"
                      "$\"Processors: 2\"|$\"Memory: 4096 MB\"|");

  std::string inventory;
  m_file.ReadSection(inventory, "<Inventory>", "</Inventory>");
  EXPECT_EQ(inventory.rfind("<Inventory>\n", 0), 0u);
  EXPECT_EQ(m_file.GetSampleOffset(), -1);

  // Sample heads: the "<Sample>" line's position is remembered.
  std::string head;
  m_file.ReadSection(head, "<Sample>", "</SampleTime>");
  EXPECT_EQ(head, "   <Sample>\n      <SampleTime>12/14/2026 09:01:00 AM</SampleTime>\n");
  const int64_t first = m_file.GetSampleOffset();
  EXPECT_EQ(SampleSessionText().substr(static_cast<size_t>(first), 11), "   <Sample>");
  int heads = 1;
  for (;;) {
    std::string next;
    m_file.ReadSection(next, "<Sample>", "</SampleTime>");
    if (next.empty()) break;
    ++heads;
  }
  // After the last sample the read stops at "</Metrics>" with nothing.
  EXPECT_EQ(heads, 4);
  // Back to the first sample.
  ASSERT_TRUE(m_file.Seek(first));
  std::string again;
  m_file.ReadSection(again, "<Sample>", "</Sample>");
  EXPECT_EQ(again.rfind(head, 0), 0u);
  EXPECT_EQ(again.substr(again.size() - 13), "   </Sample>\n");
}

TEST_F(RecordedFileTest, SectionEdgeCases) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* out;
  } cases[] = {
      {"x\n<a>1</a>\ny\n", "<a>", "</a>", "<a>1</a>\n"},  // both tags on one line
      {"x\n</a>\n<a>\n</a>\n", "<a>", "</a>", ""},        // end before start
      {"x\n</Metrics>\n<a>\n</a>\n", "<a>", "</a>", ""},  // the metrics end
      {"<A>\n</A>\n", "<a>", "</a>", ""},                 // other letter case
      {"pre <a> post\nz\nq</a>q\n", "<a>", "</a>", "pre <a> post\nz\nq</a>q\n"},
      {"<a>\nlast", "<a>", "</a>", "<a>\nlast"},                  // the end of the file
      {"<a>\r\nb\r\n</a>\r\n", "<a>", "</a>", "<a>\nb\n</a>\n"},  // CR LF read as LF
      {"<a>\n\r\n</a>", "<a>", "</a>", "<a>\n\n</a>"},
  };
  for (const Case& c : cases) {
    OpenText(c.text);
    std::string out;
    m_file.ReadSection(out, c.start, c.end);
    EXPECT_EQ(out, c.out) << c.text;
    m_file.Close();
  }
}

TEST_F(RecordedFileTest, CDataEdgeCases) {
  struct Case {
    const char* text;
    std::vector<std::string> lines;
    const char* joined;
  } cases[] = {
      // Tag lines add nothing; an empty line adds nothing; a line of blanks
      // adds an empty entry (and its blanks to the joined text).
      {"<c>\n<![CDATA[\na \n\n   \nb\n]]>\n</c>\n", {"a", "", "b"}, "a    b"},
      {"<c>\n<![CDATA[x]]>\n</c>\n", {"x"}, "x"},                     // between the markers only
      {"<c>\n<![CDATA[\nlast]]>\n</c>\n", {"last"}, "last"},          // "]]>" after the last line
      {"<c><![CDATA[same line\nz\n</c>\n", {"z"}, "z"},               // the start line gives nothing
      {"<c>\nrest\nof\nfile", {"rest", "of", "file"}, "restoffile"},  // no end tag
      {"</c>\n<c>\nq\n</c>\n", {}, ""},                               // end first: nothing
      {"<c>\r\n<![CDATA[\r\nw\t\r\n]]>\r\n</c>\r\n", {"w"}, "w\t"},
      {"<c>\n\xC3\xA9\xC2\xA0\n</c>\n", {"\xC3\xA9\xC2\xA0"}, "\xC3\xA9\xC2\xA0"},
  };
  for (const Case& c : cases) {
    OpenText(c.text);
    std::vector<std::string> lines;
    EXPECT_TRUE(m_file.ReadCData(lines, "<c>", "</c>"));
    EXPECT_EQ(lines, c.lines) << c.text;
    m_file.Close();
    OpenText(c.text);
    std::string joined;
    m_file.ReadCData2(joined, "<c>", "</c>");
    EXPECT_EQ(joined, c.joined) << c.text;
    EXPECT_EQ(m_file.GetSampleOffset(), -1);
    m_file.Close();
  }
}

TEST_F(RecordedFileTest, LongLinesStayWhole) {
  // A tree line far beyond 499 characters stays one entry, and a tag past
  // the 499th character of its line is found.
  const std::string longLine = "\"SERVER\",  1, \"K\",  \"" + std::string(1200, 'x') + "\",  1, K";
  OpenText("<c>\n<![CDATA[\n" + longLine + " \r\n]]>\n</c>\n" + std::string(600, ' ') + "<a>\n</a>\n");
  std::vector<std::string> lines;
  m_file.ReadCData(lines, "<c>", "</c>");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], longLine);
  std::string section;
  m_file.ReadSection(section, "<a>", "</a>");
  EXPECT_EQ(section, std::string(600, ' ') + "<a>\n</a>\n");
  // A 499-character line followed by its line feed is one line too.
  m_file.Close();
  OpenText("<c>\n" + std::string(499, 'y') + "\n</c>\n");
  lines.clear();
  m_file.ReadCData(lines, "<c>", "</c>");
  EXPECT_EQ(lines, std::vector<std::string>{std::string(499, 'y')});
}

TEST_F(RecordedFileTest, FindLineStopsAtTheTagTheMetricsEndOrTheFileEnd) {
  struct Case {
    const char* text;
    RecordedFile::Found found;
    int64_t at;        // where the line holding the tag begins
    const char* rest;  // what a section read reads from there
  } cases[] = {
      {"x\r\n  <s> y\r\n</s>\r\n", RecordedFile::Found::kLine, 3, "  <s> y\n</s>\n"},
      {"x\n</Metrics>\n<s>\n</s>\n", RecordedFile::Found::kMetricsEnd, -1, "<s>\n</s>\n"},
      {"x\n<s</Metrics>\n", RecordedFile::Found::kMetricsEnd, -1, ""},
      {"x\ny\n<s", RecordedFile::Found::kFileEnd, -1, ""},  // a tag cut by the end of the file
      {"", RecordedFile::Found::kFileEnd, -1, ""},
  };
  for (const Case& c : cases) {
    OpenText(c.text);
    int64_t at = -1;
    EXPECT_EQ(m_file.FindLine("<s>", at), c.found) << c.text;
    EXPECT_EQ(at, c.at) << c.text;
    std::string out;
    m_file.ReadSection(out, "<s>", "</s>");
    EXPECT_EQ(out, c.rest) << c.text;
    m_file.Close();
  }
  // A line skipped is not searched.
  OpenText("<s>\n<s> 2\n");
  EXPECT_TRUE(m_file.SkipLine());
  int64_t at = -1;
  EXPECT_EQ(m_file.FindLine("<s>", at), RecordedFile::Found::kLine);
  EXPECT_EQ(at, 4);
  EXPECT_TRUE(m_file.SkipLine());
  EXPECT_FALSE(m_file.SkipLine());
}

TEST_F(RecordedFileTest, ReadSampleLinesEndsBeforeTheNextSample) {
  struct Case {
    const char* text;
    RecordedFile::SampleEnd end;
    const char* out;
    const char* rest;  // what a section read reads after it
  } cases[] = {
      {"<s>\r\na\r\n</s>\r\n<s>\n", RecordedFile::SampleEnd::kEndLine, "<s>\na\n</s>\n", "<s>\n"},
      {"<s>\na\n<s> b\n</s>\n", RecordedFile::SampleEnd::kNextStart, "<s>\na\n", "<s> b\n</s>\n"},
      {"<s>\na\n</Metrics>\n<s>\n", RecordedFile::SampleEnd::kMetricsEnd, "<s>\na\n</Metrics>\n", "<s>\n"},
      {"<s>\na", RecordedFile::SampleEnd::kFileEnd, "<s>\na", ""},
      {"<s></s>\n<s>\n", RecordedFile::SampleEnd::kEndLine, "<s></s>\n", "<s>\n"},
  };
  for (const Case& c : cases) {
    OpenText(c.text);
    std::string out;
    EXPECT_EQ(m_file.ReadSampleLines(out, "<s>", "</s>"), c.end) << c.text;
    EXPECT_EQ(out, c.out) << c.text;
    std::string rest;
    m_file.ReadSection(rest, "<s>", "</s>");
    EXPECT_EQ(rest, c.rest) << c.text;
    m_file.Close();
  }
}

// A file still being written: samples are appended to it after it was
// opened, and go on being appended while it is read. Every read ends where
// the file ended when it was opened; opened again, it reads what was
// appended.
TEST_F(RecordedFileTest, ReadsEndWhereTheFileEndedWhenItWasOpened) {
  const std::string whole = SampleSessionText();
  const size_t first = whole.find("   <Sample>");
  const std::string sample = whole.substr(first, whole.find("   </Sample>\r\n", first) + 14 - first);
  const std::string written = whole.substr(0, whole.find("\r\n</Metrics>") + 2);
  OpenText(written);
  const std::string path = m_dir.File("file.xml");
  Appender appender(path, sample);
  ASSERT_TRUE(appender.WaitFor(1));
  auto samples = [this] {
    int count = 0;
    int64_t at = -1;
    while (m_file.FindLine("<Sample>", at) == RecordedFile::Found::kLine) {
      ++count;
      m_file.SkipLine();
    }
    return count;
  };
  EXPECT_EQ(samples(), 4);
  EXPECT_EQ(m_file.GetPosition().at, static_cast<int64_t>(written.size()));
  // Every kind of read finds the end there.
  std::string out;
  EXPECT_FALSE(m_file.ReadSection(out, "<Sample>", "</Sample>"));
  EXPECT_EQ(m_file.ReadSampleLines(out, "<Sample>", "</Sample>"), RecordedFile::SampleEnd::kFileEnd);
  EXPECT_FALSE(m_file.SkipLine());
  std::vector<std::string> lines;
  EXPECT_TRUE(m_file.ReadCData(lines, "<Sample>", "</Sample>"));
  EXPECT_EQ(out, "");
  EXPECT_TRUE(lines.empty());
  const size_t appended = appender.Stop();
  // Opened again: what the file holds now, the appended samples with it.
  ASSERT_TRUE(m_file.Open());
  EXPECT_EQ(samples(), 4 + static_cast<int>(appended));
  // A sample that the file ended inside when it was opened ends there, even
  // though the writer has gone on with it since.
  const std::string cut = whole.substr(0, whole.find("</SampleTime>", first));
  const std::string cutPath = m_dir.File("cut.xml");
  kzr::test::WriteFile(cutPath, cut);
  m_file.SetFileName(cutPath);
  ASSERT_TRUE(m_file.Open());
  Appender going(cutPath, sample);
  ASSERT_TRUE(going.WaitFor(1));
  ASSERT_TRUE(m_file.Seek(static_cast<int64_t>(first)));
  EXPECT_EQ(m_file.ReadSampleLines(out, "<Sample>", "</Sample>"), RecordedFile::SampleEnd::kFileEnd);
  EXPECT_EQ(out, Replace(cut.substr(first), "\r\n", "\n"));
}

TEST_F(RecordedFileTest, SeekRefusesOffsetsBelowTwo) {
  OpenText("ab\n<a>\n</a>\n<b>\n</b>\n");
  std::string out;
  m_file.ReadSection(out, "<a>", "</a>");
  for (int64_t offset : {-1, 0, 1}) EXPECT_FALSE(m_file.Seek(offset)) << offset;
  out.clear();
  m_file.ReadSection(out, "<b>", "</b>");  // goes on where it was
  EXPECT_EQ(out, "<b>\n</b>\n");
  EXPECT_TRUE(m_file.Seek(3));
  out.clear();
  m_file.ReadSection(out, "<a>", "</a>");
  EXPECT_EQ(out, "<a>\n</a>\n");
}

TEST(XmlDocument, SelectsByNameAndTakesChildrenByPosition) {
  XmlDocument doc;
  ASSERT_TRUE(doc.Create());
  ASSERT_TRUE(
      doc.LoadXml("<R>\n <Node>\n  <K>1</K>\n  <Id><![CDATA[A&B <x>]]></Id>\n  <E/>\n  <D><![CDATA[text\n  "
                  "    ]]></D>\n </Node>\n <Node><K> 2 </K></Node>\n <Inner><Node><K>3</K></Node></Inner>\n</R>"));
  doc.SelectNodes("Node");
  ASSERT_EQ(doc.GetCount(), 3);
  EXPECT_EQ(doc.GetText(0, 0), "1");
  EXPECT_EQ(doc.GetText(0, 1), "A&B <x>");
  EXPECT_EQ(doc.GetText(0, 2), "");
  EXPECT_EQ(doc.GetText(0, 3), "text");
  EXPECT_EQ(doc.GetText(0, 4), "");  // beyond the children
  EXPECT_EQ(doc.GetText(1, 0), "2");
  EXPECT_EQ(doc.GetText(2, 0), "3");  // at any depth, in document order
  EXPECT_EQ(doc.GetText(3, 0), "");   // index equal to the count
  EXPECT_EQ(doc.GetText(-1, 0), "");
  doc.SelectNodes("node");  // names are case-sensitive
  EXPECT_EQ(doc.GetCount(), 0);
}

TEST(XmlDocument, RefusesWhatIsNotOneWellFormedElement) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  XmlDocument doc;
  ASSERT_TRUE(doc.Create());
  for (const char* text : {"", "<a/><b/>", "<a>", "<a>&undefined;</a>", "<a>x</b>", "text"}) {
    EXPECT_FALSE(doc.LoadXml(text)) << text;
    doc.SelectNodes("a");
    EXPECT_EQ(doc.GetCount(), 0) << text;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(XmlDocument, WithoutADocumentReportsOnStandardOutput) {
  XmlDocument doc;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(doc.LoadXml("<a/>"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Message = "), std::string::npos);
  EXPECT_NE(out.find("\nSource = \nDescription = \nError in Parsing the XML File\n"), std::string::npos);
  ASSERT_TRUE(doc.Create());
  EXPECT_TRUE(doc.LoadXml("<a/>"));
  doc.Release();
  doc.SelectNodes("a");
  EXPECT_EQ(doc.GetCount(), 0);
}

TEST(XmlDocument, ReachesNoOtherFileAndNoNetwork) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string secret = dir.File("secret.txt");
  kzr::test::WriteFile(secret, "SECRET-CONTENT");
  const std::string dtd = dir.File("evil.dtd");
  kzr::test::WriteFile(dtd, "<!ENTITY e SYSTEM \"file://" + secret + "\">");
  XmlDocument doc;
  ASSERT_TRUE(doc.Create());
  const std::string texts[] = {
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"file://" + secret + "\">]><a><b>&e;</b></a>",
      "<!DOCTYPE a [<!ENTITY e SYSTEM \"http://127.0.0.1:9/x\">]><a><b>&e;</b></a>",
      "<!DOCTYPE a SYSTEM \"file://" + dtd + "\"><a><b>&e;</b></a>",
      "<!DOCTYPE a [<!ENTITY e \"inner\">]><a><b>&e;</b></a>",
      "<a xmlns:xi=\"http://www.w3.org/2001/XInclude\"><b><xi:include href=\"file://" + secret +
          "\" parse=\"text\"/></b></a>",
  };
  for (const std::string& text : texts) {
    if (doc.LoadXml(text)) {
      doc.SelectNodes("a");
      EXPECT_EQ(doc.GetText(0, 0).find("SECRET"), std::string::npos) << text;
    }
  }
  EXPECT_FALSE(doc.LoadXml(texts[0]));
  EXPECT_FALSE(doc.LoadXml(texts[2]));
}

TEST(RecordedFileInfo, ReadsTheHeaderOfTheSampleSession) {
  RecordedFileInfo info(SampleSessionPath());
  EXPECT_TRUE(info.ReadSessionInfo());
  EXPECT_EQ(info.GetError(), "");
  EXPECT_EQ(info.GetStartTime(), "12/14/2026 09:00:00 AM");
  EXPECT_EQ(info.GetEndTime(), "12/14/2026 09:05:00 AM");
}

TEST(RecordedFileInfo, BrokenFiles) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  const size_t infoEnd = whole.find("</RecordedSessionInfo>");
  const std::string secret = dir.File("secret.txt");
  kzr::test::WriteFile(secret, "SECRET-CONTENT");
  struct Case {
    std::string name;
    std::string text;
    bool ok;
    const char* error;
    const char* start;
  } cases[] = {
      {"empty", "", false, "ERR_1003", ""},
      {"truncated inside the block", whole.substr(0, infoEnd - 40), false, "ERR_1003", ""},
      {"truncated after the block", whole.substr(0, infoEnd + 30), true, "", "12/14/2026 09:00:00 AM"},
      {"not well-formed", Replace(whole, "</ServerName>", "</ServerNam>"), false, "ERR_1003", ""},
      {"no block", Replace(whole, "<RecordedSessionInfo> ", "<SessionInfo>"), false, "ERR_1003", ""},
      {"six children",
       Replace(Replace(Replace(whole, "     <SessionStartTime> 12/14/2026 09:00:00 AM </SessionStartTime>\r\n", ""),
                       "     <SessionEndTime> 12/14/2026 09:05:00 AM </SessionEndTime>\r\n", ""),
               "     <SchemaVersion> 2 </SchemaVersion>\r\n", ""),
       true, "", ""},
      {"a line beyond the bound",
       Replace(whole, "<RecordedSessionInfo> \r\n",
               "<RecordedSessionInfo> \r\n" + std::string(static_cast<size_t>(RecordedFile::kReadBound), 'x') + "\r\n"),
       false, "ERR_1009", ""},
      {"external entity",
       Replace(whole, "<RecordedSessionInfo> ",
               "<!DOCTYPE RecordedSessionInfo [<!ENTITY e SYSTEM \"file://" + secret + "\">]><RecordedSessionInfo>"),
       false, "ERR_1003", ""},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File("broken.xml");
    kzr::test::WriteFile(path, c.text);
    RecordedFileInfo info(path);
    EXPECT_EQ(info.ReadSessionInfo(), c.ok) << c.name;
    EXPECT_EQ(info.GetError(), c.error) << c.name;
    EXPECT_EQ(info.GetStartTime(), c.start) << c.name;
  }
  RecordedFileInfo missing(dir.File("missing.xml"));
  EXPECT_FALSE(missing.ReadSessionInfo());
  EXPECT_EQ(missing.GetError(), "ERR_1001");
  RecordedFileInfo unnamed("");
  EXPECT_FALSE(unnamed.ReadSessionInfo());
  EXPECT_EQ(unnamed.GetError(), "ERR_1001");
  // What is no regular file says so.
  const std::string pipe = dir.File("pipe.xml");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {dir.Path(), pipe, std::string("/dev/zero")}) {
    RecordedFileInfo info(path);
    EXPECT_FALSE(info.ReadSessionInfo()) << path;
    EXPECT_EQ(info.GetError(), "ERR_1008") << path;
  }
}

}  // namespace
