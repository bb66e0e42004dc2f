#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"
#include "tools/common/Messages.h"
#include "tools/export/MetricNodes.h"
#include "tools/export/MetricsTables.h"
#include "tools/export/RecordedFileWriter.h"

using namespace kzr::tools;
using namespace kzr::tools::exporter;
using kzr::test::ReadFile;
using kzr::test::TempDir;

namespace {

struct ProgramEnded {
  int status;
};

class WriterTest : public ::testing::Test {
 protected:
  WriterTest() {
    m_previous = SetProgramEndHandler([](int status) { throw ProgramEnded{status}; });
  }
  ~WriterTest() override { SetProgramEndHandler(m_previous); }
  ScopedRecordedMessages messages;
  TempDir dir;

 private:
  std::function<void(int)> m_previous;
};

// A fixed session with every text that needs care: markup in the plain
// values, "]]>" in the stored texts, a tree without a last line break.
void FillHeader(ExportState& s) {
  s.SelServerId = "42";
  s.SelServerName = "WEB<01> & <Sample>";
  s.SelServerIP = "10.0.0.5";
  s.SelSerialNo = "SN&1";
  s.SelCfgTime = FormatDate("2003-09-02 19:43:28");
  s.SelAnalysisSamples = 2;
  s.SelSampleSeconds = 60;
  s.RangeStart = FormatDate("2003-09-02 19:44:28");
  s.RangeEnd = FormatDate("2003-09-02 19:46:28");
  s.SelSchemaVersion = "2.0";
  s.SessionInfoText = BuildSessionInfoText(s);
  s.ConfigurationText =
      BuildConfigurationText("\"root\",  0, \"1\",  \"WEB01\",  1 \n\"1\",  1, \"1-CPU-0\",  \"Processor ]]> 0\",  1 ");
  s.StaticAnalysisText = BuildStaticAnalysisText("Memory low<br>Add modules & check<BR>ends ]]> here");
  std::vector<std::string> nodes;
  const char* ids[] = {"SERVER", "CPU", "MEM", "NIC", "STORAGE", "PCISUBSYSTEM", "NIC-NA-0", "RA-LD-0"};
  for (int i = 0; i < 8; ++i) {
    nodes.push_back(InventoryNodeText(std::to_string(i + 1), ids[i], std::string("Node ") + ids[i],
                                      i == 6 ? "Model: \"KD1\")<br>Speed & \"duplex\" ]]> end" : "Inventory"));
  }
  s.InventoryText = BuildInventoryText(nodes);
}

kzr::db::Recordset ServerRow(int base) {
  std::vector<std::string> names;
  std::vector<std::optional<std::string>> values;
  for (const MetricsTable& node : ServerLevelNodes()) {
    for (const char* suffix : {"_Performance", "_Message", "_Action", "_Subtree_Status"}) {
      names.push_back(node.statusPrefix + suffix);
      values.push_back(std::string(suffix) == "_Message" ? "100" : "1");
    }
    for (const auto& c : node.counters) {
      names.push_back(c.first);
      values.push_back(std::to_string(base + static_cast<int>(names.size())));
    }
  }
  return kzr::db::Recordset(names, {values});
}

void WriteSession(ExportState& s) {
  FillHeader(s);
  ASSERT_TRUE(OpenXmlFile(s));
  s.MetricsText = std::string("<Metrics>") + kCrLf;
  WriteXmlLine(s);
  StatisticsTable serverTable, nicTable, ldTable;
  serverTable.Size(21);
  nicTable.Size(2);
  ldTable.Size(7);
  const char* times[] = {"2003-09-02 19:44:28", "2003-09-02 19:45:28"};
  for (int sample = 0; sample < 2; ++sample) {
    BeginSample(s, FormatDate(times[sample]));
    s.CurrentTable = "Server_Metrics";
    kzr::db::Recordset row = ServerRow(sample * 1000);
    int key = 1;
    for (const MetricsTable& node : ServerLevelNodes()) {
      WriteNode(s, std::to_string(key++), node.ColumnList(), node.LabelList(), row, serverTable);
    }
    const MetricsTable& nic = DeviceMetricsTables()[0];
    s.CurrentTable = nic.table;
    kzr::db::Recordset nicRow({"NIC_Performance", "NIC_Message", "NIC_Action", "NIC_Subtree_Status",
                               "Bytes_Sent_Per_Sec", "Bytes_Received_Per_Sec"},
                              {{"2", "3101", "3201", "2", sample == 0 ? "5000" : "49", "0.0004"}});
    WriteNode(s, "7", nic.ColumnList(), nic.LabelList(), nicRow, nicTable);
    if (sample == 1) {
      const MetricsTable& ld = DeviceMetricsTables()[4];
      s.CurrentTable = ld.table;
      kzr::db::Recordset ldRow({"Reads_Per_Sec", "Writes_Per_Sec", "Read_Bytes_Per_Sec", "Write_Bytes_Per_Sec",
                                "Sec_Per_Read", "Sec_Per_Write", "Queue_Length"},
                               {{"1.5", "2", "1024", "2048", "0.005", "0.0125", "0"}});
      WriteNode(s, "8", ld.ColumnList(), ld.LabelList(), ldRow, ldTable);
    }
    EndSample(s);
    WriteXmlLine(s);
  }
  s.MetricsText = std::string(kCrLf) + "</Metrics>" + kCrLf;
  WriteXmlLine(s);
  CloseXmlFile(s);
}

// A forked child, killed if the test leaves it running.
class Child {
 public:
  explicit Child(pid_t pid) : m_pid(pid) {}
  ~Child() {
    if (m_pid > 0 && ::kill(m_pid, SIGKILL) == 0) waitpid(m_pid, nullptr, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Waits for the child, which should end at once; false when it still runs
  // after a minute, far beyond a busy machine's delay.
  bool Wait(int& status) {
    for (int i = 0; i < 600; ++i) {
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // Sends `signal` every millisecond until the child ends; false when it
  // still runs after a minute.
  bool WaitSending(int signal, int& status) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
      ::kill(m_pid, signal);
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_pid = 0;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

 private:
  pid_t m_pid;
};

std::string Golden(const std::string& name) { return kzr::test::SourceDir() + "/tools/export/tests/golden/" + name; }

// Text of the first element of that name below `node`.
xmlNode* Find(xmlNode* node, const char* name) {
  for (xmlNode* n = node; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) return n;
    if (xmlNode* inner = Find(n->children, name)) return inner;
  }
  return nullptr;
}

std::string Content(xmlNode* node) {
  xmlChar* c = xmlNodeGetContent(node);
  std::string out = c != nullptr ? reinterpret_cast<const char*>(c) : "";
  xmlFree(c);
  return out;
}

}  // namespace

TEST_F(WriterTest, WritesTheGoldenFileInEachLanguage) {
  for (Language language : {Language::kEnglish, Language::kJapanese}) {
    ExportState s(language);
    s.OutputPath = dir.File("session.xml");
    WriteSession(s);
    const std::string written = ReadFile(s.OutputPath);
    if (kzr::test::UpdateGolden()) kzr::test::WriteFile(Golden("session.xml"), written);
    EXPECT_EQ(written, ReadFile(Golden("session.xml")));
    EXPECT_TRUE(messages.Boxes().shown.empty());
  }
}

TEST_F(WriterTest, TheFileParsesWithoutNetworkOrEntitiesAndKeepsItsTexts) {
  ExportState s(Language::kEnglish);
  s.OutputPath = dir.File("session.xml");
  WriteSession(s);
  xmlDoc* doc = xmlReadFile(s.OutputPath.c_str(), nullptr, XML_PARSE_NONET);
  ASSERT_NE(doc, nullptr);
  xmlNode* root = xmlDocGetRootElement(doc);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "KZR_Logged_Server_Info");
  EXPECT_EQ(Content(Find(root, "ServerName")), " WEB<01> & <Sample> ");
  EXPECT_EQ(Content(Find(root, "ServerSerialNo")), " SN&1 ");
  EXPECT_EQ(Content(Find(root, "CfgTime")), " 09/02/2003 07:43:28 PM ");
  // (A parser reads every CR LF as LF.)
  EXPECT_EQ(Content(Find(root, "Configuration")),
            "\n\n\"root\",  0, \"1\",  \"WEB01\",  1 \n\"1\",  1, \"1-CPU-0\",  \"Processor ]] > 0\",  1 \n");
  EXPECT_EQ(Content(Find(root, "StaticAnalysis")), "\n\nMemory low#Break#Add modules # check<BR>ends ]] > here\n\n");
  const std::string inventory = Content(Find(root, "Inventory"));
  EXPECT_NE(inventory.find("Model: \"KD1\\\")#Break#Speed # \"duplex\" ]] > end\n      "), std::string::npos);
  // The sections the reader cuts out by their tags are where it looks.
  const std::string text = ReadFile(s.OutputPath);
  EXPECT_EQ(text.find("<Sample>"), text.find("   <Sample>\r\n") + 3);
  EXPECT_TRUE(text.ends_with("\r\n\r\n</KZR_Logged_Server_Info>\r\n\r\n"));
  xmlFreeDoc(doc);
}

TEST_F(WriterTest, AMissingFolderIsReportedAndNothingIsWritten) {
  ExportState s(Language::kEnglish);
  FillHeader(s);
  s.OutputPath = dir.File("no-such-folder/session.xml");
  EXPECT_FALSE(OpenXmlFile(s));
  EXPECT_TRUE(s.OutputPathNotFound);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].text,
            "The file " + s.OutputPath +
                " could not be created, make sure the specified drive and folder exist or mapped to your system");
  EXPECT_EQ(messages.Boxes().shown[0].title, "");
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kCritical);
  EXPECT_FALSE(std::filesystem::exists(s.OutputPath));
}

