#include "platform/pexo/GateSlots.h"

#include <algorithm>

namespace kzr::pexo {
namespace {

// How often a waiting acceptor looks again without being woken: a
// connection under way may be asked once it has moved too little for long
// enough.
constexpr std::chrono::milliseconds kLookAgain{250};

}  // namespace

GateSlots::GateSlots(size_t most, size_t perAddress)
    : m_Most(std::max<size_t>(most, 1)), m_PerAddress(std::max<size_t>(perAddress, 1)) {}

bool GateSlots::WaitForFree(size_t wanted, Clock::time_point until) {
  std::unique_lock<std::mutex> lock(m_Mutex);
  ++m_Waiters;
  while (!m_Stopped && m_Taken >= m_Most) {
    AskForRoom(wanted);
    const Clock::time_point now = Clock::now();
    if (now >= until) break;
    // Woken when a slot comes free, an ask is refused or a connection
    // becomes idle or lingers.
    m_Room.wait_until(lock, std::min(until, now + kLookAgain));
  }
  --m_Waiters;
  return !m_Stopped && m_Taken < m_Most;
}

bool GateSlots::HasFree() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return !m_Stopped && m_Taken < m_Most;
}

void GateSlots::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Stopped = true;
  }
  m_Room.notify_all();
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

GateSlots::Slot* GateSlots::Take(int fd, const std::string& peer, SlotOwner* owner) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Stopped || m_Taken >= m_Most) return nullptr;
  const Clock::time_point now = Clock::now();
  auto held = m_PerPeer.find(peer);
  if (held != m_PerPeer.end() && held->second >= m_PerAddress) {
    // Over its share only while as many of its own are asked to go, and
    // never by more than a few.
    if (held->second >= m_PerAddress + kOverShare) return nullptr;
    Slot* own = Candidate(&peer, now);
    if (own == nullptr) return nullptr;
    Ask(own);
  }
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
  ++m_PerPeer[peer];
  m_Peak = std::max(m_Peak, ++m_Taken);
  return slot;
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
      // A waiting acceptor may ask it now.
      wake = kind != Kind::kUnderWay && m_Waiters > 0;
    }
  }
  if (wake) m_Room.notify_all();
}

void GateSlots::Paced(Slot* slot, uint32_t pace, Clock::time_point slowFrom) {
  slot->pace.store(pace, std::memory_order_relaxed);
  slot->slowFrom.store(slowFrom.time_since_epoch().count(), std::memory_order_relaxed);
}

void GateSlots::Refuse(uint64_t serial) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Asked.find(serial);
    if (it == m_Asked.end()) return;
    it->second->asked = false;
    it->second->kept = std::max<Clock::rep>(Clock::now().time_since_epoch().count(), 1);
    m_Asked.erase(it);
    wake = m_Waiters > 0;
  }
  // The acceptor asks the next.
  if (wake) m_Room.notify_all();
}

void GateSlots::Release(Slot* slot, bool givenUp) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    Dequeue(slot);
    if (slot->asked) m_Asked.erase(slot->serial);
    --m_Taken;
    if (--m_PerPeer[slot->peer] == 0) m_PerPeer.erase(slot->peer);
    if (givenUp) ++m_GivenUp;
    m_Slots.erase(slot->self);
    wake = m_Waiters > 0;
  }
  // Only a waiting acceptor needs telling: connections end by the thousand
  // a second when a crowd comes and goes.
  if (wake) m_Room.notify_all();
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

}  // namespace kzr::pexo
