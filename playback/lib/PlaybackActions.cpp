/*
 * Answers the playback pages' requests with lines of script, by way of the one session kept in
 * SessionList. StartPlayAction puts a session into the list and starts it; StopPlayAction takes it
 * out and ends it. The page actions get it from PageSession, take the playback lock only
 * afterwards, let the session build its texts and write these out. Two locks are involved: the
 * list's own, held just for a look-up or a change, and the playback lock, which must not be held
 * where Stop has to wait for the playback thread. RecordedSessionDetailsAction reads a file's
 * header without using the session.
 */
#include "playback/lib/PlaybackActions.h"

#include <algorithm>
#include <cstring>

#include "analyser/foundation/ScriptText.h"
#include "analyser/foundation/Utilities.h"
#include "platform/text/AsciiText.h"
#include "playback/lib/PageText.h"
#include "playback/lib/PlaybackTexts.h"
#include "playback/lib/QueryParams.h"
#include "playback/lib/RecordedFile.h"
#include "playback/lib/RecordedFileInfo.h"
#include "playback/lib/TextUtilities.h"

namespace {

using SessionPtr = SessionList::SessionPtr;

// MenuPageDetailsAction sends these numbers to the page as the `refresh` value, and its moves
// write the same 1 and 2 as literals. The manual value also has to equal the constant in
// PlaybackSession.cpp, which compares the play mode with it.
constexpr int32_t kPlayModeAuto = 1;
constexpr int32_t kPlayModeManual = 2;

// The request's name=value text: the posted data, else the query text (the
// pages send GET requests with a query as well as posts).
const char* RequestText(const PexoControlBlock* ecb) {
  // An empty body counts as no body. The result is never null and points into the control block or
  // at a literal, so it needs no release.
  if (ecb->lpbData != nullptr && ecb->lpbData[0] != '\0') return ecb->lpbData;
  return ecb->lpszQueryString != nullptr ? ecb->lpszQueryString : "";
}

// The text goes in as an argument and not as the format, so a percent sign in it is written as it
// stands.
void WriteText(PexoControlBlock* ecb, PexoWriter write, const std::string& text) { write(ecb, "%s", text.c_str()); }

// The line for a quoted value: `format` holds one "%s" between quotes.
void WriteQuoted(PexoControlBlock* ecb, PexoWriter write, const char* format, const std::string& value) {
  write(ecb, format, ScriptText(value).c_str());
}

// Once the program is ending, every read of a recorded file ends at once as
// at the end of the file, so what a request read then says nothing of the
// file: the request is answered that the program is ending, with the code
// ERR_2004 and the sentence, instead of what its reads seemed to find. True
// when it was answered so.
bool AnsweredEnding(PexoControlBlock* ecb, PexoWriter write) {
  // Callers ask this after their reads and before they report a result, because a read that was
  // cut short looks like a damaged or finished file.
  if (!RecordedFile::IsReadingStopped()) return false;
  write(ecb, "error='ERR_2004';\n");
  WriteQuoted(ecb, write, "sample_error   = '%s';\n", EndingText());
  return true;
}

// The common start of the page actions: the session played, or null after
// the answer without a session (`noSessionLine` may be empty), the
// stopped-session answer or the ending answer has been written.
SessionPtr PageSession(PexoControlBlock* ecb, PexoWriter write, const char* noSessionLine) {
  // A session's reads may have been cut short: what it shows, and why play
  // stopped, may not be the file's.
  if (AnsweredEnding(ecb, write)) return nullptr;
  SessionPtr session = g_Sessions().Current();
  if (!session) {
    if (noSessionLine[0] != '\0') WriteText(ecb, write, noSessionLine);
    return nullptr;
  }
  // A session whose thread stopped by itself stays in the list until a request comes for it, so
  // that its error can still be told to a page.
  if (session->GetState() != PlaybackSession::kStopped) return session;
  // Only the request that takes the session out of the list answers with its
  // code; one that comes second answers as without a session.
  if (!g_Sessions().Remove(session)) {
    if (noSessionLine[0] != '\0') WriteText(ecb, write, noSessionLine);
    return nullptr;
  }
  const std::string error = session->GetError();
  // Play that stopped before a sample it could not show says which.
  const std::string unread = session->GetUnreadSampleText();
  // Stop waits for the playback thread only when the caller does not hold the playback lock. That
  // is why the page actions take the lock after PageSession and not before it.
  session->Stop();
  WriteQuoted(ecb, write, "error='%s';\n", error);
  if (!unread.empty()) WriteQuoted(ecb, write, "sample_error   = '%s';\n", unread);
  return nullptr;
}

// The answer of most page actions when nothing is played. The inventory and tree actions pass an
// empty text instead and then write nothing.
const char kNoSession[] = "error='ERR_2002';\n";

}  // namespace

