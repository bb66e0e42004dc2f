// What the acceptor decides of each connection as it comes (GateSlots.h),
// without sockets: the descriptors are numbers, and the loops that own the
// connections only note what they are asked. A crowd within its shares
// takes every slot but the last few, which go to addresses that hold none;
// a newcomer takes the place of a crowd's connection among those that wait,
// and the first slot that comes free; an address at its share makes room
// among its own or is refused; a wait ends.
#include "platform/pexo/GateSlots.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using kzr::pexo::GateSlots;
using Arrival = GateSlots::Arrival;

// A loop that notes the slots it is asked to give up.
struct Owner : kzr::pexo::SlotOwner {
  void AskToGiveUp(int, uint64_t serial) override { asked.push_back(serial); }
  std::vector<uint64_t> asked;
};

struct Came {
  Arrival arrival;
  GateSlots::Slot* slot;
  std::vector<int> refused;  // waiting connections whose place it took
};

Came Arrive(GateSlots& slots, Owner& owner, int fd, const std::string& peer, bool silent = false) {
  Came came{Arrival::kRefused, nullptr, {}};
  came.arrival = slots.Arrive(fd, peer, silent, &owner, &came.slot, &came.refused);
  return came;
}

// 32 slots, 2 kept, 8 connections waiting at most.
TEST(GateSlotsTest, ACrowdWithinItsSharesLeavesTheLastSlotsToNewcomers) {
  ASSERT_EQ(GateSlots::Kept(32), 2u);
  ASSERT_EQ(GateSlots::MostWaiting(32), 8u);
  GateSlots slots(32, 64, std::chrono::seconds(10), [] {});
  Owner owner;
  const std::string crowd[] = {"10.0.0.1", "10.0.0.2", "10.0.0.3"};
  std::vector<GateSlots::Slot*> held;
  int fd = 100;
  for (int i = 0; i < 30; ++i) {
    const Came came = Arrive(slots, owner, fd++, crowd[i % 3]);
    ASSERT_EQ(came.arrival, Arrival::kTaken) << i;
    held.push_back(came.slot);
  }
  // The last two slots are kept: the crowd's next connections wait, as
  // many as may, and the one after them is refused.
  std::vector<int> waiting;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Arrive(slots, owner, fd, crowd[i % 3]).arrival, Arrival::kWaiting) << i;
    waiting.push_back(fd++);
  }
  EXPECT_EQ(Arrive(slots, owner, fd++, crowd[1]).arrival, Arrival::kRefused);
  EXPECT_EQ(slots.Taken(), 30u);
  // A newcomer takes a kept slot at once; its second connection, its
  // address holding one, waits, in the place of one of the crowd's.
  const Came first = Arrive(slots, owner, 200, "192.0.2.7");
  EXPECT_EQ(first.arrival, Arrival::kTaken);
  const Came second = Arrive(slots, owner, 201, "192.0.2.7");
  EXPECT_EQ(second.arrival, Arrival::kWaiting);
  ASSERT_EQ(second.refused.size(), 1u);
  EXPECT_NE(std::find(waiting.begin(), waiting.end(), second.refused[0]), waiting.end()) << "not a crowd's";
  // Another newcomer takes the last kept slot: the gate is full.
  EXPECT_EQ(Arrive(slots, owner, 300, "198.51.100.9").arrival, Arrival::kTaken);
  EXPECT_EQ(slots.Taken(), 32u);
  EXPECT_EQ(slots.Seat(&owner), nullptr);
  // The first slot that comes free goes to the newcomer that waits, before
  // the crowd's that waited longer.
  slots.Release(first.slot, false);
  GateSlots::Slot* seated = slots.Seat(&owner);
  ASSERT_NE(seated, nullptr);
  EXPECT_EQ(seated->fd, 201);
  EXPECT_EQ(seated->peer, "192.0.2.7");
  EXPECT_EQ(slots.Seat(&owner), nullptr);
  // The crowd's that wait ask for room: the one that moves least gives way
  // (here none may until one is idle).
  std::vector<int> refused;
  slots.Look(&refused);
  EXPECT_TRUE(refused.empty());
  EXPECT_TRUE(owner.asked.empty());
  slots.Set(held[7], GateSlots::Kind::kIdle);
  slots.Look(&refused);
  EXPECT_EQ(owner.asked, std::vector<uint64_t>{held[7]->serial});
  EXPECT_EQ(slots.Refused(), 2u);
  EXPECT_EQ(slots.Waiting(), 7u);
}

