/*
 * Tests the array controller base class without an agent, using small test devices for logical
 * drives, buses and attached boxes. The controller owns its drives, arrays, buses and logical
 * drives, while attachments are only referred to. The tests follow its life: arrays form from
 * member lists, children are registered under one another, metrics are summed from logical drives
 * and boxes, and a rating is taken from arrays and buses. Logical drives have to compute before
 * the controller does, and a history has to be full before a rating appears.
 */
#include "analyser/storage/base/ArrayController.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayPhysicalDrive.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/StorageTestDevices.h"

namespace {

using storagetest::TestArrayController;
using storagetest::TestBus;
using storagetest::TestLogicalDrive;

// Builds expected texts through the same function as the code under test, so the comparisons cover
// tag and text together.
std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

// A box whose counters the test sets.
class TestBox : public AttachedStorageBox {
 public:
  // The quotes in the label are part of the text.
  std::string GetBoxLabel() override { return "Box \"7\""; }
  void AppendLogicalDriveLines(std::vector<std::string>& lines) override { lines.push_back("box line"); }
  double GetBoxTransfersPerSec() override { return transfers; }
  double GetBoxBytesPerSec() override { return bytes; }
  double GetBoxSecPerTransfer() override { return secPerTransfer; }
  double GetBoxQueueLength() override { return queue; }
  // The counters start at zero, so a test sets just those it needs.
  double transfers = 0;
  double bytes = 0;
  double secPerTransfer = 0;
  double queue = 0;
};

// A controller with drives of agent indexes 1..n on bus 0.
class ArrayControllerTest : public ::testing::Test {
 protected:
  // Indexes start at 1, as FindDrive() goes by the agent's index and not by position. The
  // controller takes over ownership, so later access goes through Drive().
  void AddDrives(int32_t n) {
    for (int32_t i = 1; i <= n; ++i) {
      auto drive = std::make_unique<ArrayPhysicalDrive>();
      drive->SetDriveIndex(i);
      drive->SetBusNumber(0);
      drive->SetDriveStatus(HardDrive::kStatusOk);
      m_controller.AddDrive(std::move(drive));
    }
  }
  // The downcast holds because this fixture adds nothing but ArrayPhysicalDrive objects.
  ArrayPhysicalDrive* Drive(int32_t index) { return static_cast<ArrayPhysicalDrive*>(m_controller.FindDrive(index)); }
  // The returned pointer is for looking only: the controller owns the drive, and the pointer
  // dangles once DeleteChildren() has run.
  TestLogicalDrive* AddLogicalDrive(int32_t number) {
    auto drive = std::make_unique<TestLogicalDrive>();
    drive->SetLogicalDriveNumber(number);
    TestLogicalDrive* raw = drive.get();
    m_controller.AddLogicalDrive(std::move(drive));
    return raw;
  }

