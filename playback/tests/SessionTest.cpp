#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <iterator>
#include <thread>

#include "playback/lib/PlaybackSession.h"
#include "playback/tests/support/PlaybackTestFiles.h"
#include "tests/support/TestEnv.h"

namespace {

using playback_test::Appender;
using playback_test::BadBytesIn;
using playback_test::CutAfter;
using playback_test::KeyDamaged;
using playback_test::LineBeyondTheBoundIn;
using playback_test::NulsIn;
using playback_test::NulsOverTheEndOf;
using playback_test::Replace;
using playback_test::SampleSessionPath;
using playback_test::SampleSessionText;
using playback_test::SessionWithSampleTimes;
using playback_test::TimeAfterNine;
using playback_test::TimeUnreadable;
using playback_test::WithoutEndTag;
using playback_test::WithoutNode;
using playback_test::WithoutSample;
using playback_test::WithoutTime;

const char kT1[] = "12/14/2026 09:01:00 AM";
const char kT2[] = "12/14/2026 09:02:00 AM";
const char kT3[] = "12/14/2026 09:03:00 AM";
const char kT4[] = "12/14/2026 09:04:00 AM";
const char kSessionEnd[] = "12/14/2026 09:05:00 AM";

// Long enough that the playback thread never steps during a test.
constexpr int32_t kNoAutomaticStep = 3600;

std::string Repeated(const std::string& text, size_t times) {
  std::string all;
  for (size_t i = 0; i < times; ++i) all += text;
  return all;
}

std::unique_ptr<PlaybackSession> NewSession(const std::string& path, int32_t rate, const std::string& start = "",
                                            const std::string& end = "") {
  auto session = std::make_unique<PlaybackSession>();
  session->SetFileUrl(path);
  session->SetSampleRate(rate);
  if (!start.empty() && !end.empty()) {
    session->SetRange(true);
    session->SetStartDate(start);
    session->SetEndDate(end);
  }
  return session;
}

// Hand stepping, as the menu page's step commands set it.
void Manual(PlaybackSession& session) {
  session.SetState(PlaybackSession::kPaused);
  session.SetPlayMode(2);
}

std::string DataOf(PlaybackSession& session, const std::string& key) {
  PlaybackLockHolder hold;
  const InventoryRecord* record = session.FindNodeByKey(key);
  return record == nullptr ? "<none>" : record->GetData();
}

// Waits for the playback thread to stop the session (bounded, not timed).
bool WaitForStop(PlaybackSession& session) {
  for (int i = 0; i < 6000 && session.GetState() != PlaybackSession::kStopped; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return session.GetState() == PlaybackSession::kStopped;
}

// The moves by hand, the start (no move), and a step of automatic play as
// the playback thread takes it (by hand again afterwards).
enum Move { kStart, kNext, kStep, kPrevious, kStepBack, kFirst, kAutomatic };

bool Apply(PlaybackSession& session, Move move) {
  switch (move) {
    case kStart: return true;
    case kAutomatic: {
      session.SetPlayMode(1);
      const bool next = session.NextSample();
      session.SetPlayMode(2);
      return next;
    }
    case kNext: return session.NextSample();
    case kStep: return session.StepSamples();
    case kPrevious: return session.PreviousSample();
    case kStepBack: return session.StepSamplesBack();
    case kFirst: return session.FirstSample();
  }
  return false;
}

TEST(PlaybackSession, StartLoadsTheSampleSession) {
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(session->Start()) << session->GetError();
  EXPECT_EQ(session->GetState(), PlaybackSession::kPlaying);
  EXPECT_TRUE(session->IsLoaded());
  EXPECT_TRUE(session->IsThreadStarted());
  EXPECT_EQ(session->GetServerName(), "TESTSRV");
  EXPECT_EQ(session->GetIPAddress(), "127.0.0.1");
  EXPECT_EQ(session->GetAnalysisSample(), 3);
  EXPECT_EQ(session->GetSamplingRate(), 60);
  EXPECT_EQ(session->GetSchemaVersion(), 2);
  EXPECT_EQ(session->GetSessionStartTime(), "12/14/2026 09:00:00 AM");
  EXPECT_EQ(session->GetSessionEndTime(), kSessionEnd);
  EXPECT_EQ(session->GetSampleTime(), kT1);
  EXPECT_EQ(session->GetFirstSampleTime(), kT1);
  const auto lines = session->GetConfigurationLines();
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4], "\"NIC\",  2, \"NIC0\",  \"Orvan KD7 Gigabit Server Adapter\",  2, NIC0");
  EXPECT_EQ(session->GetStaticAnalysis(), "$\"*Static analysis\"|$\"<b>Server</b> TESTSRV#Break#\"|"
                                          "$\"Processors: 2\"|$\"Memory: 4096 MB\"|");
  {
    PlaybackLockHolder hold;
    ASSERT_EQ(session->GetRecordCount(), 8u);
    const InventoryRecord* cpu = session->FindNodeById("CPU");
    ASSERT_NE(cpu, nullptr);
    EXPECT_EQ(cpu->GetKey(), "1");
    EXPECT_EQ(cpu->GetNodeName(), "Processors");
    EXPECT_EQ(cpu->GetInventoryData(), "$\"*Processors (2)\"|$\"Processor 1: 3000 MHz # 2800 MHz\"|");
    EXPECT_EQ(cpu->GetStatus(), 1);
    EXPECT_EQ(cpu->GetTStatus(), 1);
    EXPECT_EQ(cpu->GetAnalysis(), "<!=Ana101=KZRSTRINGS><!/Ana101>");
    EXPECT_EQ(cpu->GetAction(), "<!=Act201=KZRSTRINGS><!/Act201>");
    EXPECT_EQ(cpu->GetData(), "#('CPU Utilization','11','11','11','11','1',val)");
    EXPECT_EQ(cpu->GetGraph(), "#(11)");
    const InventoryRecord* adapter = session->FindNodeByKey("6");
    ASSERT_NE(adapter, nullptr);
    EXPECT_EQ(adapter->GetInventoryData(), "$\"Slot 2\"|$\"Driver \\\")\" v1\"|");
    EXPECT_EQ(adapter->GetData(), "#('Bytes/Sec','1000','1000','1000','1500','0.01',val)\n"
                                  "            #('Errors','0','0','0','0','1',val)");
  }
  const int64_t first = session->GetFirstSampleOffset();
  EXPECT_EQ(SampleSessionText().substr(static_cast<size_t>(first), 11), "   <Sample>");

