#include "platform/pexo/GateSlots.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace kzr::pexo {
namespace {

// How often the acceptor looks again while connections wait, without being
// woken: a connection under way may be asked once it has moved too little
// for long enough.
constexpr std::chrono::milliseconds kLookAgain{250};

}  // namespace

size_t GateSlots::MostWaiting(size_t most) { return std::clamp(most / kWaitingPart, kFewestWaiting, kMostWaiting); }

GateSlots::GateSlots(size_t most, size_t perAddress, Clock::duration longestWait, std::function<void()> wake)
    : m_Most(std::max<size_t>(most, 1)),
      m_PerAddress(std::max<size_t>(perAddress, 1)),
      m_Spare(Spare(m_Most)),
      m_MostWaiting(MostWaiting(m_Most)),
      m_LongestWait(longestWait),
      m_Wake(std::move(wake)) {}

size_t GateSlots::HeldBy(const std::string& peer) const {
  const auto it = m_PerPeer.find(peer);
  return it == m_PerPeer.end() ? 0 : it->second;
}

size_t GateSlots::WaitingOf(const std::string& peer) const {
  const auto it = m_WaitingPerPeer.find(peer);
  return it == m_WaitingPerPeer.end() ? 0 : it->second;
}

void GateSlots::Count(const std::string& peer, bool more) {
  size_t& held = m_PerPeer[peer];
  held = more ? held + 1 : held - 1;
  m_PeakOfOneAddress = std::max(m_PeakOfOneAddress, held);
  if (held == 0) m_PerPeer.erase(peer);
}

bool GateSlots::MayTake(size_t held, bool own) const {
  if (m_Taken >= m_Most || held >= m_PerAddress) return false;
  // The spare slots: one to an address, for an address that holds none.
  return own || m_Most - m_Taken > m_Spare || held == 0;
}

bool GateSlots::MayTake(const Waiter& waiter) const {
  return MayTake(HeldBy(waiter.peer), waiter.claim != Claim::kAny);
}

GateSlots::Slot* GateSlots::NewSlot(int fd, const std::string& peer, const Owner& owner) {
  const Clock::time_point now = Clock::now();
  m_Slots.emplace_back();
  Slot* slot = &m_Slots.back();
  slot->self = std::prev(m_Slots.end());
  slot->fd = fd;
  slot->serial = m_NextSerial++;
  slot->peer = peer;
  slot->owner = owner();
  slot->kind = Kind::kUnderWay;
  slot->slowFrom.store((now + kStall).time_since_epoch().count(), std::memory_order_relaxed);
  slot->queued = m_UnderWay.insert(m_UnderWay.end(), slot);
  Count(peer, true);
  m_Peak = std::max(m_Peak, ++m_Taken);
  return slot;
}

void GateSlots::DropWaiter(std::list<Waiter>::iterator it) {
  auto count = m_WaitingPerPeer.find(it->peer);
  if (--count->second == 0) m_WaitingPerPeer.erase(count);
  m_Waiting.erase(it);
}

bool GateSlots::RoomToWait(const std::string& peer, std::vector<int>* turnedAway) {
  if (m_Waiting.size() < m_MostWaiting) return true;
  // The place of the newest of the address that holds most, counting those
  // that wait, when that stays no less than what this one's will hold.
  const size_t claim = HeldBy(peer) + WaitingOf(peer);
  const std::string* most = nullptr;
  size_t mostClaim = claim + 1;
  for (const auto& [other, waiting] : m_WaitingPerPeer) {
    const size_t theirs = HeldBy(other) + waiting;
    if (theirs > mostClaim) {
      mostClaim = theirs;
      most = &other;
    }
  }
  if (most == nullptr) return false;
  for (auto it = m_Waiting.end(); it != m_Waiting.begin();) {
    if ((--it)->peer != *most) continue;
    turnedAway->push_back(it->fd);
    ++m_TurnedAway;
    DropWaiter(it);
    return true;
  }
  return false;
}

bool GateSlots::WakeAcceptor() {
  if (m_Waiting.empty() || m_Woken || !m_Wake) return false;
  m_Woken = true;
  return true;
}