  // Each test gets a new fixture object and with it an empty controller.
  TestArrayController m_controller;
};

TEST_F(ArrayControllerTest, Defaults) {
  EXPECT_EQ(m_controller.GetCntlrType(), KZRController::kArrayController);
  EXPECT_TRUE(m_controller.IsPresent());
  EXPECT_EQ(m_controller.GetCacheStatus(), -1);
  EXPECT_EQ(m_controller.GetCacheThroughput(), 40000000);
  EXPECT_FALSE(m_controller.HasWriteCache());
  // Lookups outside the range, including a negative number, give null.
  EXPECT_EQ(m_controller.GetArray(0), nullptr);
  EXPECT_EQ(m_controller.GetLogicalDrive(-1), nullptr);
  EXPECT_EQ(m_controller.GetAttachment(0), nullptr);
  EXPECT_EQ(m_controller.DiskMetric(6).GetDisplayName(), Tag("KZRT_Disk_Queue_Length", "Disk Queue Length"));
  // Null additions are ignored and leave the counts at zero.
  m_controller.AddLogicalDrive(nullptr);
  m_controller.AddAttachment(nullptr);
  EXPECT_EQ(m_controller.GetLogicalDriveCount(), 0);
  EXPECT_EQ(m_controller.GetAttachmentCount(), 0);
  TestLogicalDrive* drive = AddLogicalDrive(0);
  // Adding a logical drive also sets its way back to the controller.
  EXPECT_EQ(drive->GetController(), &m_controller);
}

// An array is recognised by its first member drive alone. Agents may report several logical drives
// on one array, and the later lists must lead back to the array made from the first one, even when
// their other members differ.
TEST_F(ArrayControllerTest, ArraysFormFromTheFirstMemberDrive) {
  AddDrives(8);
  // The discovery marks the drives that the agent counts as configured.
  for (int32_t i : {3, 4, 5, 6}) Drive(i)->SetConfiguredState(ArrayPhysicalDrive::kConfigured);
  // (3, 4, 5) and (3, 6) share one array of 3, 4 and 5; spare 7 with the first.
  KZRPhyArray* first = m_controller.FindArrayOfDrives({3, 4, 5}, {7});
  // Searching never creates: drives 3, 4 and 5 exist but belong to no array yet.
  EXPECT_EQ(first, nullptr);
  // Indexes 99 and 98 belong to no drive and are skipped, so three members and one spare remain.
  first = m_controller.CreateArrayFromDrives({3, 4, 5, 99}, {7, 98});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetLetter(), 'A');
  EXPECT_EQ(first->GetController(), &m_controller);
  EXPECT_EQ(m_controller.FindArrayOfDrives({3, 6}, {8}), first);
  // Null because drive 3 already has an array. The call must leave the rest alone too: drive 6
  // stays free and drive 8 does not become a spare.
  EXPECT_EQ(m_controller.CreateArrayFromDrives({3, 6}, {8}), nullptr);
  ASSERT_EQ(first->GetDriveCount(), 3);
  EXPECT_EQ(first->GetDrive(2), Drive(5));
  EXPECT_EQ(Drive(6)->GetArray(), nullptr);
  EXPECT_EQ(Drive(4)->GetArrayLetter(), 'A');
  // The spare list only counts when the array is made.
  EXPECT_EQ(Drive(7)->GetConfiguredState(), ArrayPhysicalDrive::kSpare);
  // A spare carries the array's letter although it is not counted among the members.
  EXPECT_EQ(Drive(7)->GetArrayLetter(), 'A');
  ASSERT_EQ(first->GetSpareCount(), 1);
  EXPECT_EQ(first->GetSpare(0), Drive(7));
  EXPECT_FALSE(Drive(8)->IsSpare());

  // An unknown or empty first member forms nothing.
  EXPECT_EQ(m_controller.FindArrayOfDrives({42, 1}, {}), nullptr);
  // The first index decides: drive 1 exists, but with an unknown 42 in front of it no array is
  // formed and drive 1 stays free.
  EXPECT_EQ(m_controller.CreateArrayFromDrives({42, 1}, {}), nullptr);
  EXPECT_EQ(m_controller.CreateArrayFromDrives({}, {1}), nullptr);
  EXPECT_EQ(m_controller.FindArrayOfDrives({}, {}), nullptr);
  EXPECT_EQ(Drive(1)->GetArray(), nullptr);
  EXPECT_EQ(m_controller.GetArrayCount(), 1);

  // Drive 6 can start an array of its own, which shows that the refused call above did not claim
  // it.
  KZRPhyArray* second = m_controller.CreateArrayFromDrives({6}, {});
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->GetLetter(), 'B');
  // Members, spares and drives marked as configured are not counted: 3, 4, 5 and 6 are configured
  // and 7 is a spare.
  EXPECT_EQ(m_controller.CountUnassignedDrives(), 3);  // 1, 2 and 8
}

