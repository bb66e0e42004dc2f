#include "analyser/foundation/Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/TestEnv.h"

namespace {

// The log path is fixed by the first log call of the process, so one
// installation folder serves every test of this program.
class LogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_dir = new kzr::test::TempDir("kzr-log");
    s_reg = new kzr::test::ScopedRegistry(
        "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nExtensionBase=" + s_dir->Path() + "\n");
  }
  static void TearDownTestSuite() {
    delete s_reg;
    delete s_dir;
  }
  void SetUp() override { std::filesystem::remove(LogFile()); }
  static std::string LogFile() { return s_dir->File("VDXLog.txt"); }
  static std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream in(kzr::test::ReadFile(LogFile()));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  static void StartLogging() { kzr::test::WriteFile(LogFile(), ""); }

  static kzr::test::TempDir* s_dir;
  static kzr::test::ScopedRegistry* s_reg;
};
kzr::test::TempDir* LogTest::s_dir = nullptr;
kzr::test::ScopedRegistry* LogTest::s_reg = nullptr;

const std::string kStamp = R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)";

}  // namespace

TEST_F(LogTest, NoFileNoLineAndNoFileCreated) {
  EXPECT_FALSE(LogMessage("hello"));
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  EXPECT_TRUE(IsLoggingEnabled());
}

TEST_F(LogTest, AppendsStampedLinesOnceTheFileExists) {
  StartLogging();
  EXPECT_TRUE(LogMessage("hello"));
  EXPECT_TRUE(LogSubjectMessage("srv1", "sample due"));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + ": hello"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + ": srv1 - sample due"))) << lines[1];
}

TEST_F(LogTest, ServerStateLines) {
  StartLogging();
  struct Case {
    int code;
    const char* tail;
  } cases[] = {
      {0, "srv OK."},
      {2, "srv SNMP open failed"},
      {3, "srv load configuration failed"},
      {4, "srv configuration invalidated"},
      {5, "srv sample failed"},
      {6, "srv check overflow failed"},
      {9, "srv had an unknown critical state \\(9\\)"},
  };
  for (const Case& c : cases) ASSERT_TRUE(LogServerState("srv", c.code));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), std::size(cases));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], std::regex(kStamp + ": " + cases[i].tail))) << lines[i];
  }
}

TEST_F(LogTest, ComErrorWithQueryWritesFiveLinesWithOneStamp) {
  StartLogging();
  ASSERT_TRUE(LogComErrorWithQuery("ExecuteSQLQuery", -2147217900, "Syntax error", "near FROM", "SELECT FROM x"));
  ASSERT_TRUE(LogComError("OpenConnection", 5, "", "denied"));
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 9u);
  const std::string stamp = lines[0].substr(0, 19);
  for (size_t i = 0; i < 5; ++i) EXPECT_EQ(lines[i].substr(0, 19), stamp);
  EXPECT_EQ(lines[0].substr(19), ": ExecuteSQLQuery failed.");
  EXPECT_EQ(lines[1].substr(19), ": Error = -2147217900");
  EXPECT_EQ(lines[2].substr(19), ": Message = Syntax error");
  EXPECT_EQ(lines[3].substr(19), ": Description = near FROM");
  EXPECT_EQ(lines[4].substr(19), ": Query = SELECT FROM x");
  EXPECT_EQ(lines[7].substr(19), ": Message = ");
}

TEST_F(LogTest, ManyThreadsGiveWholeLines) {
  StartLogging();
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) {
        LogSubjectMessage("thread" + std::to_string(t), std::string(64, static_cast<char>('a' + t)));
      }
    });
  }
  for (auto& th : threads) th.join();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole(kStamp + ": thread([0-7]) - ([a-h])\\2{63}");
  for (const auto& l : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l, m, whole)) << l;
    EXPECT_EQ(m[1].str()[0] - '0', m[2].str()[0] - 'a');
  }
}

TEST_F(LogTest, RemovingTheFileStopsLogging) {
  StartLogging();
  EXPECT_TRUE(LogMessage("one"));
  std::filesystem::remove(LogFile());
  EXPECT_FALSE(LogMessage("two"));
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
}