  session->SetState(PlaybackSession::kStopped);
  EXPECT_TRUE(session->Stop());
  EXPECT_FALSE(session->IsFileOpen());
  EXPECT_FALSE(session->IsThreadStarted());
  EXPECT_EQ(session->GetRecordCount(), 0u);
  EXPECT_TRUE(session->Stop());  // a second stop does nothing
}

TEST(PlaybackSession, FailedStartLeavesNothingOpen) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  const size_t first = whole.find("   <Sample>");
  const std::string overLong(static_cast<size_t>(RecordedFile::kReadBound) + 1, 'x');
  struct Case {
    std::string name;
    std::string text;  // none: the file is missing
    std::string start, end;
    const char* error;
    const char* sentence;  // the pages' sentence on why nothing plays
  } cases[] = {
      {"missing file", "", "", "", "ERR_1001", ""},
      {"no session information", Replace(whole, "RecordedSessionInfo>", "Info>"), "", "", "ERR_1003", ""},
      {"broken session information", Replace(whole, "</IPAddress>", "</IP>"), "", "", "ERR_1003", ""},
      {"start before the session", whole, "12/14/2026 08:59:59 AM", kSessionEnd, "ERR_1007", ""},
      {"end after the session", whole, kT1, "12/14/2026 09:05:01 AM", "ERR_1007", ""},
      {"end not a time", whole, kT1, "not a time", "ERR_1007", ""},
      {"no inventory", Replace(whole, "<Inventory>", "<Inv>"), "", "", "ERR_1005", ""},
      {"broken inventory", Replace(whole, "</NodeId>", "</Node_Id>"), "", "", "ERR_1005", ""},
      {"start after the last sample", whole, "12/14/2026 09:04:30 AM", kSessionEnd, "ERR_1004", ""},
      {"no samples", SessionWithSampleTimes({}), "", "", "ERR_1004", ""},
      {"truncated in the inventory", whole.substr(0, whole.find("</Inventory>") - 100), "", "", "ERR_1005", ""},
      // The file ends before anything whole can be shown, and says so.
      {"cut before the first sample", whole.substr(0, first), "", "", "ERR_1004",
       "The recorded file ends before its first sample: no sample can be shown."},
      {"cut inside the first sample tag", whole.substr(0, first + 7), "", "", "ERR_1004",
       "The recorded file ends before its first sample: no sample can be shown."},
      {"cut inside the head of the first sample", whole.substr(0, whole.find("09:01:00", first)), "", "", "ERR_1006",
       "The recorded file ends inside its first sample: no sample can be shown."},
      {"cut inside the first sample", whole.substr(0, whole.find("'CPU Utilization','11'")), "", "", "ERR_1006",
       "The recorded file ends inside the sample of 12/14/2026 9:1:0: that sample cannot be shown."},
      {"cut inside the first sample of the range", whole.substr(0, whole.find("'CPU Utilization','21'")), kT2,
       kSessionEnd, "ERR_1006",
       "The recorded file ends inside the sample of 12/14/2026 9:2:0: that sample cannot be shown."},
      {"cut inside the head of the first sample of the range", whole.substr(0, whole.find("09:02:00", first)), kT2,
       kSessionEnd, "ERR_1006",
       "The recorded file ends inside the sample after 12/14/2026 9:1:0: that sample cannot be shown."},
      {"cut before the range", whole.substr(0, whole.find("   <Sample>", first + 10)), kT2, kSessionEnd, "ERR_1004",
       "The recorded file ends early, after the sample of 12/14/2026 9:1:0."},
      {"no sample can be read", SessionWithSampleTimes({"not a time", "neither"}), "", "", "ERR_1006",
       "The first sample and 1 more sample in the recorded file cannot be read."},
      // Far beyond any recorded sample: a line, or a section of many lines
      // (here empty tree lines, each an entry of its own).
      {"a line beyond the bound in the session information",
       Replace(whole, "<RecordedSessionInfo> \r\n", "<RecordedSessionInfo> \r\n" + overLong + "\r\n"), "", "",
       "ERR_1009", ""},
      {"a configuration beyond the bound", Replace(whole, "<![CDATA[\r\n", "<![CDATA[\r\n" + Repeated(" \r\n", 600000)),
       "", "", "ERR_1009", ""},
      {"a line beyond the bound in the inventory", Replace(whole, "<Inventory>\r\n", "<Inventory>\r\n" + overLong), "",
       "", "ERR_1009", ""},
      {"a line beyond the bound in the first sample", LineBeyondTheBoundIn(whole, 0), "", "", "ERR_1009",
       "The sample of 12/14/2026 9:1:0 in the recorded file holds more than 16 MiB, far beyond any recorded sample: "
       "it is refused, and nothing after it can be shown."},
  };
  const int before = kzr::test::OpenFiles(::getpid());
  for (const Case& c : cases) {
    const std::string path = dir.File("broken.xml");
    std::remove(path.c_str());
    if (!c.text.empty()) kzr::test::WriteFile(path, c.text);
    auto session = NewSession(path, kNoAutomaticStep, c.start, c.end);
    EXPECT_FALSE(session->Start()) << c.name;
    EXPECT_EQ(session->GetError(), c.error) << c.name;
    EXPECT_EQ(session->GetUnreadSampleText(), c.sentence) << c.name;
    EXPECT_FALSE(session->IsFileOpen()) << c.name;
    EXPECT_FALSE(session->IsThreadStarted()) << c.name;
    EXPECT_EQ(session->GetRecordCount(), 0u) << c.name;
  }
  // What is no regular file is refused unread, without waiting: a folder, a
  // pipe that no one writes, a device without an end.
  const std::string pipe = dir.File("pipe.xml");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  for (const std::string& path : {dir.Path(), pipe, std::string("/dev/zero")}) {
    auto session = NewSession(path, kNoAutomaticStep);
    EXPECT_FALSE(session->Start()) << path;
    EXPECT_EQ(session->GetError(), "ERR_1008") << path;
    EXPECT_FALSE(session->IsFileOpen()) << path;
  }
  EXPECT_EQ(kzr::test::OpenFiles(::getpid()), before);
}

