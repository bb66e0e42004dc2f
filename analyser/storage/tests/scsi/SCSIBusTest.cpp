/*
 * Checks a SCSI bus as a node of the storage tree: how it is identified, how it sums and rates its
 * drives, and which page lines, issue texts and tree records it produces. The fixture owns the
 * drives and hands the bus raw pointers, so drives have to outlive the calls made on the bus.
 * Model texts are looked up in a database catalogue, which is why the fixture selects the test
 * database before it sets up the bus. Expected texts are built with the same tagging function as
 * the bus's own messages. Tests that add rows or switch the data source undo this themselves,
 * because that state is shared between tests.
 */
#include "analyser/storage/scsi/SCSIBus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/tests/StorageTestDevices.h"
#include "analyser/storage/tests/scsi/ScsiTestEnv.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"
#include "tests/support/TestEnv.h"

namespace {

using storagetest::TestController;
using storagetest::TestDrive;

// Builds an expected text in tagged form, so a comparison covers the message key as well as the
// English words.
std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

const std::string kPort = Tag("KABT_Port", "Port ");
const std::string kUnknownName = Tag("KABT_Unknown_Model_Name", "Unknown");

// The bus keeps plain pointers to the drives in m_drives. That vector is declared after m_bus and
// so is destroyed before it, which means the bus must not reach into its drives while it is being
// destroyed.
class SCSIBusTest : public ::testing::Test {
 protected:
  // The database is selected for each test because another test may have left a different data
  // source behind. Slot 3 and bus number 2 reappear in the expected page lines and labels.
  void SetUp() override {
    scsitest::UseOwnDatabase();
    m_controller.SetModelName("Test Array Controller");
    m_controller.SetPCISlot(3);
    m_bus.SetController(&m_controller);
    m_bus.SetBusNumber(2);
  }
  // A drive on the bus (owned by the test), identified by `model` when given.
  TestDrive& AddDrive(const char* model = nullptr, int32_t status = HardDrive::kStatusOk) {
    auto drive = std::make_unique<TestDrive>();
    drive->SetDriveStatus(status);
    // The id is the number of drives added so far, so the first drive gets 0, the second 1, and so
    // on.
    drive->SetScsiId(static_cast<int32_t>(m_drives.size()));
    drive->SetBusNumber(2);
    if (model != nullptr) drive->LookupModel(model);
    // The pointer stays valid after the move below, since moving a unique_ptr leaves the drive
    // itself in place. The returned reference survives growth of the vector for the same reason.
    m_bus.AddDrive(drive.get());
    m_drives.push_back(std::move(drive));
    return *m_drives.back();
  }

