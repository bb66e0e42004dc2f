/*
 * Checks the record that links a storage box to the controller it hangs on: what a reset clears,
 * and which page lines the record writes. The lines depend on two things together, the kind of the
 * record and whether the matching pointer is set. Small stub devices supply fixed texts, so each
 * expected line can be traced back to the object it came from.
 */
#include "analyser/storage/StorageAttachment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/tests/StorageTestDevices.h"

namespace {

using storagetest::TestArrayController;

// The label and the drive line are fixed texts that the expected lines repeat. The load figures
// are zero because none of these tests reads them.
class Box : public AttachedStorageBox {
 public:
  std::string GetBoxLabel() override { return "StorBox 7"; }
  void AppendLogicalDriveLines(std::vector<std::string>& lines) override {
    lines.push_back("Logical Drive 1 is Disk 3");
  }
  double GetBoxTransfersPerSec() override { return 0; }
  double GetBoxBytesPerSec() override { return 0; }
  double GetBoxSecPerTransfer() override { return 0; }
  double GetBoxQueueLength() override { return 0; }
};

// Has a label of its own so that the adapter line cannot be mistaken for the array controller
// line, which is built from the model name.
class Adapter : public TestArrayController {
 public:
  std::string GetTreeLabel() override { return "FC Adapter in Slot 4"; }
};

const std::string kPeriod = StorageMsg("SAT_Period", ".");

TEST(StorageAttachmentTest, ClearKeepsTheKindOnly) {
  Box box;
  TestArrayController controller;
  StorageAttachment record;
  // Every field gets a value other than its cleared one, so a field that Clear leaves out would
  // show up below.
  record.m_iKind = StorageAttachment::kThroughArrayController;
  record.m_iRowIndex = 3;
  record.m_iHostIndex = 2;
  record.m_iPort = 1;
  record.m_iStorageIndex = 5;
  record.m_iRowState = 2;
  record.m_iStorageCntlrId = 9;
  record.m_pStorage = &box;
  record.m_pStorageCntlr = &controller;
  record.m_pHostBusAdapter = &controller;
  record.m_pArrayCntlr = &controller;
  record.m_bActive = true;
  // Clear returns the record itself, which lets a caller reset it and go on using it in one
  // expression.
  EXPECT_EQ(&record.Clear(), &record);
  EXPECT_EQ(record.m_iKind, StorageAttachment::kThroughArrayController);
  EXPECT_EQ(record.m_iRowIndex, 0);
  EXPECT_EQ(record.m_iHostIndex, 0);
  EXPECT_EQ(record.m_iPort, 0);
  EXPECT_EQ(record.m_iStorageIndex, 0);
  EXPECT_EQ(record.m_iRowState, 0);
  EXPECT_EQ(record.m_iStorageCntlrId, 0);
  EXPECT_EQ(record.m_pStorage, nullptr);
  EXPECT_EQ(record.m_pStorageCntlr, nullptr);
  EXPECT_EQ(record.m_pHostBusAdapter, nullptr);
  EXPECT_EQ(record.m_pArrayCntlr, nullptr);
  EXPECT_FALSE(record.m_bActive);
}

TEST(StorageAttachmentTest, PageTextsByKind) {
  Box box;
  TestArrayController controller;
  controller.SetModelName("Rampart 640 Array Controller");
  // With slot 0 the expected text names the model only and has no slot part.
  controller.SetPCISlot(0);
  Adapter adapter;
  struct Case {
    int32_t kind;
    bool withBox, withArray, withAdapter;
    std::vector<std::string> port, storage, attachedTo, attachedToHba;
  };
  const std::string port = "StorBox 7" + StorageMsg("SAT_Is_Attached_Port", " is attached to Port ") + "2" + kPeriod;
  const std::string toArray = "Attached to Rampart 640 Array Controller" + kPeriod;
  const std::string toAdapter = "Attached to FC Adapter in Slot 4" + kPeriod;
  // The kind decides which controller line is written, even when both pointers are set: kind 1
  // uses the array controller and kind 0 the adapter. If the pointer for that kind is null, as in
  // the second case, no line appears at all. The box lines depend on the box pointer alone.
  const Case cases[] = {
      {1, true, true, false, {port}, {"Logical Drive 1 is Disk 3"}, {toArray}, {}},
      {1, true, false, false, {port}, {"Logical Drive 1 is Disk 3"}, {}, {}},
      {0, true, false, true, {port}, {"Logical Drive 1 is Disk 3"}, {}, {toAdapter}},
      {0, true, true, true, {port}, {"Logical Drive 1 is Disk 3"}, {}, {toAdapter}},
      {1, true, true, true, {port}, {"Logical Drive 1 is Disk 3"}, {toArray}, {}},
      // a record whose box was not found writes no box lines
      {1, false, true, false, {}, {}, {toArray}, {}},
  };
  for (const Case& c : cases) {
    // A new record per case, so pointers from an earlier case cannot leak into one that expects
    // them to be null.
    StorageAttachment record;
    record.m_iKind = c.kind;
    record.m_iPort = 2;
    if (c.withBox) record.m_pStorage = &box;
    if (c.withArray) record.m_pArrayCntlr = &controller;
    if (c.withAdapter) record.m_pHostBusAdapter = &adapter;
    std::vector<std::string> lines;
    record.GetAttachedToPortText(lines);
    EXPECT_EQ(lines, c.port);
    // Emptied between the calls so that each comparison sees the lines of one method only.
    lines.clear();
    record.AppendStorageLines(lines);
    EXPECT_EQ(lines, c.storage);
    lines.clear();
    record.GetAttachedToText(lines);
    EXPECT_EQ(lines, c.attachedTo);
    lines.clear();
    record.GetAttachedToHbaText(lines);
    EXPECT_EQ(lines, c.attachedToHba);
  }
}

}  // namespace