// The sample session cut short inside its last sample (four samples, the
// fourth at kT4 cut), the way an export that ended early leaves its file.
struct Cut {
  const char* name;
  size_t at;           // bytes kept
  const char* unread;  // the pages' sentence on the third sample
};

std::vector<Cut> CutsInTheLastSample() {
  static const std::string whole = SampleSessionText();
  const size_t fourth = whole.find("   <Sample>", whole.find(kT3));
  const char* inside = "The recorded file ends inside the sample of 12/14/2026 9:4:0: that sample cannot be shown.";
  const char* after = "The recorded file ends inside the sample after 12/14/2026 9:3:0: that sample cannot be shown.";
  return {
      {"inside a data line", whole.find("'CPU Utilization','41'", fourth) + 10, inside},
      {"after a whole node", whole.find("      </Node>\r\n", fourth) + 15, inside},
      {"inside its end line", whole.find("   </Sample>", fourth) + 8, inside},
      {"inside its time", whole.find("<SampleTime>", fourth) + 20, after},
      {"after its start line", fourth + 13, after},
  };
}

bool HasCpu(PlaybackSession& session, const char* value) {
  return DataOf(session, "1").rfind("#('CPU Utilization','" + std::string(value) + "'", 0) == 0;
}

TEST(PlaybackSession, MovesOnAFileCutInsideASample) {
  // After each move: the sample shown, its processor value (the values are
  // that sample's), and whether the pages say where the file ends (then the
  // sample shown is the last one: ">" is not offered). Every move by hand
  // succeeds; one that cannot go on shows what it showed.
  struct Step {
    Move move;
    const char* time;
    const char* cpu;
    bool unread;
  } steps[] =
      {
          {kNext, kT2, "21", false},     {kNext, kT3, "31", true},  // the last whole sample: the cut is named
          {kNext, kT3, "31", true},                                 // onto the cut sample: nothing moves
          {kNext, kT3, "31", true},                                 // and again
          {kPrevious, kT2, "21", false}, {kPrevious, kT1, "11", false},
          {kStep, kT3, "31", true},                                      // ">>" ends on the last whole sample
          {kStep, kT3, "31", true},      {kPrevious, kT2, "21", false},  // the history holds what ">>" passed
          {kNext, kT3, "31", true},      {kStepBack, kT1, "11", false},
          {kNext, kT2, "21", false},     {kStep, kT3, "31", true},
          {kFirst, kT1, "11", false},
      };
  kzr::test::TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  for (const Cut& cut : CutsInTheLastSample()) {
    const std::string path = dir.File("cut.xml");
    kzr::test::WriteFile(path, whole.substr(0, cut.at));
    auto session = NewSession(path, kNoAutomaticStep);
    ASSERT_TRUE(session->Start()) << cut.name << " " << session->GetError();
    Manual(*session);
    int i = 0;
    for (const Step& step : steps) {
      const std::string what = std::string(cut.name) + ", move " + std::to_string(i++);
      EXPECT_TRUE(Apply(*session, step.move)) << what;
      EXPECT_EQ(session->GetSampleTime(), step.time) << what;
      EXPECT_TRUE(HasCpu(*session, step.cpu)) << what << ": " << DataOf(*session, "1");
      EXPECT_EQ(session->GetUnreadSampleText(), step.unread ? cut.unread : "") << what;
      EXPECT_EQ(session->GetLastSampleTime() == session->GetSampleTime(), step.unread) << what;
    }
    EXPECT_EQ(session->GetError(), "") << cut.name;
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
  }
}

TEST(PlaybackSession, AutomaticPlayStopsOnTheLastWholeSample) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  for (const Cut& cut : CutsInTheLastSample()) {
    const std::string path = dir.File("cut.xml");
    kzr::test::WriteFile(path, whole.substr(0, cut.at));
    auto session = NewSession(path, 0);
    ASSERT_TRUE(session->Start()) << cut.name;
    ASSERT_TRUE(WaitForStop(*session)) << cut.name;
    EXPECT_EQ(session->GetError(), "ERR_1006") << cut.name;
    EXPECT_EQ(session->GetSampleTime(), kT3) << cut.name;
    EXPECT_EQ(session->GetUnreadSampleText(), cut.unread) << cut.name;
  }
  // A file cut inside its first sample does not start, and says why.
  const std::string path = dir.File("cut.xml");
  kzr::test::WriteFile(path, whole.substr(0, whole.find("'CPU Utilization','11'")));
  auto session = NewSession(path, 0);
  EXPECT_FALSE(session->Start());
  EXPECT_EQ(session->GetUnreadSampleText(),
            "The recorded file ends inside the sample of 12/14/2026 9:1:0: that sample cannot be shown.");
}

const char kPassedT2[] = "The sample of 12/14/2026 9:2:0 in the recorded file cannot be read: it was passed over.";
const char kPassedAfterT1[] =
    "The sample after 12/14/2026 9:1:0 in the recorded file cannot be read: it was passed over.";