TEST_F(WriterTest, AFailedWriteEndsTheProgram) {
  ExportState s(Language::kEnglish);
  FillHeader(s);
  s.OutputPath = "/dev/full";  // every write fails: no space left
  EXPECT_THROW(OpenXmlFile(s), ProgramEnded);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].title, "System Error Occurred");
  EXPECT_NE(messages.Boxes().shown[0].text.find(
                "\n\nPlease take appropriate action to correct the problem and run Pullita Tool again."),
            std::string::npos);
  EXPECT_EQ(messages.Boxes().shown[0].icon, MessageIcon::kInformation);
}

// A program that ends in the middle of an export leaves the file that was
// named with its content and mode, and no temporary file beside it: through
// exit() on a fatal error, which unwinds nothing, or by a signal that ends
// a program. Until then the temporary file is the account's own, 0600.
TEST_F(WriterTest, AProgramThatEndsDuringAnExportLeavesTheNamedFileAsItWas) {
  struct Case {
    const char* how;
    int signal;  // 0: a fatal error
  } cases[] = {{"fatal error", 0}, {"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"SIGHUP", SIGHUP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    kzr::test::WriteFile(dir.File("kept.xml"), "old");
    ASSERT_EQ(::chmod(dir.File("kept.xml").c_str(), 0640), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      SetProgramEndHandler({});
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);  // as a program has them
      ExportState s(Language::kEnglish);
      FillHeader(s);
      s.OutputPath = dir.File("kept.xml");
      if (!OpenXmlFile(s)) _exit(3);
      struct stat temporary {};
      if (::fstat(::fileno(s.OutputFile.Get()), &temporary) != 0 || (temporary.st_mode & 07777) != 0600) _exit(4);
      s.MetricsText = std::string("<Metrics>") + kCrLf;
      WriteXmlLine(s);
      if (std::distance(std::filesystem::directory_iterator(dir.Path()), {}) != 2) _exit(5);  // and the temporary one
      if (c.signal == 0) ReportFatalError(s, 113, "Error occured to locate x", true);
      if (::write(ready[1], "r", 1) != 1) _exit(6);
      for (;;) ::pause();  // until the signal
    }
    Child child(pid);
    ::close(ready[1]);
    if (c.signal != 0) {
      char byte = 0;
      ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the export did not reach its metrics";
      // Mid-export: the temporary file is there, readable by this account only.
      std::vector<std::string> hidden;
      for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
        if (entry.path().filename().string().starts_with(".kept.xml.")) hidden.push_back(entry.path());
      }
      ASSERT_EQ(hidden.size(), 1u);
      struct stat temporary {};
      ASSERT_EQ(::stat(hidden[0].c_str(), &temporary), 0);
      EXPECT_EQ(temporary.st_mode & 07777, 0600u);
      EXPECT_EQ(::kill(pid, c.signal), 0);
    }
    ::close(ready[0]);
    int status = 0;
    ASSERT_TRUE(child.Wait(status)) << "the child did not end";
    if (c.signal == 0) {
      ASSERT_TRUE(WIFEXITED(status)) << status;
      EXPECT_EQ(WEXITSTATUS(status), 1);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), c.signal);
    }
    EXPECT_EQ(ReadFile(dir.File("kept.xml")), "old");
    EXPECT_EQ(std::filesystem::status(dir.File("kept.xml")).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
  }
}

