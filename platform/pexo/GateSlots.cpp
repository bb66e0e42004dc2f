#include "platform/pexo/GateSlots.h"

#include <algorithm>

namespace kzr::pexo {
namespace {

// How often a waiting acceptor looks again without being woken: a silent
// connection may be asked once it has been silent long enough.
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
    // becomes idle.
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

void GateSlots::Dequeue(Slot* slot) {
  if (slot->kind == Kind::kIdle) m_Idle.erase(slot->queued);
  if (slot->kind == Kind::kSilent) m_Silent.erase(slot->queued);
}

GateSlots::Slot* GateSlots::Candidate(const std::string* peer, Clock::time_point now) {
  for (Slot* slot : m_Idle) {
    if (!slot->asked && (peer == nullptr || slot->peer == *peer)) return slot;
  }
  const Clock::rep latest = (now - kStall).time_since_epoch().count();
  Slot* silent = nullptr;
  Clock::rep oldest = latest;
  for (Slot* slot : m_Silent) {
    if (slot->asked || (peer != nullptr && slot->peer != *peer)) continue;
    const Clock::rep heard = slot->heard.load(std::memory_order_relaxed);
    if (heard <= oldest) {
      oldest = heard;
      silent = slot;
    }
  }
  return silent;
}

void GateSlots::Ask(Slot* slot) {
  slot->asked = true;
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
  auto held = m_PerPeer.find(peer);
  if (held != m_PerPeer.end() && held->second >= m_PerAddress) {
    // Over its share only while as many of its own are asked to go, and
    // never by more than a few.
    if (held->second >= m_PerAddress + kOverShare) return nullptr;
    Slot* own = Candidate(&peer, Clock::now());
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
  slot->kind = Kind::kSilent;
  slot->heard.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  slot->queued = m_Silent.insert(m_Silent.end(), slot);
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
    if (kind == Kind::kIdle) {
      slot->queued = m_Idle.insert(m_Idle.end(), slot);
      wake = m_Waiters > 0;
    } else if (kind == Kind::kSilent) {
      slot->queued = m_Silent.insert(m_Silent.end(), slot);
    }
  }
  // A waiting acceptor may ask it now.
  if (wake) m_Room.notify_all();
}

void GateSlots::Heard(Slot* slot, Clock::time_point when) {
  slot->heard.store(when.time_since_epoch().count(), std::memory_order_relaxed);
}

void GateSlots::Refuse(uint64_t serial) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    auto it = m_Asked.find(serial);
    if (it == m_Asked.end()) return;
    it->second->asked = false;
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

}  // namespace kzr::pexo
