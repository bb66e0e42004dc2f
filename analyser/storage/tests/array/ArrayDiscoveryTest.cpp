/*
 * Checks what discovery builds from an agent's values: controllers, buses, arrays, logical and
 * physical drives, and the links between them. Most tests construct a Discovered for a named
 * agent, which brings the session, the agent version and the filled subsystem, and then look
 * objects up by controller index and drive number or by list position. The result in found is
 * asserted before lookups whose pointers are dereferenced at once. The agent "arrayedge" carries
 * many of the edge cases, so a change to its data moves the expected counts of several tests
 * together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "analyser/foundation/HostAgentVersion.h"
#include "analyser/storage/array/RampartStorageSubsystem.h"
#include "analyser/storage/base/KZRPhyArray.h"
#include "analyser/storage/physicaldisk/OSPhysicalDiskSubsystem.h"
#include "analyser/storage/tests/array/ArrayTestEnv.h"

namespace arraytest {
namespace {

TEST(ArrayDiscoveryTest, SharedServerHasOneControllerWithTwoArraysAndThreeBuses) {
  Discovered d("testsrv");
  ASSERT_TRUE(d.found);
  ASSERT_EQ(d.array.GetRampartControllers().size(), 1U);
  KZRRampartCntlr* c = d.Controller(1);
  // A fatal check, because the lines below dereference the controller.
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Plain(c->GetModelName()), "Rampart 640 Array Controller");
  EXPECT_EQ(c->GetPCISlot(), 3);
  EXPECT_EQ(c->GetPortCount(), 2);
  EXPECT_EQ(c->GetRole(), 2);
  EXPECT_EQ(c->GetRoleOid(), ".1.3.6.1.4.1.232.3.2.2.1.1.9.1");
  EXPECT_EQ(c->GetStatusOid(), ".1.3.6.1.4.1.232.3.2.2.1.1.10.1");
  EXPECT_EQ(c->GetCacheStatus(), 3);
  EXPECT_EQ(c->GetTotalCacheMb(), 128);
  EXPECT_EQ(c->GetReadCacheMb(), 32);
  EXPECT_EQ(c->GetWriteCacheMb(), 96);
  // Valid ratios mean that the sizes were worked out from percentages: 32 is 25 % of 128 and 96 is
  // 75 %.
  EXPECT_TRUE(c->GetCacheRatiosValid());
  EXPECT_EQ(c->GetPartner(), nullptr);

  // Buses 0 and 1 from the box table, bus 2 made for the failed drive.
  ASSERT_EQ(c->GetBusCount(), 3);
  EXPECT_EQ(Plain(c->GetBus(0)->GetModelName()), "Orvan 6-Bay Hot-Plug Drive Cage");
  EXPECT_EQ(Plain(c->GetBus(1)->GetModelName()), "Orvan StorBox 4000 Ultra3 Enclosure");
  EXPECT_FALSE(c->GetBus(2)->IsInEnclosure());
  EXPECT_EQ(c->GetBus(2)->GetBusNumber(), 2);
  // The subsystem's own list holds the same three, so no bus is left without a controller.
  EXPECT_EQ(d.array.GetBuses().size(), 3U);

  ASSERT_EQ(d.array.GetArrays().size(), 2U);
  EXPECT_EQ(Plain(c->GetArray(0)->GetTreeLabel()), "Array A (2 drives)");
  EXPECT_EQ(Plain(c->GetArray(1)->GetTreeLabel()), "Array B (3 drives)");
  EXPECT_EQ(c->GetArray(1)->GetSpareCount(), 2);
  KZRRampartLgclDrive* mirror = d.Logical(1, 0);
  KZRRampartLgclDrive* parity = d.Logical(1, 1);
  ASSERT_NE(mirror, nullptr);
  ASSERT_NE(parity, nullptr);
  EXPECT_TRUE(mirror->GetRaidLevel().Is(RaidLevel::kRaid1));
  EXPECT_TRUE(parity->GetRaidLevel().Is(RaidLevel::kRaid5));
  EXPECT_EQ(mirror->GetLocation(), "1");
  EXPECT_EQ(parity->GetWindowsDiskNumber(), 2);
  EXPECT_EQ(parity->GetMemberDriveCount(), 3);
  EXPECT_EQ(parity->GetArrayLetter(), 'B');
  // The OID ends in controller index and logical drive number, 1.1 here, while the controller's
  // OIDs above end in its index alone.
  EXPECT_EQ(parity->GetStatusOid(), ".1.3.6.1.4.1.232.3.2.3.1.1.4.1.1");

  // Two drives in array A, three in array B and B's two spares make seven, which is why none
  // counts as unassigned below.
  ASSERT_EQ(d.array.GetPhysicalDrives().size(), 7U);
  EXPECT_EQ(Plain(d.Drive(1, 0)->GetTreeLabel()), "ID 0: 36.4-GB 10K (Array A)");
  // The ID in the label is not the drive's index: drive 5 has ID 3, and drive 6 has ID 0 on its
  // own bus. Only the first five characters are compared, which leaves the rest of this label
  // open.
  EXPECT_EQ(Plain(d.Drive(1, 5)->GetTreeLabel()).substr(0, 5), "ID 3:");
  EXPECT_EQ(d.Drive(1, 5)->GetConfiguredState(), ArrayPhysicalDrive::kSpare);
  EXPECT_EQ(Plain(d.Drive(1, 6)->GetTreeLabel()), "ID 0: Failed HDD (spare)");
  // Compares pointers, so the drive must hang on the very bus object in the controller's list.
  EXPECT_EQ(d.Drive(1, 6)->GetBus(), c->GetBus(2));
  EXPECT_EQ(c->CountUnassignedDrives(), 0);
}

TEST(ArrayDiscoveryTest, ControllersPartnersAndTheDuplicateIndex) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  std::vector<int32_t> indexes;
  for (const auto& c : d.array.GetRampartControllers()) indexes.push_back(c->GetCntlrIndex());
  // Comparing the whole list checks the order too, and a second controller 2 would fail it. The
  // indexes have a gap at 4, so an index must not be used as a list position.
  EXPECT_EQ(indexes, (std::vector<int32_t>{1, 2, 3, 5}));
  // The first row with index 2 stands; the second (slot 7) is dropped.
  EXPECT_EQ(d.Controller(2)->GetPCISlot(), 4);
  const struct {
    int32_t controller;
    // Partners point at each other: 1 names 2 and 2 names 1, while 3 and 5 have none.
    int32_t partner;  // 0: none
  } cases[] = {{1, 2}, {2, 1}, {3, 0}, {5, 0}};
  for (const auto& k : cases) {
    KZRRampartCntlr* partner = d.Controller(k.controller)->GetPartner();
    EXPECT_EQ(partner, k.partner == 0 ? nullptr : d.Controller(k.partner)) << k.controller;
  }
  // Nothing left behind by the dropped row: drive 2.0 joined controller 2 once.
  EXPECT_EQ(d.Controller(2)->GetDriveCount(), 1);
  EXPECT_EQ(d.Controller(2)->CountUnassignedDrives(), 1);
}

// The first member alone decides the array. If that drive is already in an array, the logical
// drive joins it; if not, a new array takes the next letter. Logical drive 3 has members 1 and 4,
// which belong to A and B, and lands in A because 1 comes first.
TEST(ArrayDiscoveryTest, ArraysFormByTheFirstMemberDrive) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  KZRRampartCntlr* c = d.Controller(1);
  const struct {
    int32_t number;
    char letter;
    int32_t members;
    bool withoutArray;
  } cases[] = {
      {0, 'A', 2, false},  // 0 1: a new array
      {1, 'A', 2, false},  // 0 2: joins A; drive 2 is not added
      {2, 'B', 2, false},  // 4 5: a new array
      {3, 'A', 2, false},  // 1 4: joins A by its first drive
      {4, '-', 0, true},   // no members
      {5, '-', 0, true},   // drive 9 is not on the controller
  };
  for (const auto& k : cases) {
    KZRRampartLgclDrive* l = d.Logical(1, k.number);
    ASSERT_NE(l, nullptr) << k.number;
    EXPECT_EQ(l->GetArrayLetter(), k.letter) << k.number;
    // This is the length of the agent's member list, not the number of drives in the array:
    // logical drive 1 counts 2 although its drive 2 stays outside A.
    EXPECT_EQ(l->GetMemberDriveCount(), k.members) << k.number;
    EXPECT_EQ(l->IsWithoutArray(), k.withoutArray) << k.number;
  }
  ASSERT_EQ(c->GetArrayCount(), 2);
  // Logical drives 0, 1 and 3 share array A.
  EXPECT_EQ(c->GetArray(0)->GetLogicalDriveCount(), 3);
  // Being named by a logical drive makes drive 2 configured, but it is in no array, since A was
  // formed earlier from drives 0 and 1. Code must not take the one for the other.
  EXPECT_EQ(d.Drive(1, 2)->GetConfiguredState(), ArrayPhysicalDrive::kConfigured);
  EXPECT_FALSE(d.Drive(1, 2)->IsArrayMember());
  EXPECT_EQ(d.Drive(1, 3)->GetConfiguredState(), ArrayPhysicalDrive::kSpare);
  // A spare carries the letter of the array it serves; logical drive 0 lists drive 3 as its spare.
  EXPECT_EQ(d.Drive(1, 3)->GetArrayLetter(), 'A');
}

TEST(ArrayDiscoveryTest, TheTwentySeventhArrayIsLetteredOne) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  KZRRampartCntlr* c = d.Controller(5);
  ASSERT_EQ(c->GetArrayCount(), 28);
  const struct {
    int32_t array;
    // Positions 0 to 25 give the letters A to Z, and after that come digits that start at 1:
    // position 26 gives '1' and 27 gives '2'.
    char letter;
  } cases[] = {{0, 'A'}, {25, 'Z'}, {26, '1'}, {27, '2'}};
  for (const auto& k : cases) EXPECT_EQ(c->GetArray(k.array)->GetLetter(), k.letter);
  // The controller's arrays are listed after controller 1's.
  EXPECT_EQ(d.array.GetArrays().size(), 30U);
}

TEST(ArrayDiscoveryTest, BusesFromBoxesProbeAndMissingNumbers) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  std::vector<std::pair<int32_t, int32_t>> buses;
  for (RampartBus* bus : d.array.GetBuses()) {
    // The stored controller index is read here, not the controller pointer, because some of these
    // buses have no controller.
    buses.emplace_back(bus->GetCntlrIndex(), bus->GetBusNumber());
  }
  // 2.1 is a SCSI controller's box; 4.1 is not (its type-5 row is under
  // 4.13); then the buses made for drives: bus 2 of controller 1, bus 0 of
  // controllers 2 and 5. 4.1 and 7.0 stay without controller.
  EXPECT_EQ(buses, (std::vector<std::pair<int32_t, int32_t>>{{1, 0}, {3, 1}, {4, 1}, {7, 0}, {1, 2}, {2, 0}, {5, 0}}));
  KZRRampartCntlr* c = d.Controller(1);
  ASSERT_EQ(c->GetBusCount(), 2);
  // Position 1 holds bus number 2, as this controller has no bus 1: GetBus takes a list position,
  // not a bus number.
  EXPECT_EQ(c->GetBus(1)->GetDriveCount(), 2);
  EXPECT_FALSE(c->GetBus(1)->IsInEnclosure());
  // Bus 3.1 belongs to controller 3, which adopts it though it has no drives.
  EXPECT_EQ(d.Controller(3)->GetBusCount(), 1);
  for (RampartBus* bus : d.array.GetBuses()) {
    if (bus->GetCntlrIndex() == 4 || bus->GetCntlrIndex() == 7) {
      EXPECT_EQ(bus->GetController(), nullptr);
    }
  }
  // Drives whose controller was not found stay in the lists with a null controller, so code that
  // walks all drives has to check for it.
  EXPECT_EQ(d.Drive(7, 0)->GetController(), nullptr);
  EXPECT_EQ(d.Logical(7, 0)->GetController(), nullptr);
}

TEST(ArrayDiscoveryTest, LogicalDriveValuesFromTheAgent) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  const struct {
    int32_t number;
    const char* name;
    // Disk number 0 is ambiguous: logical drive 2 is really named "0", while drive 4 has an empty
    // name and also gives 0. Only -1 goes with "UnAssigned".
    int32_t disk;
    int32_t level;
  } cases[] = {
      {0, "10", 10, RaidLevel::kRaid1}, {1, "UnAssigned", -1, RaidLevel::kUnknown},
      {2, "0", 0, RaidLevel::kTvp},     {3, "UnAssigned", -1, RaidLevel::kRaid5},
      {4, "", 0, RaidLevel::kRaid5},    {5, "12 (C:)", 12, RaidLevel::kRaid5},
  };
  for (const auto& k : cases) {
    KZRRampartLgclDrive* l = d.Logical(1, k.number);
    EXPECT_EQ(l->GetLocation(), k.name) << k.number;
    EXPECT_EQ(l->GetWindowsDiskNumber(), k.disk) << k.number;
    EXPECT_EQ(l->GetRaidLevel().GetLevel(), k.level) << k.number;
  }
  EXPECT_EQ(d.Logical(1, 0)->GetMemberDriveIndexes(), (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(d.Logical(1, 0)->GetSpareDriveIndexes(), (std::vector<int32_t>{3}));
  // Printable bytes arrive as text and are still drive numbers.
  EXPECT_EQ(d.Logical(7, 0)->GetMemberDriveIndexes(), (std::vector<int32_t>{65, 66, 67}));
}

// The text must begin with "Disk", in that case. What follows the blank becomes the name, and the
// number is read from the name's leading digits, with 0 if there are none: "Disk 12 (C:)" gives
// the name "12 (C:)" and the number 12. Any other text gives "UnAssigned" and -1.
TEST(ArrayDiscoveryTest, WindowsDiskNameFromTheAgentsText) {
  const struct {
    const char* text;
    const char* name;
    int32_t number;
  } cases[] = {{"Disk 3", "3", 3},
               {"Disk 12 (C:)", "12 (C:)", 12},
               {"disk 3", "UnAssigned", -1},
               {"", "UnAssigned", -1},
               {"Disk", "", 0},
               {"Disk ", "", 0},
               {"Disk -4", "-4", -4},
               {"Disk x1", "x1", 0}};
  for (const auto& k : cases) {
    std::string name;
    // No case expects 99, so a call that leaves the number unset fails.
    int32_t number = 99;
    RampartStorageSubsystem::ParseWindowsDisk(k.text, name, number);
    EXPECT_EQ(name, k.name) << k.text;
    EXPECT_EQ(number, k.number) << k.text;
  }
}

TEST(ArrayDiscoveryTest, MapsEachWindowsDiskToTheLogicalDriveOfItsFirstWord) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  OSPhysicalDiskSubsystem disks;
  // The Windows disks come from the same session and agent as the arrays, so both sides describe
  // one server.
  ASSERT_TRUE(disks.Discover(*d.session, &d.agent));
  ASSERT_EQ(disks.GetDiskCount(), 2);
  // True here does not mean that each logical drive found its disk: there are only two disks, and
  // AllLogicalDrivesMapped is still false below.
  EXPECT_TRUE(d.array.MapToOSPhysicalDisks(disks));
  // "0 C:" goes to the drive named 0, not to the one named 10.
  EXPECT_EQ(d.Logical(1, 2)->GetOSPhysicalDisk(), disks.GetDisk(0));
  EXPECT_EQ(d.Logical(1, 0)->GetOSPhysicalDisk(), disks.GetDisk(1));
  // Mapping also writes to the other side: the Windows disk learns what type of controller it sits
  // on.
  EXPECT_EQ(disks.GetDisk(0)->GetControllerType(), KZRController::kArrayController);
  EXPECT_EQ(d.Logical(1, 1)->GetOSPhysicalDisk(), nullptr);
  EXPECT_FALSE(d.array.AllLogicalDrivesMapped());
}

// When both percentages are usable, each size is that share of the total, rounded to the nearest
// MB on its own. The two parts therefore need not add up to the total: 3.5 and 6.5 of 10 MB become
// 4 and 7, which makes 11.
TEST(ArrayDiscoveryTest, CacheSizesFromPercentagesOrColumns) {
  const struct {
    const char* agent;
    int32_t total, read, write;
    bool ratios;
  } cases[] = {
      {"arraycache1", 64, 16, 48, true},  // 25 % and 75 % of 64 MB
      {"arraycache2", 64, 5, 3, false},   // 101 %: the columns stand
      {"arraycache3", 64, 5, 3, false},   // -1 %
      {"arraycache4", 10, 3, 7, true},    // 3.3 rounds down, 6.7 up
      {"arraycache5", 10, 4, 7, true},    // 3.5 and 6.5 round up
      {"arraycache6", 0, 0, 0, false},    // no accelerator row
  };
  for (const auto& k : cases) {
    Discovered d(k.agent);
    ASSERT_TRUE(d.found) << k.agent;
    KZRRampartCntlr* c = d.Controller(1);
    EXPECT_EQ(c->GetTotalCacheMb(), k.total) << k.agent;
    EXPECT_EQ(c->GetReadCacheMb(), k.read) << k.agent;
    EXPECT_EQ(c->GetWriteCacheMb(), k.write) << k.agent;
    EXPECT_EQ(c->GetCacheRatiosValid(), k.ratios) << k.agent;
  }
  // Without an accelerator row the status is -1. The temporary lives until the end of the
  // statement, so the controller pointer is still valid when it is read.
  EXPECT_EQ(Discovered("arraycache6").Controller(1)->GetCacheStatus(), -1);
}

// A value that discovery requires makes the whole discovery fail and leaves the lists empty, not
// half filled. An agent with no array hardware is no failure: "arraynone" is found, with zero
// drives and a valid configuration.
TEST(ArrayDiscoveryTest, AMissingOrMistypedValueFailsTheDiscovery) {
  const struct {
    const char* agent;
    bool found;
    size_t drives;
  } cases[] = {{"arraynoports", false, 0},
               {"arraynospeed", false, 0},
               {"arraybadmodel", true, 1},     // a model that is no text still loads
               {"arrayfailedmodel", true, 1},  // a failed drive's model is not read
               {"arraynone", true, 0}};
  for (const auto& k : cases) {
    Discovered d(k.agent);
    EXPECT_EQ(d.found, k.found) << k.agent;
    EXPECT_EQ(d.array.GetPhysicalDrives().size(), k.drives) << k.agent;
    EXPECT_EQ(d.array.IsConfigInvalid(), !k.found) << k.agent;
    if (!k.found) {
      EXPECT_TRUE(d.array.GetRampartControllers().empty()) << k.agent;
    }
  }
  // Its NUL kept, its byte that is no UTF-8 one U+FFFD.
  Discovered badModel("arraybadmodel");
  ASSERT_EQ(badModel.array.GetPhysicalDrives().size(), 1u);
  // The length 5 is given because the leading NUL would otherwise end the string: one NUL, three
  // bytes for U+FFFD and the "A". The literal is split before "A" because A is a hex digit and
  // would be read as part of the \xBD escape.
  EXPECT_EQ(badModel.array.GetPhysicalDrives()[0]->GetModelNumber(), std::string("\0\xEF\xBF\xBD"
                                                                                 "A",
                                                                                 5));
  Discovered none("arraynone");
  // With empty lists these answers hold trivially, so a server without arrays does not hold up its
  // caller.
  EXPECT_TRUE(none.array.AllLogicalDrivesMapped());
  EXPECT_TRUE(none.array.MarkPerformanceKnown());
  EXPECT_FALSE(none.array.InValidateConfig(*none.session));
  EXPECT_TRUE(none.array.ComputeMetrics());
  EXPECT_TRUE(none.array.AnalyzePerformance());
}

TEST(ArrayDiscoveryTest, DiscoverWhileValidChangesNothingAndReleaseEmpties) {
  Discovered d("arrayedge");
  ASSERT_TRUE(d.found);
  const size_t drives = d.array.GetPhysicalDrives().size();
  // A valid configuration is not read again, and the answer is false although nothing went wrong.
  // ReleaseConfig has to come first, as the second half of the test shows.
  EXPECT_FALSE(d.array.Discover(*d.session, &d.agent));
  EXPECT_EQ(d.array.GetPhysicalDrives().size(), drives);
  d.array.ReleaseConfig();
  EXPECT_TRUE(d.array.IsConfigInvalid());
  EXPECT_TRUE(d.array.GetRampartControllers().empty());
  EXPECT_TRUE(d.array.GetBuses().empty());
  EXPECT_TRUE(d.array.GetArrays().empty());
  EXPECT_TRUE(d.array.Discover(*d.session, &d.agent));
  // The second discovery over the same session finds the same number of drives, so nothing was
  // kept from the first and counted twice.
  EXPECT_EQ(d.array.GetPhysicalDrives().size(), drives);
}

}  // namespace
}  // namespace arraytest