// Two exports on two threads, each staging its file and giving it up again
// without a pause, while SIGTERM comes again and again: the program ends by
// the signal, every time, and leaves no temporary file. The signal lands on
// a thread that gives its file up while the other makes one, where a
// handler once waited for a thread that waited for it (about one round in
// a hundred hung), and a file made or removed while a handler ran could
// outlive the program (about one round in twelve).
TEST_F(WriterTest, AnEndSignalDuringExportsOnTwoThreadsEndsTheProgramAndLeavesNoFile) {
  int notEnded = 0;
  for (int round = 0; round < 600 && notEnded == 0; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(ready[0]);
      SetProgramEndHandler({});
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
      // The main thread takes no end signal: they land on the exporting ones.
      sigset_t ends;
      sigemptyset(&ends);
      for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&ends, signal);
      pthread_sigmask(SIG_BLOCK, &ends, nullptr);
      std::atomic<int> running{0};
      auto exportAgainAndAgain = [&](const std::string& path) {
        pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
        ++running;
        for (;;) {
          StagedFile file;
          if (!file.Open(path)) {
            if (errno != EINTR) _exit(3);
            for (;;) ::pause();  // refused as the program is ending: the signal ends it
          }
          file.Discard();
        }
      };
      std::thread first(exportAgainAndAgain, dir.File("first.xml"));
      std::thread second(exportAgainAndAgain, dir.File("second.xml"));
      while (running.load() < 2) sched_yield();
      if (::write(ready[1], "r", 1) != 1) _exit(4);
      for (;;) ::pause();  // until the signal ends the program
    }
    Child child(pid);
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the exports did not start";
    ::close(ready[0]);
    int status = 0;
    if (!child.WaitSending(SIGTERM, status)) {
      ++notEnded;
      ADD_FAILURE() << "the program did not end";
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) left.push_back(entry.path());
    EXPECT_TRUE(left.empty()) << left.size() << " left, such as " << left.front().filename();
    for (const auto& file : left) std::filesystem::remove(file);  // so that the next round starts clean
  }
}

