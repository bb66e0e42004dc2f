/*
 * Exercises one SCSI drive object: when its performance counts as known, how it takes values from
 * a Windows disk, how queue length becomes a rating, and what text it yields. Most tests fill a
 * disk, map a drive to it with MakeDrive, then call ComputeMetrics before AnalyzePerformance,
 * because the rating needs the history that computing builds up. The page tests place drives on a
 * controller and bus, since the location lines depend on them. The last test compares the stored
 * status with fresh reads from a simulated agent.
 */
#include "analyser/storage/scsi/SCSIDrive.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/scsi/SCSICntlr.h"
#include "analyser/storage/scsi/SCSICntlrBus.h"
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"

namespace scsitest {
namespace {

// Builds expected texts through StorageMsg, so that assertions cover both tag and default wording
// without repeating the markup.
std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

// A Windows disk whose counters hold the given current values.
void Fill(OSPhysicalDisk& disk, double reads, double writes, double readBytes, double writeBytes, double secPerRead,
          double secPerWrite, double queue) {
  // One sample per counter is enough: the drive's ComputeMetrics reads the disk's current value,
  // and calling it again takes the same value once more.
  disk.ReadsPerSec().AddSample(reads);
  disk.WritesPerSec().AddSample(writes);
  disk.ReadBytesPerSec().AddSample(readBytes);
  disk.WriteBytesPerSec().AddSample(writeBytes);
  disk.SecPerRead().AddSample(secPerRead);
  disk.SecPerWrite().AddSample(secPerWrite);
  disk.QueueLength().AddSample(queue);
}

// A drive of status `status`, mapped to `disk` when one is given.
std::unique_ptr<SCSIDrive> MakeDrive(OSPhysicalDisk* disk, int32_t status = 2, int32_t id = 2) {
  auto drive = std::make_unique<SCSIDrive>();
  drive->SetDriveStatus(status);
  drive->SetScsiId(id);
  // The drive gets a plain pointer and does not own the disk. Callers declare the disk before the
  // drive, so the disk is destroyed last.
  drive->SetOSDisk(disk);
  // This is a request, not a plain assignment: the drive turns it down without a disk or with an
  // unsuitable status. It comes last so that both are in place when it is judged.
  drive->SetPerformanceKnown(true);
  return drive;
}

TEST(SCSIDriveTest, NewDriveIsPresentUnknownAndShowsItsSevenCounters) {
  SCSIDrive drive;
  EXPECT_EQ(drive.GetObjectName(), "HardDrive");
  EXPECT_TRUE(drive.IsPresent());
  EXPECT_FALSE(drive.IsPerformanceKnown());
  EXPECT_EQ(drive.GetOSDisk(), nullptr);
  EXPECT_EQ(drive.GetController(), nullptr);
  EXPECT_TRUE(drive.BuildCounterList());
  // The second call must not append the counters again; the size check below still expects seven.
  EXPECT_TRUE(drive.BuildCounterList());
  ASSERT_EQ(drive.GetGraphMetrics().size(), 7u);
  EXPECT_EQ(drive.GetGraphMetrics()[0]->GetDisplayName(), Tag("SDT_Disk_Reads_Sec", "Disk Reads/Sec"));
  EXPECT_EQ(drive.GetGraphMetrics()[6]->GetDisplayName(), Tag("SDT_Disk_Queue_Length", "Disk Queue Length"));
  EXPECT_TRUE(drive.GetConfigSQL("1", "t").empty());
  EXPECT_TRUE(drive.GetMetricsSQL("1", "t", "s").empty());
  // A request for 30 is cut to 25, and the drive passes the same length on to its counters.
  drive.SetHistoryLength(30);
  EXPECT_EQ(drive.GetHistoryLength(), 25);
  EXPECT_EQ(drive.GetCounter(SCSIDrive::kQueueLength).GetHistoryLength(), 25);
}

TEST(SCSIDriveTest, OnlyAMappedDriveInGoodStateIsKnown) {
  OSPhysicalDisk disk(3, "2 F:");
  struct Case {
    bool mapped;
    int32_t status;
    bool known;
  };
  // Both conditions must hold. Statuses 2 and 4 qualify and 1 and 3 do not, while an unmapped
  // drive is refused even with 2 or 4.
  const Case cases[] = {{true, 2, true},  {true, 4, true},   {true, 3, false},
                        {true, 1, false}, {false, 2, false}, {false, 4, false}};
  for (const Case& c : cases) {
    auto drive = MakeDrive(c.mapped ? &disk : nullptr, c.status);
    EXPECT_EQ(drive->IsPerformanceKnown(), c.known) << c.mapped << " " << c.status;
    // The bus's and the device's own marking keep the same rule.
    EXPECT_EQ(drive->MarkPerformanceKnown(), c.known) << c.mapped << " " << c.status;
    // Clearing yields false for every row, including the two where marking has just succeeded.
    EXPECT_FALSE(drive->SetPerformanceKnown(false));
  }
}

TEST(SCSIDriveTest, CopiesItsWindowsDisksValues) {
  OSPhysicalDisk disk(3, "2 F:");
  Fill(disk, 12.5, 4.25, 409600, 69632, 0.008, 0.012, 0.151);
  auto drive = MakeDrive(&disk);
  drive->SetHistoryLength(2);
  ASSERT_TRUE(drive->ComputeMetrics());
  // The values stand in the order of Fill's arguments. The loop casts its index to Counter, so
  // reordering that enum without this array would compare the wrong counters.
  const double expected[] = {12.5, 4.25, 409600, 69632, 0.008, 0.012, 0.151};
  for (size_t i = 0; i < SCSIDrive::kCounterCount; ++i) {
    EXPECT_DOUBLE_EQ(drive->GetCounter(static_cast<SCSIDrive::Counter>(i)).GetValue(), expected[i]) << i;
  }
  // Totals add the read and write sides: 12.5 + 4.25 = 16.75 transfers and 409600 + 69632 = 479232
  // bytes.
  EXPECT_DOUBLE_EQ(drive->GetTransfersPerSec(), 16.75);
  EXPECT_DOUBLE_EQ(drive->GetBytesPerSec(), 479232);

  // An unknown drive computes nothing and keeps what it had.
  auto unknown = MakeDrive(&disk, 3);
  EXPECT_FALSE(unknown->ComputeMetrics());
  // A count of 0 shows that no sample was added at all, which a value of 0 alone could not tell
  // from a recorded zero.
  EXPECT_EQ(unknown->GetCounter(SCSIDrive::kReadsPerSec).GetCount(), 0);
  EXPECT_EQ(unknown->GetTransfersPerSec(), 0.0);
}

TEST(SCSIDriveTest, QueueThresholds) {
  struct Case {
    double queue;
    int32_t level;
    int32_t message;
  };
  // Each limit belongs to the lower level: 2.0 is still level 1 and 2.01 is level 2, 4.0 is still
  // level 2 and 4.01 is level 3.
  const Case cases[] = {{0, 1, 4510}, {2.0, 1, 4510}, {2.01, 2, 4520}, {4.0, 2, 4520}, {4.01, 3, 4530}, {40, 3, 4530}};
  for (const Case& c : cases) {
    OSPhysicalDisk disk(3, "2 F:");
    Fill(disk, 1, 1, 1, 1, 0.01, 0.01, c.queue);
    auto drive = MakeDrive(&disk);
    drive->SetHistoryLength(2);
    drive->ComputeMetrics();
    // The second call fills the history of two. With one sample the drive would still report that
    // it is collecting and get no level.
    drive->ComputeMetrics();
    EXPECT_TRUE(drive->AnalyzePerformance());
    EXPECT_EQ(drive->GetStatus(), c.level) << c.queue;
    EXPECT_EQ(drive->GetAnalysisMsgId(), c.message) << c.queue;
    EXPECT_EQ(drive->GetActionMsgId(), 0);
  }
}

TEST(SCSIDriveTest, UnknownAndFillingDrivesStayUnrated) {
  OSPhysicalDisk disk(3, "2 F:");
  Fill(disk, 1, 1, 1, 1, 0.01, 0.01, 3);
  // The two causes of an unknown drive have separate messages. This one has an acceptable status
  // but no disk; the next has a disk but status 3.
  auto unmapped = MakeDrive(nullptr);
  unmapped->AnalyzePerformance();
  EXPECT_EQ(unmapped->GetAnalysisMsgId(), SCSIDrive::kMsgNoWindowsDisk);
  auto failed = MakeDrive(&disk, 3);
  failed->AnalyzePerformance();
  EXPECT_EQ(failed->GetAnalysisMsgId(), SCSIDrive::kMsgUnknownWithDisk);
  EXPECT_EQ(failed->GetStatus(), kStatusNotAnalysed);

  auto drive = MakeDrive(&disk);
  drive->SetHistoryLength(5);
  // With a history of five, samples 1 to 4 leave the drive unrated. The fifth fills it, and the
  // queue of 3, above 2 but not above 4, gives the warning.
  for (int sample = 1; sample <= 4; ++sample) {
    drive->ComputeMetrics();
    drive->AnalyzePerformance();
    EXPECT_EQ(drive->GetAnalysisMsgId(), SCSIDrive::kMsgCollecting) << sample;
    EXPECT_EQ(drive->GetStatus(), kStatusNotAnalysed) << sample;
  }
  drive->ComputeMetrics();
  drive->AnalyzePerformance();
  EXPECT_EQ(drive->GetAnalysisMsgId(), SCSIDrive::kMsgWarning);
}

TEST(SCSIDriveTest, LabelNamesTheWindowsDiskOnceMapped) {
  OSPhysicalDisk disk(3, "2 F: G:");
  auto mapped = MakeDrive(&disk, 2, 2);
  // A mapped drive shows the full instance name with all its drive letters. Without a disk the
  // label falls back to the SCSI ID and the capacity, or to the failed text for status 3.
  EXPECT_EQ(mapped->GetTreeLabel(), Tag("SDT_Disk", "Disk ") + "2 F: G: (ID 2)");
  auto unmapped = MakeDrive(nullptr, 2, 5);
  unmapped->SetCapacityMb(9100);
  EXPECT_EQ(unmapped->GetTreeLabel(), "ID 5: 9100-MB HDD");
  auto failed = MakeDrive(nullptr, 3, 6);
  EXPECT_EQ(failed->GetTreeLabel(), "ID 6: " + Tag("PDT_Failed_HDD", "Failed HDD"));
}

// Holds one controller with a single bus, to which the test adds its drives. They pile up on the
// same controller with the same SCSI ID, so each page is read right after its own drive is added.
class SCSIDrivePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseOwnDatabase();
    m_controller.SetPCISlot(3);
    m_controller.LookupModel(23);  // "Wide Ultra2 SCSI Adapter"
    auto bus = std::make_unique<SCSICntlrBus>();
    bus->SetCntlrIndex(1);
    bus->SetBusNumber(0);
    bus->SetNonPluggable();
    std::vector<std::unique_ptr<SCSICntlrBus>> buses;
    m_controller.SetCntlrIndex(1);
    buses.push_back(std::move(bus));
    m_controller.AdoptBuses(buses);
  }
  // The page of a drive with this model, capacity, speed code and status.
  std::vector<std::string> Page(const std::string& model, int32_t mb, int32_t speed, int32_t status) {
    auto drive = std::make_unique<SCSIDrive>();
    // AddDrive is given no bus, so the drive itself must carry the controller index and bus number
    // that SetUp used.
    drive->SetCntlrIndex(1);
    drive->SetBusNumber(0);
    drive->SetScsiId(4);
    drive->SetDriveStatus(status);
    drive->SetCapacityMb(mb);
    drive->SetProtocolFromSnmp(speed, 3);
    drive->LookupModel(model);
    // The raw pointer is taken before the move empties the unique_ptr. The page is requested only
    // after AddDrive, because a drive without a bus has no location lines.
    SCSIDrive* raw = drive.get();
    m_controller.AddDrive(std::move(drive));
    return raw->GetConfigDetails();
  }
  SCSICntlr m_controller;
};

