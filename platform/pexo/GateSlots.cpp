#include "platform/pexo/GateSlots.h"

#include <algorithm>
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
      m_Kept(Kept(m_Most)),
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
  if (held == 0) m_PerPeer.erase(peer);
}

bool GateSlots::MayTake(size_t held, bool own) const {
  if (m_Taken >= m_Most || held >= m_PerAddress) return false;
  // The last few slots: one to an address, for an address that holds none.
  return own || m_Most - m_Taken > m_Kept || held == 0;
}

GateSlots::Slot* GateSlots::NewSlot(int fd, const std::string& peer, SlotOwner* owner) {
  const Clock::time_point now = Clock::now();
  m_Slots.emplace_back();
  Slot* slot = &m_Slots.back();
  slot->self = std::prev(m_Slots.end());
  slot->fd = fd;
  slot->serial = m_NextSerial++;
  slot->peer = peer;
  slot->owner = owner;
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

bool GateSlots::RoomToWait(const std::string& peer, std::vector<int>* refused) {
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
    refused->push_back(it->fd);
    ++m_Refused;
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

GateSlots::Arrival GateSlots::Arrive(int fd, const std::string& peer, bool silent, SlotOwner* owner, Slot** slot,
                                     std::vector<int>* refused) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  *slot = nullptr;
  if (m_Stopped) return Arrival::kRefused;
  const Clock::time_point now = Clock::now();
  const size_t held = HeldBy(peer);
  Slot* own = nullptr;
  if (held >= m_PerAddress) {
    // At its share: one of its own makes room, or it is refused.
    own = silent ? nullptr : Candidate(&peer, now);
    if (own == nullptr) {
      ++m_Refused;
      return Arrival::kRefused;
    }
  } else if (MayTake(held, false)) {
    // A free slot, unless a connection that waits goes before it: one of an
    // address that holds fewer, or as many and waits already.
    bool before = false;
    for (const Waiter& waiter : m_Waiting) {
      const size_t theirs = HeldBy(waiter.peer);
      if (theirs <= held && MayTake(theirs, waiter.own)) {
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
  if (silent || !RoomToWait(peer, refused)) {
    ++m_Refused;
    return Arrival::kRefused;
  }
  if (own != nullptr) Ask(own);
  m_Waiting.push_back(Waiter{fd, peer, now, own != nullptr, own != nullptr ? own->serial : 0});
  ++m_WaitingPerPeer[peer];
  return Arrival::kWaiting;
}

GateSlots::Slot* GateSlots::Seat(SlotOwner* owner) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Stopped || m_Taken >= m_Most) return nullptr;
  auto first = m_Waiting.end();
  size_t fewest = 0;
  for (auto it = m_Waiting.begin(); it != m_Waiting.end(); ++it) {
    const size_t held = HeldBy(it->peer);
    if ((first == m_Waiting.end() || held < fewest) && MayTake(held, it->own)) {
      first = it;
      fewest = held;
    }
  }
  if (first == m_Waiting.end()) return nullptr;
  Slot* slot = NewSlot(first->fd, first->peer, owner);
  DropWaiter(first);
  return slot;
}

GateSlots::Clock::time_point GateSlots::Look(std::vector<int>* refused) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  m_Woken = false;
  const Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  size_t wanted = 0;
  // The addresses at their share looked at already: one look each (as many
  // addresses at most as there are shares in the slots: 8 of 512).
  std::unordered_set<std::string> looked;
  for (auto it = m_Waiting.begin(); it != m_Waiting.end();) {
    if (now - it->since >= m_LongestWait) {
      // No slot soon: refused rather than held.
      refused->push_back(it->fd);
      ++m_Refused;
      auto gone = it++;
      DropWaiter(gone);
      continue;
    }
    next = std::min(next, it->since + m_LongestWait);
    // Room for those that cannot take a slot now; one at its share waits
    // for one of its own, and asks the next once the last said no.
    const size_t held = HeldBy(it->peer);
    if (held < m_PerAddress) {
      if (!MayTake(held, it->own)) ++wanted;
    } else if (m_Asked.count(it->asked) == 0 && looked.insert(it->peer).second) {
      if (Slot* own = Candidate(&it->peer, now)) {
        Ask(own);
        it->asked = own->serial;
      }
    }
    ++it;
  }
  if (wanted > 0) AskForRoom(wanted);
  if (!m_Waiting.empty()) next = std::min(next, now + kLookAgain);
  return next;
}

std::vector<int> GateSlots::Stop() {
  std::vector<int> waited;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stopped = true;
    for (const Waiter& waiter : m_Waiting) waited.push_back(waiter.fd);
    m_Waiting.clear();
    m_WaitingPerPeer.clear();
  }
  m_Room.notify_all();
  return waited;
}

