/*
 * Checks how a drive's role towards the arrays shapes its label, its membership text and its
 * configured state. Four drives share the same bus, ID and capacity, so their texts differ by role
 * alone: unused, spare for two arrays, spare for one, and member of one array. A second test
 * covers a spare call without an array and the answers of a drive nobody has configured.
 */
#include "analyser/storage/base/ArrayPhysicalDrive.h"

#include <gtest/gtest.h>

#include <string>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/base/KZRPhyArray.h"

namespace {

std::string Tag(const char* tag, const char* text) { return StorageMsg(tag, text); }

TEST(ArrayPhysicalDriveTest, LabelAndMembershipByRole) {
  KZRPhyArray a, b, arrayC;
  a.SetLetter(1);
  b.SetLetter(2);
  arrayC.SetLetter(3);
  const std::string prefix = Tag("KAPDT_Bus", "Bus ") + "1, ID 4: 9100-MB HDD";
  const std::string notAssigned =
      Tag("KAPDT_Not_Assigned_Array",
          "This drive is not assigned to any array, either as a Primary drive or Online Spare.");

  ArrayPhysicalDrive unused;
  ArrayPhysicalDrive twoSpares;
  ArrayPhysicalDrive oneSpare;
  ArrayPhysicalDrive member;
  for (ArrayPhysicalDrive* d : {&unused, &twoSpares, &oneSpare, &member}) {
    d->SetBusNumber(1);
    d->SetScsiId(4);
    d->SetCapacityMb(9100);
  }
  // As the controller makes spares: the array recorded, its letter taken.
  for (KZRPhyArray* array : {&a, &b}) {
    twoSpares.AddSpareFor(array);
    twoSpares.SetArrayLetter(array->GetLetter());
  }
  oneSpare.AddSpareFor(&arrayC);
  a.AddDrive(&member);
  // AddDrive leaves the configured state alone, so the 2 expected of this drive comes from
  // AddSpareFor. Its label and membership text still name array A, because membership goes before
  // the spare role.
  member.AddSpareFor(&b);

  struct Case {
    ArrayPhysicalDrive* drive;
    std::string label;
    std::string membership;
    int32_t state;
  };
  const Case cases[] = {
      {&unused, prefix + Tag("KAPDT_Bracket_Unused", " (unused)"), notAssigned, 0},
      {&twoSpares, prefix + Tag("KAPDT_Bracket_Spare_Drive", " (spare drive)"),
       Tag("KAPDT_Spare_Drive_Arrays", "Spare Drive for Arrays: ") + "A, B", 2},
      {&oneSpare, prefix + Tag("KAPDT_Bracket_Spare_Drive", " (spare drive)"),
       Tag("KAPDT_Spare_Drive_Array", "Spare Drive for Array: ") + "C", 2},
      {&member, prefix + Tag("KAPDT_Bracket_Array", " (Array ") + "A)",
       Tag("KAPDT_Part_Of_Array", " Part of Array ") + "A", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.drive->GetTreeLabel(), c.label);
    EXPECT_EQ(c.drive->AppendArrayMembershipText(), c.membership);
    EXPECT_EQ(c.drive->GetConfiguredState(), c.state);
  }
  // The drive holds a single letter, so the last one set, B, remains, while the membership text
  // lists both arrays.
  EXPECT_EQ(twoSpares.GetArrayLetter(), 'B');
  EXPECT_EQ(member.GetArray(), &a);
  EXPECT_EQ(unused.GetArray(), nullptr);
}

TEST(ArrayPhysicalDriveTest, SpareForNoArrayChangesNothing) {
  ArrayPhysicalDrive drive;
  // Set first, so that the null call has a state to leave untouched.
  drive.SetConfiguredState(ArrayPhysicalDrive::kConfigured);
  drive.AddSpareFor(nullptr);
  EXPECT_FALSE(drive.IsSpare());
  EXPECT_EQ(drive.GetConfiguredState(), ArrayPhysicalDrive::kConfigured);
  EXPECT_TRUE(drive.IsPresent());
  EXPECT_EQ(drive.GetObjectName(), "HardDrive");
  EXPECT_EQ(drive.GetArrayLetter(), '-');
  EXPECT_EQ(drive.GetAgentConfigValue(), 0);
  EXPECT_TRUE(drive.ComputeMetrics());
  EXPECT_TRUE(drive.AnalyzePerformance());
  // The call succeeds but gives the drive no status of its own; a member drive receives its status
  // from its KZRPhyArray.
  EXPECT_EQ(drive.GetStatus(), kStatusNotAnalysed);
  EXPECT_TRUE(drive.GetConfigDetails().empty());
  EXPECT_TRUE(drive.GetConfigSQL("1", "t").empty());
}

}  // namespace
