/*
 * Tests the drive array, which sits between logical drives and physical drives. Load measured on
 * the logical drives is divided over the member drives, added up in the array's metrics and handed
 * down to each member, and so is the status the array derives from its queue length. Whether
 * performance is known has to be settled before metrics are computed, since an unknown array
 * records zeros. The remaining tests cover letters, configuration issues, the details page, tree
 * records and the re-check. The array is given plain pointers, so the fixture keeps the drives
 * alive.
 */
#include "analyser/storage/base/KZRPhyArray.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/GenericObject.h"
#include "analyser/foundation/SnmpSession.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/ArrayPhysicalDrive.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/StorageTestDevices.h"
#include "analyser/storage/tests/base/BaseTestEnv.h"
#include "tests/support/TestEnv.h"

namespace {

using storagetest::TestArrayController;
using storagetest::TestLogicalDrive;

std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

// An array of `n` drives in status 2 with two logical drives, all owned here.
class KZRPhyArrayTest : public ::testing::Test {
 protected:
  // Status, bus, ID and capacity are the same for all drives except for the ID, which counts up
  // from 0, so a test can change one value and know what caused the result.
  void Build(int32_t drives, int32_t logicalDrives = 2) {
    m_array.SetLetter(1);
    m_array.SetController(&m_controller);
    m_controller.SetModelName("Test Array Controller");
    m_controller.SetPCISlot(0);
    for (int32_t i = 0; i < drives; ++i) {
      m_drives.push_back(std::make_unique<ArrayPhysicalDrive>());
      m_drives.back()->SetDriveStatus(HardDrive::kStatusOk);
      m_drives.back()->SetBusNumber(0);
      m_drives.back()->SetScsiId(i);
      m_drives.back()->SetCapacityMb(9100);
      m_array.AddDrive(m_drives.back().get());
    }
    for (int32_t i = 0; i < logicalDrives; ++i) {
      m_logical.push_back(std::make_unique<TestLogicalDrive>());
      m_logical.back()->SetLogicalDriveNumber(i);
      m_array.AddLogicalDrive(m_logical.back().get());
    }
  }