TEST(PlaybackSession, MovesOnDamagedFiles) {
  // One script of moves on every file: after each, the sample shown, its
  // processor value, the pages' sentence, and whether ">" is offered (some
  // whole sample follows). Every move by hand succeeds.
  const Move script[] = {kStart, kNext, kNext, kNext, kPrevious, kPrevious, kStep, kStepBack, kFirst};
  struct Shown {
    const char* time;
    const char* cpu;
    std::string sentence;
    bool next;
  };
  const std::string whole = SampleSessionText();
  const std::string passedTwo =
      "The sample of 12/14/2026 9:2:0 and 1 more sample in the recorded file cannot be read: they were passed over.";
  const std::string lastUnread = "The sample of 12/14/2026 9:4:0 in the recorded file cannot be read.";
  const std::string tooLarge =
      "The sample of 12/14/2026 9:4:0 in the recorded file holds more than 16 MiB, far beyond any recorded sample: "
      "it is refused, and nothing after it can be shown.";
  auto endsEarly = [](const char* time) {
    return "The recorded file ends early, after the sample of 12/14/2026 " + std::string(time) + ".";
  };
  // Nothing whole after the third sample: ">" is not offered there, and the
  // pages say why.
  auto endsAtTheThird = [](const std::string& why) {
    return std::vector<Shown>{{kT1, "11", "", true},   {kT2, "21", "", true}, {kT3, "31", why, false},
                              {kT3, "31", why, false}, {kT2, "21", "", true}, {kT1, "11", "", true},
                              {kT3, "31", why, false}, {kT1, "11", "", true}, {kT1, "11", "", true}};
  };
  // The second sample cannot be read, but its time can: every move goes
  // over it, and the move that did says so.
  const std::vector<Shown> overTheSecond = {
      {kT1, "11", "", true},         {kT3, "31", kPassedT2, true}, {kT4, "41", "", false},
      {kT4, "41", "", false},        {kT3, "31", "", true},        {kT1, "11", kPassedT2, true},
      {kT4, "41", kPassedT2, false}, {kT1, "11", kPassedT2, true}, {kT1, "11", "", true},
  };
  struct Case {
    const char* name;
    std::string text;
    std::vector<Shown> shown;
    std::string start, end;  // a requested range
  } cases[] = {
      {"bad bytes in the second sample", BadBytesIn(whole, 1), overTheSecond},
      {"NULs in the second sample", NulsIn(whole, 1), overTheSecond},
      {"the second sample without its end tag", WithoutEndTag(whole, 1), overTheSecond},
      // The third sample's start went with the second's end: the third is
      // gone.
      {"NULs over the end of the second sample",
       NulsOverTheEndOf(whole, 1),
       {{kT1, "11", "", true},
        {kT4, "41", kPassedT2, false},
        {kT4, "41", kPassedT2, false},  // a move that moves nothing changes nothing
        {kT4, "41", kPassedT2, false},
        {kT1, "11", kPassedT2, true},
        {kT1, "11", "", true},
        {kT4, "41", kPassedT2, false},
        {kT1, "11", kPassedT2, true},
        {kT1, "11", "", true}}},
      // A sample whose time cannot be read is no sample to show.
      {"the second sample's time unreadable",
       TimeUnreadable(whole, 1),
       {{kT1, "11", "", true},
        {kT3, "31", kPassedAfterT1, true},
        {kT4, "41", "", false},
        {kT4, "41", "", false},
        {kT3, "31", "", true},
        {kT1, "11", kPassedAfterT1, true},
        {kT4, "41", kPassedAfterT1, false},
        {kT1, "11", kPassedAfterT1, true},
        {kT1, "11", "", true}}},
      {"the second sample without its time",
       WithoutTime(whole, 1),
       {{kT1, "11", "", true},
        {kT3, "31", kPassedAfterT1, true},
        {kT4, "41", "", false},
        {kT4, "41", "", false},
        {kT3, "31", "", true},
        {kT1, "11", kPassedAfterT1, true},
        {kT4, "41", kPassedAfterT1, false},
        {kT1, "11", kPassedAfterT1, true},
        {kT1, "11", "", true}}},
      {"the second and third samples damaged",
       BadBytesIn(BadBytesIn(whole, 2), 1),
       {{kT1, "11", "", true},
        {kT4, "41", passedTwo, false},
        {kT4, "41", passedTwo, false},
        {kT4, "41", passedTwo, false},
        {kT1, "11", passedTwo, true},
        {kT1, "11", "", true},
        {kT4, "41", passedTwo, false},
        {kT1, "11", passedTwo, true},
        {kT1, "11", "", true}}},
      // Nothing whole after the third sample: ">" is not offered there.
      {"the last sample damaged", BadBytesIn(whole, 3), endsAtTheThird(lastUnread)},
      // Far beyond any recorded sample: refused, and nothing after it read.
      {"a line beyond the bound in the last sample", LineBeyondTheBoundIn(whole, 3), endsAtTheThird(tooLarge)},
      // The first sample to play is the first whole one.
      {"the first sample damaged",
       BadBytesIn(whole, 0),
       {{kT2, "21", "The sample of 12/14/2026 9:1:0 in the recorded file cannot be read: it was passed over.", true},
        {kT3, "31", "", true},
        {kT4, "41", "", false},
        {kT4, "41", "", false},
        {kT3, "31", "", true},
        {kT2, "21", "", true},
        {kT4, "41", "", false},
        {kT2, "21", "", true},
        {kT2, "21", "", true}}},
      // Cut cleanly: the file lacks its closing tags.
      {"cut after the third sample", CutAfter(whole, 2), endsAtTheThird(endsEarly("9:3:0"))},
      {"cut inside the next sample tag", CutAfter(whole, 2, 7), endsAtTheThird(endsEarly("9:3:0"))},
      {"cut after the last sample",
       CutAfter(whole, 3),
       {{kT1, "11", "", true},
        {kT2, "21", "", true},
        {kT3, "31", "", true},
        {kT4, "41", endsEarly("9:4:0"), false},
        {kT3, "31", "", true},
        {kT2, "21", "", true},
        {kT4, "41", endsEarly("9:4:0"), false},
        {kT1, "11", "", true},
        {kT1, "11", "", true}}},
      // Both are named where nothing whole follows.
      {"the third sample damaged, cut inside the fourth",
       BadBytesIn(whole, 2).substr(0, BadBytesIn(whole, 2).find("'CPU Utilization','41'")),
       {{kT1, "11", "", true},
        {kT2, "21",
         "The sample of 12/14/2026 9:3:0 in the recorded file cannot be read. The recorded file ends inside the "
         "sample of 12/14/2026 9:4:0: that sample cannot be shown.",
         false},
        {kT2, "21",
         "The sample of 12/14/2026 9:3:0 in the recorded file cannot be read. The recorded file ends inside the "
         "sample of 12/14/2026 9:4:0: that sample cannot be shown.",
         false},
        {kT2, "21",
         "The sample of 12/14/2026 9:3:0 in the recorded file cannot be read. The recorded file ends inside the "
         "sample of 12/14/2026 9:4:0: that sample cannot be shown.",
         false},
        {kT1, "11", "", true},
        {kT1, "11", "", true},
        {kT2, "21",
         "The sample of 12/14/2026 9:3:0 in the recorded file cannot be read. The recorded file ends inside the "
         "sample of 12/14/2026 9:4:0: that sample cannot be shown.",
         false},
        {kT1, "11", "", true},
        {kT1, "11", "", true}}},
      // What lies after the requested end is not named.
      {"the last sample damaged, play up to the third", BadBytesIn(whole, 3), endsAtTheThird(""),
       "12/14/2026 09:00:00 AM", kT3},
  };
  kzr::test::TempDir dir("kzr-playback");
  for (const Case& c : cases) {
    ASSERT_EQ(c.shown.size(), std::size(script)) << c.name;
    const std::string path = dir.File("damaged.xml");
    kzr::test::WriteFile(path, c.text);
    auto session = NewSession(path, kNoAutomaticStep, c.start, c.end);
    ASSERT_TRUE(session->Start()) << c.name << " " << session->GetError();
    Manual(*session);
    for (size_t i = 0; i < std::size(script); ++i) {
      const std::string what = std::string(c.name) + ", move " + std::to_string(i);
      const Shown& want = c.shown[i];
      EXPECT_TRUE(Apply(*session, script[i])) << what;
      EXPECT_EQ(session->GetSampleTime(), want.time) << what;
      EXPECT_TRUE(HasCpu(*session, want.cpu)) << what << ": " << DataOf(*session, "1");
      EXPECT_EQ(session->GetUnreadSampleText(), want.sentence) << what;
      EXPECT_EQ(session->GetLastSampleTime() != session->GetSampleTime(), want.next) << what;
    }
    EXPECT_EQ(session->GetError(), "") << c.name;
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
  }
}

