#pragma once
// The playback program's action tags: the control actions (start, stop, a
// file's header) and the page actions, each a tag handler of the HTTP layer,
// and the one list of sessions through which they find the session played.
//
// Every quoted value of an answer line goes through ScriptText; groups of the
// recorded file that a page reads as code are checked first (PageText.h).
#include <memory>
#include <mutex>
#include <vector>

#include "platform/pexo/PexoServer.h"
#include "playback/lib/PlaybackSession.h"

// The process-wide list of sessions, under its own lock. It holds at most one
// session; a request never names one. Sessions are shared: an action that
// found the session keeps it alive after another request removed it.
class SessionList {
 public:
  using SessionPtr = std::shared_ptr<PlaybackSession>;
  // The only session, or null when the list does not hold exactly one.
  SessionPtr Current();
  // Adds the session when the list is empty; false otherwise.
  bool AddIfEmpty(const SessionPtr& session);
  // Removes that session; false when it is no longer in the list.
  bool Remove(const SessionPtr& session);
  // Removes and returns the only session (null when there is not exactly one).
  SessionPtr TakeCurrent();

 private:
  std::mutex m_Lock;
  std::vector<SessionPtr> m_Sessions;
};

SessionList& g_Sessions();

int StartPlayAction(PexoControlBlock* ecb, PexoWriter write);
int StopPlayAction(PexoControlBlock* ecb, PexoWriter write);
int RecordedSessionDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int InventoryPageDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int StatusPageDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int MenuPageDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int GraphPageDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int TreePageStatusUpdateAction(PexoControlBlock* ecb, PexoWriter write);
int TreePageFileAction(PexoControlBlock* ecb, PexoWriter write);
int StaticAnalysisPageDetailsAction(PexoControlBlock* ecb, PexoWriter write);
int SummaryPageDetailsAction(PexoControlBlock* ecb, PexoWriter write);

// The tag table, ended by two nulls.
extern const PexoHtmlTag PlaybackActionTable[];