  TestController m_controller;
  SCSIBus m_bus;
  std::vector<std::unique_ptr<TestDrive>> m_drives;
};

TEST_F(SCSIBusTest, Defaults) {
  SCSIBus bus;
  EXPECT_EQ(bus.GetObjectName(), "SCSIBUS");
  EXPECT_TRUE(bus.IsPresent());
  EXPECT_EQ(bus.GetModelString(), "UnKnown");
  EXPECT_EQ(bus.GetModelName(), kUnknownName);
  EXPECT_TRUE(bus.IsInEnclosure());
  EXPECT_FALSE(bus.HasBayNumbers());
  EXPECT_TRUE(bus.GetSupportedProtocol().Is(SCSIProtocol::kUnknown));
  EXPECT_EQ(bus.GetDriveCount(), 0);
  EXPECT_EQ(bus.GetDrive(0), nullptr);
  // A new bus has the number -1 until one is set, and the label prints it as it stands.
  EXPECT_EQ(bus.GetTreeLabel(), kPort + "-1: " + kUnknownName);
  EXPECT_TRUE(bus.BuildCounterList());
  ASSERT_EQ(bus.GetGraphMetrics().size(), 3u);
  EXPECT_EQ(bus.GetGraphMetrics()[0], &bus.TransfersPerSec());
  EXPECT_EQ(bus.GetGraphMetrics()[1], &bus.BytesPerSec());
  EXPECT_EQ(bus.GetGraphMetrics()[2], &bus.Utilization());
  EXPECT_EQ(bus.Utilization().GetDisplayName(), Tag("KABT_SCSI_Utilization", "SCSI Utilization%"));
  // A bus stores no rows of its own, neither configuration nor metrics.
  EXPECT_TRUE(bus.GetConfigSQL("1", "t").empty());
  EXPECT_TRUE(bus.GetMetricsSQL("1", "t", "s").empty());
}

TEST_F(SCSIBusTest, EnclosureModels) {
  struct Case {
    const char* text;
    std::string modelString;
    std::string modelName;
    // 0 means that the enclosure has no bay numbering.
    int32_t firstBay;
    int32_t protocol;
  };
  const std::string cage = Tag("KABT_Internal_Drive_Cage", "Internal Drive Cage");
  const std::string external = Tag("KABT_External_Drive_Enclosure", "External Drive Enclosure");
  const std::string unidentified = Tag("KABT_Unidentified_Scsi_Enclosure", "Unidentified SCSI Enclosure");
  const Case cases[] = {
      {"Orvan DC6100I", "Orvan DC6100I", "Orvan 6-Bay Hot-Plug Drive Cage", 1, 53},
      // trailing blanks and other letter case still find the row
      {"ORVAN dc6100i  \t", "ORVAN dc6100i", "Orvan 6-Bay Hot-Plug Drive Cage", 1, 53},
      {"Orvan SB4000E", "Orvan SB4000E", "Orvan StorBox 4000 Ultra3 Enclosure", 1, 63},
      {"Orvan DC2000I", "Orvan DC2000I", "Orvan 2-Bay Internal Drive Cage", 0, 33},
      // not in the catalogue: the thirteenth character tells the kind
      {"Orvan XX9999I", "Orvan XX9999I", cage, 0, 1},
      {"Orvan XX9999E Rev B", "Orvan XX9999E Rev B", external, 0, 1},
      {"Orvan XX9999i", "Orvan XX9999i", unidentified, 0, 1},
      {"Orvan XX9999", "Orvan XX9999", unidentified, 0, 1},  // 12 characters
      {"O'Brien   I", "O'Brien   I", unidentified, 0, 1},
      // nothing to identify: the defaults stay
      {"   ", "UnKnown", kUnknownName, 0, 1},
      {"", "UnKnown", kUnknownName, 0, 1},
  };
  // A blank text must leave the bus as it was, so those cases start from a new bus and not from a
  // non-pluggable one, whose names would differ from the expected defaults.
  for (const Case& c : cases) {
    SCSIBus bus;
    // SetModel puts the bus back into an enclosure.
    if (std::string(c.text).find_first_not_of(" \t") != std::string::npos) bus.SetNonPluggable();
    bus.SetModel(c.text);
    // The model string is the given text without its trailing blanks and in its own letter case;
    // only the model name comes from the catalogue.
    EXPECT_EQ(bus.GetModelString(), c.modelString) << c.text;
    EXPECT_EQ(bus.GetModelName(), c.modelName) << c.text;
    EXPECT_EQ(bus.GetFirstBayNumber(), c.firstBay) << c.text;
    EXPECT_TRUE(bus.GetSupportedProtocol().Is(c.protocol)) << c.text;
    EXPECT_TRUE(bus.IsInEnclosure()) << c.text;
  }
}

// The same text finds its row when the database answers. Here the lookup fails, and the thirteenth
// character, I, decides the name instead.
TEST_F(SCSIBusTest, ADatabaseFailureCountsAsAMiss) {
  kzr::test::UseDataSource(kzr::test::DbFixture::kUnreachableDsn);
  SCSIBus bus;
  bus.SetModel("Orvan DC6100I");
  // The data source is switched back before the results are read. The fallback name still shows,
  // so the lookup was done inside SetModel and is not repeated by the getters.
  scsitest::UseOwnDatabase();
  EXPECT_EQ(bus.GetModelName(), Tag("KABT_Internal_Drive_Cage", "Internal Drive Cage"));
  EXPECT_FALSE(bus.HasBayNumbers());
}

TEST_F(SCSIBusTest, BayNumbers) {
  m_bus.SetModel("Orvan DC6100I");  // first bay 1
  ASSERT_TRUE(m_bus.HasBayNumbers());
  // Pairs of SCSI id and bay. The low ids go up by one (5 gives bay 6) and those from 8 on go down
  // by one (8 gives bay 7), so the numbering runs on without a gap when ids 6 and 7 hold no drive.
  const int32_t bays[][2] = {{0, 1}, {5, 6}, {8, 7}, {9, 8}, {15, 14}};
  for (const auto& b : bays) EXPECT_EQ(m_bus.GetBayNumber(b[0]), b[1]) << b[0];
  SCSIBus plain;
  EXPECT_FALSE(plain.HasBayNumbers());
  // Without bay numbering the id is returned unchanged.
  EXPECT_EQ(plain.GetBayNumber(8), 8);
  EXPECT_EQ(plain.GetBayNumber(0), 0);
}

TEST_F(SCSIBusTest, SumsOfTheDrives) {
  m_bus.ComputeMetrics();  // no drives: zeros
  // An empty bus still adds a sample, so its history fills like that of any other bus.
  EXPECT_EQ(m_bus.BytesPerSec().GetCount(), 1);
  EXPECT_DOUBLE_EQ(m_bus.BytesPerSec().GetAverage(), 0);
  EXPECT_DOUBLE_EQ(m_bus.Utilization().GetAverage(), 0);

  TestDrive& idle = AddDrive();
  TestDrive& busy = AddDrive();
  TestDrive& after = AddDrive();
  idle.SetProtocolFromSnmp(3, 2);  // 10 MB/s: would give 100 % if counted
  idle.SetTransfersPerSec(5);
  busy.SetProtocolFromSnmp(5, 1);  // 80 MB/s
  busy.SetBytesPerSec(40000000);
  busy.SetTransfersPerSec(100);
  after.SetProtocolFromSnmp(7, 1);  // 320 MB/s
  after.SetBytesPerSec(32000000);
  after.SetTransfersPerSec(10);
  // Values of an idle drive before the first active one add no utilisation.
  idle.SetBytesPerSec(0);
  EXPECT_TRUE(m_bus.ComputeMetrics());
  // 0 + 40,000,000 + 32,000,000 bytes. The transfers below include the idle drive's: 5 + 100 + 10
  // = 115.
  EXPECT_DOUBLE_EQ(m_bus.BytesPerSec().GetValue(), 72000000);
  EXPECT_DOUBLE_EQ(m_bus.TransfersPerSec().GetValue(), 115);
  // Each drive's share is measured against its own rate and then added: 40 of 80 MB/s is 50 %, 32
  // of 320 MB/s is 10 %, together 60 %.
  EXPECT_DOUBLE_EQ(m_bus.Utilization().GetValue(), 60);

  // The drives still hold their values, but a bus whose performance is not known records zeros.
  m_bus.SetPerformanceKnown(false);
  m_bus.ComputeMetrics();
  EXPECT_DOUBLE_EQ(m_bus.BytesPerSec().GetValue(), 0);
  EXPECT_DOUBLE_EQ(m_bus.TransfersPerSec().GetValue(), 0);
  EXPECT_DOUBLE_EQ(m_bus.Utilization().GetValue(), 0);
}

TEST_F(SCSIBusTest, UtilizationThresholds) {
  struct Case {
    int32_t samples;
    double value;
    bool known;
    int32_t level;
    int32_t message;
  };
  // Both limits are inclusive: 60 is already a warning and 70 a bottleneck. A history that is not
  // full takes precedence over the value, so 24 of 25 samples at 90 is still collecting. Unknown
  // performance overrides the value too and has its own message before and after the history
  // fills.
  const Case cases[] = {
      {25, 59.99, true, kStatusNormal, SCSIBus::kMsgNormal},
      {25, 0, true, kStatusNormal, SCSIBus::kMsgNormal},
      {25, 60.0, true, kStatusWarning, SCSIBus::kMsgWarning},
      {25, 69.99, true, kStatusWarning, SCSIBus::kMsgWarning},
      {25, 70.0, true, kStatusBottleneck, SCSIBus::kMsgBottleneck},
      {25, 250, true, kStatusBottleneck, SCSIBus::kMsgBottleneck},
      {24, 90, true, kStatusNotAnalysed, SCSIBus::kMsgCollecting},
      {24, 90, false, kStatusNotAnalysed, SCSIBus::kMsgCollectingUnknown},
      {0, 0, true, kStatusNotAnalysed, SCSIBus::kMsgCollecting},
      {25, 90, false, kStatusNotAnalysed, SCSIBus::kMsgUnknown},
  };
  for (const Case& c : cases) {
    SCSIBus bus;
    bus.SetHistoryLength(25);
    // Samples go straight into the counter so that the average equals the chosen value. The
    // history length is set first, because it decides when the counter is full.
    for (int32_t i = 0; i < c.samples; ++i) bus.Utilization().AddSample(c.value);
    bus.SetPerformanceKnown(c.known);
    EXPECT_TRUE(bus.AnalyzePerformance());
    EXPECT_EQ(bus.GetStatus(), c.level) << c.samples << " " << c.value << " " << c.known;
    EXPECT_EQ(bus.GetAnalysisMsgId(), c.message) << c.samples << " " << c.value;
  }
}

TEST_F(SCSIBusTest, MixedProtocolsAndReducedSpeed) {
  // Adds a drive that the catalogue knows but whose protocol is the unknown one. This keeps
  // "identified with unknown protocol" apart from "not found".
  kzr::test::Execute("INSERT INTO Supported_SCSI_Drives (Part_Number, Drive_MB, RPM, Plug_Type, Model_Name, "
                     "Supported_SCSI) VALUES ('OV-TEST-UNKNOWN', 9100, 7200, 1, 'Unknown protocol', 1)");
  kzr::test::Execute("INSERT INTO Supported_SCSI_Drive_Models (Model_Number, Part_Number) "
                     "VALUES ('ZZUNKNOWN1', 'OV-TEST-UNKNOWN')");
  struct Case {
    std::vector<const char*> models;  // VD0917B28C 53, VD3647C4F0 63, ZZUNKNOWN1 unknown
    int32_t speed;                    // of every drive
    int32_t mask;
  };
  // At speed 5 a drive of protocol 53 runs at full speed and one of 63 does not; at speed 4 the 53
  // drive is reduced as well. In the third case the unknown drive comes first, and the two known
  // ones behind it must still be compared with each other.
  const Case cases[] = {
      {{"VD0917B28C", "VD0917B28C"}, 5, 0},
      {{"VD0917B28C", "VD3647C4F0"}, 6, SCSIBus::kIssueMixedProtocols},
      {{"ZZUNKNOWN1", "VD0917B28C", "VD3647C4F0"}, 6, SCSIBus::kIssueMixedProtocols},
      {{"VD0917B28C", "ZZUNKNOWN1"}, 5, 0},  // an unknown protocol never differs
      {{"ZZUNKNOWN1", "ZZUNKNOWN1"}, 5, 0},
      {{"VD0917B28C", "VD0917B28C"}, 4, SCSIBus::kIssueReducedSpeed},
      {{"VD0917B28C", "VD3647C4F0"}, 5, SCSIBus::kIssueMixedProtocols | SCSIBus::kIssueReducedSpeed},
      {{}, 5, 0},
  };
  for (const Case& c : cases) {
    SCSIBus bus;
    std::vector<std::unique_ptr<TestDrive>> drives;
    for (const char* model : c.models) {
      drives.push_back(std::make_unique<TestDrive>());
      drives.back()->SetProtocolFromSnmp(c.speed, 1);
      drives.back()->LookupModel(model);
      // Guards the setup: a drive missing from the catalogue could give the expected mask for the
      // wrong reason.
      ASSERT_TRUE(drives.back()->IsIdentified()) << model;
      bus.AddDrive(drives.back().get());
    }
    EXPECT_EQ(bus.GetConfigIssues(), c.mask) << c.models.size() << " " << c.speed;
    EXPECT_EQ(bus.HasConfigIssues(), c.mask != 0);
  }
  // Computed once: a later change of the drives does not show.
  SCSIBus bus;
  TestDrive slow;
  slow.SetProtocolFromSnmp(4, 1);
  slow.LookupModel("VD0917B28C");
  // This first call fixes the mask while the bus is empty. The slow drive added next would
  // otherwise count as reduced, as in the table's speed 4 case. Drives therefore have to be on the
  // bus before its issues are first asked for.
  EXPECT_EQ(bus.GetConfigIssues(), 0);
  bus.AddDrive(&slow);
  EXPECT_EQ(bus.GetConfigIssues(), 0);
  // Takes the added rows out again, the model number before the part it refers to, so that later
  // tests see the catalogue unchanged.
  kzr::test::Execute("DELETE FROM Supported_SCSI_Drive_Models WHERE Model_Number = 'ZZUNKNOWN1'");
  kzr::test::Execute("DELETE FROM Supported_SCSI_Drives WHERE Part_Number = 'OV-TEST-UNKNOWN'");
}

TEST_F(SCSIBusTest, EnclosurePage) {
  m_bus.SetModel("Orvan DC6100I");
  m_bus.SetBayCount(6);
  // Four drives in six bays leave the two free bays of the last line.
  for (int i = 0; i < 4; ++i) AddDrive("VD0917B28C").SetProtocolFromSnmp(5, 1);
  const std::string controller =
      "Test Array Controller" + std::string("<!=KZRCT_In_Slot=KZRMSG> in Slot <!/KZRCT_In_Slot>3");
  EXPECT_EQ(m_bus.GetConfigDetails(),
            (std::vector<std::string>{
                Tag("KABT_Enclosure_Configuration", "*Enclosure Configuration"),
                Tag("KABT_Attached_To_Bus", "Attached to Bus ") + "2" + Tag("KABT_Of_1", " of ") + controller +
                    Tag("KABT_Period_2", "."),
                "Orvan 6-Bay Hot-Plug Drive Cage (Orvan DC6100I)",
                Tag("KABT_This_Enclosure_Supports", "This enclosure supports ") + "6" +
                    Tag("KABT_Drive_Bays_Period", " Drive Bays."),
                "4" + Tag("KABT_Phy_Drive_Configured", " Physical Drives configured") + Tag("KABT_Sp_Bracket", " (") +
                    "2" + Tag("KABT_Drive_Bay_Available", " drive bay(s) available)") + Tag("KABT_Period_3", "."),
            }));
  EXPECT_EQ(m_bus.GetTreeLabel(), kPort + "2: Orvan 6-Bay Hot-Plug Drive Cage");
}

TEST_F(SCSIBusTest, PageOfAnUnknownEnclosureWithIssues) {
  m_bus.SetModel("Orvan XX9999E");  // model name differs from the string
  AddDrive("VD0917B28C").SetProtocolFromSnmp(5, 1);
  AddDrive("VD3647C4F0").SetProtocolFromSnmp(5, 1);  // supports 63: reduced, and mixed
  const std::vector<std::string> lines = m_bus.GetConfigDetails();
  const std::string suffix = Tag("KABT_On_SCSI_Port", " on SCSI Port ") + "2" + Tag("KABT_Period_1", ".");
  // Four lines describe the enclosure and its drives, then come a break, the issues heading and
  // two issues. No bay count was set, so there is no line about bays and the drive line ends
  // without the free bays.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[2], Tag("KABT_External_Drive_Enclosure", "External Drive Enclosure") + " (Orvan XX9999E)");
  EXPECT_EQ(lines[3],
            "2" + Tag("KABT_Phy_Drive_Configured", " Physical Drives configured") + Tag("KABT_Period_3", "."));
  EXPECT_EQ(lines[4], "<br>");
  EXPECT_EQ(lines[5], Tag("KABT_Configuration_Issues", "*Configuration Issues"));
  EXPECT_EQ(lines[6], Tag("KABT_Diff_SCSI_Protocols", "Drives supporting different SCSI protocols detected.") + suffix);
  EXPECT_EQ(lines[7], Tag("KABT_Reduced_SCSI_Speed", "At least one drive is running at a reduced SCSI speed") + suffix);
  std::vector<std::string> texts;
  EXPECT_TRUE(m_bus.GetConfigIssueTexts(texts));
  // The issue texts for a summary are the same lines in the same order, without the heading.
  EXPECT_EQ(texts, (std::vector<std::string>{lines[6], lines[7]}));
}

TEST_F(SCSIBusTest, PageOfNonPluggableDrives) {
  // Replaces both the model string and the model name. The page then has its own heading, speaks
  // of a port instead of a bus, and has no enclosure or bay lines.
  m_bus.SetNonPluggable();
  EXPECT_EQ(m_bus.GetModelName(), Tag("KABT_Non_Plug", "Non-pluggable"));
  EXPECT_EQ(m_bus.GetModelString(), Tag("KABT_Non_Plug", "Non-pluggable"));
  EXPECT_EQ(
      m_bus.GetConfigDetails(),
      (std::vector<std::string>{
          Tag("KABT_Internal_Non_Plug_Drv", "*Internal Non-Pluggable Drives"),
          Tag("KABT_Attached_To_Port", "Attached to Port ") + "2" + Tag("KABT_Of_2", " of ") + "Test Array Controller" +
              "<!=KZRCT_In_Slot=KZRMSG> in Slot <!/KZRCT_In_Slot>3" + Tag("KABT_Period_4", "."),
          "0" + Tag("KABT_Phy_Drive_Configured_Period", " Physical Drives configured."),
      }));
}

TEST_F(SCSIBusTest, DriveLocations) {
  // With slot 0 the controller's text carries no slot part.
  m_controller.SetPCISlot(0);
  const std::string first = Tag("KABT_Attached_To_Port", "Attached to Port ") + "2" + Tag("KABT_Of_1", " of ") +
                            "Test Array Controller" + Tag("KABT_Period_5", ".");
  std::vector<std::string> lines;
  m_bus.SetModel("Orvan DC6100I");
  // Id 8 is bay 7 here, as in the BayNumbers test. The same bus is then changed twice, and each
  // call appends two lines, the port and the place, to those already collected.
  m_bus.AppendDriveLocation(lines, 8);
  m_bus.SetModel("Orvan DC2000I");  // no bay numbering
  m_bus.AppendDriveLocation(lines, 8);
  m_bus.SetNonPluggable();
  m_bus.AppendDriveLocation(lines, 8);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       first,
                       Tag("KABT_Located_In_Drv_Bay", "Located in Drive Bay ") + "7" + Tag("KABT_Of_3", " of ") +
                           "Orvan 6-Bay Hot-Plug Drive Cage",
                       first,
                       Tag("KABT_Located_In", "Located in ") + "Orvan 2-Bay Internal Drive Cage",
                       first,
                       Tag("KABT_Internal_Non_Plug_Drv_2", "Internal non-pluggable drive"),
                   }));
}