// The caller gets a shared pointer of its own, copied under the lock, so the session outlives a
// removal by another request.
SessionList::SessionPtr SessionList::Current() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Sessions.size() == 1 ? m_Sessions.front() : nullptr;
}

// The test and the insertion happen under one lock, so of two start requests at the same time only
// one gets its session in.
bool SessionList::AddIfEmpty(const SessionPtr& session) {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_Sessions.empty()) return false;
  m_Sessions.push_back(session);
  return true;
}

// Compares by identity, not by content. Of several requests that remove the same session just one
// gets true, and PageSession relies on this to report an error once.
bool SessionList::Remove(const SessionPtr& session) {
  std::lock_guard<std::mutex> guard(m_Lock);
  const auto it = std::find(m_Sessions.begin(), m_Sessions.end(), session);
  if (it == m_Sessions.end()) return false;
  m_Sessions.erase(it);
  return true;
}

// Finding and removing are one step under the lock, so two stop requests cannot both get the
// session.
SessionList::SessionPtr SessionList::TakeCurrent() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (m_Sessions.size() != 1) return nullptr;
  SessionPtr session = m_Sessions.front();
  m_Sessions.clear();
  return session;
}

// The list is built at the first call, and the language makes that initialization safe between
// threads.
SessionList& g_Sessions() {
  static SessionList list;
  return list;
}

int StartPlayAction(PexoControlBlock* ecb, PexoWriter write) {
  const QueryParams query(RequestText(ecb));
  std::string file = query.GetValue("FileURL");
  if (file.empty()) file = query.GetValue("FileURL1");
  const std::string rateText = query.GetValue("SampleRate");
  // A rate of 0 is accepted: the playback thread then goes from sample to sample without waiting.
  const int32_t rate = ReadDecimal(rateText);
  // A negative rate would make the playback thread wait almost forever.
  if (file.empty() || rateText.empty() || rate < 0) {
    write(ecb, "error='ERR_2001';\n");
    return 0;
  }
  const std::string start = query.GetValue("StartDate");
  const std::string end = query.GetValue("EndDate");
  auto session = std::make_shared<PlaybackSession>();
  session->SetFileUrl(file);
  session->SetSampleRate(rate);
  // A range needs both dates. With just one of them the request is played as if it had none, over
  // the whole file.
  if (!start.empty() && !end.empty()) {
    session->SetRange(true);
    session->SetStartDate(start);
    session->SetEndDate(end);
  }
  // The session enters the list before it starts, so a second start request that arrives while the
  // file is still being read finds the place taken. Each failure below therefore has to remove it
  // again.
  if (!g_Sessions().AddIfEmpty(session)) {
    // A session plays already: it keeps playing.
    write(ecb, "server_id=1 ;");
    return 0;
  }
  const bool started = session->Start();
  // Tested before `started`, because a start that failed on reads cut short would otherwise report
  // a fault of the file. The start may also have succeeded and left a thread running, so the
  // session is taken out of the list, stopped and joined here.
  if (AnsweredEnding(ecb, write)) {
    write(ecb, "server_id=0 ;");
    g_Sessions().Remove(session);
    session->SetState(PlaybackSession::kStopped);
    session->Stop();
    return 0;
  }
  // A failed Start has already closed the file, released the records and left no thread running,
  // so removing the session from the list is enough and Stop is not called.
  if (!started) {
    WriteQuoted(ecb, write, "error='%s';\n", session->GetError());
    // A file cut inside its first sample to play.
    const std::string unread = session->GetUnreadSampleText();
    if (!unread.empty()) WriteQuoted(ecb, write, "sample_error   = '%s';\n", unread);
    write(ecb, "server_id=0 ;");
    g_Sessions().Remove(session);
    return 0;
  }
  write(ecb, "server_id=1 ;");
  return 0;
}