  // Members are destroyed in reverse order, so the drives go before the array that points at them,
  // and the array's destructor must not use them.
  TestArrayController m_controller;
  KZRPhyArray m_array;
  std::vector<std::unique_ptr<ArrayPhysicalDrive>> m_drives;
  std::vector<std::unique_ptr<TestLogicalDrive>> m_logical;
};

TEST_F(KZRPhyArrayTest, Letters) {
  // Numbers start at 1. Up to 26 they give A to Z, after which digits follow from 1: 27 gives 1,
  // 28 gives 2 and 35 gives 9.
  const std::pair<int32_t, char> letters[] = {{1, 'A'}, {2, 'B'}, {26, 'Z'}, {27, '1'}, {28, '2'}, {35, '9'}};
  for (const auto& [n, letter] : letters) {
    KZRPhyArray array;
    array.SetLetter(n);
    EXPECT_EQ(array.GetLetter(), letter) << n;
  }
}

TEST_F(KZRPhyArrayTest, LabelAndMembers) {
  m_array.SetLetter(2);
  for (int i = 0; i < 3; ++i) {
    m_drives.push_back(std::make_unique<ArrayPhysicalDrive>());
    m_array.AddDrive(m_drives.back().get());
  }
  // Null pointers are ignored, so the label still counts 3 drives and the other two lists stay
  // empty.
  m_array.AddDrive(nullptr);
  m_array.AddSpare(nullptr);
  m_array.AddLogicalDrive(nullptr);
  EXPECT_EQ(m_array.GetTreeLabel(),
            Tag("KZRT_Array", "Array ") + "B" + Tag("KZRT_Space_Bracket", " (") + "3" + Tag("KZRT_Drives", " drives)"));
  EXPECT_EQ(m_array.GetObjectName(), "DriveArray");
  EXPECT_TRUE(m_array.IsPresent());
  // AddDrive works in both directions: the drive also learns its array and takes on its letter.
  EXPECT_EQ(m_drives[2]->GetArray(), &m_array);
  EXPECT_EQ(m_drives[2]->GetArrayLetter(), 'B');
  EXPECT_EQ(m_drives[2]->GetConfiguredState(), 0);  // the state is not the array's to set
  EXPECT_EQ(m_array.GetDrive(3), nullptr);
  EXPECT_EQ(m_array.GetDrive(-1), nullptr);
  EXPECT_EQ(m_array.GetSpareCount(), 0);
  EXPECT_EQ(m_array.GetLogicalDriveCount(), 0);
}

TEST_F(KZRPhyArrayTest, PerformanceIsKnownWhenEveryDriveAndLogicalDriveIsKnown) {
  struct Case {
    bool logicalKnown;
    int32_t failingDriveStatus;  // 0: every drive in status 2
    bool known;
  };
  // Status 4 counts as known just like 2, while 3 does not. An unknown logical drive is enough to
  // make the array unknown even when both drives are in order.
  const Case cases[] = {{true, 0, true}, {false, 0, false}, {true, 3, false}, {true, 4, true}, {false, 3, false}};
  for (const Case& c : cases) {
    KZRPhyArray array;
    TestLogicalDrive logical;
    logical.m_bKnownAnswer = c.logicalKnown;
    array.AddLogicalDrive(&logical);
    ArrayPhysicalDrive ok;
    ArrayPhysicalDrive other;
    ok.SetDriveStatus(2);
    other.SetDriveStatus(c.failingDriveStatus == 0 ? 2 : c.failingDriveStatus);
    array.AddDrive(&ok);
    array.AddDrive(&other);
    // The call both returns the result and stores it for the array and its drives, so later calls
    // rely on the flag it leaves.
    EXPECT_EQ(array.MarkPerformanceKnown(), c.known) << c.logicalKnown << c.failingDriveStatus;
    EXPECT_EQ(array.IsPerformanceKnown(), c.known);
    // One drive that cannot be known makes every drive unknown.
    EXPECT_EQ(ok.IsPerformanceKnown(), c.known);
  }
}

TEST_F(KZRPhyArrayTest, ConfigurationIssuesOfTheMemberDrives) {
  struct Case {
    std::vector<int32_t> capacities;
    std::vector<const char*> models;  // identified models give rpm and protocol
    int32_t mask;
  };
  // Each capacity is compared with the one before it, so order matters: 0 then 18200 raises
  // nothing, as a remembered zero is not compared, but 18200 then 0 does. Every row expects the
  // exact mask, which also shows that no other issue is raised.
  const Case cases[] = {
      {{0, 18200, 18200}, {}, 0},  // a zero is only remembered
      {{18200, 0}, {}, KZRPhyArray::kIssueCapacities},
      {{18200, 36400}, {}, KZRPhyArray::kIssueCapacities},
      // 7200 and 10000 rpm, Wide Ultra2 both
      {{18200, 18200}, {"VD0917B28C", "VD1826A3D1"}, KZRPhyArray::kIssueRpm},
      // 10000 rpm both, Wide Ultra2 and Wide Ultra3
      {{18200, 18200}, {"VD1826A3D1", "VD3647C4F0"}, KZRPhyArray::kIssueProtocols},
      // not identified: rpm 0 and the default protocol on both
      {{18200, 18200}, {"X1", "X2"}, 0},
      {{}, {}, 0},
  };
  for (const Case& c : cases) {
    KZRPhyArray array;
    std::vector<std::unique_ptr<ArrayPhysicalDrive>> drives;
    for (size_t i = 0; i < c.capacities.size(); ++i) {
      drives.push_back(std::make_unique<ArrayPhysicalDrive>());
      drives.back()->SetCapacityMb(c.capacities[i]);
      drives.back()->SetDriveStatus(2);
      // The model list may be shorter than the capacity list; a drive without a model is not
      // looked up.
      if (i < c.models.size()) drives.back()->LookupModel(c.models[i]);
      array.AddDrive(drives.back().get());
    }
    EXPECT_EQ(array.GetConfigIssues(), c.mask) << c.capacities.size();
  }
}

TEST_F(KZRPhyArrayTest, SumsTheLogicalDrivesLoadPerMemberDrive) {
  Build(4);
  std::vector<std::unique_ptr<OSPhysicalDisk>> disks;
  for (auto& logical : m_logical) {
    disks.push_back(std::make_unique<OSPhysicalDisk>(0, "0 C:"));
    logical->SetOSPhysicalDisk(disks.back().get());
    logical->GetRaidLevel().SetFromFaultTolerance(2);  // striped over 4
    logical->SetMemberDriveCount(4);
    // 409600 bytes over 100 reads is 4 KB each, well within the 16 KB stripe. Spread over 4
    // drives, 100 reads become 25 per drive and 40 writes become 10, with no extra writes for
    // redundancy.
    logical->SetStripeSizeKb(16);
    logical->SetPerformanceKnown(true);
  }
  // 100 reads of 4 KB at 0.01 s and 40 writes of 4 KB at 0.02 s; then 20 reads at 0.03 s.
  disks[0]->ReadsPerSec().AddSample(100);
  disks[0]->WritesPerSec().AddSample(40);
  disks[0]->ReadBytesPerSec().AddSample(409600);
  disks[0]->WriteBytesPerSec().AddSample(163840);
  disks[0]->SecPerRead().AddSample(0.01);
  disks[0]->SecPerWrite().AddSample(0.02);
  disks[1]->ReadsPerSec().AddSample(20);
  disks[1]->ReadBytesPerSec().AddSample(81920);
  disks[1]->SecPerRead().AddSample(0.03);
  // Has to come before ComputeMetrics, which records real values only while performance is known.
  EXPECT_TRUE(m_array.MarkPerformanceKnown());
  EXPECT_TRUE(m_array.ComputeMetrics());
  // per drive: reads 25 + 5, writes 10
  EXPECT_DOUBLE_EQ(m_array.DiskReadsPerSec().GetValue(), 30);
  EXPECT_DOUBLE_EQ(m_array.DiskWritesPerSec().GetValue(), 10);
  // 409600 / 4 = 102400 from the first logical drive and 81920 / 4 = 20480 from the second.
  EXPECT_DOUBLE_EQ(m_array.DiskReadBytesPerSec().GetValue(), 102400 + 20480);
  EXPECT_DOUBLE_EQ(m_array.DiskWriteBytesPerSec().GetValue(), 40960);
  // Latency is weighted by the number of reads: (0.25 + 0.15) / 30 is about 0.0133 s, not the
  // plain mean of 0.02 s.
  EXPECT_DOUBLE_EQ(m_array.DiskSecPerRead().GetValue(), (25 * 0.01 + 5 * 0.03) / 30);
  EXPECT_DOUBLE_EQ(m_array.DiskSecPerWrite().GetValue(), 0.02);
  // Queue length is rate times latency, summed over reads and writes: 0.25 + 0.15 + 0.2 = 0.6.
  EXPECT_DOUBLE_EQ(m_array.DiskQueueLength().GetValue(), 25 * 0.01 + 5 * 0.03 + 10 * 0.02);
  for (auto& drive : m_drives) {
    // Each member gets the same per-drive share: 30 reads plus 10 writes make 40 transfers.
    EXPECT_DOUBLE_EQ(drive->GetTransfersPerSec(), 40);
    EXPECT_DOUBLE_EQ(drive->GetBytesPerSec(), 102400 + 20480 + 40960);
  }

  // Unknown performance: zero samples, zero drive rates.
  m_drives[1]->SetDriveStatus(HardDrive::kStatusFailed);
  EXPECT_FALSE(m_array.MarkPerformanceKnown());
  m_array.ComputeMetrics();
  // The unknown round still adds a sample, here the second, so the history gains one entry per
  // call, whether or not the values were known.
  EXPECT_EQ(m_array.DiskReadsPerSec().GetCount(), 2);
  EXPECT_DOUBLE_EQ(m_array.DiskReadsPerSec().GetValue(), 0);
  EXPECT_DOUBLE_EQ(m_array.DiskQueueLength().GetValue(), 0);
  // This drive is itself in status 2, but one failed member sets the rates of the others to zero
  // as well.
  EXPECT_DOUBLE_EQ(m_drives[0]->GetTransfersPerSec(), 0);
  EXPECT_DOUBLE_EQ(m_drives[0]->GetBytesPerSec(), 0);
}

TEST_F(KZRPhyArrayTest, QueueThresholdsAndTheDrivesStatus) {
  struct Case {
    bool known;
    int32_t samples;
    double queue;
    int32_t level;
    int32_t message;
  };
  // A queue below 2 is normal, from 2 up to but not including 4 a warning, and from 4 on a
  // bottleneck. The first two rows have a queue of 9 and still get no verdict, as the known flag
  // and the sample count are checked before the thresholds.
  const Case cases[] = {
      {false, 5, 9, kStatusNotAnalysed, KZRPhyArray::kMsgUnknown},
      {true, 4, 9, kStatusNotAnalysed, KZRPhyArray::kMsgCollecting},
      {true, 5, 1.99, kStatusNormal, KZRPhyArray::kMsgNormal},
      {true, 5, 2.0, kStatusWarning, KZRPhyArray::kMsgWarning},
      {true, 5, 3.99, kStatusWarning, KZRPhyArray::kMsgWarning},
      {true, 5, 4.0, kStatusBottleneck, KZRPhyArray::kMsgBottleneck},
  };
  for (const Case& c : cases) {
    KZRPhyArray array;
    ArrayPhysicalDrive drive;
    array.AddDrive(&drive);
    // Analysis waits for a full history: with length 5, four samples still count as collecting.
    array.SetHistoryLength(5);
    // All samples of a row are equal, so the rows fix the thresholds but not which figure of the
    // history is compared.
    for (int32_t i = 0; i < c.samples; ++i) array.DiskQueueLength().AddSample(c.queue);
    // Set directly, so the drive's own status plays no part here.
    array.SetPerformanceKnown(c.known);
    EXPECT_TRUE(array.AnalyzePerformance());
    EXPECT_EQ(array.GetStatus(), c.level) << c.queue;
    EXPECT_EQ(array.GetAnalysisMsgId(), c.message) << c.queue;
    EXPECT_EQ(drive.GetStatus(), c.level);
    EXPECT_EQ(drive.GetAnalysisMsgId(), c.message);
  }
}

TEST_F(KZRPhyArrayTest, CountersOfTheArrayAndItsDrives) {
  Build(2, 1);
  EXPECT_TRUE(m_array.BuildCounterList());
  ASSERT_EQ(m_array.GetGraphMetrics().size(), 7u);
  EXPECT_EQ(m_array.GetGraphMetrics()[0], &m_array.DiskReadsPerSec());
  EXPECT_EQ(m_array.GetGraphMetrics()[6], &m_array.DiskQueueLength());
  // The lists hold pointers, and equal lists mean that a member drive graphs the array's own
  // metrics, not copies. The array has to live as long as those lists are used.
  EXPECT_EQ(m_drives[1]->GetGraphMetrics(), m_array.GetGraphMetrics());
  EXPECT_EQ(m_logical[0]->GetGraphMetrics().size(), 7u);
  EXPECT_EQ(m_array.DiskWriteBytesPerSec().GetDisplayName(), Tag("KZRT_Disk_Write_Sec", "Disk Write Bytes/Sec"));
}

TEST_F(KZRPhyArrayTest, Page) {
  Build(2, 1);
  // Makes the two members differ, 9100 against 18200 MB, which produces the single issue expected
  // at the end of the page.
  m_drives[1]->SetCapacityMb(18200);
  auto spare = std::make_unique<ArrayPhysicalDrive>();
  spare->SetBusNumber(1);
  spare->SetScsiId(5);
  spare->SetCapacityMb(9100);
  m_array.AddSpare(spare.get());
  const std::string issue = Tag("KZRT_Drv_Diff_Capacities", "Drives with different capacities") +
                            Tag("KZRT_Detected_In_Array", " detected in Array ") + "A" + Tag("KZRT_Period", ".");
  // Names of drives that are not identified come from their long names.
  const std::string name0 = m_drives[0]->GetModelName();
  // The sections have a fixed order: configuration, hard drives, spares, issues. Each title starts
  // with an asterisk and a break line stands between sections. Spares use a different port text
  // from the members, so the two kinds of line are not interchangeable.
  EXPECT_EQ(
      m_array.GetConfigDetails(),
      (std::vector<std::string>{
          Tag("KZRT_Array_Configuration", "*Array Configuration"),
          Tag("KZRT_Defined_On", "Defined on ") + "Test Array Controller",
          Tag("KZRT_1_Logical_Drive", "1 Logical Drive (Windows Physical Disk)"),
          "<br>",
          Tag("KZRT_HARD_DRIVES", "*Hard Drives (") + "2)",
          Tag("KZRT_Port_nbsp", "Port&nbsp;") + "0" + Tag("KZRT_Comma_Id_Space", ", Id&nbsp;") + "0:&nbsp;" + name0,
          Tag("KZRT_Port_nbsp", "Port&nbsp;") + "0" + Tag("KZRT_Comma_Id_Space", ", Id&nbsp;") + "1:&nbsp;" +
              m_drives[1]->GetModelName(),
          "<br>",
          Tag("KZRT_Spare_Drives", "*Spare Drives (") + "1)",
          Tag("KZRT_Port_Space", "Port ") + "1" + Tag("KZRT_Comma_Id_Space", ", Id&nbsp;") + "5" +
              Tag("KZRT_Colon_Space", ":&nbsp;") + spare->GetModelName(),
          "<br>",
          Tag("KZRT_Configuration_Issues", "*Configuration Issues"),
          issue,
      }));

  // An array with no controller, drives or logical drives still has to give a page. A count of 0
  // takes the plural text, unlike the single logical drive above.
  KZRPhyArray empty;
  const std::vector<std::string> lines = empty.GetConfigDetails();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "0" + Tag("KZRT_Logical_Drive", " Logical Drives (Windows Physical Disks)"));
}

