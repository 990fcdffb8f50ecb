/*
 * Runs PhysDisk against memory drives behind a simulated BIOS. SetDisk learns geometry and the
 * kind of access from the drive, and DiskIO then transfers either by sector number or by cylinder,
 * head and sector. Each sector carries a stamp that depends on its position, so a read from the
 * wrong place shows. The drive log tells how many BIOS calls were made and with which registers.
 * Faults must be set before SetDisk, which already reads the geometry they change.
 */
#include "disk/physdisk.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/bios_disk.h"
#include "support/stamped_sectors.h"

namespace {

// A drive without the packet functions whose function 08h answers CL, CH, DH.
tagBiosDriveFaults Classic(uint8_t cl, uint8_t ch, uint8_t dh, uint8_t status = kBiosOk) {
  // CL holds sectors per track in its low six bits and cylinder bits 8 and 9 in its top two, CH
  // the low cylinder bits, DH the highest head number. Classic(10, 3, 3) thus means 10 sectors,
  // highest cylinder 3 and 4 heads.
  tagBiosDriveFaults f;
  f.Extensions = kExtensionsNoPacket;
  f.GeometryOverride = 1;
  f.GeometryCL = cl;
  f.GeometryCH = ch;
  f.GeometryDH = dh;
  f.GeometryStatus = status;
  return f;
}

// An extended drive whose function 48h reports these figures.
tagBiosDriveFaults Extended(uint32_t cylinders, uint32_t heads, uint32_t spt, uint64_t total) {
  tagBiosDriveFaults f;
  f.ParametersOverride = 1;
  f.ParametersCylinders = cylinders;
  f.ParametersHeads = heads;
  f.ParametersSectorsPerTrack = spt;
  f.ParametersTotalSectors = total;
  return f;
}

uint32_t Transfers(uint8_t drive) {
  return BiosDriveLog(drive)->Transfers;
}

class PhysDiskTest : public ::testing::Test {
 protected:
  // Attached drives belong to the simulated BIOS and not to the fixture, so they are dropped
  // before and after each test.
  void SetUp() override { BiosDetachAll(); }
  void TearDown() override { BiosDetachAll(); }

  // A memory drive of so many stamped sectors, with these faults, set on disk.
  uint8_t Attach(uint64_t sectors, const tagBiosDriveFaults& faults, uint8_t writable = 0) {
    uint8_t drive = BiosAttachMemory(StampedBytes(sectors * kSectorBytes), writable);
    EXPECT_NE(0, drive);
    EXPECT_EQ(1, BiosSetFaults(drive, faults));
    // Comes after the faults: SetDisk asks for the geometry at once, and would otherwise learn
    // that of a drive without them.
    disk.SetDisk(drive);
    return drive;
  }