int StopPlayAction(PexoControlBlock* ecb, PexoWriter write) {
  // The state is not looked at: a session that ended by itself but was not yet reported is also
  // taken here, and is answered with ERR_2003 instead of its own error.
  const SessionPtr session = g_Sessions().TakeCurrent();
  if (!session) {
    write(ecb, "%s", "");
    return 0;
  }
  session->SetState(PlaybackSession::kStopped);
  // The playback lock is not held here, so Stop returns after the thread has ended and the answer
  // is written when play is really over.
  session->Stop();
  write(ecb, "error='ERR_2003';\n");
  return 0;
}

int RecordedSessionDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  // The redirect line is only an addition: the action goes on and answers for the requested file
  // as well.
  if (const SessionPtr session = g_Sessions().Current(); session && session->GetState() != PlaybackSession::kStopped) {
    WriteQuoted(ecb, write, "redirectmessage = \"%s\";\n",
                "<!=PLAYBACK_SESSION_IS_RUNNING=OfflineLabels>The Quendal session is already "
                "running. <a href = 'kzrmain.htm' target=_top>Click Here</a> to redirect to the "
                "session.<!/PLAYBACK_SESSION_IS_RUNNING>");
  }
  const QueryParams query(RequestText(ecb));
  const std::string file = query.GetValue("FileURL");
  const std::string rateText = query.GetValue("SampleRate");
  if (file.empty()) {
    write(ecb, "error='ERR_2001';\n");
    return 0;
  }
  // The header is read through an object of its own, so a session being played keeps its file
  // position and no playback lock is needed.
  RecordedFileInfo info(file);
  const bool read = info.ReadSessionInfo();
  if (AnsweredEnding(ecb, write)) return 0;
  if (!read) {
    WriteQuoted(ecb, write, "error='%s';\n", info.GetError());
    return 0;
  }
  // Both kinds of separator count, and the last one decides: "logs/day1.rec" gives "day1.rec". A
  // name without a separator is used whole.
  const size_t cut = file.find_last_of("/\\");
  const std::string shortName = cut == std::string::npos ? file : file.substr(cut + 1);
  WriteQuoted(ecb, write, "sampling_rate   = '%s';\n", rateText);
  WriteQuoted(ecb, write, "short_file_name   = \"%s\";\n", shortName);
  WriteQuoted(ecb, write, "session_start_time   = '%s';\n", info.GetStartTime());
  WriteQuoted(ecb, write, "session_end_time   = '%s';\n", info.GetEndTime());
  return 0;
}

int InventoryPageDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  const QueryParams query(RequestText(ecb));
  const std::string key = query.GetValue("key");
  const SessionPtr session = PageSession(ecb, write, "");
  if (!session) return 0;
  // Declared after `session`, so it is destroyed first. If this request holds the last reference,
  // the session's destructor joins the playback thread, and that thread may be waiting for this
  // very lock.
  PlaybackLockHolder hold;
  const std::vector<std::string> texts = session->BuildInventoryPage(key);
  // With any other count the page texts are left out, and the answer consists of the refresh lines
  // alone.
  if (texts.size() == 3) {
    WriteQuoted(ecb, write, "navigation_text  = '%s';\n", texts[0]);
    WriteQuoted(ecb, write, "status_meter   = '%s.gif';\n", texts[1]);
    const std::vector<std::string> groups = SplitGroups2("$", texts[2]);
    for (size_t i = 0; i < groups.size(); ++i) {
      // ScriptLineGroup turns whatever it gets into a literal, so no group is skipped and the
      // index can be the group's own.
      write(ecb, "Inventory[%d] =  %s;\n", static_cast<int>(i), ScriptLineGroup(groups[i]).c_str());
    }
  }
  if (session->GetPlayMode() == kPlayModeManual) {
    write(ecb, "refresh   = 'Manual';\n");
  } else {
    write(ecb, "timer = %d;\n", session->GetSampleRate());
    write(ecb, "refresh   = 'Auto';\n");
  }
  return 0;
}

int StatusPageDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  const QueryParams query(RequestText(ecb));
  const std::string key = query.GetValue("key");
  const SessionPtr session = PageSession(ecb, write, kNoSession);
  if (!session) return 0;
  PlaybackLockHolder hold;
  const std::vector<std::string> texts = session->BuildStatusPage(key);
  if (texts.size() == 7) {
    WriteQuoted(ecb, write, "navigation_text  = '%s';\n", texts[0]);
    WriteQuoted(ecb, write, "status_meter   = '%s.gif';\n", texts[1]);
    int line = 0;
    for (const std::string& group : SplitGroups("#", texts[2])) {
      std::string call;
      // A refused group uses up no index, so the array has no gaps: with the second of three
      // groups refused, the others become Status[0] and Status[1].
      if (!ScriptCallGroup(group, call)) continue;
      write(ecb, "Status[%d] = new StatusDetails %s;\n", line++, call.c_str());
    }
    WriteQuoted(ecb, write, "status_text   = '%s';\n", texts[3]);
    WriteQuoted(ecb, write, "action_text   = '%s';\n", texts[4]);
    WriteQuoted(ecb, write, "sample_Time   = '%s';\n", texts[5]);
    WriteQuoted(ecb, write, "session_end_time   = '%s';\n", texts[6]);
  }
  if (session->GetPlayMode() == kPlayModeManual) {
    write(ecb, "timer = 0;\n");
  } else {
    write(ecb, "timer = %d;\n", session->GetSampleRate());
  }
  return 0;
}

int GraphPageDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  const QueryParams query(RequestText(ecb));
  const std::string key = query.GetValue("key");
  const SessionPtr session = PageSession(ecb, write, kNoSession);
  if (!session) return 0;
  PlaybackLockHolder hold;
  const std::vector<std::string> texts = session->BuildGraphPage(key);
  const int32_t rate = session->GetSampleRate();
  // The values that the points of each graph line stand for, as recorded
  // (the points themselves are scaled and rounded); written after the rest.
  std::vector<std::string> recordedLines;
  if (texts.size() == 7) {
    WriteQuoted(ecb, write, "navigation_text  = '%s';\n", texts[0]);
    WriteQuoted(ecb, write, "status_meter   = '%s.gif';\n", texts[1]);
    const std::vector<std::string> values = SplitString("#", texts[2]);
    const std::vector<std::string> groups = SplitGroups("#", texts[3]);
    // Values and groups belong together by position. When the counts differ the pairing is
    // unknown, and no graph line is written at all.
    if (values.size() == groups.size()) {
      // Built under the same hold of the lock as the page texts, so the playback thread cannot
      // move to another sample between the two.
      const std::vector<std::string> recorded = session->BuildGraphValues(key);
      int line = 0;
      for (size_t i = 0; i < groups.size(); ++i) {
        std::string call;
        if (!ScriptCallGroup(groups[i], call)) continue;
        // `val` is set anew before each constructor call, since the recorded group names it as an
        // argument. The two lines have to stay in this order.
        WriteQuoted(ecb, write, "val = '%s' ;\n", values[i]);
        write(ecb, "Graph[%d] = new GraphDetails %s;\n", line++, call.c_str());
        // Filled only for accepted groups, so that GraphValues[k] belongs to Graph[k]. With the
        // second of three groups refused, entry 1 holds the recorded values of the third. A line
        // without recorded values gets an empty text to keep the places aligned.
        recordedLines.push_back(i < recorded.size() ? recorded[i] : std::string());
      }
    }
    write(ecb, "num_of_samples = %s\n", texts[4].c_str());
    WriteQuoted(ecb, write, "sample_Time   = '%s';\n", texts[5]);
    WriteQuoted(ecb, write, "session_end_time   = '%s';\n", texts[6]);
  }
  if (session->GetPlayMode() == kPlayModeManual) {
    write(ecb, "timer = 0;\n");
  } else {
    write(ecb, "timer = %d;\n", rate);
  }
  for (size_t i = 0; i < recordedLines.size(); ++i) {
    write(ecb, "GraphValues[%d] = '%s';\n", static_cast<int>(i), ScriptText(recordedLines[i]).c_str());
  }
  return 0;
}

int MenuPageDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  const SessionPtr session = PageSession(ecb, write, kNoSession);
  if (!session) return 0;
  // Only a post moves or resumes play; another method just reports the present mode.
  if (ecb->lpszMethod != nullptr && kzr::text::SameNoCase(ecb->lpszMethod, "post")) {
    const QueryParams query(RequestText(ecb));
    const std::string move = query.GetValue("MoveAction");
    const std::string rateText = query.GetValue("SampleRate");
    auto resume = [&] {
      // A resume without a rate, or with a negative one, keeps the rate.
      if (!rateText.empty() && ReadDecimal(rateText) >= 0) session->SetSampleRate(ReadDecimal(rateText));
      session->SetState(PlaybackSession::kPlaying);
      session->SetPlayMode(kPlayModeAuto);
      write(ecb, "refresh   = 1;\n");
    };
    // Has to run before the move itself. The pause keeps the playback thread from stepping too, as
    // it tests the state again under the lock. The manual mode makes NextSample treat the end of
    // the data as no failure, and makes StepSamples halt at the requested end.
    auto byHand = [&] {
      session->SetState(PlaybackSession::kPaused);
      session->SetPlayMode(kPlayModeManual);
    };
    if (move.empty()) resume();
    // This test and the one for "Auto" compare only the beginning of the text, while the other
    // moves have to match exactly. An unknown move changes nothing and writes no refresh line.
    if (move.rfind("|<<", 0) == 0) {
      write(ecb, "refresh   = 2;\n");
      byHand();
      session->FirstSample();
    }
    if (move == "<") {
      byHand();
      session->PreviousSample();
      write(ecb, "refresh   = 2;\n");
    }
    if (move == "<<") {
      byHand();
      // Goes back through at most 26 history entries. The result of this and the other moves is
      // not tested here; a sample that could not be shown is reported further down through
      // GetUnreadSampleText.
      session->StepSamplesBack();
      write(ecb, "refresh   = 2;\n");
    }
    if (move == "II") {
      byHand();
      write(ecb, "refresh   = 2;\n");
    }
    if (move == ">") {
      write(ecb, "refresh   = 2;\n");
      byHand();
      session->NextSample();
    }
    if (move == ">>") {
      write(ecb, "refresh   = 2;\n");
      byHand();
      session->StepSamples();
    }
    if (move.rfind("Auto", 0) == 0) resume();
  } else {
    write(ecb, "refresh   = %d;\n", session->GetPlayMode());
  }
  // A move that the end of the program cut short took the stop for the end
  // of the file.
  if (AnsweredEnding(ecb, write)) return 0;
  // The moves took the lock for themselves. From here it is held to the end, so the texts and the
  // button states describe the same sample.
  PlaybackLockHolder hold;
  const std::vector<std::string> texts = session->BuildMenuPage();
  WriteQuoted(ecb, write, "server_name  = '%s';\n", texts[0]);
  WriteQuoted(ecb, write, "num_of_samples   = '%s';\n", texts[1]);
  WriteQuoted(ecb, write, "sampling_freq   = '%s';\n", texts[2]);
  WriteQuoted(ecb, write, "session_start_time   = '%s';\n", texts[3]);
  WriteQuoted(ecb, write, "session_end_time   = '%s';\n", texts[4]);
  WriteQuoted(ecb, write, "playback_file_url  = \"%s\";\n", texts[5]);
  WriteQuoted(ecb, write, "server_ip  = \"%s\";\n", texts[6]);
  if (session->GetPlayMode() == kPlayModeManual) {
    // By place: a later sample may have the first one's time.
    if (session->IsFirstSampleShown()) write(ecb, "AllPreviousDisabled   = true;\n");
    // ShowSample leaves the last sample's time empty while another sample in range follows, and
    // sets it to the shown time when none does. Equal times therefore mean that there is nothing
    // further to show.
    if (session->GetSampleTime() == session->GetLastSampleTime()) write(ecb, "AllNextDisabled   = true;\n");
  }
  // The sample after the one shown that a move could not show, and why.
  const std::string unread = session->GetUnreadSampleText();
  if (!unread.empty()) WriteQuoted(ecb, write, "sample_error   = '%s';\n", unread);
  // The language of the message texts that the pages put in place of the
  // recorded message numbers.
  WriteQuoted(ecb, write, "language   = '%s';\n", InstallationLanguage());
  return 0;
}