TEST_F(KZRPhyArrayTest, TreeRecordsOfTheLogicalDrivesHaveOneBlank) {
  kzr::test::TempDir dir("kzr-array-tree");
  const std::string path = dir.File("tree.txt");
  KZRPhyArray empty;
  EXPECT_TRUE(empty.WriteTreeRecord(nullptr));  // nothing to write
  Build(2, 2);
  // The logical drives' keys are built from this one while writing, by adding -LD- and a number,
  // so it has to be set first.
  m_array.SetNodeKey("Storage-AC-0-AR-0");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(m_array.WriteTreeRecord(file));
  // Closing flushes the buffered text, without which reading the file back could find it
  // incomplete.
  std::fclose(file);
  EXPECT_EQ(kzr::test::ReadFile(path), "\"Storage-AC-0-AR-0\",  4, \"Storage-AC-0-AR-0-LD-0\",  \"" +
                                           EscapeTreeField(m_logical[0]->GetTreeLabel()) + "\", -1, LogicalDrive \n" +
                                           "\"Storage-AC-0-AR-0\",  4, \"Storage-AC-0-AR-0-LD-1\",  \"" +
                                           EscapeTreeField(m_logical[1]->GetTreeLabel()) + "\", -1, LogicalDrive \n");
  m_array.SetNodeKey("K");
  // With logical drives to write, a null file is a failure, unlike for the empty array above. The
  // key of the first drive is set before its record is written, which is why it changes although
  // nothing was output.
  EXPECT_FALSE(m_array.WriteTreeRecord(nullptr));
  EXPECT_EQ(m_logical[0]->GetNodeKey(), "K-LD-0");
  EXPECT_EQ(m_logical[1]->GetNodeKey(), "Storage-AC-0-AR-0-LD-1");  // stopped after the first
  m_array.RegisterChildren();
  // The array has two drives and two logical drives, but only two children are registered.
  EXPECT_EQ(m_array.GetChildCount(), 2);
}

TEST_F(KZRPhyArrayTest, ReCheckAsksTheLogicalDrives) {
  SnmpSession session;
  KZRPhyArray empty;
  // With no logical drives to ask, nothing counts as changed.
  EXPECT_FALSE(empty.InValidateConfig(session));
  Build(1, 2);
  EXPECT_FALSE(m_array.InValidateConfig(session));
  // Only the second logical drive reports a change, so the array must go on asking after the first
  // one says no.
  m_logical[1]->m_bChanged = true;
  EXPECT_TRUE(m_array.InValidateConfig(session));
}

}  // namespace
