// What the acceptor decides of each connection as it comes (GateSlots.h),
// without sockets: the descriptors are numbers, and the loops that own the
// connections only note what they are asked. A crowd within its shares
// takes every slot but the spare ones, which go to addresses that hold
// none; a newcomer takes the place of a crowd's connection among those
// that wait, and the first slot that comes free; the slot that comes free
// goes to the address that holds fewest, never to one that comes after a
// waiter; an address at its share makes room among its own, one ask at a
// time, or is turned away, and the slot its own gave up is its waiter's; a
// wait ends; no slot comes free untold.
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
  GateSlots::Owner Self() {
    return [this] { return this; };
  }
  std::vector<uint64_t> asked;
};

struct Came {
  Arrival arrival;
  GateSlots::Slot* slot;
  std::vector<int> turnedAway;  // waiting connections whose place it took
};

Came Arrive(GateSlots& slots, Owner& owner, int fd, const std::string& peer, bool silent = false) {
  Came came{Arrival::kTurnedAway, nullptr, {}};
  came.arrival = slots.Arrive(fd, peer, silent, owner.Self(), &came.slot, &came.turnedAway);
  return came;
}

// What a look of the acceptor seats and turns away.
struct Looked {
  std::vector<GateSlots::Slot*> seated;
  std::vector<int> turnedAway;
  GateSlots::Clock::time_point next;
  std::vector<int> SeatedFds() const {
    std::vector<int> fds;
    for (const GateSlots::Slot* slot : seated) fds.push_back(slot->fd);
    return fds;
  }
};

Looked Look(GateSlots& slots, Owner& owner) {
  Looked looked;
  looked.next = slots.Look(owner.Self(), &looked.seated, &looked.turnedAway);
  return looked;
}

// 32 slots, 2 spare, 8 connections waiting at most.
TEST(GateSlotsTest, ACrowdWithinItsSharesLeavesTheSpareSlotsToNewcomers) {
  ASSERT_EQ(GateSlots::Spare(32), 2u);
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
  // The last two slots are spare: the crowd's next connections wait, as
  // many as may, and the one after them is turned away.
  std::vector<int> waiting;
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(Arrive(slots, owner, fd, crowd[i % 3]).arrival, Arrival::kWaiting) << i;
    waiting.push_back(fd++);
  }
  EXPECT_EQ(Arrive(slots, owner, fd++, crowd[1]).arrival, Arrival::kTurnedAway);
  EXPECT_EQ(slots.Taken(), 30u);
  // A newcomer takes a spare slot at once; its second connection, its
  // address holding one, waits, in the place of one of the crowd's.
  const Came first = Arrive(slots, owner, 200, "192.0.2.7");
  EXPECT_EQ(first.arrival, Arrival::kTaken);
  const Came second = Arrive(slots, owner, 201, "192.0.2.7");
  EXPECT_EQ(second.arrival, Arrival::kWaiting);
  ASSERT_EQ(second.turnedAway.size(), 1u);
  EXPECT_NE(std::find(waiting.begin(), waiting.end(), second.turnedAway[0]), waiting.end()) << "not a crowd's";
  // Another newcomer takes the last spare slot: the gate is full.
  EXPECT_EQ(Arrive(slots, owner, 300, "198.51.100.9").arrival, Arrival::kTaken);
  EXPECT_EQ(slots.Taken(), 32u);
  // The crowd's that wait ask for room: the one that moves least gives way
  // (here none may until one is idle).
  Looked looked = Look(slots, owner);
  EXPECT_TRUE(looked.seated.empty());
  EXPECT_TRUE(looked.turnedAway.empty());
  EXPECT_TRUE(owner.asked.empty());
  // The first slot that comes free goes to the newcomer that waits, before
  // the crowd's that waited longer.
  slots.Release(first.slot, false);
  looked = Look(slots, owner);
  EXPECT_EQ(looked.SeatedFds(), std::vector<int>{201});
  slots.Set(held[7], GateSlots::Kind::kIdle);
  looked = Look(slots, owner);
  EXPECT_TRUE(looked.seated.empty());
  EXPECT_EQ(owner.asked, std::vector<uint64_t>{held[7]->serial});
  EXPECT_EQ(slots.TurnedAway(), 2u);
  EXPECT_EQ(slots.Waiting(), 7u);
  EXPECT_EQ(slots.PeakOfOneAddress(), 10u);
}

