/*
 * Exercises the controller as owner of its buses and drives: objects are handed over by
 * unique_ptr, and a drive is linked to a bus when it is added. The tests follow that link through
 * look-ups, analysis, metrics and history lengths, all of which reach the buses through the
 * controller. The last test counts deletions, because the same objects can also stand in the child
 * list.
 */
#include "analyser/storage/base/KZRDiskController.h"

#include <gtest/gtest.h>

#include <memory>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/tests/StorageTestDevices.h"

namespace {

using storagetest::TestBus;
using storagetest::TestController;
using storagetest::TestDrive;

// The counter is passed by the deletion test alone; elsewhere it stays null.
std::unique_ptr<TestBus> Bus(int32_t number, int32_t* destroyed = nullptr) {
  auto bus = std::make_unique<TestBus>(destroyed);
  bus->SetBusNumber(number);
  return bus;
}

std::unique_ptr<TestDrive> Drive(int32_t busNumber, int32_t driveIndex, int32_t* destroyed = nullptr) {
  auto drive = std::make_unique<TestDrive>(destroyed);
  drive->SetBusNumber(busNumber);
  drive->SetDriveIndex(driveIndex);
  return drive;
}

TEST(KZRDiskControllerTest, Defaults) {
  TestController controller;
  EXPECT_EQ(controller.GetObjectName(), "TestCntlr");
  EXPECT_TRUE(controller.IsPresent());
  // A value of -1 marks a port count or index not yet set, whereas the bus and drive counts start
  // at 0.
  EXPECT_EQ(controller.GetPortCount(), -1);
  EXPECT_EQ(controller.GetCntlrIndex(), -1);
  EXPECT_TRUE(controller.GetSupportedProtocol().Is(SCSIProtocol::kFastScsi2));
  EXPECT_EQ(controller.TransfersPerSec().GetDisplayName(), StorageMsg("KZRDCT_Transfers_sec", "Transfers/sec"));
  EXPECT_EQ(controller.SecPerTransfer().GetDisplayName(), StorageMsg("KZRDCT_Sec_Transfer", "Sec/Transfer"));
  EXPECT_EQ(controller.QueueLength().GetDisplayName(), StorageMsg("KZRDCT_Queue_Length", "Queue Length"));
  EXPECT_EQ(controller.GetBusCount(), 0);
  EXPECT_EQ(controller.GetDriveCount(), 0);
  // Lists never filled answer none without failing.
  EXPECT_EQ(controller.GetBus(0), nullptr);
  EXPECT_EQ(controller.GetDrive(0), nullptr);
  EXPECT_EQ(controller.FindDrive(0), nullptr);
}

TEST(KZRDiskControllerTest, DrivesGoToTheFirstBusOfTheirNumber) {
  TestController controller;
  controller.AddDrive(Drive(0, 10));  // before any bus: stays on the controller
  controller.AddBus(Bus(0));
  controller.AddBus(Bus(1));
  controller.AddBus(Bus(1));  // a second bus of number 1
  controller.AddBus(nullptr);
  controller.AddDrive(Drive(1, 11));
  controller.AddDrive(Drive(0, 12));
  controller.AddDrive(Drive(7, 13));  // no bus of that number
  controller.AddDrive(nullptr);

  ASSERT_EQ(controller.GetBusCount(), 3);
  // The null bus and the null drive were dropped. Drives keep the order of adding, with or without
  // a bus, so GetDrive(0) to GetDrive(3) have the indexes 10 to 13.
  ASSERT_EQ(controller.GetDriveCount(), 4);
  // This drive asks for bus 0, but that bus came later, and AddBus does not go back over drives
  // already held. Buses have to be added before their drives.
  EXPECT_EQ(controller.GetDrive(0)->GetBus(), nullptr);
  EXPECT_EQ(controller.GetBus(0)->GetDriveCount(), 1);
  EXPECT_EQ(controller.GetBus(0)->GetDrive(0), controller.GetDrive(2));
  EXPECT_EQ(controller.GetDrive(2)->GetBus(), controller.GetBus(0));
  EXPECT_EQ(controller.GetBus(1)->GetDriveCount(), 1);
  EXPECT_EQ(controller.GetDrive(1)->GetBus(), controller.GetBus(1));
  EXPECT_EQ(controller.GetBus(2)->GetDriveCount(), 0);
  EXPECT_EQ(controller.GetDrive(3)->GetBus(), nullptr);

  // Positions run from 0 to the count minus one; anything outside gives null.
  EXPECT_EQ(controller.GetBus(-1), nullptr);
  EXPECT_EQ(controller.GetBus(3), nullptr);
  EXPECT_EQ(controller.GetDrive(-1), nullptr);
  EXPECT_EQ(controller.GetDrive(4), nullptr);
}

TEST(KZRDiskControllerTest, FindDriveGivesTheFirstOfAnIndex) {
  TestController controller;
  controller.AddDrive(Drive(0, 5));
  controller.AddDrive(Drive(0, 6));
  controller.AddDrive(Drive(1, 5));
  // Index 5 exists on bus 0 and on bus 1. The search ignores the bus number, so the drive added
  // first wins.
  EXPECT_EQ(controller.FindDrive(5), controller.GetDrive(0));
  EXPECT_EQ(controller.FindDrive(6), controller.GetDrive(1));
  EXPECT_EQ(controller.FindDrive(7), nullptr);
  EXPECT_EQ(controller.FindDrive(-1), nullptr);
}

TEST(KZRDiskControllerTest, BusOperations) {
  TestController controller;
  // Without buses the two operations answer differently: analysis says false and metrics says
  // true.
  EXPECT_FALSE(controller.AnalyzeBuses());
  EXPECT_TRUE(controller.ComputeBusMetrics());

  controller.AddBus(Bus(0));
  controller.AddBus(Bus(1));
  auto* first = static_cast<TestBus*>(controller.GetBus(0));
  auto* second = static_cast<TestBus*>(controller.GetBus(1));
  first->m_bAnalyzeAnswer = false;
  second->m_bAnalyzeAnswer = false;
  EXPECT_FALSE(controller.AnalyzeBuses());
  second->m_bAnalyzeAnswer = true;
  // One bus answering true is enough. The false answer of the first does not end the loop, which
  // is why both buses have been analysed twice after two calls.
  EXPECT_TRUE(controller.AnalyzeBuses());
  EXPECT_EQ(first->m_iAnalyzed, 2);
  EXPECT_EQ(second->m_iAnalyzed, 2);
  EXPECT_TRUE(controller.ComputeBusMetrics());
  EXPECT_EQ(first->m_iComputed, 1);
  EXPECT_EQ(second->m_iComputed, 1);
}

TEST(KZRDiskControllerTest, HistoryLengthIsClampedHereAndPassedOnUnchanged) {
  TestController controller;
  controller.AddBus(Bus(0));
  // Added after the bus of its number, the drive is linked to that bus and gets the history length
  // through it.
  controller.AddDrive(Drive(0, 1));
  controller.SetHistoryLength(40);
  // The controller and its four metrics stop at 25, but the bus and its drive are handed the raw
  // 40, so each level is left to apply its own limit.
  EXPECT_EQ(controller.GetHistoryLength(), 25);
  EXPECT_EQ(controller.BytesPerSec().GetHistoryLength(), 25);
  EXPECT_EQ(controller.TransfersPerSec().GetHistoryLength(), 25);
  EXPECT_EQ(controller.SecPerTransfer().GetHistoryLength(), 25);
  EXPECT_EQ(controller.QueueLength().GetHistoryLength(), 25);
  auto* bus = static_cast<TestBus*>(controller.GetBus(0));
  EXPECT_EQ(bus->m_iGivenHistoryLength, 40);
  // the bus passes it on to its drives
  EXPECT_EQ(static_cast<TestDrive*>(controller.GetDrive(0))->m_iGivenHistoryLength, 40);
}

TEST(KZRDiskControllerTest, DeletesItsBusesAndDrivesOnce) {
  int32_t buses = 0;
  int32_t drives = 0;
  {
    TestController controller;
    controller.AddBus(Bus(0, &buses));
    controller.AddBus(Bus(1, &buses));
    controller.AddDrive(Drive(0, 1, &drives));
    controller.AddDrive(Drive(1, 2, &drives));
    // No bus has number 9, so only the controller's own list holds this drive; it still has to be
    // deleted.
    controller.AddDrive(Drive(9, 3, &drives));
    // This bus and the drive below are now in the child list as well as in the controller's lists.
    // Deleting from both would destroy them twice and raise the counts above 2 and 3.
    controller.AddChild(controller.GetBus(0));
    controller.AddChild(controller.GetDrive(2));
    controller.DeleteChildren();
    EXPECT_EQ(buses, 2);
    EXPECT_EQ(drives, 3);
    EXPECT_EQ(controller.GetChildCount(), 0);
    EXPECT_EQ(controller.GetBusCount(), 0);
    EXPECT_EQ(controller.GetDriveCount(), 0);

    // The lists can be filled again after DeleteChildren. These two objects go with the controller
    // at the end of the block, which brings the totals to 3 buses and 4 drives.
    controller.AddBus(Bus(0, &buses));
    controller.AddDrive(Drive(0, 1, &drives));
  }
  EXPECT_EQ(buses, 3);
  EXPECT_EQ(drives, 4);
}

}  // namespace
