#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "analyser/foundation/ScriptText.h"
#include "playback/lib/PlaybackActions.h"
#include "playback/lib/RecordedFile.h"
#include "playback/tests/actions/ActionTestSupport.h"
#include "playback/tests/support/PlaybackTestFiles.h"
#include "tests/support/TestEnv.h"

namespace playback_test {
namespace {

using kzr::test::TempDir;
using kzr::test::WriteFile;

const char kSessionStart[] = "12/14/2026 09:00:00 AM";
const char kSessionEnd[] = "12/14/2026 09:05:00 AM";

TEST_F(ActionTest, StartPlayRefusesMissingValues) {
  const std::string file = SampleSessionPath();
  struct Case {
    std::string query;
    const char* answer;
  } cases[] = {
      {"", "error='ERR_2001';\n"},
      {Form({{"SampleRate", "5"}}), "error='ERR_2001';\n"},
      {Form({{"FileURL", file}}), "error='ERR_2001';\n"},
      {Form({{"FileURL", file}, {"SampleRate", ""}}), "error='ERR_2001';\n"},
      // A negative rate would stall the playback thread.
      {Form({{"FileURL", file}, {"SampleRate", "-5"}}), "error='ERR_2001';\n"},
      {Form({{"FileURL", "/no/such/file.xml"}, {"SampleRate", "5"}}), "error='ERR_1001';\nserver_id=0 ;"},
      {Form(
           {{"FileURL", file}, {"SampleRate", "5"}, {"StartDate", "12/14/2026 08:00:00 AM"}, {"EndDate", kSessionEnd}}),
       "error='ERR_1007';\nserver_id=0 ;"},
      {Form(
           {{"FileURL", file}, {"SampleRate", "5"}, {"StartDate", "12/14/2026 09:04:30 AM"}, {"EndDate", kSessionEnd}}),
       "error='ERR_1004';\nserver_id=0 ;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get("StartPlay", c.query), c.answer) << c.query;
    // A failed start leaves no session behind.
    EXPECT_EQ(g_Sessions().Current(), nullptr) << c.query;
    EXPECT_EQ(Get("StatusPageDetails", "key=CPU"), "error='ERR_2002';\n");
  }
}

TEST_F(ActionTest, StartPlayThenStopPlay) {
  EXPECT_EQ(Get("StopPlay"), "");  // no session: nothing
  Play(SampleSessionPath(), 3600);
  auto session = g_Sessions().Current();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->GetServerName(), "TESTSRV");
  // A second start leaves the session playing, whatever file it names.
  EXPECT_EQ(Get("StartPlay", Form({{"FileURL1", "/other.xml"}, {"SampleRate", "1"}})), "server_id=1 ;");
  EXPECT_EQ(g_Sessions().Current(), session);
  EXPECT_EQ(session->GetSampleRate(), 3600);
  EXPECT_EQ(Get("StopPlay"), "error='ERR_2003';\n");
  EXPECT_EQ(session->GetState(), PlaybackSession::kStopped);
  EXPECT_FALSE(session->IsFileOpen());
  EXPECT_EQ(g_Sessions().Current(), nullptr);
  EXPECT_EQ(Get("StopPlay"), "");
}

TEST_F(ActionTest, StartPlayWithOnlyAStartDatePlaysTheWholeSession) {
  Play(SampleSessionPath(), 3600, "&StartDate=" + kzr::test::UrlEncode("12/14/2026 09:03:00 AM"));
  EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), "12/14/2026 09:01:00 AM");
}

TEST_F(ActionTest, StartPlayTakesFileUrl1AndPosts) {
  EXPECT_EQ(Post("StartPlay", Form({{"FileURL1", SampleSessionPath()}, {"SampleRate", "60"}})), "server_id=1 ;");
  EXPECT_EQ(g_Sessions().Current()->GetSampleRate(), 60);
}