// Letters run from A at position 0 to Z at position 25. The letter is a single character, so
// position 26 goes on with the digit 1.
TEST_F(ArrayControllerTest, TheTwentySeventhArrayIsOne) {
  AddDrives(27);
  for (int32_t i = 1; i <= 27; ++i) ASSERT_NE(m_controller.CreateArrayFromDrives({i}, {}), nullptr);
  EXPECT_EQ(m_controller.GetArray(25)->GetLetter(), 'Z');
  EXPECT_EQ(m_controller.GetArray(26)->GetLetter(), '1');
}

// A drive outside the arrays has nothing to be rated by, so an unassigned drive or a spare is set
// to normal with a message of its own. A configured drive is left untouched even when no array
// holds it.
TEST_F(ArrayControllerTest, DrivesOutsideTheArrays) {
  AddDrives(3);
  Drive(2)->SetConfiguredState(ArrayPhysicalDrive::kConfigured);
  Drive(3)->SetConfiguredState(ArrayPhysicalDrive::kSpare);
  m_controller.MarkUnassignedDrives();
  EXPECT_EQ(Drive(1)->GetStatus(), kStatusNormal);
  EXPECT_EQ(Drive(1)->GetAnalysisMsgId(), ArrayController::kMsgUnassignedDrive);
  EXPECT_EQ(Drive(2)->GetStatus(), kStatusNotAnalysed);
  EXPECT_EQ(Drive(2)->GetAnalysisMsgId(), 0);
  EXPECT_TRUE(Drive(2)->GetGraphMetrics().empty());
  EXPECT_EQ(Drive(3)->GetStatus(), kStatusNormal);
  EXPECT_EQ(Drive(3)->GetAnalysisMsgId(), ArrayController::kMsgSpareDrive);
  // The seven metrics are pointers to the controller's own disk metrics and not copies, so they
  // stay valid only as long as the controller does.
  ASSERT_EQ(Drive(3)->GetGraphMetrics().size(), 7u);
  EXPECT_EQ(Drive(3)->GetGraphMetrics()[0], &m_controller.DiskMetric(0));
  EXPECT_EQ(Drive(1)->GetGraphMetrics()[6], &m_controller.DiskMetric(6));
}

TEST_F(ArrayControllerTest, ChildrenAreArraysWithLogicalDrivesThenBuses) {
  auto bus = std::make_unique<TestBus>();
  bus->SetBusNumber(0);
  // The bus has number 0, the number that AddDrives() gives the drives, so they become its
  // children.
  m_controller.AddBus(std::move(bus));
  AddDrives(2);
  KZRPhyArray* array = m_controller.CreateArrayFromDrives({1}, {});
  TestLogicalDrive* logical = AddLogicalDrive(0);
  // The array only refers to the logical drive, which the controller already owns.
  array->AddLogicalDrive(logical);
  // Links what has been added so far into the tree, so arrays, buses and logical drives have to be
  // in place first.
  m_controller.RegisterChildren();
  // One array and one bus. The logical drive is not a direct child, as it hangs below its array.
  ASSERT_EQ(m_controller.GetChildCount(), 2);
  EXPECT_EQ(m_controller.GetChild(0), array);
  EXPECT_EQ(m_controller.GetChild(1), m_controller.GetBus(0));
  EXPECT_EQ(array->GetChild(0), logical);
  // The bus lists both drives, the one in the array as well as the free one.
  EXPECT_EQ(m_controller.GetBus(0)->GetChildCount(), 2);

  // Works down the tree: one call on the controller also fills the lists of the array and the bus.
  m_controller.BuildCounterList();
  ASSERT_EQ(m_controller.GetGraphMetrics().size(), 4u);
  EXPECT_EQ(m_controller.GetGraphMetrics()[0], &m_controller.TransfersPerSec());
  EXPECT_EQ(m_controller.GetGraphMetrics()[1], &m_controller.BytesPerSec());
  EXPECT_EQ(m_controller.GetGraphMetrics()[2], &m_controller.SecPerTransfer());
  EXPECT_EQ(m_controller.GetGraphMetrics()[3], &m_controller.QueueLength());
  EXPECT_EQ(array->GetGraphMetrics().size(), 7u);
  EXPECT_EQ(m_controller.GetBus(0)->GetGraphMetrics().size(), 3u);

  // The length is passed on to arrays, logical drives and buses, so they all become ready for
  // rating after the same number of samples.
  m_controller.SetHistoryLength(7);
  EXPECT_EQ(logical->GetHistoryLength(), 7);
  EXPECT_EQ(array->GetHistoryLength(), 7);
  EXPECT_EQ(static_cast<TestBus*>(m_controller.GetBus(0))->m_iGivenHistoryLength, 7);

  // Attachments are only referred to: they outlive the controller's children.
  StorageAttachment record;
  m_controller.AddAttachment(&record);
  // The record lives on this function's stack, so the controller must drop its pointer without
  // deleting it. `array` and `logical` are not to be used after this line.
  m_controller.DeleteChildren();
  EXPECT_EQ(m_controller.GetChildCount(), 0);
  EXPECT_EQ(m_controller.GetArrayCount(), 0);
  EXPECT_EQ(m_controller.GetLogicalDriveCount(), 0);
  EXPECT_EQ(m_controller.GetAttachmentCount(), 0);
  EXPECT_EQ(m_controller.GetDriveCount(), 0);
}