TEST_F(SCSIDrivePageTest, LinesOfIdentifiedUnidentifiedAndFailedDrives) {
  const std::string location = Tag("KABT_Attached_To_Port", "Attached to Port ") + "0" + Tag("KABT_Of_1", " of ") +
                               "Wide Ultra2 SCSI Adapter" + Tag("SCT_In_Slot", " in Slot ") + "3" +
                               Tag("KABT_Period_5", ".");
  const std::string internal = Tag("KABT_Internal_Non_Plug_Drv_2", "Internal non-pluggable drive");

  // Identified (Wide Ultra3 part), running at Wide Ultra2: reduced speed.
  const std::vector<std::string> reduced = Page("ORVAN VD3647C4F0", 36400, 5, 2);
  // Six lines describe the drive, including the break, then come the configuration heading, two
  // lines from the bus and one on speed: 6 + 1 + 2 + 1 = 10.
  ASSERT_EQ(reduced.size(), 10u);
  EXPECT_EQ(reduced[0], Tag("SDT_Disk_Drive_Information", "*Drive Information"));
  EXPECT_EQ(reduced[1], "Orvan 36.4-GB Wide Ultra3 Hot-Plug Drive");
  EXPECT_EQ(reduced[2], Tag("SDT_Part_Number", "Part Number: ") + "OV-188122-001");
  EXPECT_EQ(reduced[3], Tag("SDT_Drive_Model", "Drive Model: ") + "ORVAN VD3647C4F0");
  EXPECT_EQ(reduced[4], Tag("SDT_Drive_Size", "Drive Size:  ") + "36400" + Tag("SDT_Mb", " MB"));
  EXPECT_EQ(reduced[5], "<br>");
  EXPECT_EQ(reduced[6], Tag("SDT_Configuraion_Information", "*Configuration Information"));
  EXPECT_EQ(reduced[7], location);
  EXPECT_EQ(reduced[8], internal);
  EXPECT_EQ(reduced[9], Tag("SDT_Reduced_SCSI_Speed", "Drive is operating at a reduced SCSI speed: ") +
                            "Wide Ultra2 SCSI" + Tag("SDT_Period_1", "."));

  // Same part as before; only the speed code goes from 5 to 6, which now matches the part's rated
  // speed and changes the last line.
  const std::vector<std::string> full = Page("ORVAN VD3647C4F0", 36400, 6, 2);
  EXPECT_EQ(full.back(),
            Tag("SDT_Max_Supported_SCSI_Speed", "Drive is operating at its maximum supported SCSI speed."));

  // An unidentified model has no rated speed to compare with, so the speed line only names the
  // current one. A capacity of 0 is worded as unknown instead of being printed.
  const std::vector<std::string> unknown = Page("XY 9100", 0, 6, 4);
  EXPECT_EQ(unknown[4], Tag("SDT_Drive_Size_Unknown", "Drive Size:  Unknown"));
  EXPECT_EQ(unknown[2], Tag("SDT_Part_Number", "Part Number: ") + HddPart::UnknownPartText());
  EXPECT_EQ(unknown.back(),
            Tag("SDT_Drv_Is_Operating_At", "Drive is operating at ") + "Wide Ultra3 SCSI" + Tag("SDT_Period_2", "."));

  // A failed drive's page ends with the bus's lines.
  const std::vector<std::string> failed = Page("ORVAN VD3647C4F0", 36400, 6, 3);
  // One line fewer than the ten above, as status 3 leaves out the speed line.
  ASSERT_EQ(failed.size(), 9u);
  EXPECT_EQ(failed.back(), internal);
}

