#include "analyser/engine/StatusEvent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "analyser/engine/tests/EventReceiver.h"
#include "tests/support/TestEnv.h"

namespace {

using kzr::test::EventReceiver;

class StatusEventTest : public ::testing::Test {
 protected:
  void UseSettings(const std::string& language, int port, const std::string& path = "/tlvevent") {
    m_reg.reset();  // restore the environment before the next file takes over
    m_reg = std::make_unique<kzr::test::ScopedRegistry>(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\n"
        "ExtensionBase=" +
        m_dir.Path() + "\nLanguage=" + language + "\nWebAgentUrl=http://127.0.0.1:" + std::to_string(port) + path +
        "\n");
    std::filesystem::create_directories(Htm());
  }
  std::string Htm() const { return m_dir.File("htm"); }
  // Files left in the htm folder, but the failure log.
  size_t EventFiles() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(Htm())) {
      if (e.path().filename() != "EventLog.txt") ++n;
    }
    return n;
  }

  kzr::test::TempDir m_dir;
  std::unique_ptr<kzr::test::ScopedRegistry> m_reg;
};

StatusEvent MakeEvent(const std::string& name) {
  StatusEvent e;
  e.SetSourceIp("10.1.2.3");
  e.SetSubsystemName(name);
  e.SetSeverity(3);
  e.SetPrevStatus(1);
  e.SetOverallStatus(3);
  e.SetExplanation("Queue < 2 & rising");
  return e;
}

}  // namespace

TEST_F(StatusEventTest, PostsTheDocumentWithItsHeaderAndRemovesTheFile) {
  EventReceiver receiver;
  UseSettings("en", receiver.Port());
  receiver.WatchFolder(Htm());
  StatusEvent e = MakeEvent("PCISubsystem");
  ASSERT_TRUE(e.Post());

  auto got = receiver.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].contentType, "text/xml");
  EXPECT_EQ(got[0].category, "KZREvent");
  EXPECT_TRUE(got[0].fileExisted);  // the file exists while its post runs
  const std::string expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<event>\n"
                               "<category>Performance Status Change</category>\n<id>Normal to Minor</id>\n"
                               "<category_description>Empty</category_description>\n<severity>3</severity>\n"
                               "<source_ip>10.1.2.3</source_ip>\n<devname>Empty</devname>\n"
                               "<timestamp>20021102125555Z</timestamp>\n<description>Empty</description>\n"
                               "<event_specific>\n<subsystem name=\"PCISubsystem\">\n<prev_status>1</prev_status>\n"
                               "<overall_status>3</overall_status>\n"
                               "<explanation><![CDATA[Queue < 2 & rising]]></explanation>\n</subsystem>\n"
                               "</event_specific>\n</event>\n";
  EXPECT_EQ(got[0].body, expected);
  EXPECT_EQ(EventFiles(), 0u);
  EXPECT_EQ(kzr::test::ReadFile(Htm() + "/EventLog.txt"), "");
}

TEST_F(StatusEventTest, JapaneseNamesOnlyForExactlyJa) {
  struct Case {
    const char* language;
    const char* name;
    const char* expected;
  } cases[] = {
      {"ja", "PCISubsystem", "PCI サブシステム"},
      {"ja", "Server", "サーバ"},
      {"ja", "Storage", "ストレージ"},
      {"ja", "Other", "Other"},
      {"JA", "PCISubsystem", "PCISubsystem"},
      {"ja ", "Memory", "Memory"},
      {"en", "Memory", "Memory"},
  };
  for (const Case& c : cases) {
    UseSettings(c.language, 1);
    StatusEvent e;
    e.SetSubsystemName(c.name);
    EXPECT_EQ(e.GetSubsystemName(), c.expected) << c.language << "/" << c.name;
  }
}

TEST_F(StatusEventTest, UnreachableAgentIsLoggedAndStillTrue) {
  int port;
  {
    EventReceiver gone;  // a port that was just free, now closed
    port = gone.Port();
  }
  UseSettings("en", port);
  PexoClientSetTimeouts(1000, 1000);
  StatusEvent e = MakeEvent("CPU");
  EXPECT_TRUE(e.Post());
  EXPECT_EQ(EventFiles(), 0u);
  const std::string log = kzr::test::ReadFile(Htm() + "/EventLog.txt");
  EXPECT_NE(log.find("POST http://127.0.0.1:" + std::to_string(port) + "/tlvevent failed"), std::string::npos) << log;

  // The address is written into the log as every log text is: a control
  // byte of the setting as its escape.
  UseSettings("en", port, "/tlv\x1b[2Jevent");
  EXPECT_TRUE(e.Post());
  const std::string escaped = kzr::test::ReadFile(Htm() + "/EventLog.txt");
  EXPECT_NE(escaped.find("/tlv\\x1b[2Jevent failed"), std::string::npos) << escaped;
  EXPECT_EQ(escaped.find('\x1b'), std::string::npos) << escaped;
}

TEST_F(StatusEventTest, TextsCannotBreakTheDocument) {
  UseSettings("en", 1);
  StatusEvent e;
  e.SetSourceIp("10.0.0.1</source_ip><x>");
  e.SetSubsystemName("NIC\" evil=\"1");
  e.SetExplanation("a ]]> b <![CDATA[ & c");
  const std::string x = e.XmlText();
  EXPECT_NE(x.find("<source_ip>10.0.0.1&lt;/source_ip&gt;&lt;x&gt;</source_ip>"), std::string::npos) << x;
  EXPECT_NE(x.find("<subsystem name=\"NIC&quot; evil=&quot;1\">"), std::string::npos) << x;
  // The CDATA section is split around "]]>", so a parser reads the text back whole.
  EXPECT_NE(x.find("<explanation><![CDATA[a ]]]]><![CDATA[> b <![CDATA[ & c]]></explanation>"), std::string::npos) << x;
}

TEST_F(StatusEventTest, NoFailureLogMeansNoPostAndFailure) {
  EventReceiver receiver;
  UseSettings("en", receiver.Port());
  std::filesystem::create_directories(Htm() + "/EventLog.txt");  // cannot be opened as a file
  StatusEvent e = MakeEvent("CPU");
  EXPECT_FALSE(e.Post());
  EXPECT_TRUE(receiver.Take().empty());
  EXPECT_EQ(EventFiles(), 0u);  // the event file is removed all the same
}

TEST_F(StatusEventTest, UnwritableFolderFailsThePost) {
  UseSettings("en", 1);
  std::filesystem::remove_all(Htm());
  StatusEvent e = MakeEvent("CPU");
  EXPECT_FALSE(e.Post());
}

TEST_F(StatusEventTest, ConcurrentPostsRunOneAfterAnother) {
  EventReceiver receiver;
  UseSettings("en", receiver.Port());
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([i] {
      StatusEvent e = MakeEvent("NIC");
      e.SetSeverity(i);
      EXPECT_TRUE(e.Post());
    });
  }
  for (auto& t : threads) t.join();
  auto got = receiver.Take();
  ASSERT_EQ(got.size(), 4u);
  std::set<std::string> severities;
  for (auto& r : got) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.body, m, std::regex("<severity>(\\d)</severity>")));
    severities.insert(m[1]);
  }
  EXPECT_EQ(severities.size(), 4u);  // no event overwrote another's file
  EXPECT_EQ(EventFiles(), 0u);
}

TEST(StatusEventName, MadeOfTimeDigitsWithoutLeadingZeros) {
  const std::string name = StatusEvent::MakeFileName();
  EXPECT_TRUE(std::regex_match(name, std::regex("[1-9][0-9]{9,19}"))) << name;
}