int TreePageStatusUpdateAction(PexoControlBlock* ecb, PexoWriter write) {
  const SessionPtr session = PageSession(ecb, write, "");
  if (!session) return 0;
  std::vector<std::string> lines;
  {
    // The lines are collected under the lock and written after its release, so a slow client does
    // not hold up the playback thread.
    PlaybackLockHolder hold;
    session->BuildTreeStatus(lines);
  }
  for (const std::string& line : lines) write(ecb, "%s\n", line.c_str());
  return 0;
}

int TreePageFileAction(PexoControlBlock* ecb, PexoWriter write) {
  const SessionPtr session = PageSession(ecb, write, "");
  if (!session) return 0;
  std::vector<std::string> lines;
  int32_t schema = 0;
  {
    // Lines and schema version are copied under one hold, so they belong to the same state of the
    // session; converting and writing need no lock.
    PlaybackLockHolder hold;
    lines = session->GetConfigurationLines();
    schema = session->GetSchemaVersion();
  }
  int index = 0;
  for (const std::string& line : lines) {
    std::string args;
    // Only schema 1 lines need the conversion, which works on a copy. A line that does not fit is
    // skipped without using up an index, so the Tree array has no gaps.
    if (!ScriptArguments(schema == 1 ? FormatLogicalDrive(line) : line, args)) continue;
    write(ecb, "Tree[%d] = new TreeDetails(%s) ;\n", index++, args.c_str());
  }
  return 0;
}

int StaticAnalysisPageDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  const SessionPtr session = PageSession(ecb, write, kNoSession);
  if (!session) return 0;
  PlaybackLockHolder hold;
  const std::vector<std::string> groups = SplitGroups2("$", session->GetStaticAnalysis());
  for (size_t i = 0; i < groups.size(); ++i) {
    write(ecb, "Inventory[%d] = %s\n", static_cast<int>(i), ScriptLineGroup(groups[i]).c_str());
  }
  return 0;
}

int SummaryPageDetailsAction(PexoControlBlock* ecb, PexoWriter write) {
  const SessionPtr session = PageSession(ecb, write, kNoSession);
  if (!session) return 0;
  // One hold covers the texts, the play mode and the rate, so the summary shows a single state of
  // the session.
  PlaybackLockHolder hold;
  const std::vector<std::string> texts = session->BuildSummaryPage();
  WriteQuoted(ecb, write, "short_file_name = \"%s\";\n", texts[0]);
  WriteQuoted(ecb, write, "server_name   = '%s';\n", texts[1]);
  WriteQuoted(ecb, write, "pb_sample_rate   = '%s';\n", texts[2]);
  WriteQuoted(ecb, write, "pb_anaysis_sample   = '%s';\n", texts[3]);
  WriteQuoted(ecb, write, "pb_start_time   = '%s';\n", texts[4]);
  WriteQuoted(ecb, write, "pb_end_time   = '%s';\n", texts[5]);
  WriteQuoted(ecb, write, "session_sample_rate   = '%s';\n", texts[6]);
  WriteQuoted(ecb, write, "session_start_time   = '%s';\n", texts[7]);
  WriteQuoted(ecb, write, "session_end_time   = '%s';\n", texts[8]);
  if (session->GetPlayMode() == kPlayModeManual) {
    write(ecb, "timer = 0\n");
  } else {
    write(ecb, "timer = %d;\n", session->GetSampleRate());
  }
  return 0;
}

// Each name is tied to its handler here, so a new action needs an entry as well as a declaration.
// The entry has to stand before the pair of nulls that marks the end.
const PexoHtmlTag PlaybackActionTable[] = {
    {"StartPlay", &StartPlayAction},
    {"StopPlay", &StopPlayAction},
    {"RecordedSessionDetails", &RecordedSessionDetailsAction},
    {"InventoryPageDetails", &InventoryPageDetailsAction},
    {"StatusPageDetails", &StatusPageDetailsAction},
    {"MenuPageDetails", &MenuPageDetailsAction},
    {"GraphPageDetails", &GraphPageDetailsAction},
    {"TreePageStatusUpdate", &TreePageStatusUpdateAction},
    {"TreePageFile", &TreePageFileAction},
    {"StaticAnalysisPageDetails", &StaticAnalysisPageDetailsAction},
    {"SummaryPageDetails", &SummaryPageDetailsAction},
    {nullptr, nullptr},
};