TEST(PlaybackSession, AutomaticPlayGoesOverDamagedSamples) {
  const std::string whole = SampleSessionText();
  struct Case {
    const char* name;
    std::string text;
    const char* last;  // where play stops
    std::string sentence;
  } cases[] = {
      {"bad bytes in the second sample", BadBytesIn(whole, 1), kT4, ""},
      {"the second sample's time unreadable", TimeUnreadable(whole, 1), kT4, ""},
      {"the last sample damaged", BadBytesIn(whole, 3), kT3,
       "The sample of 12/14/2026 9:4:0 in the recorded file cannot be read."},
      {"cut after the third sample", CutAfter(whole, 2), kT3,
       "The recorded file ends early, after the sample of 12/14/2026 9:3:0."},
  };
  kzr::test::TempDir dir("kzr-playback");
  for (const Case& c : cases) {
    const std::string path = dir.File("damaged.xml");
    kzr::test::WriteFile(path, c.text);
    auto session = NewSession(path, 0);
    ASSERT_TRUE(session->Start()) << c.name;
    ASSERT_TRUE(WaitForStop(*session)) << c.name;
    EXPECT_EQ(session->GetError(), "ERR_1006") << c.name;
    EXPECT_EQ(session->GetSampleTime(), c.last) << c.name;
    EXPECT_EQ(session->GetUnreadSampleText(), c.sentence) << c.name;
  }
}

TEST(PlaybackSession, ANodeMissingFromASampleHasNoValuesInIt) {
  // The processor node (key 1) left out of the second sample, or its key
  // damaged there: at the second sample, reached forward or back, it shows
  // no values, as before any sample; the other nodes show the sample's.
  const std::string whole = SampleSessionText();
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"node left out", WithoutNode(whole, 1, "1")},
      {"key damaged", KeyDamaged(whole, 1, "1")},
  };
  kzr::test::TempDir dir("kzr-playback");
  for (const Case& c : cases) {
    const std::string path = dir.File("missing.xml");
    kzr::test::WriteFile(path, c.text);
    auto session = NewSession(path, kNoAutomaticStep);
    ASSERT_TRUE(session->Start()) << c.name;
    Manual(*session);
    auto expectNoProcessor = [&](const char* how) {
      PlaybackLockHolder hold;
      const InventoryRecord* cpu = session->FindNodeByKey("1");
      EXPECT_EQ(session->GetSampleTime(), kT2) << c.name << how;
      EXPECT_EQ(cpu->GetStatus(), -1) << c.name << how;
      EXPECT_EQ(cpu->GetTStatus(), -1) << c.name << how;
      EXPECT_EQ(cpu->GetAnalysis(), "") << c.name << how;
      EXPECT_EQ(cpu->GetAction(), "") << c.name << how;
      EXPECT_EQ(cpu->GetData(), "") << c.name << how;
      EXPECT_EQ(cpu->GetGraph(), "") << c.name << how;
      EXPECT_EQ(session->BuildGraphValues("CPU"), std::vector<std::string>{}) << c.name << how;
      EXPECT_EQ(session->FindNodeByKey("2")->GetData().rfind("#('MEM Utilization','22'", 0), 0u) << c.name << how;
      std::vector<std::string> tree;
      session->BuildTreeStatus(tree);
      for (const std::string& line : tree) EXPECT_EQ(line.find("'CPU'"), std::string::npos) << c.name << how;
    };
    ASSERT_TRUE(session->NextSample());
    expectNoProcessor(", \">\" from the first");
    ASSERT_TRUE(session->NextSample());
    EXPECT_TRUE(HasCpu(*session, "31"));
    ASSERT_TRUE(session->PreviousSample());
    expectNoProcessor(", \"<\" from the third");
    EXPECT_EQ(session->GetUnreadSampleText(), "") << c.name;
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
  }
}