// Who goes first into a slot that comes free: the waiting connection whose
// address holds fewest, though another waited longer; and one that comes
// while a connection waits that may take the free slot goes behind it.
TEST(GateSlotsTest, AFreeSlotGoesToTheAddressThatHoldsFewestAndNeverPastAWaiter) {
  {
    SCOPED_TRACE("the fewest, not the oldest");
    GateSlots slots(4, 64, std::chrono::seconds(10), [] {});
    Owner owner;
    ASSERT_EQ(GateSlots::Spare(4), 0u);
    ASSERT_EQ(Arrive(slots, owner, 1, "10.0.0.1").arrival, Arrival::kTaken);
    ASSERT_EQ(Arrive(slots, owner, 2, "10.0.0.1").arrival, Arrival::kTaken);
    ASSERT_EQ(Arrive(slots, owner, 3, "10.0.0.2").arrival, Arrival::kTaken);
    const Came other = Arrive(slots, owner, 4, "10.0.0.3");
    ASSERT_EQ(other.arrival, Arrival::kTaken);
    // 10.0.0.1 holds two, 10.0.0.2 one: the latter's goes first.
    EXPECT_EQ(Arrive(slots, owner, 5, "10.0.0.1").arrival, Arrival::kWaiting);
    EXPECT_EQ(Arrive(slots, owner, 6, "10.0.0.2").arrival, Arrival::kWaiting);
    slots.Release(other.slot, false);
    EXPECT_EQ(Look(slots, owner).SeatedFds(), std::vector<int>{6});
    EXPECT_EQ(slots.Waiting(), 1u);
  }
  {
    SCOPED_TRACE("never past a waiter");
    GateSlots slots(2, 64, std::chrono::seconds(10), [] {});
    Owner owner;
    const Came one = Arrive(slots, owner, 1, "10.0.0.1");
    ASSERT_EQ(one.arrival, Arrival::kTaken);
    ASSERT_EQ(Arrive(slots, owner, 2, "10.0.0.2").arrival, Arrival::kTaken);
    EXPECT_EQ(Arrive(slots, owner, 3, "10.0.0.3").arrival, Arrival::kWaiting);
    // A slot comes free before the acceptor looks: the newcomer, holding no
    // more than the one that waits, waits behind it.
    slots.Release(one.slot, false);
    EXPECT_EQ(Arrive(slots, owner, 4, "10.0.0.4").arrival, Arrival::kWaiting);
    EXPECT_EQ(Look(slots, owner).SeatedFds(), std::vector<int>{3});
    EXPECT_EQ(slots.Waiting(), 1u);
  }
}

TEST(GateSlotsTest, AnAddressAtItsShareMakesRoomAmongItsOwnOneAskAtATimeOrIsTurnedAway) {
  GateSlots slots(8, 2, std::chrono::seconds(10), [] {});
  Owner owner;
  const Came one = Arrive(slots, owner, 1, "10.0.0.1");
  const Came two = Arrive(slots, owner, 2, "10.0.0.1");
  ASSERT_EQ(one.arrival, Arrival::kTaken);
  ASSERT_EQ(two.arrival, Arrival::kTaken);
  // Both under way a moment: none of its own may go.
  EXPECT_EQ(Arrive(slots, owner, 3, "10.0.0.1").arrival, Arrival::kTurnedAway);
  EXPECT_EQ(slots.TurnedAway(), 1u);
  // Both idle: the one idle longest is asked, and the new one waits for
  // its slot; while that ask is open, no other is asked ...
  slots.Set(one.slot, GateSlots::Kind::kIdle);
  slots.Set(two.slot, GateSlots::Kind::kIdle);
  EXPECT_EQ(Arrive(slots, owner, 4, "10.0.0.1").arrival, Arrival::kWaiting);
  EXPECT_EQ(owner.asked, std::vector<uint64_t>{one.slot->serial});
  EXPECT_TRUE(Look(slots, owner).seated.empty());
  EXPECT_EQ(owner.asked, std::vector<uint64_t>{one.slot->serial}) << "asked again while its ask was open";
  // ... and once its owner declines, the next is.
  slots.Declined(one.slot->serial);
  Looked looked = Look(slots, owner);
  EXPECT_EQ(owner.asked, (std::vector<uint64_t>{one.slot->serial, two.slot->serial}));
  EXPECT_TRUE(looked.seated.empty()) << "over its share";
  slots.Release(two.slot, true);
  looked = Look(slots, owner);
  EXPECT_EQ(looked.SeatedFds(), std::vector<int>{4});
  EXPECT_TRUE(looked.turnedAway.empty());
  EXPECT_EQ(slots.PeakTaken(), 2u);
  EXPECT_EQ(slots.PeakOfOneAddress(), 2u);
  EXPECT_EQ(slots.GivenUp(), 1u);
}