TEST_F(ActionTest, RecordedSessionDetails) {
  TempDir dir("kzr-playback");
  // A file name that would break the page's script if it were echoed as given.
  const std::string hostileName = "a'b\"c<img src=x onerror=alert(1)>\xE2\x80\xA8.xml";
  const std::string hostile = dir.File(hostileName);
  WriteFile(hostile, SampleSessionText());
  const std::string broken = dir.File("broken.xml");
  WriteFile(broken, Replace(SampleSessionText(), "</IPAddress>", "</IP>"));
  const std::string details = "session_start_time   = '" + ScriptText(kSessionStart) + "';\nsession_end_time   = '" +
                              ScriptText(kSessionEnd) + "';\n";
  const std::string hostileRate = "5';alert(1);//</script>";
  struct Case {
    std::string query;
    std::string answer;
  } cases[] = {
      {"", "error='ERR_2001';\n"},
      {Form({{"FileURL1", SampleSessionPath()}}), "error='ERR_2001';\n"},
      {Form({{"FileURL", dir.File("missing.xml")}}), "error='ERR_1001';\n"},
      {Form({{"FileURL", broken}}), "error='ERR_1003';\n"},
      {Form({{"FileURL", SampleSessionPath()}, {"SampleRate", "30"}}),
       "sampling_rate   = '30';\nshort_file_name   = \"session.xml\";\n" + details},
      // The rate is echoed as given, escaped; the name after the last "/" or "\".
      {Form({{"FileURL", hostile}, {"SampleRate", hostileRate}}), "sampling_rate   = '" + ScriptText(hostileRate) +
                                                                      "';\nshort_file_name   = \"" +
                                                                      ScriptText(hostileName) + "\";\n" + details},
      {Form({{"FileURL", "C:\\x\\y\\" + std::string("missing.xml")}}), "error='ERR_1001';\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Get("RecordedSessionDetails", c.query), c.answer) << c.query;
}

// Request bytes that are no UTF-8 come back as U+FFFD, one for each byte that
// starts no character, as the service's answers and agent texts have them;
// the file is still opened by the request's own bytes.
TEST_F(ActionTest, BytesThatAreNoUtf8ComeBackAsReplacementCharacters) {
  const std::string kBad = "\xEF\xBF\xBD";  // U+FFFD
  TempDir dir("kzr-playback");
  const std::string name = "s\xff"
                           "e\xC0\xAF.xml";  // a file name of such bytes
  const std::string file = dir.File(name);
  WriteFile(file, SampleSessionText());
  const std::string shownName = "s" + kBad + "e" + kBad + kBad + ".xml";
  const std::string details = "session_start_time   = '" + ScriptText(kSessionStart) + "';\nsession_end_time   = '" +
                              ScriptText(kSessionEnd) + "';\n";
  struct Case {
    std::string rate;   // the bytes of the SampleRate value
    std::string shown;  // between the answer's quotes
  } cases[] = {
      {"AB\xff"
       "CD",
       "AB" + kBad + "CD"},                         // a lone 0xff
      {"5\xE2\x82", "5" + kBad + kBad},             // a cut sequence
      {"5\xC0\xAF", "5" + kBad + kBad},             // an overlong "/"
      {"5\xED\xA0\x80", "5" + kBad + kBad + kBad},  // a surrogate
      {"5\xE2\x82\xAC'", "5\xE2\x82\xAC\\'"},       // well formed: kept, the quote escaped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    const std::string answer = Get("RecordedSessionDetails", Form({{"FileURL", file}, {"SampleRate", c.rate}}));
    EXPECT_EQ(answer, "sampling_rate   = '" + c.shown + "';\nshort_file_name   = \"" + shownName + "\";\n" + details);
    EXPECT_TRUE(kzr::test::IsUtf8(answer));
  }
  // A session played from that file names it the same way in its pages.
  Play(file, 3600);
  const std::string menu = Get("MenuPageDetails");
  EXPECT_NE(menu.find("playback_file_url  = \"" + shownName + "\";\n"), std::string::npos) << menu;
  EXPECT_TRUE(kzr::test::IsUtf8(menu));
  const std::string summary = Get("SummaryPageDetails");
  EXPECT_EQ(summary.rfind("short_file_name = \"" + shownName + "\";\n", 0), 0u) << summary;
  EXPECT_TRUE(kzr::test::IsUtf8(summary));
}

// What is no regular file, and what holds a line or a sample far beyond any
// recorded sample, is refused at once, each with its own code; a sample
// beyond the bound also with its own sentence, in the installation's
// language.
TEST_F(ActionTest, FilesThatCannotBeRecordedSessionsAreRefused) {
  TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  const std::string pipe = dir.File("pipe.xml");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string header = dir.File("header.xml");
  WriteFile(header, Replace(whole, "<RecordedSessionInfo> \r\n",
                            "<RecordedSessionInfo> \r\n" +
                                std::string(static_cast<size_t>(RecordedFile::kReadBound) + 1, 'x') + "\r\n"));
  const std::string first = dir.File("first.xml");
  WriteFile(first, LineBeyondTheBoundIn(whole, 0));
  struct Case {
    std::string file;
    const char* details;  // the answers of RecordedSessionDetails and StartPlay
    std::string start;
  } cases[] = {
      {dir.Path(), "error='ERR_1008';\n", "error='ERR_1008';\nserver_id=0 ;"},
      {pipe, "error='ERR_1008';\n", "error='ERR_1008';\nserver_id=0 ;"},
      {"/dev/zero", "error='ERR_1008';\n", "error='ERR_1008';\nserver_id=0 ;"},
      {header, "error='ERR_1009';\n", "error='ERR_1009';\nserver_id=0 ;"},
      {first, nullptr,
       "error='ERR_1009';\nsample_error   = '" +
           ScriptText("The sample of 12/14/2026 9:1:0 in the recorded file holds more than 16 MiB, far beyond any "
                      "recorded sample: it is refused, and nothing after it can be shown.") +
           "';\nserver_id=0 ;"},
  };
  for (const Case& c : cases) {
    if (c.details != nullptr) {
      EXPECT_EQ(Get("RecordedSessionDetails", Form({{"FileURL", c.file}})), c.details) << c.file;
    }
    EXPECT_EQ(Post("StartPlay", Form({{"FileURL", c.file}, {"SampleRate", "5"}})), c.start) << c.file;
    EXPECT_EQ(g_Sessions().Current(), nullptr) << c.file;
  }
  // Beyond the bound after the third sample: the moves stop on the third
  // and the menu says why.
  const std::string last = dir.File("last.xml");
  WriteFile(last, LineBeyondTheBoundIn(whole, 3));
  Play(last, 3600);
  const std::string menu = Post("MenuPageDetails", Form({{"MoveAction", ">>"}}));
  EXPECT_NE(menu.find("AllNextDisabled   = true;\nsample_error   = '" +
                      ScriptText("The sample of 12/14/2026 9:4:0 in the recorded file holds more than 16 MiB, far "
                                 "beyond any recorded sample: it is refused, and nothing after it can be shown.") +
                      "';\n"),
            std::string::npos)
      << menu;
  EXPECT_EQ(g_Sessions().Current()->GetSampleTime(), "12/14/2026 09:03:00 AM");
  kzr::test::ScopedRegistry japanese(
      "[HKEY_LOCAL_MACHINE\\software\\Orvan\\Brenmar Performance Analyzer]\nLanguage=ja\n");
  const std::string ja = Get("MenuPageDetails");
  EXPECT_NE(ja.find("sample_error   = '" +
                    ScriptText("記録ファイルの 12/14/2026 9:4:0 のサンプルは 16 MiB "
                               "を超えており、記録されるどのサンプルよりもはるかに大きいため、読み取りません。"
                               "このサンプル以降は表示できません。") +
                    "';\n"),
            std::string::npos)
      << ja;
}

TEST_F(ActionTest, RecordedSessionDetailsWhileASessionPlays) {
  Play(SampleSessionPath(), 3600);
  const std::string answer =
      Get("RecordedSessionDetails", Form({{"FileURL", SampleSessionPath()}, {"SampleRate", "1"}}));
  const std::string redirect =
      "redirectmessage = \"" +
      ScriptText("<!=PLAYBACK_SESSION_IS_RUNNING=OfflineLabels>The Quendal session is already "
                 "running. <a href = 'kzrmain.htm' target=_top>Click Here</a> to redirect to the "
                 "session.<!/PLAYBACK_SESSION_IS_RUNNING>") +
      "\";\n";
  EXPECT_EQ(answer.rfind(redirect, 0), 0u) << answer;
  EXPECT_NE(answer.find("short_file_name   = \"session.xml\";\n"), std::string::npos);
  // A stopped session writes no redirect line.
  g_Sessions().Current()->SetState(PlaybackSession::kStopped);
  EXPECT_EQ(Get("RecordedSessionDetails", Form({{"FileURL", SampleSessionPath()}})).find("redirect"),
            std::string::npos);
}

// Once the program is ending, its signal thread stops every read of a
// recorded file, and what a read finds then says nothing of the file: every
// request that would answer with it (a start, a file's details, a page of
// the session, a move) is told that the program is ending instead. Stopping
// the reads is for good, so this runs in a process of its own.
TEST_F(ActionTest, OnceReadingIsStoppedRequestsAreToldTheProgramIsEnding) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The process of its own tells what went wrong on its standard
        // error, which the test shows, and ends with status 1.
        std::string wrong;
        auto expect = [&wrong](const std::string& what, const std::string& got, const std::string& want) {
          if (got != want) wrong += what + ":\n  " + got + "\nnot\n  " + want + "\n";
        };
        const std::string ending = "error='ERR_2004';\nsample_error   = '" +
                                   ScriptText("The Quendal Tool is ending: this request could not be finished.") +
                                   "';\n";
        // Automatic play every 2 s: a step after the stop (the third comes
        // 6 s after the start) cannot read its sample, and play stops.
        expect("StartPlay", Get("StartPlay", Form({{"FileURL", SampleSessionPath()}, {"SampleRate", "2"}})),
               "server_id=1 ;");
        RecordedFile::StopReading();
        if (!WaitForStop()) wrong += "play did not stop\n";
        for (const char* tag :
             {"MenuPageDetails", "StatusPageDetails", "GraphPageDetails", "InventoryPageDetails",
              "TreePageStatusUpdate", "TreePageFile", "StaticAnalysisPageDetails", "SummaryPageDetails"}) {
          expect(tag, Get(tag, "key=CPU"), ending);
        }
        expect("MenuPageDetails >", Post("MenuPageDetails", Form({{"MoveAction", ">"}})), ending);
        expect("StopPlay", Get("StopPlay"), "error='ERR_2003';\n");
        expect("RecordedSessionDetails", Get("RecordedSessionDetails", Form({{"FileURL", SampleSessionPath()}})),
               ending);
        expect("StartPlay again", Get("StartPlay", Form({{"FileURL", SampleSessionPath()}, {"SampleRate", "5"}})),
               ending + "server_id=0 ;");
        if (g_Sessions().Current() != nullptr) wrong += "a session was left\n";
        std::fputs(wrong.c_str(), stderr);
        std::_Exit(wrong.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace playback_test
