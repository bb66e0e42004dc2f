#include "analyser/storage/base/LogicalDrive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "analyser/storage/StorageTags.h"
#include "analyser/storage/physicaldisk/OSPhysicalDisk.h"
#include "analyser/storage/tests/StorageTestDevices.h"

namespace {

using storagetest::TestArrayController;
using storagetest::TestLogicalDrive;

// As a 64-bit integer this makes the products in the tables exact; they turn into double only when
// stored or when they meet a double such as 4.0.
constexpr int64_t kKb = 1024;

// The four rates have no defaults, so a case has to give them. The two times differ on purpose:
// equal values would hide a mix-up of read and write seconds.
struct Traffic {
  double reads;
  double writes;
  double readBytes;
  double writeBytes;
  double secPerRead = 0.01;
  double secPerWrite = 0.02;
};

// A logical drive on a Windows disk that shows `traffic`.
class LogicalDriveTest : public ::testing::Test {
 protected:
  // The drive is given the disk's address, so samples added to m_disk later are seen by the next
  // ComputeMetrics without linking the two again.
  void SetUp() override { m_drive.SetOSPhysicalDisk(&m_disk); }
  void Show(const Traffic& t) {
    m_disk.ReadsPerSec().AddSample(t.reads);
    m_disk.WritesPerSec().AddSample(t.writes);
    m_disk.ReadBytesPerSec().AddSample(t.readBytes);
    m_disk.WriteBytesPerSec().AddSample(t.writeBytes);
    m_disk.SecPerRead().AddSample(t.secPerRead);
    m_disk.SecPerWrite().AddSample(t.secPerWrite);
    // The queue is the same for every case. The per-drive load is still expected to report 0 for
    // it, while the drive's own queue counter shows 1.5.
    m_disk.QueueLength().AddSample(1.5);
  }
  // Sets every input anew, because the drive still carries the settings and the load of the
  // previous case. A case that expects zeros therefore also shows that an old estimate is cleared:
  // "idle" runs right after a case that gave 5 writes. The result is a reference, so the caller
  // has to check it before calling again.
  const LogicalDrive::DriveLoad& Compute(int32_t faultTolerance, int32_t drives, int32_t stripeKb, const Traffic& t) {
    m_drive.GetRaidLevel().SetFromFaultTolerance(faultTolerance);
    m_drive.SetMemberDriveCount(drives);
    m_drive.SetStripeSizeKb(stripeKb);
    m_drive.SetPerformanceKnown(true);
    Show(t);
    EXPECT_TRUE(m_drive.ComputeMetrics());
    return m_drive.GetPerDriveLoad();
  }