TEST(PlaybackSession, RequestedRangeSelectsTheFirstSample) {
  struct Case {
    const char* start;
    const char* end;
    const char* first;
  } cases[] = {
      {"", "", kT1},
      {"12/14/2026 09:00:00 AM", kSessionEnd, kT1},  // before the first sample
      {kT2, kSessionEnd, kT2},                       // equal to a sample
      {"12/14/2026 09:02:30 AM", kSessionEnd, kT3},  // between two samples
      {"12/14/2026 9:3:0", kSessionEnd, kT3},        // a 24-hour form
      {"not a time", kSessionEnd, kT1},              // an unparsable start passes
      {kT3, kT2, kT3},                               // a start after the end is not refused
  };
  for (const Case& c : cases) {
    auto session = NewSession(SampleSessionPath(), kNoAutomaticStep, c.start, c.end);
    ASSERT_TRUE(session->Start()) << c.start << " " << session->GetError();
    EXPECT_EQ(session->GetSampleTime(), c.first) << c.start;
    EXPECT_EQ(session->GetFirstSampleTime(), c.first) << c.start;
  }
}

// A recorded file that is still being written while it is played: play
// shows what the file held when it started; the samples appended since are
// read by no move, and the pages hear that the file ends early there. A
// start after that (the file opened again) plays them.
TEST(PlaybackSession, PlaysTheFileAsItWasWhenPlayStarted) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string path = dir.File("growing.xml");
  kzr::test::WriteFile(path, CutAfter(SampleSessionText(), 1));
  const std::string later = SessionWithSampleTimes({"12/14/2026 09:04:30 AM"});
  const size_t first = later.find("   <Sample>");
  const std::string appended = later.substr(first, later.find("</Metrics>") - first);
  auto session = NewSession(path, kNoAutomaticStep);
  ASSERT_TRUE(session->Start()) << session->GetError();
  Manual(*session);
  Appender appender(path, appended);
  ASSERT_TRUE(appender.WaitFor(1));
  const char* early = "The recorded file ends early, after the sample of 12/14/2026 9:2:0.";
  for (Move move : {kStep, kNext, kAutomatic, kStep}) {
    Apply(*session, move);
    EXPECT_EQ(session->GetSampleTime(), kT2) << move;
    EXPECT_EQ(session->GetLastSampleTime(), kT2) << move;
    EXPECT_EQ(session->GetUnreadSampleText(), early) << move;
  }
  appender.Stop();
  session->SetState(PlaybackSession::kStopped);
  session->Stop();
  auto again = NewSession(path, kNoAutomaticStep);
  ASSERT_TRUE(again->Start()) << again->GetError();
  Manual(*again);
  EXPECT_TRUE(again->StepSamples());
  EXPECT_EQ(again->GetSampleTime(), "12/14/2026 09:04:30 AM");
  EXPECT_EQ(again->GetError(), "");
}

TEST(PlaybackSession, MovesByHand) {
  struct Case {
    Move move;
    bool ok;
    const char* time;
  } cases[] = {
      {kPrevious, true, kT1},  // "<" on the first sample reloads it
      {kNext, true, kT2},     {kNext, true, kT3},     {kNext, true, kT4},
      {kNext, true, kT4},  // ">" on the last sample keeps it and succeeds
      {kPrevious, true, kT3}, {kPrevious, true, kT2}, {kPrevious, true, kT1},
      {kStep, true, kT4},  // fewer than 26 left: the last sample
      {kStepBack, true, kT1}, {kNext, true, kT2},     {kFirst, true, kT1},
  };
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(session->Start());
  Manual(*session);
  int i = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(Apply(*session, c.move), c.ok) << "move " << i;
    EXPECT_EQ(session->GetSampleTime(), c.time) << "move " << i;
    ++i;
  }
  EXPECT_EQ(session->GetError(), "");
}

TEST(PlaybackSession, SampleValuesFollowTheMoves) {
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(session->Start());
  Manual(*session);
  ASSERT_TRUE(session->NextSample());
  EXPECT_EQ(DataOf(*session, "1"), "#('CPU Utilization','21','11','21','21','1',val)");
  ASSERT_TRUE(session->StepSamples());
  EXPECT_EQ(session->GetSampleTime(), kT4);
  // The last sample names only the six server-level nodes: the others have
  // no values in it.
  EXPECT_EQ(DataOf(*session, "1"), "#('CPU Utilization','41','21','41','41','1',val)");
  EXPECT_EQ(DataOf(*session, "7"), "");
  EXPECT_EQ(DataOf(*session, "99"), "<none>");
  EXPECT_EQ(session->GetLastSampleTime(), kT4);
  ASSERT_TRUE(session->PreviousSample());  // the third names the port again
  EXPECT_EQ(DataOf(*session, "7"), "#('Port Utilization','15','5','15','10','1',val)");
}

TEST(PlaybackSession, RequestedEndLimitsTheMoves) {
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep, "12/14/2026 09:00:00 AM", kT3);
  ASSERT_TRUE(session->Start());
  Manual(*session);
  EXPECT_TRUE(session->StepSamples());  // stops on the last sample inside the range
  EXPECT_EQ(session->GetSampleTime(), kT3);
  EXPECT_EQ(session->GetLastSampleTime(), kT3);
  EXPECT_TRUE(session->NextSample());  // by hand the end keeps the sample shown
  EXPECT_EQ(session->GetSampleTime(), kT3);
  EXPECT_EQ(session->GetLastSampleTime(), kT3);
  EXPECT_TRUE(session->PreviousSample());
  EXPECT_EQ(session->GetSampleTime(), kT2);
  // In automatic play the same end ends play.
  session->SetPlayMode(1);
  EXPECT_TRUE(session->NextSample());
  EXPECT_EQ(session->GetSampleTime(), kT3);
  EXPECT_FALSE(session->NextSample());
}

TEST(PlaybackSession, AutomaticPlayOnTheLastSampleEnds) {
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(session->Start());
  session->SetPlayMode(1);
  session->SetState(PlaybackSession::kPaused);
  EXPECT_TRUE(session->StepSamples());
  EXPECT_FALSE(session->NextSample());
  EXPECT_EQ(session->GetSampleTime(), kT4);
}