TEST_F(ArrayControllerTest, TotalsOfLogicalDrivesAndAttachedBoxes) {
  // An empty controller: all zero.
  m_controller.ComputeMetrics();
  EXPECT_DOUBLE_EQ(m_controller.TransfersPerSec().GetValue(), 0);
  // With no transfers and no boxes the mean time is zero and not the result of dividing by zero.
  EXPECT_DOUBLE_EQ(m_controller.SecPerTransfer().GetValue(), 0);

  OSPhysicalDisk disk(0, "0 C:");
  TestLogicalDrive* logical = AddLogicalDrive(0);
  logical->SetOSPhysicalDisk(&disk);
  // Set by hand, since no sampling run does it here.
  logical->SetPerformanceKnown(true);
  disk.ReadsPerSec().AddSample(30);
  disk.WritesPerSec().AddSample(10);
  disk.ReadBytesPerSec().AddSample(3000);
  disk.WriteBytesPerSec().AddSample(1000);
  disk.SecPerRead().AddSample(0.01);
  disk.SecPerWrite().AddSample(0.03);
  disk.QueueLength().AddSample(0.6);
  // The controller copies nothing itself: its logical drives compute first.
  logical->ComputeMetrics();
  TestBox box;
  box.transfers = 60;
  box.bytes = 6000;
  box.secPerTransfer = 0.02;
  box.queue = 1.2;
  TestBox idle;
  idle.secPerTransfer = 0.05;
  StorageAttachment withBox;
  withBox.m_pStorage = &box;
  // An attachment without a box behind it must be passed over and add nothing to the totals.
  StorageAttachment withoutBox;
  m_controller.AddAttachment(&withBox);
  m_controller.AddAttachment(&withoutBox);
  m_controller.ComputeMetrics();
  // The disk's 30 + 10 transfers and the box's 60.
  EXPECT_DOUBLE_EQ(m_controller.TransfersPerSec().GetValue(), 100);
  EXPECT_DOUBLE_EQ(m_controller.BytesPerSec().GetValue(), 10000);
  // The mean is weighted by transfers: 0.3 + 0.3 + 1.2 = 1.8 seconds over 100 transfers, 0.018. A
  // plain average of the three times would give 0.02.
  EXPECT_DOUBLE_EQ(m_controller.SecPerTransfer().GetValue(), (30 * 0.01 + 10 * 0.03 + 60 * 0.02) / 100);
  // Queues simply add up: 0.6 from the Windows disk and 1.2 from the box.
  EXPECT_DOUBLE_EQ(m_controller.QueueLength().GetValue(), 1.8);
  EXPECT_DOUBLE_EQ(m_controller.DiskMetric(0).GetValue(), 0);
  // Each of the two ComputeMetrics() calls adds a zero sample to the controller's disk metrics.
  // Unassigned and spare drives show these metrics, so their graphs keep step with the others.
  EXPECT_EQ(m_controller.DiskMetric(3).GetCount(), 2);

  // No transfers anywhere: seconds per transfer is the boxes' own sum.
  TestArrayController quiet;
  StorageAttachment idleRecord;
  idleRecord.m_pStorage = &idle;
  quiet.AddAttachment(&idleRecord);
  quiet.ComputeMetrics();
  EXPECT_DOUBLE_EQ(quiet.TransfersPerSec().GetValue(), 0);
  EXPECT_DOUBLE_EQ(quiet.SecPerTransfer().GetValue(), 0.05);
}