bool GateSlots::WaitForFree(Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  ++m_Waiters;
  while (!m_Stopped && m_Taken >= m_Most) {
    AskForRoom(1);
    const Clock::time_point now = Clock::now();
    if (now >= until) break;
    // Woken when a slot comes free, an ask is refused or a connection
    // becomes idle or lingers.
    m_Room.wait_until(lock, std::min(until, now + kLookAgain));
  }
  --m_Waiters;
  return !m_Stopped && m_Taken < m_Most;
}

GateSlots::Slot* GateSlots::Take(int fd, const std::string& peer, SlotOwner* owner) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Stopped || m_Taken >= m_Most || HeldBy(peer) >= m_PerAddress) return nullptr;
  return NewSlot(fd, peer, owner);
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

GateSlots::Slot* GateSlots::Candidate(const std::string* peer, Clock::time_point now) {
  const Clock::rep ticks = now.time_since_epoch().count();
  const Clock::rep stall = std::chrono::duration_cast<Clock::duration>(kStall).count();
  // Not asked now, nor kept by its owner a moment ago, and of `peer`.
  auto askable = [&](const Slot* slot) {
    return !slot->asked && (slot->kept == 0 || ticks - slot->kept >= stall) && (peer == nullptr || slot->peer == *peer);
  };
  for (Queue* queue : {&m_Idle, &m_Lingering}) {
    for (Slot* slot : *queue) {
      if (askable(slot)) return slot;
    }
  }
  // The slowest of those under way that their owners found too slow, or
  // would by now, having moved no more since; among equals the one slow
  // longest.
  Slot* slowest = nullptr;
  uint32_t slowestPace = 0;
  Clock::rep slowestFrom = 0;
  for (Slot* slot : m_UnderWay) {
    const Clock::rep from = slot->slowFrom.load(std::memory_order_relaxed);
    if (!askable(slot) || from > ticks) continue;
    const uint32_t pace = slot->pace.load(std::memory_order_relaxed);
    if (slowest == nullptr || pace < slowestPace || (pace == slowestPace && from < slowestFrom)) {
      slowest = slot;
      slowestPace = pace;
      slowestFrom = from;
    }
  }
  return slowest;
}

void GateSlots::Ask(Slot* slot) {
  slot->asked = true;
  ++m_Asks;
  m_Asked[slot->serial] = slot;
  slot->owner->AskToGiveUp(slot->fd, slot->serial);
}

void GateSlots::AskForRoom(size_t wanted) {
  // As many asks open as connections wait (the next once one is answered):
  // owners answer in their own time, each asked connection on its own.
  wanted = std::clamp<size_t>(wanted, 1, kMostAsks);
  const Clock::time_point now = Clock::now();
  while (m_Asked.size() < wanted) {
    Slot* slot = Candidate(nullptr, now);
    if (slot == nullptr) return;
    Ask(slot);
  }
}

void GateSlots::Set(Slot* slot, Kind kind) {
  bool wake = false;
  bool waiters = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (slot->kind == kind) return;
    Dequeue(slot);
    slot->kind = kind;
    if (Queue* queue = QueueOf(kind)) {
      slot->queued = queue->insert(queue->end(), slot);
      // One that waits may ask it now.
      if (kind != Kind::kUnderWay) {
        wake = WakeAcceptor();
        waiters = m_Waiters > 0;
      }
    }
  }
  if (wake) m_Wake();
  if (waiters) m_Room.notify_all();
}

void GateSlots::Paced(Slot* slot, uint32_t pace, Clock::time_point slowFrom) {
  slot->pace.store(pace, std::memory_order_relaxed);
  slot->slowFrom.store(slowFrom.time_since_epoch().count(), std::memory_order_relaxed);
}

void GateSlots::Refuse(uint64_t serial) {
  bool wake;
  bool waiters;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Asked.find(serial);
    if (it == m_Asked.end()) return;
    it->second->asked = false;
    it->second->kept = std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1);
    m_Asked.erase(it);
    wake = WakeAcceptor();
    waiters = m_Waiters > 0;
  }
  // The next is asked.
  if (wake) m_Wake();
  if (waiters) m_Room.notify_all();
}

void GateSlots::Release(Slot* slot, bool givenUp) {
  bool wake;
  bool waiters;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Dequeue(slot);
    if (slot->asked) m_Asked.erase(slot->serial);
    --m_Taken;
    Count(slot->peer, false);
    if (givenUp) ++m_GivenUp;
    m_Slots.erase(slot->self);
    wake = WakeAcceptor();
    waiters = m_Waiters > 0;
  }
  // Only an acceptor with connections waiting needs telling: connections
  // end by the thousand a second when a crowd comes and goes.
  if (wake) m_Wake();
  if (waiters) m_Room.notify_all();
}

size_t GateSlots::Taken() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Taken;
}

size_t GateSlots::PeakTaken() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Peak;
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

size_t GateSlots::Refused() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return m_Refused;
}

}  // namespace kzr::pexo