// A connection that waits while its address comes to hold its share (one
// of its own seated before it) has one of its own asked to make room, and
// takes the slot given up: the spare one here (16 slots, 1 spare, 2 of an
// address), which a newcomer that waits beside it, its address holding
// none, does not take from it.
TEST(GateSlotsTest, AWaiterWhoseAddressCameToItsShareTakesTheSlotItsOwnGaveUp) {
  for (const bool newcomer : {false, true}) {
    SCOPED_TRACE(newcomer ? "a newcomer waits beside it" : "alone");
    ASSERT_EQ(GateSlots::Spare(16), 1u);
    GateSlots slots(16, 2, std::chrono::seconds(10), [] {});
    Owner owner;
    const Came mine = Arrive(slots, owner, 1, "10.0.0.1");
    ASSERT_EQ(mine.arrival, Arrival::kTaken);
    std::vector<GateSlots::Slot*> others;
    for (int i = 0; i < 15; ++i) {
      const Came came = Arrive(slots, owner, 10 + i, "10.1.0." + std::to_string(i / 2));
      ASSERT_EQ(came.arrival, Arrival::kTaken) << i;
      others.push_back(came.slot);
    }
    slots.Set(mine.slot, GateSlots::Kind::kIdle);
    // Two more of its address wait in a full gate, holding one each.
    ASSERT_EQ(Arrive(slots, owner, 2, "10.0.0.1").arrival, Arrival::kWaiting);
    ASSERT_EQ(Arrive(slots, owner, 3, "10.0.0.1").arrival, Arrival::kWaiting);
    // Two slots come free: the first is seated, and its address holds its
    // share; the second, at its share now, has its idle one asked.
    slots.Release(others[0], false);
    slots.Release(others[1], false);
    Looked looked = Look(slots, owner);
    EXPECT_EQ(looked.SeatedFds(), std::vector<int>{2});
    EXPECT_EQ(owner.asked, std::vector<uint64_t>{mine.slot->serial});
    // The spare slot goes to an address that holds none: the gate is full;
    // another such newcomer waits.
    ASSERT_EQ(Arrive(slots, owner, 30, "192.0.2.7").arrival, Arrival::kTaken);
    if (newcomer) {
      ASSERT_EQ(Arrive(slots, owner, 31, "192.0.2.8").arrival, Arrival::kWaiting);
    }
    // Its own gives its slot up: the slot is the waiter's it was asked for.
    slots.Release(mine.slot, true);
    looked = Look(slots, owner);
    EXPECT_EQ(looked.SeatedFds(), std::vector<int>{3});
    EXPECT_TRUE(looked.turnedAway.empty());
    EXPECT_EQ(slots.Waiting(), newcomer ? 1u : 0u);
    EXPECT_EQ(slots.PeakOfOneAddress(), 2u);
  }
}

// With nothing that may give way, a connection waits its longest, then is
// turned away rather than held; one that has sent nothing is turned away at
// once. A slot that comes free while one waits wakes the acceptor, once
// until it looks again, and again after each look.
TEST(GateSlotsTest, AWaitForASlotEndsAndNoFreeSlotGoesUntold) {
  int wakes = 0;
  GateSlots slots(1, 64, std::chrono::milliseconds(100), [&wakes] { ++wakes; });
  Owner owner;
  const Came first = Arrive(slots, owner, 1, "10.0.0.1");
  ASSERT_EQ(first.arrival, Arrival::kTaken);
  ASSERT_EQ(Arrive(slots, owner, 2, "10.0.0.2").arrival, Arrival::kWaiting);
  // One that has sent nothing never waits.
  EXPECT_EQ(Arrive(slots, owner, 5, "10.0.0.5", true).arrival, Arrival::kTurnedAway);
  Looked looked = Look(slots, owner);
  EXPECT_NE(looked.next, GateSlots::Clock::time_point::max());
  EXPECT_TRUE(looked.turnedAway.empty());
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  looked = Look(slots, owner);
  EXPECT_EQ(looked.next, GateSlots::Clock::time_point::max());
  EXPECT_EQ(looked.turnedAway, std::vector<int>{2});
  EXPECT_EQ(slots.TurnedAway(), 2u);
  EXPECT_EQ(slots.Waiting(), 0u);
  // A slot that comes free while one waits: told once, then seated.
  ASSERT_EQ(Arrive(slots, owner, 7, "10.0.0.7").arrival, Arrival::kWaiting);
  EXPECT_TRUE(Look(slots, owner).seated.empty());
  wakes = 0;
  slots.Release(first.slot, false);
  EXPECT_EQ(wakes, 1);
  Looked seated = Look(slots, owner);
  ASSERT_EQ(seated.SeatedFds(), std::vector<int>{7});
  // The look has heard the wake: the next slot that comes free wakes it
  // again.
  ASSERT_EQ(Arrive(slots, owner, 8, "10.0.0.8").arrival, Arrival::kWaiting);
  slots.Release(seated.seated[0], false);
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(Look(slots, owner).SeatedFds(), std::vector<int>{8});
  // What waits when the slots stop is the caller's to close.
  ASSERT_EQ(Arrive(slots, owner, 3, "10.0.0.3").arrival, Arrival::kWaiting);
  EXPECT_EQ(slots.Stop(), std::vector<int>{3});
  EXPECT_EQ(Arrive(slots, owner, 4, "10.0.0.4").arrival, Arrival::kTurnedAway);
}

}  // namespace