// The controller takes the worst rating among its arrays and buses, but only with a full history
// and known performance. Three samples of five mean collecting, whatever the children say.
TEST_F(ArrayControllerTest, RatingFromArraysAndBuses) {
  struct Case {
    int32_t samples;  // of Queue Length, history length 5
    bool known;
    // Level 0 stands for an array of unknown performance. In the case {0, 1} with a bus at 1 it
    // does not hold the controller back from normal.
    std::vector<int32_t> arrayLevels;
    std::vector<int32_t> busLevels;
    int32_t level;
    int32_t message;
  };
  const Case cases[] = {
      {3, true, {3}, {}, kStatusNotAnalysed, ArrayController::kMsgCollecting},
      {3, false, {3}, {}, kStatusNotAnalysed, ArrayController::kMsgCollectingUnknown},
      {5, false, {3}, {}, kStatusNotAnalysed, ArrayController::kMsgUnknown},
      {5, true, {}, {}, kStatusNormal, ArrayController::kMsgNormal},
      {5, true, {0, 1}, {1}, kStatusNormal, ArrayController::kMsgNormal},
      {5, true, {1, 2}, {}, kStatusWarning, ArrayController::kMsgWarning},
      {5, true, {1, 2}, {4}, kStatusBottleneck, ArrayController::kMsgBottleneck},
      {5, true, {3}, {1}, kStatusBottleneck, ArrayController::kMsgBottleneck},
  };
  for (const Case& c : cases) {
    TestArrayController controller;
    std::vector<KZRPhyArray*> arrays;
    // Arrays, buses and the logical drive are added before SetHistoryLength(), which passes the
    // length on to the children present.
    for (size_t i = 0; i < c.arrayLevels.size(); ++i) arrays.push_back(controller.CreateArray());
    for (size_t i = 0; i < c.busLevels.size(); ++i) {
      auto bus = std::make_unique<TestBus>();
      controller.AddBus(std::move(bus));
    }
    TestLogicalDrive* logical = nullptr;
    {
      auto drive = std::make_unique<TestLogicalDrive>();
      logical = drive.get();
      controller.AddLogicalDrive(std::move(drive));
    }
    controller.SetHistoryLength(5);
    // The values are all alike because it is their number against the history length of 5 that
    // decides between collecting and rating.
    for (int32_t i = 0; i < c.samples; ++i) controller.QueueLength().AddSample(1);
    controller.SetPerformanceKnown(c.known);
    // The children rate themselves first: each array by its disk queue
    // (level 0: unknown), each bus as told.
    const double queueOfLevel[] = {0, 1.0, 3.0, 5.0};
    for (size_t i = 0; i < arrays.size(); ++i) {
      arrays[i]->SetPerformanceKnown(c.arrayLevels[i] > 0);
      // Five samples fill the array's history, so it can be rated even where the controller itself
      // is still collecting.
      for (int32_t k = 0; k < 5; ++k) {
        arrays[i]->DiskQueueLength().AddSample(queueOfLevel[c.arrayLevels[i]]);
      }
    }
    for (size_t i = 0; i < c.busLevels.size(); ++i) {
      // A bus level above 3 counts as a bottleneck too, as the case with level 4 shows.
      static_cast<TestBus*>(controller.GetBus(static_cast<int32_t>(i)))->m_iForcedLevel = c.busLevels[i];
    }
    // Returns true even in the cases that end without a rating, so the outcome has to be read from
    // the status and the message.
    EXPECT_TRUE(controller.AnalyzePerformance());
    // The logical drive must be analysed exactly once a pass, though its level plays no part in
    // the controller's rating.
    EXPECT_EQ(logical->m_iAnalyzed, 1);
    for (size_t i = 0; i < arrays.size(); ++i) EXPECT_EQ(arrays[i]->GetStatus(), c.arrayLevels[i]);
    EXPECT_EQ(controller.GetStatus(), c.level) << c.samples << c.known;
    EXPECT_EQ(controller.GetAnalysisMsgId(), c.message) << c.samples << c.known;
  }
}