  PhysDisk disk;
};

TEST_F(PhysDiskTest, NewDiskIsAllZero) {
  PhysDisk d;
  EXPECT_EQ(0, d.Cylinders);
  EXPECT_EQ(0, d.Heads);
  EXPECT_EQ(0, d.SectorsPerTrack);
  EXPECT_EQ(0u, d.TotalSectors);
  EXPECT_EQ(0, d.CurrentCHS.Cylinder);
  EXPECT_EQ(0, d.CurrentCHS.Head);
  EXPECT_EQ(0, d.CurrentCHS.Sector);
  EXPECT_EQ(0, d.DiskNo);
  EXPECT_EQ(0, d.ExtensionsPresent);
}

TEST_F(PhysDiskTest, SetDiskLearnsTheGeometry) {
  struct Case {
    const char* name;
    tagBiosDriveFaults faults;
    uint8_t result, extensions;
    int16_t cylinders;
    uint8_t heads, spt;
    uint32_t total;
  };
  tagBiosDriveFaults noExtensions = Classic(10, 3, 3);
  noExtensions.Extensions = kExtensionsNone;
  tagBiosDriveFaults no48h;
  no48h.ParametersFail = 1;
  // By function 08h the highest cylinder number serves as the count, so the total leaves out the
  // last cylinder: 3 x 4 x 10 = 120. When 48h gives no cylinders, 255 heads and 63 sectors are
  // assumed: 20000000 / 16065 = 1244. Heads keep eight bits, so 256 becomes 0. A failing 08h
  // returns 0 yet still fills the fields from the registers.
  const Case cases[] = {
      {"image as extended drive", tagBiosDriveFaults{}, 1, 1, 0, 255, 63, 64},
      {"48h with cylinders", Extended(1000, 16, 63, 1008000), 1, 1, 1000, 16, 63, 1008000},
      {"48h with zero cylinders", Extended(0, 16, 63, 20000000), 1, 1, 1244, 255, 63, 20000000},
      // Sector numbers are 32 bits: the count is clamped, never cut to its
      // low bits.
      {"48h above 32 bits", Extended(70000, 256, 63, 0x100000010ull), 1, 1, 70000 - 65536, 0, 63,
       0xFFFFFFFFu},
      {"48h fails", no48h, 0, 1, 0, 0, 0, 0},
      {"41h without packet bit", Classic(0xFF, 0xFF, 0xFE), 1, 0, 1023, 255, 63, 16434495},
      {"no extensions", noExtensions, 1, 0, 3, 4, 10, 120},
      {"08h fails, registers kept", Classic(0x05, 0x02, 0x01, 0x01), 0, 0, 2, 2, 5, 20},
      {"08h zero sectors per track", Classic(0x00, 0x10, 0x0F), 1, 0, 16, 16, 0, 0},
      {"08h head count wraps", Classic(0x3F, 0x10, 0xFF), 1, 0, 16, 0, 63, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BiosDetachAll();
    uint8_t drive = BiosAttachMemory(StampedBytes(64 * kSectorBytes), 0);
    ASSERT_EQ(1, BiosSetFaults(drive, c.faults));
    PhysDisk d;
    EXPECT_EQ(c.result, d.SetDisk(drive));
    EXPECT_EQ(drive, d.GetDiskNo());
    EXPECT_EQ(c.extensions, d.ExtensionsPresent);
    EXPECT_EQ(c.cylinders, d.Cylinders);
    EXPECT_EQ(c.heads, d.Heads);
    EXPECT_EQ(c.spt, d.SectorsPerTrack);
    EXPECT_EQ(c.total, d.GetTotalSectors());
    EXPECT_EQ(0u, Transfers(drive));  // learning the geometry transfers nothing
  }
}

TEST_F(PhysDiskTest, SectorNumbersConvertToChs) {
  struct Case {
    uint8_t heads, spt;
    uint32_t sector;
    uint16_t cylinder;
    uint8_t head, chsSector;
  };
  // Sectors count from 1 within a track, cylinders and heads from 0. With 255 x 63, sector
  // 16434494 leaves 16064 after 1022 cylinders, which is head 254, sector 63. A zero in the
  // geometry must not be divided by; the result is then 0/0/0, which is no valid address.
  for (Case c :
       {Case{255, 63, 0, 0, 0, 1}, Case{255, 63, 63, 0, 1, 1}, Case{255, 63, 16065, 1, 0, 1},
        Case{255, 63, 16434494, 1022, 254, 63}, Case{4, 10, 39, 0, 3, 10}, Case{4, 10, 40, 1, 0, 1},
        Case{1, 1, 70000, 70000 - 65536, 0, 1},  // the cylinder keeps 16 bits
        Case{0, 63, 500, 0, 0, 0}, Case{16, 0, 500, 0, 0, 0}}) {
    PhysDisk d;
    d.Heads = c.heads;
    d.SectorsPerTrack = c.spt;
    d.PhysicalSectors(c.sector);
    SCOPED_TRACE(testing::Message()
                 << int(c.heads) << " x " << int(c.spt) << ", sector " << c.sector);
    EXPECT_EQ(c.cylinder, d.CurrentCHS.Cylinder);
    EXPECT_EQ(c.head, d.CurrentCHS.Head);
    EXPECT_EQ(c.chsSector, d.CurrentCHS.Sector);
  }
}

TEST_F(PhysDiskTest, ExtendedTransfersGoBySectorNumber) {
  uint8_t drive = Attach(300, tagBiosDriveFaults{}, 1);
  std::vector<uint8_t> buffer(8 * 512);
  ASSERT_EQ(1, disk.DiskIO(290, 8, buffer.data(), 0));
  EXPECT_TRUE(HoldsSectors(buffer.data(), 290, 8));
  // The log is read through the same pointer after later transfers, so it shows the latest call
  // each time.
  const tagBiosDriveLog* log = BiosDriveLog(drive);
  EXPECT_EQ(kBiosExtendedRead, log->LastRegs.AH);
  EXPECT_EQ(0x10, log->LastPacket.Size);
  EXPECT_EQ(0, log->LastPacket.Reserved);
  EXPECT_EQ(8, log->LastPacket.Count);
  EXPECT_EQ(290u, log->LastPacket.Sector);

  std::vector<uint8_t> ones(2 * 512, 0x11);
  ASSERT_EQ(1, disk.DiskIO(5, 2, ones.data(), 1));
  EXPECT_EQ(kBiosExtendedWrite, log->LastRegs.AH);
  EXPECT_EQ(0, log->LastRegs.AL);  // no verify
  // Reading one sector more on either side shows that the write touched sectors 5 and 6 and
  // nothing next to them.
  ASSERT_EQ(1, disk.DiskIO(4, 4, buffer.data(), 0));
  EXPECT_TRUE(HoldsSectors(buffer.data(), 4, 1));
  EXPECT_EQ(ones, std::vector<uint8_t>(buffer.begin() + 512, buffer.begin() + 3 * 512));
  EXPECT_TRUE(HoldsSectors(buffer.data() + 3 * 512, 7, 1));
}

TEST_F(PhysDiskTest, ClassicTransfersCarryTenCylinderBits) {
  // Highest cylinder 1023, 1 head, 2 sectors per track: 2046 sectors
  // addressed, 2048 reachable by CHS; the image holds more than that.
  uint8_t drive = Attach(2100, Classic(0xC2, 0xFF, 0x00));
  ASSERT_EQ(0, disk.ExtensionsPresent);
  ASSERT_EQ(2046u, disk.GetTotalSectors());
  const tagBiosDriveLog* log = BiosDriveLog(drive);
  std::vector<uint8_t> buffer(2 * 512, 0xEE);

  // Sector 1201 is cylinder 600 (0x258), head 0, sector 2.
  ASSERT_EQ(1, disk.DiskIO(1201, 1, buffer.data(), 0));
  EXPECT_TRUE(HoldsSectors(buffer.data(), 1201, 1));
  EXPECT_EQ(kBiosReadChs, log->LastRegs.AH);
  EXPECT_EQ(1, log->LastRegs.AL);
  // Cylinder 0x258 is split: the low byte 0x58 goes to CH, the upper bits (2) go to the top of CL
  // as 0x80, and sector 2 is added to give 0x82.
  EXPECT_EQ(0x58, log->LastRegs.CH);
  EXPECT_EQ(0x82, log->LastRegs.CL);
  EXPECT_EQ(0, log->LastRegs.DH);
  EXPECT_EQ(drive, log->LastRegs.DL);
  EXPECT_EQ(600, disk.CurrentCHS.Cylinder);

  // The last cylinder lies outside TotalSectors but can still be read.
  ASSERT_EQ(1, disk.DiskIO(2046, 2, buffer.data(), 0));
  EXPECT_TRUE(HoldsSectors(buffer.data(), 2046, 2));

  // Beyond cylinder 1023 nothing is asked of the BIOS: the cylinder would
  // wrap onto the start of the disk.
  struct Case {
    uint32_t sector;
    int16_t count;
  };
  // Sector 2047 is still within reach, but a run of two from there ends at 2048, so the whole run
  // is refused. The buffer is cleared even though no transfer took place.
  for (Case c : {Case{2048, 1}, Case{2047, 2}, Case{0xFFFFFFFFu, 1}}) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    uint32_t before = Transfers(drive);
    SCOPED_TRACE(testing::Message() << "sector " << c.sector << " count " << c.count);
    EXPECT_EQ(0, disk.DiskIO(c.sector, c.count, buffer.data(), 0));
    EXPECT_EQ(before, Transfers(drive));
    EXPECT_TRUE(AllZero(buffer.data(), c.count * 512));
  }
}

TEST_F(PhysDiskTest, ZeroGeometryIsRefusedWithoutABiosCall) {
  // The first drive has no sectors per track; the second has 256 heads, which wrap to 0. Either
  // would mean a division by zero when the address is worked out.
  for (tagBiosDriveFaults f : {Classic(0x00, 0x10, 0x0F), Classic(0x3F, 0x10, 0xFF)}) {
    BiosDetachAll();
    uint8_t drive = Attach(64, f);
    uint8_t buffer[512];
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    EXPECT_EQ(0, disk.DiskIO(0, 1, buffer, 0));
    EXPECT_TRUE(AllZero(buffer, sizeof buffer));
    EXPECT_EQ(0, disk.DiskIO(0, 1, buffer, 1));
    EXPECT_EQ(0u, Transfers(drive));
  }
}

TEST_F(PhysDiskTest, ThreeAttemptsPerTransfer) {
  struct Case {
    const char* name;
    tagBiosDriveFaults faults;
    uint32_t failing;
    uint8_t result;
    uint32_t attempts;
  };
  // Three attempts include the first one, so two failures still end well and a third is final. The
  // classic drive reports 0 as its highest cylinder, which makes its total 0, yet its 16 x 63 =
  // 1008 sectors can be read: DiskIO does not go by the total.
  const Case cases[] = {
      {"extended, fails twice", tagBiosDriveFaults{}, 2, 1, 3},
      {"extended, fails three times", tagBiosDriveFaults{}, 3, 0, 3},
      {"classic, fails once", Classic(0x3F, 0x00, 0x0F), 1, 1, 2},
      {"classic, fails twice", Classic(0x3F, 0x00, 0x0F), 2, 1, 3},
      {"classic, fails four times", Classic(0x3F, 0x00, 0x0F), 4, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BiosDetachAll();
    tagBiosDriveFaults f = c.faults;
    f.FailingTransfers = c.failing;
    uint8_t drive = Attach(1008, f);
    std::vector<uint8_t> buffer(3 * 512, 0xEE);
    EXPECT_EQ(c.result, disk.DiskIO(100, 3, buffer.data(), 0));
    EXPECT_EQ(c.attempts, Transfers(drive));
    if (c.result) {
      EXPECT_TRUE(HoldsSectors(buffer.data(), 100, 3));
    } else {
      // The buffer was filled with 0xEE, so zeros prove that a failed read clears it and leaves no
      // stale bytes behind.
      EXPECT_TRUE(AllZero(buffer.data(), buffer.size()));
    }
  }
}

TEST_F(PhysDiskTest, UnreadableSectorsFailAfterThreeAttempts) {
  for (tagBiosDriveFaults f : {tagBiosDriveFaults{}, Classic(0x3F, 0x00, 0x0F)}) {
    BiosDetachAll();
    uint8_t drive = Attach(1008, f);
    ASSERT_EQ(1, BiosAddUnreadable(drive, 50, 1));
    std::vector<uint8_t> buffer(8 * 512, 0xEE);
    // Sector 50 lies inside the run 48 to 55, and the good sectors around it are lost with it,
    // since the run is one BIOS call. Starting at 51 avoids it.
    EXPECT_EQ(0, disk.DiskIO(48, 8, buffer.data(), 0));
    EXPECT_EQ(3u, Transfers(drive));
    EXPECT_TRUE(AllZero(buffer.data(), buffer.size()));
    EXPECT_EQ(1, disk.DiskIO(51, 8, buffer.data(), 0));
    EXPECT_TRUE(HoldsSectors(buffer.data(), 51, 8));
  }
}

TEST_F(PhysDiskTest, LongRunsGoInPieces) {
  // A 64 KB block is 128 sectors, one more than a BIOS call takes.
  for (tagBiosDriveFaults f : {tagBiosDriveFaults{}, Classic(0x3F, 0x10, 0x0F)}) {
    BiosDetachAll();
    uint8_t drive = Attach(1024, f, 1);
    std::vector<uint8_t> buffer(128 * 512, 0xEE);
    ASSERT_EQ(1, disk.DiskIO(500, 128, buffer.data(), 0));
    EXPECT_TRUE(HoldsSectors(buffer.data(), 500, 128));
    // The pieces are 127 sectors from 500 and one sector at 627.
    EXPECT_EQ(2u, Transfers(drive));

    // A bad sector costs its piece only; the other piece is still read.
    ASSERT_EQ(1, BiosAddUnreadable(drive, 510, 1));
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // The bad sector 510 is in the first piece, so its 127 sectors come back as zeros. The call
    // reports failure although sector 627 was read, so a result of 0 does not mean that the buffer
    // is empty.
    EXPECT_EQ(0, disk.DiskIO(500, 128, buffer.data(), 0));
    EXPECT_TRUE(AllZero(buffer.data(), 127 * 512));
    EXPECT_TRUE(HoldsSectors(buffer.data() + 127 * 512, 627, 1));

    // A run that passes the last sector number does not wrap onto sector 0.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    EXPECT_EQ(0, disk.DiskIO(0xFFFFFFFFu - 10, 128, buffer.data(), 0));
    EXPECT_TRUE(AllZero(buffer.data(), buffer.size()));

    std::vector<uint8_t> ones(200 * 512, 0x11);
    // 200 sectors are written as 127 and 73. The first byte of sector 900 must still have its
    // stamp, or the last piece ran too far.
    ASSERT_EQ(1, disk.DiskIO(700, 200, ones.data(), 1));
    const uint8_t* bytes = BiosMemoryBytes(drive);
    EXPECT_EQ(ones, std::vector<uint8_t>(bytes + 700 * 512, bytes + 900 * 512));
    EXPECT_EQ(Stamp(900 * 512), bytes[900 * 512]);
  }
}

TEST_F(PhysDiskTest, RefusedTransfersChangeNothing) {
  uint8_t drive = Attach(64, tagBiosDriveFaults{});
  std::vector<uint8_t> ones(512, 0x11);
  EXPECT_EQ(0, disk.DiskIO(3, 1, ones.data(), 1));  // read-only drive
  EXPECT_EQ(Stamp(3 * 512), BiosMemoryBytes(drive)[3 * 512]);
  EXPECT_EQ(0, disk.DiskIO(3, 0, ones.data(), 0));
  EXPECT_EQ(0, disk.DiskIO(3, -1, ones.data(), 0));
  EXPECT_EQ(0, disk.DiskIO(3, 1, nullptr, 0));
  // A count of zero or below is refused before the buffer is touched, unlike a failed read, which
  // clears it.
  EXPECT_EQ(0x11, ones[0]);

  // Past the end of the drive: a failure with zeros, no crash.
  for (uint32_t sector : {63u, 64u, 0xFFFFFFFFu}) {
    std::vector<uint8_t> two(2 * 512, 0xEE);
    EXPECT_EQ(0, disk.DiskIO(sector, 2, two.data(), 0)) << "sector " << sector;
    EXPECT_TRUE(AllZero(two.data(), two.size())) << "sector " << sector;
  }
}

}  // namespace