TEST(GateSlotsTest, AnAddressAtItsShareMakesRoomAmongItsOwnOrIsRefused) {
  GateSlots slots(8, 2, std::chrono::seconds(10), [] {});
  Owner owner;
  const Came one = Arrive(slots, owner, 1, "10.0.0.1");
  const Came two = Arrive(slots, owner, 2, "10.0.0.1");
  ASSERT_EQ(one.arrival, Arrival::kTaken);
  ASSERT_EQ(two.arrival, Arrival::kTaken);
  // Both under way a moment: none of its own may go.
  EXPECT_EQ(Arrive(slots, owner, 3, "10.0.0.1").arrival, Arrival::kRefused);
  EXPECT_EQ(slots.Refused(), 1u);
  // Both idle: the one idle longest is asked, and the new one waits for
  // its slot; that one kept by its owner, the next is asked.
  slots.Set(one.slot, GateSlots::Kind::kIdle);
  slots.Set(two.slot, GateSlots::Kind::kIdle);
  EXPECT_EQ(Arrive(slots, owner, 4, "10.0.0.1").arrival, Arrival::kWaiting);
  EXPECT_EQ(owner.asked, std::vector<uint64_t>{one.slot->serial});
  slots.Refuse(one.slot->serial);
  std::vector<int> refused;
  slots.Look(&refused);
  EXPECT_EQ(owner.asked, (std::vector<uint64_t>{one.slot->serial, two.slot->serial}));
  EXPECT_EQ(slots.Seat(&owner), nullptr) << "over its share";
  slots.Release(two.slot, true);
  GateSlots::Slot* seated = slots.Seat(&owner);
  ASSERT_NE(seated, nullptr);
  EXPECT_EQ(seated->fd, 4);
  EXPECT_EQ(slots.PeakTaken(), 2u);
  EXPECT_EQ(slots.GivenUp(), 1u);
  EXPECT_TRUE(refused.empty());
}

// With nothing that may give way, a connection waits its longest, then is
// refused rather than held; one that has sent nothing is refused at once.
TEST(GateSlotsTest, AWaitForASlotEnds) {
  GateSlots slots(1, 64, std::chrono::milliseconds(100), [] {});
  Owner owner;
  ASSERT_EQ(Arrive(slots, owner, 1, "10.0.0.1").arrival, Arrival::kTaken);
  ASSERT_EQ(Arrive(slots, owner, 2, "10.0.0.2").arrival, Arrival::kWaiting);
  // One that has sent nothing never waits.
  EXPECT_EQ(Arrive(slots, owner, 5, "10.0.0.5", true).arrival, Arrival::kRefused);
  std::vector<int> refused;
  EXPECT_NE(slots.Look(&refused), GateSlots::Clock::time_point::max());
  EXPECT_TRUE(refused.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(slots.Look(&refused), GateSlots::Clock::time_point::max());
  EXPECT_EQ(refused, std::vector<int>{2});
  EXPECT_EQ(slots.Refused(), 2u);
  EXPECT_EQ(slots.Waiting(), 0u);
  // What waits when the slots stop is the caller's to close.
  ASSERT_EQ(Arrive(slots, owner, 3, "10.0.0.3").arrival, Arrival::kWaiting);
  EXPECT_EQ(slots.Stop(), std::vector<int>{3});
  EXPECT_EQ(Arrive(slots, owner, 4, "10.0.0.4").arrival, Arrival::kRefused);
}

}  // namespace
