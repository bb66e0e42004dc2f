#include "platform/pexo/GateSlots.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>

namespace kzr::pexo {

GateSlots::GateSlots(size_t most, size_t perAddress) : m_Most(std::max<size_t>(most, 1)), m_PerAddress(perAddress) {}

bool GateSlots::WaitForRoom() {
  std::unique_lock<std::mutex> lock(m_Mutex);
  ++m_Waiters;
  m_Room.wait(lock, [this] { return m_Stopped || m_Taken < m_Most || !m_Idle.empty() || !m_Handshakes.empty(); });
  --m_Waiters;
  return !m_Stopped;
}

bool GateSlots::HasRoom() const {
  std::lock_guard<std::mutex> lock(m_Mutex);
  return !m_Stopped && (m_Taken < m_Most || !m_Idle.empty() || !m_Handshakes.empty());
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
    case Kind::kHandshake: return &m_Handshakes;
    default: return nullptr;
  }
}

void GateSlots::Dequeue(Slot* slot) {
  if (Queue* queue = QueueOf(slot->kind)) queue->erase(slot->queued);
}

GateSlots::Slot* GateSlots::Oldest(const std::string* peer) {
  for (Queue* queue : {&m_Idle, &m_Handshakes}) {
    for (auto it = queue->begin(); it != queue->end();) {
      Slot* slot = *it++;
      if (peer != nullptr && slot->peer != *peer) continue;
      // Bytes that its thread has not read yet: it has sent a request (or
      // more of its handshake), and is under way from now on.
      int waiting = 0;
      if (::ioctl(slot->fd, FIONREAD, &waiting) == 0 && waiting > 0) {
        Dequeue(slot);
        slot->kind = Kind::kUnderWay;
        continue;
      }
      return slot;
    }
  }
  return nullptr;
}

void GateSlots::GiveUp(Slot* slot) {
  Dequeue(slot);
  slot->givenUp = true;
  --m_Taken;
  if (--m_PerPeer[slot->peer] == 0) m_PerPeer.erase(slot->peer);
  ++m_GivenUp;
  // Its thread sees it end; the socket is closed there, after Release.
  ::shutdown(slot->fd, SHUT_RDWR);
}

GateSlots::Slot* GateSlots::Take(int fd, const std::string& peer) {
  std::lock_guard<std::mutex> lock(m_Mutex);
  if (m_Stopped) return nullptr;
  auto held = m_PerPeer.find(peer);
  if (held != m_PerPeer.end() && held->second >= m_PerAddress) {
    Slot* own = Oldest(&peer);
    if (own == nullptr) return nullptr;
    GiveUp(own);
  }
  if (m_Taken >= m_Most) {
    Slot* oldest = Oldest(nullptr);
    if (oldest == nullptr) return nullptr;
    GiveUp(oldest);
  }
  m_Slots.emplace_back();
  Slot* slot = &m_Slots.back();
  slot->self = std::prev(m_Slots.end());
  slot->fd = fd;
  slot->peer = peer;
  slot->kind = Kind::kIdle;
  slot->queued = m_Idle.insert(m_Idle.end(), slot);
  ++m_PerPeer[peer];
  m_Peak = std::max(m_Peak, ++m_Taken);
  return slot;
}

bool GateSlots::Set(Slot* slot, Kind kind) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (slot->givenUp) return false;
    if (slot->kind == kind && kind == Kind::kUnderWay) return true;
    Dequeue(slot);
    slot->kind = kind;
    if (Queue* queue = QueueOf(kind)) {
      slot->queued = queue->insert(queue->end(), slot);
      wake = m_Waiters > 0;
    }
  }
  if (wake) m_Room.notify_all();
  return true;
}

void GateSlots::Release(Slot* slot) {
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (!slot->givenUp) {
      Dequeue(slot);
      --m_Taken;
      if (--m_PerPeer[slot->peer] == 0) m_PerPeer.erase(slot->peer);
    }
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
