/*
 * Checks the fibre channel devices from the bottom up: box controllers, logical drives,
 * enclosures, host bus adapters and finally their message texts. Load starts as samples on Windows
 * disks, is copied by the logical drives, summed by the enclosure and summed again by the adapter
 * over its active attachments. Each level has to compute before the one above reads it. Model
 * names and link speeds come from a catalogue in the test database, and re-checks read their
 * values from a recorded SNMP session.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/devices/pci/PCIDevice.h"
#include "analyser/storage/StorageAttachment.h"
#include "analyser/storage/StorageTags.h"
#include "analyser/storage/fca/FCACntlr.h"
#include "analyser/storage/fca/FCAEnclosure.h"
#include "analyser/storage/fca/FCAHostController.h"
#include "analyser/storage/fca/FCALogicalDrive.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/StorageTestDevices.h"
#include "analyser/storage/tests/fca/FcaTestEnv.h"
#include "tests/support/DbFixture.h"
#include "tests/support/DeviceTestEnv.h"

namespace fcatest {
namespace {

const std::string kUnidentifiedCtrl = StorageMsg("FCAT_Unidentified_ctrl", "Unidentified Controller");
// This constant and the next share a default text but have different tags. The first belongs to
// controllers inside a box and the second to adapter cards, so a translation of one does not alter
// the other.
const std::string kInSlot = StorageMsg("FCAT_In_Slot", " in Slot ");
const std::string kCardInSlot = StorageMsg("KZRCT_In_Slot", " in Slot ");
const std::string kUnknownModel = StorageMsg("FCAET_Unknown_Model", "UnKnown");

// A drive of `box` bound to `disk`, as the mapping leaves it.
std::unique_ptr<FCALogicalDrive> MappedDrive(int32_t box, int32_t number, OSPhysicalDisk* disk) {
  auto drive = std::make_unique<FCALogicalDrive>();
  drive->SetBoxIndex(box);
  drive->SetLogicalDriveNumber(number);
  // Without a disk the drive stays unmapped and its performance stays unknown, which is the state
  // the "could not be mapped" lines need.
  if (disk != nullptr) {
    drive->SetOSPhysicalDisk(disk);
    drive->SetPerformanceKnown(true);
  }
  return drive;
}

// Seven current values of a Windows disk.
void Load(OSPhysicalDisk& disk, double reads, double secPerRead, double writes, double secPerWrite,
          double readBytes = 0, double writeBytes = 0, double queue = 0) {
  // Each rate is followed by its own seconds per transfer in the argument list. Bytes and queue
  // default to 0 for tests that look at rates only.
  disk.ReadsPerSec().AddSample(reads);
  disk.SecPerRead().AddSample(secPerRead);
  disk.WritesPerSec().AddSample(writes);
  disk.SecPerWrite().AddSample(secPerWrite);
  disk.ReadBytesPerSec().AddSample(readBytes);
  disk.WriteBytesPerSec().AddSample(writeBytes);
  disk.QueueLength().AddSample(queue);
}

// ---- Array controller of a box ----

TEST(FcaControllerTest, LineByRoleModelAndSlot) {
  // Role 3 puts the active prefix in front and role 4 the standby prefix; other roles, including
  // -1, give the bare line. Model 99 has no catalogue entry and gets the unidentified text, but
  // the prefix and the slot stay.
  struct Case {
    int32_t role;
    int32_t modelId;
    std::string expected;
  };
  const std::string model = "Orvan StorBox FC2000 Array Controller";
  const Case cases[] = {
      {3, 3, StorageMsg("FCAT_Active_Ctrl", "<b>Active controller:</b> ") + model + kInSlot + "2"},
      {4, 3, StorageMsg("FCAT_Standby_Ctrl", "<b>Standby controller:</b> ") + model + kInSlot + "2"},
      {1, 3, model + kInSlot + "2"},
      {-1, 3, model + kInSlot + "2"},
      {3, 99, StorageMsg("FCAT_Active_Ctrl", "<b>Active controller:</b> ") + kUnidentifiedCtrl + kInSlot + "2"},
  };
  for (const Case& c : cases) {
    FCACntlr controller;
    controller.SetSlotInBox(2);
    controller.SetRole(c.role);
    controller.LookupModel(c.modelId);
    std::vector<std::string> lines;
    controller.AppendControllerLine(lines);
    // Comparing whole vectors also proves that a controller without an attachment writes exactly
    // one line.
    EXPECT_EQ(lines, std::vector<std::string>{c.expected}) << c.role << " " << c.modelId;
  }
}

TEST(FcaControllerTest, AdapterLineOnlyForARecordThroughAnAdapter) {
  FCAHostController adapter;
  adapter.LookupModel(3);
  adapter.SetPCISlot(4);
  FCACntlr controller;
  controller.SetSlotInBox(1);
  controller.LookupModel(3);
  StorageAttachment record;
  record.m_pHostBusAdapter = &adapter;
  // The controller keeps the address of the record, so changing m_iKind in the loop is enough to
  // change its output. The record has to outlive the calls.
  controller.SetAttachment(&record);
  struct Case {
    int32_t kind;
    size_t lines;
  };
  for (const Case c :
       {Case{StorageAttachment::kThroughHostBusAdapter, 2}, Case{StorageAttachment::kThroughArrayController, 1}}) {
    record.m_iKind = c.kind;
    std::vector<std::string> lines;
    controller.AppendControllerLine(lines);
    // ASSERT rather than EXPECT, because the second line is read by index just below.
    ASSERT_EQ(lines.size(), c.lines) << c.kind;
    if (c.lines == 2) {
      EXPECT_EQ(lines[1], "Attached to FC2143 HBA" + kCardInSlot + "4" + StorageMsg("SAT_Period", "."));
    }
  }
}

TEST(FcaControllerTest, NeverANodeOfItsOwn) {
  FCACntlr controller;
  // The stored status must not reach the status key, which stays at -1. A box controller is shown
  // as part of its box, so the label is the box name and is empty until a box is set.
  controller.SetCntlrStatus(2);
  EXPECT_EQ(controller.GetStatusKey(), "-1, FCA");
  EXPECT_EQ(controller.GetCntlrType(), KZRController::kFcaController);
  EXPECT_EQ(controller.GetTreeLabel(), "");
  FCAEnclosure box;
  box.SetBoxName("Rack 7 Box");
  controller.SetEnclosure(&box);
  EXPECT_EQ(controller.GetTreeLabel(), "Rack 7 Box");
  EXPECT_TRUE(controller.GetConfigDetails().empty());
  EXPECT_TRUE(controller.BuildCounterList());
  EXPECT_EQ(controller.GetStatus(), kStatusNotAnalysed);
}

TEST(FcaControllerTest, AnUnreachableCatalogueLeavesTheModelUnidentified) {
  // With no catalogue to read, each lookup has to end in a fallback name and not in a failure.
  kzr::test::UseDataSource(kzr::test::DbFixture::kUnreachableDsn);
  FCACntlr controller;
  controller.LookupModel(3);
  FCAEnclosure box;
  box.LookupModel(3);
  FCAHostController adapter;
  adapter.LookupModel(3);
  // Switched back before anything is checked, because the tests that follow need catalogue rows
  // such as model 3.
  UseOwnDatabase();
  EXPECT_EQ(controller.GetModelName(), kUnidentifiedCtrl);
  EXPECT_EQ(box.GetModelName(), StorageMsg("FCAET_Un_Fibre_Array", "Unidentified Fibre Array"));
  EXPECT_EQ(adapter.GetModelName(), StorageMsg("FCAHCT_Un_Fibre_Ch_HBA", "Unidentified Fibre Channel HBA"));
  // An adapter without a known model counts as a link of 100, the same value an unlisted model
  // gets.
  EXPECT_EQ(adapter.GetLinkCapacity(), 100);
}

// Controller 1.1 of "fcacheck" reads status 2, role 3, redundancy 3.
TEST(FcaControllerTest, ReCheckOfStatusRoleAndRedundancy) {
  // `redundancy` is the value kept from an earlier load, and the session supplies the new one. The
  // kept 4 differs from the 3 that is read, so the configuration counts as changed. A value that
  // cannot be read counts as changed as well.
  struct Case {
    const char* what;
    std::string row;
    int32_t redundancy;
    bool changed;
    std::vector<std::string> logged;  // each must be in the log, in order
  };
  const Case cases[] = {
      {"unchanged", "1.1", 3, false, {}},
      {"redundancy changed",
       "1.1",
       4,
       true,
       {"FCACntlr InValidateConfig - Begin", "new Status = 2 - old Status = 2", "new role = 3 - old role = 3",
        "new redundancy = 3 - old redundancy = 4", "FCACntlr InValidateConfig - End"}},
      {"role unreadable", "1.2", 3, true, {"FCACntlr::InValidateConfig SNMPGet 2 failed"}},
  };
  auto session = OpenSession("fcacheck");
  for (const Case& c : cases) {
    ClearLog();
    FCACntlr controller;
    // The three addresses differ in the column number and share the row, here "1.1" for box 1,
    // controller 1.
    controller.SetStatusOid(kCntlrTable + ".5." + c.row);
    controller.SetRoleOid(kCntlrTable + ".10." + c.row);
    controller.SetRedundancyOid(kCntlrTable + ".11." + c.row);
    controller.SetCntlrStatus(2);
    controller.SetRole(3);
    controller.SetRedundancy(c.redundancy);
    EXPECT_EQ(controller.InValidateConfig(*session), c.changed) << c.what;
    const std::string log = ReadLog();
    // An unchanged configuration writes nothing to the log, not even the begin and end lines.
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.what;
    }
    size_t at = 0;
    for (const std::string& line : c.logged) {
      // The search starts behind the previous hit, so lines that are all present but in the wrong
      // order fail.
      const size_t found = log.find(line, at);
      // This has to stop the test: adding a length to npos would wrap around and start the next
      // search at a meaningless place.
      ASSERT_NE(found, std::string::npos) << c.what << ": " << line << "\n" << log;
      at = found + line.size();
    }
    // The kept values stay for the reload to replace.
    EXPECT_EQ(controller.GetRedundancy(), c.redundancy) << c.what;
  }
}

// ---- Logical drive of a box ----

TEST(FcaLogicalDriveTest, PageLinesNameSizeBoxAndRaid) {
  // The box needs both its name and its model, since the "Defined on" line joins them as "Box A
  // (FC2000)".
  FCAEnclosure box;
  box.SetBoxName("Box A");
  box.LookupModel(3);
  FCALogicalDrive drive;
  drive.SetSizeMb(10240);
  drive.GetRaidLevel().SetFromFaultTolerance(3);
  drive.SetEnclosure(&box);
  EXPECT_EQ(drive.GetConfigDetails(),
            (std::vector<std::string>{
                StorageMsg("FCALDT_Logical_Drive_Conf", "*Logical Drive Configuration"),
                "10240" + StorageMsg("FCALDT_MB_Capacity", " MB Capacity"),
                StorageMsg("FCALDT_Defined_On", "Defined on ") + "Box A (FC2000)" + StorageMsg("FCALDT_Space", " "),
                drive.GetRAIDText()}));
  EXPECT_FALSE(drive.GetRAIDText().empty());
  EXPECT_EQ(drive.GetStatusKey(), "-1, LogicalDrive");
}

TEST(FcaLogicalDriveTest, CopiesItsDiskInTheSamePassAndIsNeverRated) {
  OSPhysicalDisk disk(3, "3 E:");
  // The write rate is -2 so that the cut to 0 can be seen; the other values have to come through
  // unchanged.
  Load(disk, 12.5, 0.004, -2, 0.006, 51200, 0, 0.25);
  auto drive = MappedDrive(1, 0, &disk);
  drive->SetHistoryLength(2);
  ASSERT_TRUE(drive->ComputeMetrics());
  EXPECT_DOUBLE_EQ(drive->ReadsPerSec().GetValue(), 12.5);
  EXPECT_DOUBLE_EQ(drive->WritesPerSec().GetValue(), 0);  // a negative value counts 0
  EXPECT_DOUBLE_EQ(drive->SecPerRead().GetValue(), 0.004);
  EXPECT_DOUBLE_EQ(drive->ReadBytesPerSec().GetValue(), 51200);
  EXPECT_DOUBLE_EQ(drive->QueueLength().GetValue(), 0.25);
  // With the first call above this makes four passes over a history of 2. A full history therefore
  // does not lead to a rating either.
  for (int i = 0; i < 3; ++i) {
    drive->ComputeMetrics();
    drive->AnalyzePerformance();
    EXPECT_EQ(drive->GetStatus(), kStatusNotAnalysed);
    EXPECT_EQ(drive->GetAnalysisMsgId(), FCALogicalDrive::kMsgNotRated);
  }

  FCALogicalDrive unmapped;
  // An unmapped drive reports failure and adds no sample, so its history stays empty instead of
  // filling with zeros.
  EXPECT_FALSE(unmapped.ComputeMetrics());
  EXPECT_EQ(unmapped.ReadsPerSec().GetCount(), 0);
}

// ---- Enclosure ----

TEST(FcaEnclosureTest, SumsItsDrivesWeightedBySecondsPerTransfer) {
  OSPhysicalDisk reading(1, "1 D:");
  // 10 reads at 0.01 s make 0.1 s of work per second; the writing disk adds 30 * 0.02 = 0.6 s.
  Load(reading, 10, 0.01, 0, 0, 40960, 0, 0.1);
  OSPhysicalDisk writing(2, "2 E:");
  Load(writing, 0, 0, 30, 0.02, 0, 122880, 0.6);
  auto first = MappedDrive(4, 0, &reading);
  auto second = MappedDrive(4, 1, &writing);
  // Belongs to box 5 but shares a disk with the first drive. If it were counted, the sum would be
  // 50 transfers and not 40.
  auto elsewhere = MappedDrive(5, 0, &reading);
  FCAEnclosure box;
  box.SetBoxIndex(4);
  // The whole list is handed over and the enclosure picks the drives whose box index equals its
  // own, so the index has to be set first. A drive it takes gets a pointer back to the box; the
  // others keep null.
  box.AttachLogicalDrives({first.get(), elsewhere.get(), second.get()});
  ASSERT_EQ(box.GetLogicalDrives().size(), 2u);
  EXPECT_EQ(box.GetChildCount(), 2);
  EXPECT_EQ(first->GetEnclosure(), &box);
  EXPECT_EQ(elsewhere->GetEnclosure(), nullptr);

  ASSERT_TRUE(box.ComputeMetrics());
  EXPECT_DOUBLE_EQ(box.TransfersPerSec().GetValue(), 40);
  EXPECT_DOUBLE_EQ(box.BytesPerSec().GetValue(), 163840);
  // The time is weighted by transfers: 0.7 / 40 = 0.0175. A plain mean of 0.01 and 0.02 would give
  // 0.015.
  EXPECT_NEAR(box.SecPerTransfer().GetValue(), (0.1 + 0.6) / 40, 1e-15);
  EXPECT_NEAR(box.EnclosureQueue().GetValue(), 0.7, 1e-15);
  EXPECT_NEAR(box.GetBoxSecPerTransfer(), 0.0175, 1e-15);

  FCAEnclosure empty;
  // An enclosure without drives still succeeds and records one zero sample per counter. Zero
  // transfers must not end in a division by zero.
  ASSERT_TRUE(empty.ComputeMetrics());
  for (Metric* metric :
       {&empty.TransfersPerSec(), &empty.BytesPerSec(), &empty.SecPerTransfer(), &empty.EnclosureQueue()}) {
    EXPECT_EQ(metric->GetValue(), 0);
    EXPECT_EQ(metric->GetCount(), 1);
  }
}

TEST(FcaEnclosureTest, RedundancySentenceFromTheLastKnownController) {
  struct Case {
    std::vector<int32_t> redundancies;
    std::string sentence;
  };
  // Values 2, 3 and 4 have a sentence; 1 and -1 count as unknown and are skipped. In {4, 3, 1} the
  // last known value is 3, so the result is Active/Standby although 4 came first and 1 last.
  const Case cases[] = {
      {{3, 4},
       StorageMsg("FCAET_Primary_Seconday_Controllers", "is operating with redundant Primary/Seconday controllers.")},
      {{4, 3, 1},
       StorageMsg("FCAET_Active_Standby_controllers", "is operating with redundant Active/Standby controllers.")},
      {{2}, StorageMsg("FCAET_Non_Redundant_Controllers", "is operating with non-redundant controllers.")},
      {{1, -1}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    FCAEnclosure box;
    box.SetBoxName("Box B");
    // The enclosure is given raw pointers only, so this vector keeps the controllers alive while
    // the page is built.
    std::vector<std::unique_ptr<FCACntlr>> controllers;
    for (int32_t redundancy : c.redundancies) {
      controllers.push_back(std::make_unique<FCACntlr>());
      controllers.back()->SetRedundancy(redundancy);
      // The size is read after the push, so slots count from 1.
      controllers.back()->SetSlotInBox(static_cast<int32_t>(controllers.size()));
      box.AddController(controllers.back().get());
    }
    const std::vector<std::string> lines = box.GetConfigDetails();
    // Seven lines are there even without controllers: four about the enclosure, a break, the
    // heading and the sentence. The checks below index the last two of them.
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[5], StorageMsg("FCAET_Controllers", "*Controllers"));
    EXPECT_EQ(lines[6], "<b>Box B</b> " + c.sentence) << c.redundancies.size();
    EXPECT_EQ(lines.size(), 7u + c.redundancies.size());  // one line per controller, no drives
  }
}

TEST(FcaEnclosureTest, PagesOfMappedAndUnmappedDrivesAndDirectAttachments) {
  OSPhysicalDisk disk(3, "3 F:");
  auto mapped = MappedDrive(2, 1, &disk);
  // A null disk makes this the drive that could not be mapped, so one page shows both kinds of
  // drive line.
  auto unmapped = MappedDrive(2, 2, nullptr);
  FCAEnclosure box;
  box.SetBoxIndex(2);
  box.SetBoxName("Box C");
  box.SetSerialNumber("SN-77");
  box.LookupModel(4);
  box.AttachLogicalDrives({mapped.get(), unmapped.get()});
  storagetest::TestArrayController arrayController;
  arrayController.SetModelName("Array X");
  arrayController.SetPCISlot(0);
  StorageAttachment direct;
  // Only an attachment through an array controller gives a line on the enclosure's page, which is
  // why the expected list has a single "Attached to" line for two attachments.
  direct.m_iKind = StorageAttachment::kThroughArrayController;
  direct.m_pArrayCntlr = &arrayController;
  StorageAttachment throughAdapter;  // kind 0: no line on this page
  box.AddAttachment(&throughAdapter);
  box.AddAttachment(&direct);

  EXPECT_EQ(box.GetTreeLabel(), "Box C (FC4000)");
  const std::vector<std::string> expected = {
      "*Enclosure Configuration",
      "Orvan StorBox FC4000 Fibre Channel Array",
      "Name: Box C",
      "Serial Number: SN-77",
      "Attached to Array X" + StorageMsg("SAT_Period", "."),
      "<br>",
      StorageMsg("FCAET_Controllers", "*Controllers"),
      "<b>Box C</b> ",
      "<br>",
      StorageMsg("FCAET_Windows_Physical_Disks", "*Windows Physical Disks"),
      StorageMsg("FCAET_Win_Phy_Disk_B", "Windows Physical Disk <b>") + "3 F:" +
          StorageMsg("FCAET_Is_Logical_Drive", "</b> is Logical Drive ") + "1" + StorageMsg("FCAET_Period1", "."),
      StorageMsg("FCAET_Windows_Logical_Drive", "Logical Drive ") + "2" +
          StorageMsg("FCAET_Not_Map_Win_Phy_Disk", " could not be mapped to a Windows Physical Disk") +
          StorageMsg("FCAET_Period2", "."),
  };
  EXPECT_EQ(box.GetConfigDetails(), expected);

  std::vector<std::string> lines;
  // These are the lines an enclosure lends to the page of another device. They name the box, which
  // its own page does not need to repeat.
  box.AppendLogicalDriveLines(lines);
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                StorageMsg("FCAET_Win_Phy_Disk_B", "Windows Physical Disk <b>") +
                    "3 F:" + StorageMsg("FCAET_Is_Defined_On", "</b> is defined on ") + "Box C" +
                    StorageMsg("FCAET_Bracket_Logical_Drive", " (Logical Drive ") + "1" +
                    StorageMsg("FCAET_End_Bracket_Period", ")."),
                StorageMsg("FCAET_Windows_Logical_Drive", "Logical Drive ") + "2" +
                    StorageMsg("FCAET_Sp_In_Sp", " in ") + "Box C" +
                    StorageMsg("FCAET_Not_Map_Win_Phy_Disk_2", " could not be mapped to a Windows Physical Disk.")}));

  // Without drives: no Windows section.
  FCAEnclosure bare;
  // Searches every line and does not compare the whole page, so the check depends only on the
  // section being absent.
  for (const std::string& line : bare.GetConfigDetails()) {
    EXPECT_EQ(line.find("Windows Physical Disks"), std::string::npos) << line;
  }
}

TEST(FcaEnclosureTest, UnknownModelTreeRecordsAndAnalysis) {
  FCAEnclosure box;
  box.SetBoxIndex(1);
  box.SetBoxName("Box D");
  // A model outside the catalogue still gives a usable label, with the unknown text in the
  // brackets.
  box.LookupModel(99);
  EXPECT_EQ(box.GetTreeLabel(), "Box D (" + kUnknownModel + ")");
  EXPECT_EQ(box.GetStatusKey(), "-1, FIBREARRAY");

  std::vector<std::unique_ptr<FCALogicalDrive>> drives;
  std::vector<FCALogicalDrive*> pointers;
  for (int32_t n = 0; n < 3; ++n) {
    drives.push_back(MappedDrive(1, n + 1, nullptr));
    pointers.push_back(drives.back().get());
  }
  box.AttachLogicalDrives(pointers);
  box.SetNodeKey("Storage-FCSB-0");
  // A null file is refused with false and not written to.
  EXPECT_FALSE(box.WriteTreeRecord(nullptr));
  kzr::test::TempDir dir;
  const std::string path = dir.File("tree.txt");
  std::FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(box.WriteTreeRecord(file));
  // Closed before the file is read back, since buffered text may not have reached the disk until
  // then.
  std::fclose(file);
  // Node keys count positions from 0, not drive numbers: the third drive has number 3 but the key
  // ends in LD-2. Writing the tree record is also what gives the drives their keys, so the check
  // has to come after it.
  EXPECT_EQ(drives[2]->GetNodeKey(), "Storage-FCSB-0-LD-2");
  EXPECT_EQ(drives[2]->GetParentKey(), "Storage-FCSB-0");
  EXPECT_NE(kzr::test::ReadFile(path).find(FormatTreeRecord("Storage-FCSB-0", 4, "Storage-FCSB-0-LD-2",
                                                            drives[2]->GetTreeLabel(), "-1, LogicalDrive")),
            std::string::npos);

  // Three passes over a history of 2, so the missing rating is not just a matter of too few
  // samples.
  box.SetHistoryLength(2);
  box.BuildCounterList();
  for (int i = 0; i < 3; ++i) {
    box.ComputeMetrics();
    box.AnalyzePerformance();
    EXPECT_EQ(box.GetStatus(), kStatusNotAnalysed);
    EXPECT_EQ(box.GetAnalysisMsgId(), FCAEnclosure::kMsgNotRated);
    // Only the box is called, yet the drive carries its message, so the enclosure passes the
    // analysis on to its drives.
    EXPECT_EQ(drives[0]->GetAnalysisMsgId(), FCALogicalDrive::kMsgNotRated);
  }
}

// ---- Host bus adapter ----

// Two adapters' worth of enclosures: current values set by one sample.
struct Boxes {
  // Members are initialised in the order they are declared. The disks come first because the
  // drives take their addresses.
  OSPhysicalDisk fast{1, "1 D:"};
  OSPhysicalDisk slow{2, "2 E:"};
  std::unique_ptr<FCALogicalDrive> fastDrive = MappedDrive(1, 0, &fast);
  std::unique_ptr<FCALogicalDrive> slowDrive = MappedDrive(2, 0, &slow);
  FCAEnclosure one;
  FCAEnclosure two;
  Boxes() {
    Load(fast, 100, 0.01, 0, 0, 1000000, 0, 1);
    Load(slow, 0, 0, 300, 0.02, 0, 3000000, 6);
    // The index has to be set before the drives are attached, because attaching selects drives by
    // it.
    one.SetBoxIndex(1);
    one.SetBoxName("Box One");
    two.SetBoxIndex(2);
    two.SetBoxName("Box Two");
    one.AttachLogicalDrives({fastDrive.get()});
    two.AttachLogicalDrives({slowDrive.get()});
    // The adapter sums the current values of the boxes, so they are computed here once. The first
    // box then shows 100 transfers at 0.01 s and the second 300 at 0.02 s.
    one.ComputeMetrics();
    two.ComputeMetrics();
  }
};

TEST(FcaHostControllerTest, SumsTheActiveRecordsOnly) {
  Boxes boxes;
  StorageAttachment first, second, idle;
  first.m_pStorage = &boxes.one;
  first.m_bActive = true;
  first.m_iPort = 1;
  second.m_pStorage = &boxes.two;
  second.m_bActive = true;
  second.m_iPort = 2;
  // Points to the same box as the second record but is not active. Counting it would add the 300
  // transfers twice and give 700.
  idle.m_pStorage = &boxes.two;
  idle.m_iPort = 3;
  FCAHostController adapter;
  adapter.LookupModel(3);
  for (StorageAttachment* record : {&first, &second, &idle}) adapter.AddAttachment(record);
  ASSERT_TRUE(adapter.ComputeMetrics());
  EXPECT_DOUBLE_EQ(adapter.TransfersPerSec().GetValue(), 400);
  EXPECT_DOUBLE_EQ(adapter.BytesPerSec().GetValue(), 4000000);
  // (100 * 0.01 + 300 * 0.02) / 400 = 0.0175, weighted in the same way as inside an enclosure.
  EXPECT_NEAR(adapter.SecPerTransfer().GetValue(), 0.0175, 1e-15);
  EXPECT_NEAR(adapter.QueueLength().GetValue(), 7, 1e-12);

  // The idle record still has its port line and its disk lines.
  const std::vector<std::string> lines = adapter.GetConfigDetails();
  const std::string port = StorageMsg("SAT_Is_Attached_Port", " is attached to Port ");
  const std::vector<std::string> head = {
      "*Host Bus Adapter Configuration",
      "Orvan FC2143 2-Gb Fibre Channel Host Bus Adapter",
      adapter.GetPciModeText(),
      "<br>",
      StorageMsg("FCAHCT_Fibre_Channel_Enclosure", "*Fibre Channel Enclosures"),
      "Box One (" + kUnknownModel + ")" + port + "1" + StorageMsg("SAT_Period", "."),
      "Box Two (" + kUnknownModel + ")" + port + "2" + StorageMsg("SAT_Period", "."),
      "Box Two (" + kUnknownModel + ")" + port + "3" + StorageMsg("SAT_Period", "."),
      "<br>",
      StorageMsg("FCAHCT_Windows_Physical_Disks", "*Windows Physical Disks"),
  };
  // Three more lines follow, one for each record. Box Two has a single drive but appears twice,
  // because the idle record lists it again.
  ASSERT_EQ(lines.size(), head.size() + 3);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + head.size()), head);
  EXPECT_NE(lines.back().find("Box Two"), std::string::npos);
}

TEST(FcaHostControllerTest, WithoutRecordsNothingFlowsAndThePageSaysSo) {
  FCAHostController adapter;
  adapter.LookupModel(3);
  // No attachments is a valid state: the pass succeeds and every counter reads 0, including the
  // time, which would otherwise be divided by zero transfers.
  ASSERT_TRUE(adapter.ComputeMetrics());
  for (Metric* metric :
       {&adapter.TransfersPerSec(), &adapter.BytesPerSec(), &adapter.SecPerTransfer(), &adapter.QueueLength()}) {
    EXPECT_EQ(metric->GetValue(), 0);
  }
  const std::vector<std::string> lines = adapter.GetConfigDetails();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[5], StorageMsg("FCAHCT_No_Enclosures", "No enclosures detected."));
}

TEST(FcaHostControllerTest, RatingOfTheLinkUtilisation) {
  // The rating compares the average bytes per second with the link capacity, which counts in
  // millions of bytes. Model 3 has 200, so 1.2e8 is 60 % and already a warning, and 1.4e8 is 70 %
  // and a bottleneck. Both limits belong to the higher level.
  struct Case {
    const char* what;
    int32_t modelId;
    bool reported;
    int32_t samples;  // of a history of 3
    double bytesPerSec;
    int32_t level;
    int32_t message;
  };
  const Case cases[] = {
      {"filling", 3, true, 2, 0, kStatusNotAnalysed, FCAHostController::kMsgCollecting},
      {"filling, not reported", 3, false, 2, 0, kStatusNotAnalysed, FCAHostController::kMsgUnknown},
      {"not reported", 3, false, 3, 1.9e8, kStatusNormal, FCAHostController::kMsgUnknown},
      {"50 %", 3, true, 3, 1.0e8, kStatusNormal, FCAHostController::kMsgNormal},
      {"just below 60 %", 3, true, 3, 1.1999e8, kStatusNormal, FCAHostController::kMsgNormal},
      {"60 %", 3, true, 3, 1.2e8, kStatusWarning, FCAHostController::kMsgWarning},
      {"65 %", 3, true, 3, 1.3e8, kStatusWarning, FCAHostController::kMsgWarning},
      {"70 %", 3, true, 3, 1.4e8, kStatusBottleneck, FCAHostController::kMsgBottleneck},
      {"1 Gbit at 70 %", 2, true, 3, 7.0e7, kStatusBottleneck, FCAHostController::kMsgBottleneck},
      // The catalogue gives no speed: nothing to rate against.
      {"speed 0", 90, true, 3, 1.0e6, kStatusNormal, FCAHostController::kMsgUnknown},
      {"speed 0, filling", 90, true, 1, 1.0e6, kStatusNotAnalysed, FCAHostController::kMsgUnknown},
  };
  for (const Case& c : cases) {
    std::unique_ptr<FCAHostController> adapter;
    // An adapter made from a PCI card stands for one that no agent reports. Its load is unknown,
    // so it never gets a rating message, not even at 95 % of the link.
    if (c.reported) {
      adapter = std::make_unique<FCAHostController>();
      adapter->LookupModel(c.modelId);
    } else {
      PCIDevice card(2, 1, 5);
      card.m_sName = "Orvan FC2143 Fibre Channel HBA";
      adapter = FCAHostController::CreateFromPciDevice(card);
      ASSERT_NE(adapter, nullptr);
    }
    // Set before the samples are added. Two samples then leave a history of 3 unfilled and the
    // status stays at not analysed.
    adapter->SetHistoryLength(3);
    for (int i = 0; i < c.samples; ++i) {
      adapter->BytesPerSec().AddSample(c.bytesPerSec);
      adapter->SecPerTransfer().AddSample(0.01);
    }
    adapter->AnalyzePerformance();
    EXPECT_EQ(adapter->GetStatus(), c.level) << c.what;
    EXPECT_EQ(adapter->GetAnalysisMsgId(), c.message) << c.what;
  }
}

TEST(FcaHostControllerTest, TreeLabelsAndCapacities) {
  struct Case {
    int32_t modelId;
    int32_t slot;
    std::string label;
    int32_t capacity;
  };
  // Slot 0 leaves the slot out of the label. Model 99 has no short name, so its label begins with
  // the slot text. Its capacity falls back to 100, while the catalogue row of model 90 really
  // gives 0.
  const Case cases[] = {
      {3, 0, "FC2143 HBA", 200},
      {3, 5, "FC2143 HBA" + kCardInSlot + "5", 200},
      {99, 3, kCardInSlot + "3", 100},
      {90, 1, "Speedless" + kCardInSlot + "1", 0},
  };
  for (const Case& c : cases) {
    FCAHostController adapter;
    adapter.LookupModel(c.modelId);
    adapter.SetPCISlot(c.slot);
    EXPECT_EQ(adapter.GetTreeLabel(), c.label) << c.modelId;
    EXPECT_EQ(adapter.GetLinkCapacity(), c.capacity) << c.modelId;
    EXPECT_EQ(adapter.GetStatusKey(), "0, HBA");
    std::vector<std::string> issues;
    EXPECT_TRUE(adapter.AppendConfigIssues(issues));
    // With nothing to report the call still writes the heading with the adapter's label.
    EXPECT_EQ(issues, std::vector<std::string>{"<b>" + c.label + ":</b>"});
  }
  FCAHostController adapter;
  adapter.LookupModel(4);
  EXPECT_EQ(adapter.GetSupportedMode().GetModeCode(), PCIBusMode::kPciX133);
  EXPECT_EQ(adapter.GetCntlrType(), KZRController::kFcHostController);
  EXPECT_FALSE(adapter.HasUnknownPerformance());
}

TEST(FcaHostControllerTest, AdaptersFoundByPciName) {
  struct Case {
    std::string name;
    int32_t modelId;  // 0: no adapter
  };
  // A name matches without regard to letter case or trailing blanks, but a leading blank or a
  // missing word prevents a match. A name that fits two catalogue rows gives no adapter, since
  // neither row can be preferred.
  const Case cases[] = {
      {"Orvan FC2143 Fibre Channel HBA", 3},
      {"orvan fc2143 FIBRE channel hba  ", 3},  // other letter case, trailing blanks
      {"Telvar Fibre Channel Controller", 2},
      {"RAM", 0},                         // never looked up, though the catalogue lists it
      {"Orvan FC2143 Fibre Channel", 0},  // not in the catalogue
      {" Orvan FC2143 Fibre Channel HBA", 0},
      {"Twin HBA", 0},  // two catalogue rows
      {"", 0},
  };
  for (const Case& c : cases) {
    PCIDevice card(4, 2, 6);
    card.m_sName = c.name;
    std::unique_ptr<FCAHostController> adapter = FCAHostController::CreateFromPciDevice(card);
    if (c.modelId == 0) {
      EXPECT_EQ(adapter, nullptr) << c.name;
      EXPECT_EQ(card.m_pBoundDevice, nullptr) << c.name;
      // A card that is not taken on keeps its own name and has no bound device, so other device
      // types can still claim it.
      EXPECT_EQ(card.m_sName, c.name);
      continue;
    }
    ASSERT_NE(adapter, nullptr) << c.name;
    EXPECT_EQ(adapter->GetModelId(), c.modelId);
    EXPECT_EQ(adapter->GetAdapterIndex(), FCAHostController::kFirstPciOnlyIndex);
    EXPECT_EQ(adapter->GetPCISlot(), 6);
    EXPECT_FALSE(adapter->IsReportedByAgent());
    EXPECT_TRUE(adapter->HasUnknownPerformance());
    // Creating the adapter also changes the card: it points to the adapter and takes over the
    // catalogue name in place of the one it was found with.
    EXPECT_EQ(card.m_pBoundDevice, adapter.get());
    EXPECT_EQ(card.m_sName, adapter->GetModelName());
    EXPECT_EQ(adapter->GetGraphMetrics().size(), 4u);
  }
}

// Adapter 1 of "fcacheck" reads status 2.
TEST(FcaHostControllerTest, ReCheckOfTheStatus) {
  // `kept` is the status from the earlier load, which is compared with the 2 that the session
  // returns. Row 9 cannot be read, and that counts as changed even though the kept value is the
  // right one.
  struct Case {
    const char* what;
    std::string oid;
    int32_t kept;
    bool changed;
    std::string logged;
  };
  const Case cases[] = {
      {"unchanged", kHbaTable + ".4.1", 2, false, ""},
      {"changed", kHbaTable + ".4.1", 3, true, "new Status = 2 - old Status = 3"},
      {"unreadable", kHbaTable + ".4.9", 2, true, "FCAHostController::InValidateConfig SNMPGet 1 failed"},
  };
  auto session = OpenSession("fcacheck");
  for (const Case& c : cases) {
    ClearLog();
    FCAHostController adapter;
    adapter.SetStatusOid(c.oid);
    adapter.SetCntlrStatus(c.kept);
    EXPECT_EQ(adapter.InValidateConfig(*session), c.changed) << c.what;
    const std::string log = ReadLog();
    if (c.logged.empty()) {
      EXPECT_EQ(log, "") << c.what;
    } else {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << "\n" << log;
    }
  }
  // One the agent does not report is never re-read.
  PCIDevice card(2, 1, 5);
  card.m_sName = "Orvan FC2143 Fibre Channel HBA";
  auto pciOnly = FCAHostController::CreateFromPciDevice(card);
  ASSERT_NE(pciOnly, nullptr);
  // The same unreadable row made the reported adapter count as changed. False here therefore
  // proves that no read was attempted.
  pciOnly->SetStatusOid(kHbaTable + ".4.9");
  EXPECT_FALSE(pciOnly->InValidateConfig(*session));
}

// ---- Messages ----

TEST(FcaMessageTest, EveryNumberHasATextInBothLanguages) {
  // These are the message numbers the fibre channel classes can set. A number added to the code
  // needs an entry here and a text in both language scripts.
  const int32_t numbers[] = {5100, 5110, 5111, 5120, 5130, 5202, 5302};
  for (const char* language : {"ja", "en"}) {
    // Clears the range first, so texts left by the previous language cannot hide a gap in the
    // script being loaded.
    Execute("DELETE FROM Analysis_Message WHERE Message_Id BETWEEN 5000 AND 5999");
    ASSERT_EQ(kzr::test::LoadScript(kzr::test::DbFixture::kOwnDsn,
                                    kzr::test::SourceDir() + "/data/lang/" + language + "/fca.sql"),
              "")
        << language;
    for (int32_t number : numbers) {
      FCAEnclosure node;
      node.SetStatusMessage(0, number);
      // "Status Not Known" is the text shown when a number has no entry, so its absence means that
      // a text was found.
      EXPECT_EQ(node.GetAnalysisMessage().find("Status Not Known"), std::string::npos) << language << " " << number;
    }
    // The count catches the opposite mistake, a script row whose number is not in the list:
    // exactly seven rows are allowed.
    EXPECT_EQ(Column("SELECT COUNT(*) FROM Analysis_Message WHERE Message_Id BETWEEN 5000 AND "
                     "5999"),
              std::vector<std::string>{std::to_string(std::size(numbers))})
        << language;
  }
}

}  // namespace
}  // namespace fcatest