GateSlots::Arrival GateSlots::Arrive(int fd, const std::string& peer, bool silent, const Owner& owner, Slot** slot,
                                     std::vector<int>* turnedAway) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  *slot = nullptr;
  if (m_Stopped) return Arrival::kTurnedAway;
  const Clock::time_point now = Clock::now();
  const size_t held = HeldBy(peer);
  Slot* own = nullptr;
  if (held >= m_PerAddress) {
    // At its share: one of its own makes room, or it is turned away.
    Clock::time_point unused = Clock::time_point::max();
    own = silent ? nullptr : Candidate(&peer, now, &unused);
    if (own == nullptr) {
      ++m_TurnedAway;
      return Arrival::kTurnedAway;
    }
  } else if (MayTake(held, false)) {
    // A free slot, unless a connection that waits goes before it: one of an
    // address that holds fewer, or as many and waits already, or one whose
    // own connection gave its slot up for it.
    bool before = false;
    for (const Waiter& waiter : m_Waiting) {
      if ((HeldBy(waiter.peer) <= held || waiter.claim == Claim::kOwnGivenUp) && MayTake(waiter)) {
        before = true;
        break;
      }
    }
    if (!before) {
      *slot = NewSlot(fd, peer, owner);
      return Arrival::kTaken;
    }
  }
  // One that has sent nothing in all the time the system held it asks
  // for nothing: no wait, no place of another's.
  if (silent || !RoomToWait(peer, turnedAway)) {
    ++m_TurnedAway;
    return Arrival::kTurnedAway;
  }
  if (own != nullptr) Ask(own);
  m_Waiting.push_back(
      Waiter{fd, peer, now, own != nullptr ? Claim::kOwn : Claim::kAny, own != nullptr ? own->serial : 0});
  ++m_WaitingPerPeer[peer];
  return Arrival::kWaiting;
}

GateSlots::Clock::time_point GateSlots::Look(const Owner& owner, std::vector<Slot*>* seated,
                                             std::vector<int>* turnedAway) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  // Told from here on: a slot that comes free once the lock is let go
  // wakes the acceptor again.
  m_Woken = false;
  if (m_Stopped) return Clock::time_point::max();
  // The free slots first, to those that wait: the one a slot was given up
  // for by its own, then the one whose address holds fewest, the one
  // waiting longest among equals.
  while (m_Taken < m_Most) {
    auto first = m_Waiting.end();
    size_t fewest = 0;
    for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
      if (!MayTake(*it)) continue;
      if (it->claim == Claim::kOwnGivenUp) {
        first = it;
        break;
      }
      const size_t held = HeldBy(it->peer);
      if (first == m_Waiting.end() || held < fewest) {
        first = it;
        fewest = held;
      }
    }
    if (first == m_Waiting.end()) break;
    seated->push_back(NewSlot(first->fd, first->peer, owner));
    DropWaiter(first);
  }
  const Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  size_t wanted = 0;
  // The addresses at their share looked at already: one look each (as many
  // addresses at most as there are shares in the slots: 8 of 512).
  std::unordered_set<std::string> looked;
  for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
    if (now - it->since >= m_LongestWait) {
      // No slot soon: turned away rather than held.
      turnedAway->push_back(it->fd);
      ++m_TurnedAway;
      auto gone = it++;
      DropWaiter(gone);
      continue;
    }
    next = std::min(next, it->since + m_LongestWait);
    // An ask of its own that was declined is over.
    if (it->asked != 0 && m_Asked.count(it->asked) == 0) it->asked = 0;
    // Room for those that cannot take a slot now; one at its share (at
    // its arrival, or since) waits for one of its own, and asks the next
    // once the last declined.
    const size_t held = HeldBy(it->peer);
    if (held < m_PerAddress) {
      if (!MayTake(*it)) ++wanted;
    } else if (it->asked == 0 && looked.insert(it->peer).second) {
      if (Slot* own = Candidate(&it->peer, now, &next)) {
        Ask(own);
        it->claim = Claim::kOwn;
        it->asked = own->serial;
      }
    }
    ++it;
  }
  if (wanted > 0) AskForRoom(wanted, now, &next);
  // Besides, a few times a second: a connection under way tells its pace
  // when its loop looks at it, not as it changes.
  if (!m_Waiting.empty()) next = std::min(next, now + kLookAgain);
  return next;
}

std::vector<int> GateSlots::Stop() {
  std::vector<int> waited;
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Stopped = true;
  for (const Waiter& waiter : m_Waiting) waited.push_back(waiter.fd);
  m_Waiting.clear();
  m_WaitingPerPeer.clear();
  return waited;
}

GateSlots::Queue* GateSlots::QueueOf(Kind kind) {
  switch (kind) {
    case Kind::kIdle: return &m_Idle;
    case Kind::kLingering: return &m_Lingering;
    case Kind::kUnderWay: return &m_UnderWay;
    case Kind::kBusy: break;
  }
  return nullptr;
}

void GateSlots::Dequeue(Slot* slot) {
  if (Queue* queue = QueueOf(slot->kind)) queue->erase(slot->queued);
}