  // Declared before m_drive and so destroyed after it, which keeps the address held by the drive
  // valid for the drive's whole life.
  OSPhysicalDisk m_disk{1, "1 D:"};
  TestLogicalDrive m_drive;
};

// Fault-tolerance codes: 2 RAID 0, 3 RAID 1, 5 RAID 5, 7 double parity.
struct LoadCase {
  const char* name;
  int32_t faultTolerance;
  int32_t drives;
  int32_t stripeKb;
  Traffic traffic;
  // From here on the values are what one member drive is expected to carry, while `traffic` is
  // what the whole logical drive shows.
  double reads;
  double writes;
  double readBytes;
  double writeBytes;
};

// The rule depends on the RAID level and on how many stripes an average request covers, which is
// bytes per second divided by requests per second. Once a request is larger than a full row of
// data stripes, every member takes part in it. For 4 drives in RAID 5 with 16K stripes that limit
// is 3 stripes or 48K, so 32K lies below it and 64K above.
TEST_F(LogicalDriveTest, PerDriveLoadByRaidRule) {
  // Stripe size in bytes, 16384, kept as a double so that the divisions in the expected values are
  // not cut to integers before std::floor is applied.
  const double s = 16 * kKb;
  // RAID 5 reads of 32K cover 2 stripes, so 100 reads become 2 * 100 / 4 = 50 per drive. Writes of
  // 32K touch 2 data stripes and 1 parity stripe, twice each: 2 * 3 * 40 / 4 = 60. A mirrored pair
  // halves 80 reads to 40 but sends all 30 writes to both drives. Byte rates are rounded down,
  // which is why the single-drive RAID 0 case adds 0.9 byte and expects it to vanish.
  const LoadCase cases[] = {
      // parity, reads within one stripe, within the limit of 3 stripes, above it
      {"raid5 read 4K", 5, 4, 16, {100, 0, 100 * 4 * kKb, 0}, 25, 0, 100 * kKb, 0},
      {"raid5 read 32K", 5, 4, 16, {100, 0, 100 * 32 * kKb, 0}, 50, 0, 800 * kKb, 0},
      {"raid5 read 64K", 5, 4, 16, {100, 0, 100 * 64 * kKb, 0}, 100, 0, 1600 * kKb, 0},
      // parity writes: small, within the limit (k = 2), above it (m = 2)
      {"raid5 write 4K", 5, 4, 16, {0, 40, 0, 40 * 4 * kKb}, 0, 40, 0, 40 * 4 * kKb},
      {"raid5 write 32K",
       5,
       4,
       16,
       {0, 40, 0, 40 * 32 * kKb},
       0,
       2 * 3 * 40 / 4.0,
       0,
       2 * std::floor((40 * 32 * kKb + s * 40) / 4)},
      {"raid5 write 64K",
       5,
       4,
       16,
       {0, 40, 0, 40 * 64 * kKb},
       0,
       80,
       0,
       2 * std::floor((40 * 64 * kKb + 2 * s * 40) / 4)},
      {"raid4 as parity", 4, 4, 16, {0, 40, 0, 40 * 4 * kKb}, 0, 40, 0, 40 * 4 * kKb},
      // double parity over 6 drives (limit 4 stripes)
      {"tvp write 4K", 7, 6, 16, {0, 60, 0, 60 * 4 * kKb}, 0, 60, 0, 6 * std::floor(60 * 4 * kKb / 6.0)},
      {"tvp write 32K",
       7,
       6,
       16,
       {0, 60, 0, 60 * 32 * kKb},
       0,
       2 * 4 * 60 / 6.0,
       0,
       std::floor(2 * (60 * 32 * kKb + 2 * s * 60) / 6)},
      {"tvp write 128K",
       7,
       6,
       16,
       {0, 60, 0, 60 * 128 * kKb},
       0,
       120,
       0,
       std::floor(2 * (60 * 128 * kKb + 2 * 2 * s * 60) / 6)},
      // mirrors
      {"raid1 pair", 3, 2, 64, {80, 30, 80 * 8 * kKb, 30 * 8 * kKb}, 40, 30, 320 * kKb, 240 * kKb},
      {"raid1 four, write 256K", 3, 4, 64, {0, 20, 0, 20 * 256 * kKb}, 0, 20, 0, 2 * std::floor(20 * 256 * kKb / 4.0)},
      {"raid1 four, write 4K", 3, 4, 64, {0, 20, 0, 20 * 4 * kKb}, 0, 10, 0, 2 * std::floor(20 * 4 * kKb / 4.0)},
      {"raid1 four, read 256K", 3, 4, 64, {20, 0, 20 * 256 * kKb, 0}, 10, 0, 1280 * kKb, 0},
      {"raid1 four, read 96K", 3, 4, 64, {20, 0, 20 * 96 * kKb, 0}, 2 * 20 / 4.0, 0, 480 * kKb, 0},
      // stripes
      {"raid0 one drive", 2, 1, 16, {30, 20, 30 * 64 * kKb + 0.9, 20 * 4 * kKb}, 30, 20, 30 * 64 * kKb, 20 * 4 * kKb},
      {"raid0 write 32K", 2, 4, 16, {0, 40, 0, 40 * 32 * kKb}, 0, 20, 0, 320 * kKb},
      {"raid0 write 128K", 2, 4, 16, {0, 40, 0, 40 * 128 * kKb}, 0, 40, 0, 1280 * kKb},
      {"raid0+1 and unknown as striped", 6, 4, 16, {40, 0, 40 * 4 * kKb, 0}, 10, 0, 40 * kKb, 0},
      // reads 0, writes by the rule
      {"no reads", 5, 4, 16, {0, 5, 0, 5 * 4 * kKb}, 0, 5, 0, 5 * 4 * kKb},
      // traffic of at most 0.01 gives no estimate
      {"idle", 5, 4, 16, {0, 0.005, 0, 100}, 0, 0, 0, 0},
      // no defined estimate: no member drives, no data drive, no stripe
      {"no drives", 2, 0, 16, {100, 40, 409600, 163840}, 0, 0, 0, 0},
      {"mirror without drives", 3, 0, 16, {100, 40, 409600, 163840}, 0, 0, 0, 0},
      {"parity of one drive", 5, 1, 16, {100, 40, 409600, 163840}, 0, 0, 0, 0},
      {"parity without stripe", 5, 4, 0, {100, 40, 409600, 163840}, 0, 0, 0, 0},
      {"parity, stripe unknown", 5, 4, -1, {100, 40, 409600, 163840}, 0, 0, 0, 0},
      {"double parity of two drives", 7, 2, 16, {100, 40, 409600, 163840}, 0, 0, 0, 0},
  };
  // The name is attached to each check, since a failure inside the loop would otherwise not tell
  // which case it belongs to.
  for (const LoadCase& c : cases) {
    const LogicalDrive::DriveLoad& load = Compute(c.faultTolerance, c.drives, c.stripeKb, c.traffic);
    EXPECT_DOUBLE_EQ(load.readsPerSec, c.reads) << c.name;
    EXPECT_DOUBLE_EQ(load.writesPerSec, c.writes) << c.name;
    EXPECT_DOUBLE_EQ(load.readBytesPerSec, c.readBytes) << c.name;
    EXPECT_DOUBLE_EQ(load.writeBytesPerSec, c.writeBytes) << c.name;
    EXPECT_DOUBLE_EQ(load.queueLength, 0) << c.name;
    // Cases without an estimate expect zeros, so the time is compared only where a load exists.
    // Seconds per read pass through from the disk unchanged, even when the case has writes only.
    if (c.reads + c.writes > 0) {
      EXPECT_DOUBLE_EQ(load.secPerRead, c.traffic.secPerRead) << c.name;
    }
  }
}

// Reads stay at 50 per second, so the limit of 3 x reads is 150 writes: 100 lies below it and 200
// above. Below it an active cache gives writes the read time of 0.008. Above it a striped or
// mirrored drive keeps the disk's 0.002, and a parity drive gets half of that, 0.001.
TEST_F(LogicalDriveTest, SecondsPerWriteWithTheWriteCache) {
  struct Case {
    int32_t faultTolerance;
    double writes;
    int32_t cacheStatus;
    int32_t writeCacheMb;
    double secPerWrite;
  };
  const Case cases[] = {
      {2, 100, 3, 16, 0.008},  // striped: cached writes as fast as reads
      {2, 200, 3, 16, 0.002},  // writes above 3 x reads
      {5, 100, 3, 16, 0.008},  // parity
      {5, 200, 3, 16, 0.001},  // parity: half the write time
      {2, 100, 2, 16, 0.002},  // caching off for the logical drive
      {2, 100, 3, 0, 0.002},   // no write cache on the controller
      {3, 100, 3, 16, 0.008},  // mirrored as striped
      {7, 200, 3, 16, 0.001},  // double parity as parity
  };
  for (const Case& c : cases) {
    TestArrayController controller;
    controller.SetWriteCacheMb(c.writeCacheMb);
    auto owned = std::make_unique<TestLogicalDrive>();
    // The reference is taken before the move, because `owned` is null afterwards and the
    // controller then owns the drive.
    TestLogicalDrive& drive = *owned;
    controller.AddLogicalDrive(std::move(owned));
    OSPhysicalDisk disk(0, "0 C:");
    drive.SetOSPhysicalDisk(&disk);
    drive.SetCacheStatus(c.cacheStatus);
    drive.GetRaidLevel().SetFromFaultTolerance(c.faultTolerance);
    // Six drives and a 16K stripe give an estimate for every level in the table; double parity,
    // for one, gets none with only two drives.
    drive.SetMemberDriveCount(6);
    drive.SetStripeSizeKb(16);
    drive.SetPerformanceKnown(true);
    disk.ReadsPerSec().AddSample(50);
    disk.WritesPerSec().AddSample(c.writes);
    disk.ReadBytesPerSec().AddSample(50 * 4096);
    disk.WriteBytesPerSec().AddSample(c.writes * 4096);
    disk.SecPerRead().AddSample(0.008);
    disk.SecPerWrite().AddSample(0.002);
    drive.ComputeMetrics();
    EXPECT_DOUBLE_EQ(drive.GetPerDriveLoad().secPerWrite, c.secPerWrite)
        << c.faultTolerance << " " << c.writes << " " << c.cacheStatus << " " << c.writeCacheMb;
    // Whether the cache is active depends on the status and the cache size alone. It stays active
    // in the 200-write cases even though the write time no longer equals the read time.
    EXPECT_EQ(drive.IsWriteCacheActive(), c.cacheStatus == 3 && c.writeCacheMb > 0);
  }
}

// Two things are kept apart here: copying the disk's counters into the drive, and estimating the
// load per member. The first needs the performance-known flag, the second also needs member
// drives.
TEST_F(LogicalDriveTest, CopiesTheDiskOnlyWhilePerformanceIsKnown) {
  Show({10, 20, 3000, 4000, 0.01, 0.02});
  m_drive.SetMemberDriveCount(2);
  EXPECT_FALSE(m_drive.IsPerformanceKnown());  // until the family decides
  EXPECT_TRUE(m_drive.ComputeMetrics());
  // The call succeeds although nothing is copied. No sample at all is added, rather than a zero
  // that would distort an average.
  EXPECT_EQ(m_drive.ReadsPerSec().GetCount(), 0);
  EXPECT_DOUBLE_EQ(m_drive.GetPerDriveLoad().readsPerSec, 0);
  m_drive.SetPerformanceKnown(true);
  m_drive.ComputeMetrics();
  EXPECT_DOUBLE_EQ(m_drive.ReadsPerSec().GetValue(), 10);
  EXPECT_DOUBLE_EQ(m_drive.WritesPerSec().GetValue(), 20);
  EXPECT_DOUBLE_EQ(m_drive.ReadBytesPerSec().GetValue(), 3000);
  EXPECT_DOUBLE_EQ(m_drive.WriteBytesPerSec().GetValue(), 4000);
  EXPECT_DOUBLE_EQ(m_drive.SecPerRead().GetValue(), 0.01);
  EXPECT_DOUBLE_EQ(m_drive.SecPerWrite().GetValue(), 0.02);
  EXPECT_DOUBLE_EQ(m_drive.QueueLength().GetValue(), 1.5);
  // A logical drive on no array has no member drives: no estimate.
  m_drive.SetMemberDriveCount(0);
  m_drive.ComputeMetrics();
  EXPECT_DOUBLE_EQ(m_drive.GetPerDriveLoad().readsPerSec, 0);
  // The second sample shows that the disk was copied again in the pass that gave no estimate.
  EXPECT_EQ(m_drive.ReadsPerSec().GetCount(), 2);
}

// A fresh drive has no array, no disk and no controller, so each getter has to give its fallback
// instead of following a null pointer.
TEST_F(LogicalDriveTest, LabelsDefaultsAndCounters) {
  TestLogicalDrive drive;
  drive.SetLogicalDriveNumber(3);
  EXPECT_EQ(drive.GetObjectName(), "LogicalDrive");
  EXPECT_FALSE(drive.IsPresent());
  EXPECT_EQ(drive.GetStatusKey(), "-1, LogicalDrive");
  EXPECT_EQ(drive.GetLocation(), "Unassigned");
  EXPECT_EQ(drive.GetArrayLetter(), '-');
  EXPECT_FALSE(drive.IsWriteCacheActive());
  EXPECT_EQ(drive.GetTreeLabel(), StorageMsg("KLDT_Logical_Drive", "Logical Drive ") + "3");
  OSPhysicalDisk disk(2, "2 E:");
  drive.SetOSPhysicalDisk(&disk);
  EXPECT_EQ(drive.GetTreeLabel(), StorageMsg("KLDT_Win_Phy_Disk", "Win Phy Disk ") +
                                      "2 E:" + StorageMsg("KLDT_Logical_Drive2", " (Logical Drive ") + "3)");
  // A disk numbered -1 counts as no disk for the label, which falls back to the plain form even
  // though a disk object is set.
  OSPhysicalDisk unnumbered(-1, "x");
  drive.SetOSPhysicalDisk(&unnumbered);
  EXPECT_EQ(drive.GetTreeLabel(), StorageMsg("KLDT_Logical_Drive", "Logical Drive ") + "3");

  drive.GetRaidLevel().SetFromFaultTolerance(3);
  drive.SetMemberDriveCount(4);
  EXPECT_EQ(drive.GetRAIDText(), StorageMsg("RAID_01_Desc", "Striped and Mirrored (RAID 0+1)"));
  EXPECT_TRUE(drive.BuildCounterList());
  // ASSERT stops the test here if the size is wrong, since the next lines index up to 6.
  ASSERT_EQ(drive.GetGraphMetrics().size(), 7u);
  EXPECT_EQ(drive.GetGraphMetrics()[0], &drive.ReadsPerSec());
  EXPECT_EQ(drive.GetGraphMetrics()[6], &drive.QueueLength());
  // 40 is cut to 25, and the cut value reaches the single counters too, as the write time shows.
  drive.SetHistoryLength(40);
  EXPECT_EQ(drive.GetHistoryLength(), 25);
  EXPECT_EQ(drive.SecPerWrite().GetHistoryLength(), 25);
}

}  // namespace