TEST(PlaybackSession, RateZeroPlaysToTheEndAndStops) {
  auto session = NewSession(SampleSessionPath(), 0);
  ASSERT_TRUE(session->Start());
  ASSERT_TRUE(WaitForStop(*session));
  EXPECT_EQ(session->GetError(), "ERR_1006");
  EXPECT_EQ(session->GetLastSampleTime(), kT4);
  EXPECT_EQ(session->GetSampleTime(), kT4);
  EXPECT_FALSE(session->IsFileOpen());
  EXPECT_FALSE(session->IsThreadStarted());
  EXPECT_EQ(session->GetRecordCount(), 0u);
  EXPECT_TRUE(session->Stop());
}

TEST(PlaybackSession, StopEndsTheWaitAtOnce) {
  // The thread waits an hour for its next step; a stop wakes and joins it.
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(session->Start());
  session->SetState(PlaybackSession::kStopped);
  EXPECT_TRUE(session->Stop());
  EXPECT_FALSE(session->IsThreadStarted());
  // A session let go while it plays ends its thread too.
  auto playing = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(playing->Start());
  playing.reset();
}

TEST(PlaybackSession, HistoryKeepsTheFirstOffsetAndDropsTheOldest) {
  PlaybackSession session;
  session.PushHistory(50, -1);  // changes nothing
  EXPECT_EQ(session.LookupHistory(50), -1);
  session.PushHistory(50, 10);
  session.PushHistory(50, 20);  // the first offset stays
  EXPECT_EQ(session.LookupHistory(50), 10);
  for (int i = 0; i < 1000; ++i) session.PushHistory(1000 + i, 100 + i);
  EXPECT_EQ(session.LookupHistory(50), -1);  // the oldest went first
  EXPECT_EQ(session.LookupHistory(1000), 100);
  session.PushHistory(5000, 4000);
  EXPECT_EQ(session.LookupHistory(1000), -1);
  EXPECT_EQ(session.LookupHistory(1001), 101);
  EXPECT_EQ(session.LookupHistory(5000), 4000);
}

TEST(PlaybackSession, EverySampleOfOneTimeIsReachedBack) {
  // Three samples (processor busy 11, 21, 31), two of them of one time:
  // every move back reaches each sample that the moves forward reached, in
  // order, and only the first offers no move back.
  const std::string three = WithoutSample(SampleSessionText(), 3);
  struct Fixture {
    const char* name;
    std::string text;
  } fixtures[] = {
      {"the second and third of one time", Replace(three, "09:03:00", "09:02:00")},
      {"the first and second of one time", Replace(three, "09:02:00", "09:01:00")},
  };
  struct Step {
    Move move;
    const char* cpu;
  } script[] = {
      {kStart, "11"},     {kNext, "21"},     {kNext, "31"},     {kPrevious, "21"},  {kPrevious, "11"},
      {kPrevious, "11"},  {kStep, "31"},     {kPrevious, "21"}, {kPrevious, "11"},  {kNext, "21"},
      {kNext, "31"},      {kStepBack, "11"}, {kStep, "31"},     {kStepBack, "11"},  {kAutomatic, "21"},
      {kAutomatic, "31"}, {kPrevious, "21"}, {kFirst, "11"},    {kAutomatic, "21"}, {kStepBack, "11"},
  };
  kzr::test::TempDir dir("kzr-playback");
  for (const Fixture& f : fixtures) {
    const std::string path = dir.File("one-time.xml");
    kzr::test::WriteFile(path, f.text);
    auto session = NewSession(path, kNoAutomaticStep);
    ASSERT_TRUE(session->Start()) << f.name;
    Manual(*session);
    int i = 0;
    for (const Step& step : script) {
      const std::string what = std::string(f.name) + ", move " + std::to_string(i++);
      EXPECT_TRUE(Apply(*session, step.move)) << what;
      EXPECT_TRUE(HasCpu(*session, step.cpu)) << what << ": " << DataOf(*session, "1");
      EXPECT_EQ(session->IsFirstSampleShown(), std::string(step.cpu) == "11") << what;
    }
    EXPECT_EQ(session->GetError(), "") << f.name;
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
  }
}

TEST(PlaybackSession, BackStepsStopWhereTheHistoryWasDropped) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string path = dir.File("long.xml");
  std::vector<std::string> times;
  for (int i = 0; i < 1010; ++i) times.push_back(TimeAfterNine(60 + i));
  kzr::test::WriteFile(path, SessionWithSampleTimes(times));
  auto session = NewSession(path, kNoAutomaticStep);
  ASSERT_TRUE(session->Start());
  Manual(*session);
  for (int i = 0; i < 40; ++i) ASSERT_TRUE(session->StepSamples());  // 26 each
  EXPECT_EQ(session->GetSampleTime(), times.back());
  ASSERT_TRUE(session->StepSamplesBack());  // "<<" goes 26 back
  EXPECT_EQ(session->GetSampleTime(), times[1009 - 26]);
  // 1009 forward moves were entered; the first 9 entries were dropped.
  std::string shown = session->GetSampleTime();
  for (int i = 0; i < 1100; ++i) {
    ASSERT_TRUE(session->PreviousSample());
    if (session->GetSampleTime() == shown) break;
    shown = session->GetSampleTime();
  }
  EXPECT_EQ(shown, times[9]);
}

TEST(PlaybackSession, BackStepsFromTheTenthSampleEndOnTheFirst) {
  kzr::test::TempDir dir("kzr-playback");
  const std::string path = dir.File("ten.xml");
  std::vector<std::string> times;
  for (int i = 0; i < 12; ++i) times.push_back(TimeAfterNine(60 + i));
  kzr::test::WriteFile(path, SessionWithSampleTimes(times));
  auto session = NewSession(path, kNoAutomaticStep);
  ASSERT_TRUE(session->Start());
  Manual(*session);
  for (int i = 0; i < 9; ++i) ASSERT_TRUE(session->NextSample());
  EXPECT_EQ(session->GetSampleTime(), times[9]);
  EXPECT_TRUE(session->StepSamplesBack());
  EXPECT_EQ(session->GetSampleTime(), times[0]);
}