GateSlots::Slot* GateSlots::Candidate(const std::string* peer, Clock::time_point now, Clock::time_point* next) {
  const Clock::rep ticks = now.time_since_epoch().count();
  const Clock::rep stall = std::chrono::duration_cast<Clock::duration>(kStall).count();
  // When it may be asked: not while asked, nor for kStall after its owner
  // declined; one under way once slow. Max: never (asked, or of another
  // peer).
  auto askableFrom = [&](const Slot* slot, Clock::rep from) {
    if (slot->asked || (peer != nullptr && slot->peer != *peer)) return std::numeric_limits<Clock::rep>::max();
    return slot->declined == 0 ? from : std::max(from, slot->declined + stall);
  };
  Clock::rep soonest = std::numeric_limits<Clock::rep>::max();
  for (Queue* queue : {&m_Idle, &m_Lingering}) {
    for (Slot* slot : *queue) {
      const Clock::rep from = askableFrom(slot, 0);
      if (from <= ticks) return slot;
      soonest = std::min(soonest, from);
    }
  }
  // The slowest of those under way that their owners found too slow, or
  // would by now, having moved no more since; among equals the one slow
  // longest.
  Slot* slowest = nullptr;
  uint32_t slowestPace = 0;
  Clock::rep slowestFrom = 0;
  for (Slot* slot : m_UnderWay) {
    const Clock::rep slowFrom = slot->slowFrom.load(std::memory_order_relaxed);
    const Clock::rep from = askableFrom(slot, slowFrom);
    if (from > ticks) {
      soonest = std::min(soonest, from);
      continue;
    }
    const uint32_t pace = slot->pace.load(std::memory_order_relaxed);
    if (slowest == nullptr || pace < slowestPace || (pace == slowestPace && slowFrom < slowestFrom)) {
      slowest = slot;
      slowestPace = pace;
      slowestFrom = slowFrom;
    }
  }
  if (slowest == nullptr && soonest != std::numeric_limits<Clock::rep>::max()) {
    *next = std::min(*next, Clock::time_point(Clock::duration(soonest)));
  }
  return slowest;
}

void GateSlots::Ask(Slot* slot) {
  slot->asked = true;
  ++m_Asks;
  m_Asked[slot->serial] = slot;
  slot->owner->AskToGiveUp(slot->fd, slot->serial);
}

void GateSlots::AskForRoom(size_t wanted, Clock::time_point now, Clock::time_point* next) {
  // As many asks open as connections wait (the next once one is answered):
  // owners answer in their own time, each asked connection on its own.
  wanted = std::clamp<size_t>(wanted, 1, kMostAsks);
  while (m_Asked.size() < wanted) {
    Slot* slot = Candidate(nullptr, now, next);
    if (slot == nullptr) return;
    Ask(slot);
  }
}

void GateSlots::Set(Slot* slot, Kind kind) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (slot->kind == kind) return;
    Dequeue(slot);
    slot->kind = kind;
    if (Queue* queue = QueueOf(kind)) {
      slot->queued = queue->insert(queue->end(), slot);
      // One that waits may ask it now.
      if (kind != Kind::kUnderWay) wake = WakeAcceptor();
    }
  }
  if (wake) m_Wake();
}

void GateSlots::Paced(Slot* slot, uint32_t pace, Clock::time_point slowFrom) {
  slot->pace.store(pace, std::memory_order_relaxed);
  slot->slowFrom.store(slowFrom.time_since_epoch().count(), std::memory_order_relaxed);
}

void GateSlots::Declined(uint64_t serial) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Asked.find(serial);
    if (it == m_Asked.end()) return;
    it->second->asked = false;
    it->second->declined = std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1);
    m_Asked.erase(it);
    wake = WakeAcceptor();
  }
  // The next is asked.
  if (wake) m_Wake();
}

void GateSlots::Release(Slot* slot, bool givenUp) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Dequeue(slot);
    if (slot->asked) {
      m_Asked.erase(slot->serial);
      // Asked for one of its own that waits: the slot is that one's.
      for (Waiter& waiter : m_Waiting) {
        if (waiter.asked == slot->serial) {
          waiter.claim = Claim::kOwnGivenUp;
          waiter.asked = 0;
          break;
        }
      }
    }
    --m_Taken;
    Count(slot->peer, false);
    if (givenUp) ++m_GivenUp;
    m_Slots.erase(slot->self);
    wake = WakeAcceptor();
  }
  // Only an acceptor with connections waiting needs telling: connections
  // end by the thousand a second when a crowd comes and goes.
  if (wake) m_Wake();
}

size_t GateSlots::Taken() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Taken;
}

size_t GateSlots::PeakTaken() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Peak;
}

size_t GateSlots::PeakOfOneAddress() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_PeakOfOneAddress;
}

size_t GateSlots::GivenUp() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_GivenUp;
}

size_t GateSlots::Asks() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Asks;
}

size_t GateSlots::Waiting() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Waiting.size();
}

size_t GateSlots::TurnedAway() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_TurnedAway;
}

}  // namespace kzr::pexo