TEST_F(SCSIBusTest, TreeRecordsOfTheDrives) {
  kzr::test::TempDir dir("kzr-scsibus-tree");
  const std::string path = dir.File("tree.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  // The drives' keys are formed from this key plus "-HD-" and the position on the bus, so it has
  // to be set before the records are written.
  m_bus.SetNodeKey("Storage-SC-0-SB-2");
  EXPECT_TRUE(m_bus.WriteTreeRecord(file));  // no drives: nothing
  AddDrive("VD0917B28C");
  AddDrive("QUOTE\"D </script>");
  m_bus.WriteTreeRecord(file);
  // Closing flushes the buffered records; the file is read back by name below.
  std::fclose(file);
  const std::string label0 = m_drives[0]->GetTreeLabel();
  const std::string label1 = m_drives[1]->GetTreeLabel();
  EXPECT_EQ(kzr::test::ReadFile(path),
            FormatTreeRecord("Storage-SC-0-SB-2", 4, "Storage-SC-0-SB-2-HD-0", label0, "0, HardDrive") +
                FormatTreeRecord("Storage-SC-0-SB-2", 4, "Storage-SC-0-SB-2-HD-1", label1, "0, HardDrive"));
  EXPECT_EQ(m_drives[1]->GetNodeKey(), "Storage-SC-0-SB-2-HD-1");
  EXPECT_EQ(m_drives[1]->GetParentKey(), "Storage-SC-0-SB-2");
  EXPECT_FALSE(m_bus.WriteTreeRecord(nullptr));

  m_bus.RegisterChildren();
  ASSERT_EQ(m_bus.GetChildCount(), 2);
  EXPECT_EQ(m_bus.GetChild(1), m_drives[1].get());
  // Registering again must not add the drives a second time.
  m_bus.RegisterChildren();
  EXPECT_EQ(m_bus.GetChildCount(), 2);
}

TEST_F(SCSIBusTest, HistoryLengthReachesTheDrives) {
  TestDrive& drive = AddDrive();
  m_bus.SetHistoryLength(40);
  // The bus limits its own histories to 25 samples but passes the length on as given, so the drive
  // receives 40.
  EXPECT_EQ(m_bus.GetHistoryLength(), 25);
  EXPECT_EQ(m_bus.Utilization().GetHistoryLength(), 25);
  EXPECT_EQ(m_bus.BytesPerSec().GetHistoryLength(), 25);
  EXPECT_EQ(m_bus.TransfersPerSec().GetHistoryLength(), 25);
  EXPECT_EQ(drive.m_iGivenHistoryLength, 40);
}

TEST(ScsiBusMessageTest, EveryAnalysisNumberHasATextInEachLanguage) {
  for (const char* language : {"en", "ja"}) {
    // Clears the table before each language is loaded, so a text left by the previous language
    // cannot hide one that is missing.
    kzr::test::Execute("DELETE FROM Analysis_Message");
    ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn,
                                    kzr::test::SourceDir() + "/data/lang/" + language + "/scsibus.sql"),
              "")
        << language;
    for (int32_t number : {SCSIBus::kMsgCollecting, SCSIBus::kMsgCollectingUnknown, SCSIBus::kMsgUnknown,
                           SCSIBus::kMsgNormal, SCSIBus::kMsgWarning, SCSIBus::kMsgBottleneck}) {
      SCSIBus bus;
      bus.SetStatusMessage(0, number);
      const std::string text = bus.GetAnalysisMessage();
      // Checking for an empty text alone would not do, since "Status Not Known" is not empty
      // either.
      EXPECT_EQ(text.find("Status Not Known"), std::string::npos) << language << " " << number;
      EXPECT_FALSE(text.empty());
    }
  }
  kzr::test::Execute("DELETE FROM Analysis_Message");
}

}  // namespace
