/*
 * Covers the hard drive's identity and its speed: a model text is looked up in the drive
 * catalogue, and the part found supplies names, rpm and supported protocol. Without a part, the
 * names are built from capacity, protocol and status instead. Later tests compare the current
 * protocol with the supported one, work out utilization and decide when performance counts as
 * known. The look-ups need the test database with its catalogue loaded, and the fixture selects
 * that database before each test.
 */
#include "analyser/storage/base/HardDrive.h"

#include <gtest/gtest.h>

#include <string>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/HddPart.h"
#include "analyser/storage/tests/StorageTestDevices.h"
#include "analyser/storage/tests/base/BaseTestEnv.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"

namespace {

using storagetest::TestDrive;

const std::string kUnknownPart = "<!=UNKNOWN_PART=VDXHWSW>Unknown<!/UNKNOWN_PART>";
const std::string kFailedHdd = StorageMsg("PDT_Failed_HDD", "Failed HDD");
const std::string kFailedScsi = StorageMsg("PDT_Failed_SCSI", "Failed SCSI Hard Drive");

TEST(HddPartTest, TextsFromACatalogueRow) {
  struct Case {
    int32_t driveMb;
    int32_t rpm;
    int32_t scsi;
    const char* shortText;
    const char* longText;
  };
  // For sizes the part knows, the megabytes are divided by 1000, so 18200 reads 18.2-GB. Code 53
  // reads Wide Ultra2, while 22 and 99 read plain SCSI. The long text writes 10,000 with a comma
  // but 7200 without one.
  const Case cases[] = {
      {18200, 10000, 53, "18.2-GB 10K", "18.2-GB Wide Ultra2 SCSI 10,000 rpm HDD"},
      {2100, 7200, 32, "2.1-GB 7.2K", "2.1-GB Fast SCSI-2 7200 rpm HDD"},
      {4300, 15000, 33, "4.3-GB 15K", "4.3-GB Fast-Wide SCSI-2 15,000 rpm HDD"},
      {9100, 7200, 53, "9.1-GB 7.2K", "9.1-GB Wide Ultra2 SCSI 7200 rpm HDD"},
      {36400, 10000, 63, "36.4-GB 10K", "36.4-GB Wide Ultra3 SCSI 10,000 rpm HDD"},
      {72800, 15000, 73, "72.8-GB 15K", "72.8-GB Wide Ultra320 SCSI 15,000 rpm HDD"},
      {145600, 10000, 73, "145.6-GB 10K", "145.6-GB Wide Ultra320 SCSI 10,000 rpm HDD"},
      // any other speed reads as the fastest class; other sizes in MB
      {2100, 5400, 22, "2.1-GB 15K", "2.1-GB SCSI 15,000 rpm HDD"},
      {300000, 10000, 99, "300000-MB 10K", "300000-MB SCSI 10,000 rpm HDD"},
  };
  for (const Case& c : cases) {
    const HddPart part("OV-1", c.driveMb, 1, c.scsi, c.rpm, "Model");
    EXPECT_EQ(part.GetShortText(), c.shortText) << c.driveMb << " " << c.rpm;
    EXPECT_EQ(part.GetLongText(), c.longText) << c.driveMb << " " << c.rpm;
    // Protocol and rpm stay as given even where the text falls back: the 5400 rpm row says 15K but
    // still answers 5400 here.
    EXPECT_TRUE(part.GetProtocol().Is(c.scsi));
    EXPECT_EQ(part.GetRpm(), c.rpm);
  }
  // An empty part number and a single blank both turn into the unknown-part marker.
  EXPECT_EQ(HddPart("", 9100, 0, 53, 7200, "M").GetPartNumber(), kUnknownPart);
  EXPECT_EQ(HddPart(" ", 9100, 0, 53, 7200, "M").GetPartNumber(), kUnknownPart);
  EXPECT_EQ(HddPart("OV-7", 9100, 0, 53, 7200, "M").GetPartNumber(), "OV-7");
  // A part built without values keeps an empty part number instead of the marker, so callers can
  // meet either form.
  const HddPart empty;
  EXPECT_TRUE(empty.GetProtocol().Is(SCSIProtocol::kUnknown));
  EXPECT_EQ(empty.GetPartNumber(), "");
}

class HardDriveTest : public ::testing::Test {
 protected:
  // Selecting the database before each test keeps one that changed the data source from affecting
  // the next.
  void SetUp() override { basetest::UseOwnDatabase(); }
};

TEST_F(HardDriveTest, DefaultsBeforeDiscovery) {
  TestDrive drive;
  EXPECT_EQ(drive.GetObjectName(), "HardDrive");
  EXPECT_EQ(drive.GetModelNumber(), StorageMsg("PDT_UNKNOWN", "Unknown"));
  EXPECT_EQ(drive.GetModelName(), StorageMsg("PDT_FAILED", "FAILED"));
  EXPECT_EQ(drive.GetPartNumber(), kUnknownPart);
  EXPECT_FALSE(drive.IsIdentified());
  // The two protocols start differently: the current one is unknown until it is reported, while
  // the supported one already stands at Fast SCSI-2. A test for an unknown protocol therefore
  // works on the current one only.
  EXPECT_TRUE(drive.GetProtocol().Is(SCSIProtocol::kUnknown));
  EXPECT_TRUE(drive.GetSupportedProtocol().Is(SCSIProtocol::kFastScsi2));
  EXPECT_EQ(drive.GetScsiId(), -1);
  EXPECT_EQ(drive.GetBus(), nullptr);
  EXPECT_TRUE(drive.IsPerformanceKnown());
}

TEST_F(HardDriveTest, CatalogueLookUpByTheLastWordOfTheModelText) {
  struct Case {
    const char* text;
    bool identified;
    const char* partNumber;
  };
  // The part number is null in rows that are not identified; the loop does not read it there and
  // expects the unknown-part marker.
  const Case cases[] = {
      {"ORVAN VD1826A3D1", true, "OV-142673-001"},
      // two blanks, other letter case, trailing blanks and a tab
      {"ORVAN  vd1826a3d1  \t ", true, "OV-142673-001"},
      {"VD3647C4F0", true, "OV-188122-001"},
      {"Maker QM18L2W10", true, "OV-142673-001"},  // a second model of one part
      {"VD1826A3D1 REV2", false, nullptr},         // the last word decides
      {"VD1826A3D", false, nullptr},
      {"   ", false, nullptr},
      {"", false, nullptr},
      {"X' OR '1'='1", false, nullptr},
  };
  for (const Case& c : cases) {
    TestDrive drive;
    drive.SetCapacityMb(18200);
    drive.SetDriveStatus(HardDrive::kStatusOk);
    drive.LookupModel(c.text);
    // In the second row the trailing blanks and the tab are passed over and vd1826a3d1 matches
    // whatever its letter case, yet the model number still holds the whole reported text.
    EXPECT_EQ(drive.GetModelNumber(), c.text);  // kept as reported
    ASSERT_EQ(drive.IsIdentified(), c.identified) << c.text;
    if (c.identified) {
      EXPECT_EQ(drive.GetPartNumber(), c.partNumber);
      EXPECT_EQ(drive.GetDisplayName(), drive.GetPart().GetShortText());
    } else {
      EXPECT_EQ(drive.GetPartNumber(), kUnknownPart);
    }
  }
}

TEST_F(HardDriveTest, IdentifiedDriveTakesTheCatalogueNames) {
  TestDrive drive;
  // The reported 18000 MB would not give 18.2-GB, so the names below can only come from the
  // catalogue row.
  drive.SetCapacityMb(18000);
  drive.SetDriveStatus(HardDrive::kStatusOk);
  drive.SetBusNumber(1);
  drive.SetScsiId(3);
  drive.LookupModel("ORVAN VD1826A3D1");
  EXPECT_EQ(drive.GetShortName(), "18.2-GB 10K");
  EXPECT_EQ(drive.GetLongName(), "18.2-GB Wide Ultra2 SCSI 10,000 rpm HDD");
  EXPECT_EQ(drive.GetModelName(), "Orvan 18.2-GB Wide Ultra2 Hot-Plug Drive");
  EXPECT_EQ(drive.GetRpm(), 10000);
  EXPECT_TRUE(drive.GetSupportedProtocol().Is(SCSIProtocol::kWideUltra2));
  EXPECT_EQ(drive.GetTreeLabel(), StorageMsg("PDT_Bus", "Bus ") + "1, ID 3: Orvan 18.2-GB Wide Ultra2 Hot-Plug Drive");
}

TEST_F(HardDriveTest, AModelNumberOfTwoPartsIsNotIdentified) {
  // The model now has two rows with different part numbers. The look-up does not pick one of them
  // but leaves the drive unidentified.
  kzr::test::Execute("INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) "
                     "VALUES ('VD0917B28C', 'OV-142673-001')");
  TestDrive drive;
  drive.LookupModel("VD0917B28C");
  EXPECT_FALSE(drive.IsIdentified());
  // Both columns are in the condition, so the catalogue's own row for this model stays for the
  // look-up below and for later tests.
  kzr::test::Execute("DELETE FROM Supported_SCSI_Drive_Models WHERE Model_Number = 'VD0917B28C' "
                     "AND Part_Number = 'OV-142673-001'");
  // The same object is used again: an earlier miss does not keep a drive from being identified
  // later.
  drive.LookupModel("VD0917B28C");
  EXPECT_TRUE(drive.IsIdentified());
}

TEST_F(HardDriveTest, ADatabaseFailureCountsAsNotFound) {
  kzr::test::UseDataSource(kzr::test::DbFixture::kUnreachableDsn);
  TestDrive drive;
  drive.SetCapacityMb(9100);
  // This model is in the catalogue, so the miss comes from the connection alone. No error reaches
  // the caller, and the short name falls back to the capacity.
  drive.LookupModel("VD0917B28C");
  basetest::UseOwnDatabase();
  EXPECT_FALSE(drive.IsIdentified());
  EXPECT_EQ(drive.GetShortName(), "9100MB HDD");
}

TEST_F(HardDriveTest, NamesOfADriveNotIdentified) {
  TestDrive drive;
  drive.SetCapacityMb(9100);
  drive.SetDriveStatus(HardDrive::kStatusOk);
  // The speed may come as a rate or as a small code: 40000000 and 5 both give code 53 with width
  // 2, as the ReducedSpeed table shows.
  drive.SetProtocolFromSnmp(40000000, 2);  // code 53
  drive.LookupModel("NOSUCH MODEL");
  // The look-up's form first, then the display form once refreshed.
  EXPECT_EQ(drive.GetShortName(), "9100MB HDD");
  EXPECT_EQ(drive.GetLongName(), "9100 MB Wide Ultra2 SCSI HDD");
  EXPECT_EQ(drive.GetModelName(), "9100 MB Wide Ultra2 SCSI HDD");
  // GetDisplayName also rewrites the stored names, so the same two getters answer 9100 MB before
  // this call and 9100-MB after it. Moving this line changes what the checks around it see.
  EXPECT_EQ(drive.GetDisplayName(), "9100-MB HDD");
  EXPECT_EQ(drive.GetLongName(), "9100-MB Wide Ultra2 SCSI HDD");
  EXPECT_EQ(drive.GetModelName(), "9100-MB Wide Ultra2 SCSI HDD");
  // The rpm comes from the catalogue part, so a drive without one answers 0.
  EXPECT_EQ(drive.GetRpm(), 0);
}

TEST_F(HardDriveTest, FailedDrives) {
  TestDrive unknown;
  unknown.SetDriveStatus(HardDrive::kStatusFailed);
  // With no part found and a failed status, the names turn into the failed texts and the capacity
  // plays no role.
  unknown.LookupModel("NOSUCH");
  EXPECT_TRUE(unknown.IsFailed());
  EXPECT_EQ(unknown.GetLongName(), kFailedScsi);
  EXPECT_EQ(unknown.GetDisplayName(), kFailedHdd);
  EXPECT_EQ(unknown.GetModelName(), kFailedScsi);

  // An identified drive shows the catalogue's text whatever its status.
  TestDrive known;
  known.SetDriveStatus(HardDrive::kStatusFailed);
  known.LookupModel("VD7285E1A2");
  ASSERT_TRUE(known.IsIdentified());
  // The failed status does not stop the look-up. The long name reads as failed here, although the
  // display and model names below come from the catalogue.
  EXPECT_EQ(known.GetLongName(), kFailedScsi);
  EXPECT_EQ(known.GetDisplayName(), "72.8-GB 15K");
  EXPECT_EQ(known.GetModelName(), "Orvan 72.8-GB Wide Ultra320 Hot-Plug Drive");
  // A failed drive answers 0, even though its display name says 15K.
  EXPECT_EQ(known.GetRpm(), 0);
}

TEST_F(HardDriveTest, ReducedSpeed) {
  struct Case {
    const char* model;  // VD0917B28C supports code 53
    int32_t speed;
    int32_t width;
    bool reduced;
  };
  // Reduced means that an identified drive runs a known protocol whose code is below the supported
  // one: speed 4 with width 2 gives 42, and 42 is less than 53. An unknown protocol on the current
  // side, or no part on the supported side, gives false.
  const Case cases[] = {
      {"VD0917B28C", 4, 2, true},    // 42 below 53
      {"VD0917B28C", 3, 1, true},    // 33
      {"VD0917B28C", 5, 2, false},   // 53
      {"VD0917B28C", 6, 2, false},   // 63 is faster
      {"VD0917B28C", 99, 2, false},  // unknown current protocol
      {"NOSUCH", 3, 2, false},       // not identified
  };
  for (const Case& c : cases) {
    TestDrive drive;
    drive.SetProtocolFromSnmp(c.speed, c.width);
    drive.LookupModel(c.model);
    EXPECT_EQ(drive.IsAtReducedSpeed(), c.reduced) << c.model << " " << c.speed;
    // The raw codes are kept as reported, even 99, which yields no known protocol.
    EXPECT_EQ(drive.GetSpeedCode(), c.speed);
    EXPECT_EQ(drive.GetWidthCode(), c.width);
  }
}

TEST_F(HardDriveTest, UtilizationOfTheCurrentProtocol) {
  TestDrive drive;
  drive.SetProtocolFromSnmp(5, 1);  // 80,000,000 bytes/s
  // 40,000,000 of 80,000,000 bytes per second is 50 percent. No model was looked up, so the limit
  // comes from the current protocol.
  drive.SetBytesPerSec(40000000);
  EXPECT_DOUBLE_EQ(drive.GetUtilizationPct(), 50.0);
  drive.SetBytesPerSec(0);
  EXPECT_DOUBLE_EQ(drive.GetUtilizationPct(), 0.0);
}

TEST_F(HardDriveTest, PerformanceIsKnownOnlyInStatusTwoOrFour) {
  struct Case {
    int32_t status;
    bool asked;
    bool known;
  };
  // The status can only turn a request down: asking for false gives false even in status 2 or 4.
  const Case cases[] = {{2, true, true},   {4, true, true},   {3, true, false}, {1, true, false},
                        {-1, true, false}, {2, false, false}, {4, false, false}};
  for (const Case& c : cases) {
    TestDrive drive;
    drive.SetDriveStatus(c.status);
    // The setter returns what it stored, which may differ from what was asked, so callers should
    // use the answer and not their own argument.
    EXPECT_EQ(drive.SetPerformanceKnown(c.asked), c.known) << c.status;
    EXPECT_EQ(drive.IsPerformanceKnown(), c.known) << c.status;
  }
}

}  // namespace