// A rename that the system refuses at the end (the name has become a folder
// meanwhile) is the export's failure, not its success: the program ends
// with the system's reason, and the temporary file is gone.
TEST_F(WriterTest, ARefusedRenameEndsTheProgram) {
  ExportState s(Language::kEnglish);
  FillHeader(s);
  s.OutputPath = dir.File("session.xml");
  ASSERT_TRUE(OpenXmlFile(s));
  kzr::test::WriteFile(dir.File("session.xml/inside"), "kept");
  EXPECT_THROW(CloseXmlFile(s), ProgramEnded);
  ASSERT_EQ(messages.Boxes().shown.size(), 1u);
  EXPECT_EQ(messages.Boxes().shown[0].title, "System Error Occurred");
  EXPECT_EQ(messages.Boxes().shown[0].text.rfind(std::string(std::strerror(EISDIR)) + "\n\nPlease take", 0), 0u)
      << messages.Boxes().shown[0].text;
  EXPECT_EQ(ReadFile(dir.File("session.xml/inside")), "kept");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
}

// A folder that an account may write but not read (a drop folder) cannot
// be opened to sync it: the export put in place there is still synced, and
// it ends well.
TEST_F(WriterTest, AFolderThatCannotBeReadTakesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a second account: run as root";
  const uid_t nobody = 65534;
  const std::string drop = dir.File("drop");
  ASSERT_TRUE(std::filesystem::create_directory(drop));
  ASSERT_EQ(::chmod(dir.Path().c_str(), 0711), 0);
  ASSERT_EQ(::chown(drop.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(drop.c_str(), 0300), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) _exit(100);
    StagedFile file;
    if (!file.Open(drop + "/session.xml")) _exit(101);
    if (std::fputs("complete", file.Get()) < 0) _exit(102);
    _exit(file.Commit() ? 0 : errno);
  }
  Child child(pid);
  int status = 0;
  ASSERT_TRUE(child.Wait(status)) << "the child did not end";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << std::strerror(WEXITSTATUS(status));
  EXPECT_EQ(ReadFile(drop + "/session.xml"), "complete");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(drop), {}), 1);
}

TEST(WriterTexts, EscapesAndSubstitutions) {
  struct Case {
    std::string in, element, cdata;
  } cases[] = {
      {"a<b>&c", "a&lt;b&gt;&amp;c", "a<b>&c"},
      {"x]]>y]]]>z", "x]]&gt;y]]]&gt;z", "x]] >y]]] >z"},
      {std::string("bad\x01\x1f\tok", 8), "bad\tok", "bad\tok"},
      {"\xff", "\xef\xbf\xbd", "\xef\xbf\xbd"},  // invalid UTF-8 replaced
      {"日本語", "日本語", "日本語"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElementText(c.in), c.element) << c.in;
    EXPECT_EQ(CDataText(c.in), c.cdata) << c.in;
  }
  // Only lower-case "<br>" is a line-break tag; a '"' not before ')' stays.
  EXPECT_EQ(InventoryNodeText("3", "ID", "Name", "a&b<br><BR>\"x\")\""),
            "   <Node>\r\n      <Key>3</Key>\r\n      <NodeId><![CDATA[ID]]></NodeId>\r\n"
            "      <NodeName><![CDATA[Name]]></NodeName>\r\n"
            "      <InventoryData><![CDATA[a#b#Break#<BR>\"x\\\")\"\r\n      ]]></InventoryData>\r\n   </Node>\r\n");
  EXPECT_EQ(BuildConfigurationText("line\n"), "<Configuration>\r\n<![CDATA[\r\nline\n]]>\r\n</Configuration>\r\n");
}