// The text depends on how the total splits. If the read part equals the total it says 100% read,
// and this is tested before the write part, as the case with 64 for all three shows. Otherwise an
// equal write part gives 100% write, and a true split names both sizes.
TEST_F(ArrayControllerTest, CacheTexts) {
  struct Case {
    int32_t total, read, write;
    std::string text;
  };
  const std::string cache = Tag("KACNT_MB_Cntlr_Cache", " MB controller cache (");
  const Case cases[] = {
      {64, 64, 0, "64" + cache + Tag("KACNT_100_Read", "100% Read)")},
      {64, 0, 64, "64" + cache + Tag("KACNT_100_Write", "100% Write)")},
      {64, 64, 64, "64" + cache + Tag("KACNT_100_Read", "100% Read)")},
      {64, 32, 32,
       "64" + cache + "32" + Tag("KACNT_MB_Read", " MB Read / ") + "32" + Tag("KACNT_MB_Write", " MB Write)")},
  };
  for (const Case& c : cases) {
    m_controller.SetTotalCacheMb(c.total);
    m_controller.SetReadCacheMb(c.read);
    m_controller.SetWriteCacheMb(c.write);
    EXPECT_EQ(m_controller.AppendCacheText(), c.text);
  }
  // The last case leaves 32 MB of write cache set on the controller.
  EXPECT_TRUE(m_controller.HasWriteCache());
}

TEST_F(ArrayControllerTest, WindowsDiskList) {
  std::vector<std::string> lines;
  // Without logical drives not even the heading is written.
  m_controller.AppendWindowsDiskList(lines);
  EXPECT_TRUE(lines.empty());
  OSPhysicalDisk disk(1, "1 D:");
  AddLogicalDrive(0)->SetOSPhysicalDisk(&disk);
  m_controller.GetLogicalDrive(0)->SetArrayLetter('A');
  // This drive has neither a Windows disk nor an array letter: its line leaves out the disk part
  // and shows a dash for the letter.
  AddLogicalDrive(1);
  m_controller.AppendWindowsDiskList(lines);
  const std::string end = Tag("KACNT_Space", "");
  // The heading comes first, followed by one line per logical drive in the order of adding.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       Tag("KACNT_Win_Phy_Disks", "*Windows Physical Disks (Array Logical Drives)"),
                       Tag("KACNT_Logical_Drive", "Logical Drive ") + "0" + Tag("KACNT_Disk_b", " (Disk <b>") +
                           "1 D:" + Tag("KACNT_b", "</b>)") +
                           Tag("KACNT_Is_Defined_On_Array", " is defined on Array ") + "A" + end,
                       Tag("KACNT_Logical_Drive", "Logical Drive ") + "1" +
                           Tag("KACNT_Is_Defined_On_Array", " is defined on Array ") + "-" + end,
                   }));
}

}  // namespace