// The file is kept open between lines: removed or renamed away, logging is
// off (nothing lands anywhere, the old file gets nothing more), and a file
// made anew under the name gets the next lines. Renamed and made anew before
// the next line (logrotate's "create"), the name still leads to a file, but
// another one (device and inode): the next line lands there, not in the file
// kept open.
TEST_F(LogTest, AFileRemovedOrRenamedAndMadeAnewGetsTheNextLines) {
  const std::string moved = LogFile() + ".old";
  struct Case {
    const char* name;
    std::function<void()> away;
    bool madeAtOnce;  // a new file under the name before the next line
  };
  const Case cases[] = {
      {"removed", [] { std::filesystem::remove(LogFile()); }, false},
      {"renamed", [&] { std::filesystem::rename(LogFile(), moved); }, false},
      {"renamed and made anew at once", [&] { std::filesystem::rename(LogFile(), moved); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(moved);
    StartLogging();
    ASSERT_TRUE(LogMessage("first file"));
    c.away();
    if (!c.madeAtOnce) {
      EXPECT_FALSE(LogMessage("while there is none"));
      EXPECT_FALSE(std::filesystem::exists(LogFile()));
    }
    StartLogging();
    EXPECT_TRUE(LogMessage("second file"));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + ": second file"))) << lines[0];
    if (std::filesystem::exists(moved)) {
      const std::string old = kzr::test::ReadFile(moved);
      EXPECT_NE(old.find("first file"), std::string::npos);
      EXPECT_EQ(old.find("while there is none"), std::string::npos);
      EXPECT_EQ(old.find("second file"), std::string::npos);
    }
  }
  std::filesystem::remove(moved);
}

// A crowd that has taken every descriptor of the process cannot silence the
// log: the file open since the last line takes the next one.
TEST_F(LogTest, ALineLandsWhenNoDescriptorIsFree) {
  StartLogging();
  ASSERT_TRUE(LogMessage("before"));
  {
    kzr::test::NoFreeDescriptors none;
    ASSERT_TRUE(none.Held());
    EXPECT_TRUE(LogSubjectMessage("srv", "Sample of 2026-12-16 10:00:00 not stored: Too many open files"));
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(
      lines[1], std::regex(kStamp + ": srv - Sample of 2026-12-16 10:00:00 not stored: Too many open files")))
      << lines[1];
}

// A request value or an agent text with a line break must not forge a line
// of its own, and raw bytes must not reach the file.
TEST_F(LogTest, TextsFromOutsideCannotAddLinesOrRawBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"x\n12/14/2026 10:00:00: Service Stopped", "x\\x0a12/14/2026 10:00:00: Service Stopped"},
      {"cr\rtab\tesc\x1b", "cr\\x0dtab\\x09esc\\x1b"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"bad \xff\xfe utf8 \xc3", "bad \\xff\\xfe utf8 \\xc3"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"csi\xc2\x9b"
       "1m nbsp\xc2\xa0",
       "csi\\xc2\\x9b1m nbsp\xc2\xa0"},  // U+009B is a control, U+00A0 not
      {"\xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\xA6", "\xE6\x97\xA5\xE6\x9C\xAC \xE2\x80\xA6"},
      {"C:\\path", "C:\\path"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(LogSafeText(in), out);
  // Between quotes (a user name), a quote and a backslash are escaped too,
  // in the same style.
  EXPECT_EQ(LogSafeText("a\"b\\c\n\xc3\xa9", LogTextPlace::kQuoted), "a\\x22b\\x5cc\\x0a\xc3\xa9");

  StartLogging();
  ASSERT_TRUE(LogSubjectMessage("srv\nforged", "Leave X\n: Service Stopped"));
  ASSERT_TRUE(LogMessage(std::string("binary\0\x01\xff", 9)));
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kStamp + R"(: srv\\x0aforged - Leave X\\x0a: Service Stopped)")))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(kStamp + R"(: binary\\x00\\x01\\xff)"))) << lines[1];
}