TEST(SCSIDriveTest, DriveWithoutBusHasNoLocationLines) {
  SCSIDrive drive;
  drive.SetDriveStatus(3);
  // Status 3 drops the speed line and the missing bus drops its two lines, so 10 - 1 - 2 = 7
  // remain, ending with the configuration heading.
  EXPECT_EQ(drive.GetConfigDetails().size(), 7u);
}

TEST(SCSIDriveCheckTest, StatusChangeOrFailedReadIsAChange) {
  auto session = OpenSession("scsicheck");
  Simulator().SetInteger("scsicheck", kCheckDriveStatus, 2);
  SCSIDrive drive;
  drive.SetDriveStatus(2);
  drive.SetStatusOid(kCheckDriveStatus);
  // InValidateConfig returns true when the configuration no longer matches the agent, so false is
  // the good result here.
  EXPECT_FALSE(drive.InValidateConfig(*session));
  ASSERT_TRUE(Simulator().SetInteger("scsicheck", kCheckDriveStatus, 3));
  EXPECT_TRUE(drive.InValidateConfig(*session));
  EXPECT_EQ(drive.GetDriveStatus(), 2);  // the kept value stays
  ASSERT_TRUE(Simulator().SetInteger("scsicheck", kCheckDriveStatus, 2));
  // The comparison is with the kept value, not with the previous read, so going back to 2 counts
  // as unchanged again.
  EXPECT_FALSE(drive.InValidateConfig(*session));
  drive.SetStatusOid(kCheckDriveStatus + ".9");  // no such object
  EXPECT_TRUE(drive.InValidateConfig(*session));
}

}  // namespace
}  // namespace scsitest