TEST(PlaybackSession, PlaysTheFileTheExportWriterWrites) {
  // The export tool's own test keeps this file exactly as its writer writes
  // it: references in element texts, "]]>" guarded in CDATA, LF line ends
  // inside the stored tree text, a node without status columns.
  const std::string path = kzr::test::SourceDir() + "/tools/export/tests/golden/session.xml";
  auto session = NewSession(path, kNoAutomaticStep);
  ASSERT_TRUE(session->Start()) << session->GetError();
  EXPECT_EQ(session->GetServerName(), "WEB<01> & <Sample>");
  EXPECT_EQ(session->GetIPAddress(), "10.0.0.5");
  EXPECT_EQ(session->GetAnalysisSample(), 2);
  EXPECT_EQ(session->GetSamplingRate(), 60);
  EXPECT_EQ(session->GetSchemaVersion(), 2);
  EXPECT_EQ(session->GetSessionStartTime(), "09/02/2003 07:44:28 PM");
  EXPECT_EQ(session->GetSessionEndTime(), "09/02/2003 07:46:28 PM");
  EXPECT_EQ(session->GetSampleTime(), "09/02/2003 07:44:28 PM");
  const auto lines = session->GetConfigurationLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "\"root\",  0, \"1\",  \"WEB01\",  1");
  EXPECT_EQ(lines[1], "\"1\",  1, \"1-CPU-0\",  \"Processor ]] > 0\",  1");
  EXPECT_EQ(session->GetStaticAnalysis(), "Memory low#Break#Add modules # check<BR>ends ]] > here");
  Manual(*session);
  {
    PlaybackLockHolder hold;
    ASSERT_EQ(session->GetRecordCount(), 8u);
    const InventoryRecord* server = session->FindNodeById("SERVER");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->GetKey(), "1");
    EXPECT_EQ(server->GetData().rfind("#('Average Processor Busy%','5','5','5','5','10',val)", 0), 0u);
    EXPECT_EQ(session->FindNodeByKey("8")->GetStatus(), -1);  // not in the first sample
  }
  ASSERT_TRUE(session->NextSample());
  EXPECT_EQ(session->GetSampleTime(), "09/02/2003 07:45:28 PM");
  {
    PlaybackLockHolder hold;
    const InventoryRecord* drive = session->FindNodeByKey("8");
    EXPECT_EQ(drive->GetStatus(), 0);  // "<Status/>"
    EXPECT_EQ(drive->GetTStatus(), -1);
    EXPECT_EQ(drive->GetAnalysis(), "<!=Ana4600=KZRSTRINGS><!/Ana4600>");
    EXPECT_EQ(drive->GetAction(), "");
    EXPECT_NE(drive->GetData().find("#('Queue Length','0','0','0','0','1',val)"), std::string::npos);
  }
  EXPECT_TRUE(session->NextSample());  // the last sample stays shown
  EXPECT_EQ(session->GetSampleTime(), "09/02/2003 07:45:28 PM");
  EXPECT_TRUE(session->PreviousSample());
  EXPECT_EQ(session->GetSampleTime(), "09/02/2003 07:44:28 PM");
}

// The adapter NIC0 (key 6) records 1000, 2000 and 3000 Bytes/Sec in the
// first three samples (the fourth does not name it); its graph lines are
// those values scaled by 0.01.
std::vector<std::string> GraphValues(PlaybackSession& session) {
  PlaybackLockHolder hold;
  return session.BuildGraphValues("NIC0");
}

TEST(PlaybackSession, GraphPointsCarryTheirRecordedValues) {
  using Values = std::vector<std::string>;
  auto session = NewSession(SampleSessionPath(), kNoAutomaticStep);
  ASSERT_TRUE(session->Start()) << session->GetError();
  Manual(*session);
  EXPECT_EQ(GraphValues(*session), (Values{"1000", "0"}));
  ASSERT_TRUE(session->NextSample());
  ASSERT_TRUE(session->NextSample());
  EXPECT_EQ(GraphValues(*session), (Values{"1000,2000,3000", "0,0,0"}));
  ASSERT_TRUE(session->PreviousSample());
  EXPECT_EQ(GraphValues(*session), (Values{"1000,2000", "0,0"}));
  // ">>" passes the third sample over and shows the fourth, which does not
  // name the adapter: it has no graph there.
  ASSERT_TRUE(session->StepSamples());
  EXPECT_EQ(session->GetSampleTime(), kT4);
  EXPECT_EQ(GraphValues(*session), Values{});
  // The page's key is the NodeId; an unknown one gives nothing.
  {
    PlaybackLockHolder hold;
    EXPECT_TRUE(session->BuildGraphValues("nic0").empty());
  }
  session->SetState(PlaybackSession::kStopped);
  session->Stop();

  // Play from the third sample: the earlier samples were passed over, but
  // their values are read for the points that stand for them.
  auto later = NewSession(SampleSessionPath(), kNoAutomaticStep, kT3, kSessionEnd);
  ASSERT_TRUE(later->Start()) << later->GetError();
  EXPECT_EQ(later->GetSampleTime(), kT3);
  EXPECT_EQ(GraphValues(*later), (Values{"1000,2000,3000", "0,0,0"}));
  later->SetState(PlaybackSession::kStopped);
  later->Stop();

  // A sample that does not name the node: its point is not that sample's;
  // the oldest point, whose sample is not found, stays empty.
  kzr::test::TempDir dir("kzr-playback");
  const std::string whole = SampleSessionText();
  const size_t second = whole.find("<SampleTime>" + std::string(kT2));
  const size_t node = whole.find("         <Key>6</Key>", second);
  const size_t begin = whole.rfind("      <Node>", node);
  const size_t end = whole.find("      </Node>\r\n", node) + 15;
  ASSERT_NE(second, std::string::npos);
  const std::string path = dir.File("gap.xml");
  kzr::test::WriteFile(path, whole.substr(0, begin) + whole.substr(end));
  auto gap = NewSession(path, kNoAutomaticStep, kT3, kSessionEnd);
  ASSERT_TRUE(gap->Start()) << gap->GetError();
  EXPECT_EQ(GraphValues(*gap), (Values{",1000,3000", ",0,0"}));
  gap->SetState(PlaybackSession::kStopped);
  gap->Stop();
}

}  // namespace
