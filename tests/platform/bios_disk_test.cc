/*
 * Exercises an emulated BIOS disk service through its register block, on drives made from memory
 * or from image files. Most sectors are filled with stamps derived from their position, so a check
 * can tell not only that data came back but that it came from the right sector. Buffers are often
 * filled with 0xEE beforehand, which makes the zeros of a failed read visible as the work of the
 * call. The drives form one shared list, which the fixture empties before and after each test.
 */
#include "platform/bios_disk.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "support/bios_calls.h"
#include "support/stamped_sectors.h"
#include "support/temp_folder.h"

namespace {

// A temporary image file, removed with the object.
class TempImage {
 public:
  explicit TempImage(const std::vector<uint8_t>& bytes)
      : path_(folder_.Write("disk.img", std::string(bytes.begin(), bytes.end()))) {}
  const std::string& Path() const { return path_; }
  // Opens the file anew on each call, so it sees what has really reached the file and not what a
  // drive may hold in its cache.
  std::vector<uint8_t> Contents() const {
    std::ifstream in(path_, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Must stay declared before path_: members are initialised in the order of declaration, and
  // path_ comes from writing into this folder.
  TempFolder folder_{"nwr-disk"};
  std::string path_;
};

// Takes the packet by reference so that a test can look at its Count after the call; Read and
// Write below do not give that back.
tagBiosRegs ExtendedCall(uint8_t function, uint8_t drive, tagDiskAddressPacket& packet,
                         void* buffer) {
  tagBiosRegs r;
  r.AH = function;
  r.DL = drive;
  r.DsSi = &packet;
  r.Buffer = buffer;
  BiosInt13(r);
  return r;
}

tagBiosRegs Read(uint8_t drive, uint64_t sector, uint16_t count, void* buffer) {
  return PacketTransfer(kBiosExtendedRead, drive, sector, count, buffer);
}

tagBiosRegs Write(uint8_t drive, uint64_t sector, uint16_t count, const void* buffer) {
  // One transfer helper serves both directions and takes a plain pointer, hence the cast.
  return PacketTransfer(kBiosExtendedWrite, drive, sector, count, const_cast<void*>(buffer));
}

// CH takes the low 8 bits of the cylinder, and CL the sector in its low 6 bits with cylinder bits
// 8 and 9 above them. Cylinder 300 with sector 5 gives CH 0x2C and CL 0x45. Cylinders above 1023
// do not fit.
tagBiosRegs ChsCall(uint8_t function, uint8_t drive, uint16_t cylinder, uint8_t head,
                    uint8_t sector, uint8_t count, void* buffer) {
  tagBiosRegs r;
  r.AH = function;
  r.AL = count;
  r.CH = static_cast<uint8_t>(cylinder & 0xFF);
  r.CL = static_cast<uint8_t>((sector & 0x3F) | ((cylinder >> 8) << 6));
  r.DH = head;
  r.DL = drive;
  r.Buffer = buffer;
  BiosInt13(r);
  return r;
}

class BiosDisk : public ::testing::Test {
 protected:
  // The drive numbers asserted below depend on an empty list, as numbering starts at 0x80 with the
  // first drive attached.
  void SetUp() override { BiosDetachAll(); }
  void TearDown() override { BiosDetachAll(); }
};

TEST_F(BiosDisk, DrivesAreNumberedInAttachOrder) {
  EXPECT_EQ(0, BiosDriveCount());
  EXPECT_EQ(0x80, BiosAttachMemory(StampedBytes(4 * 512), 0));
  EXPECT_EQ(0x81, BiosAttachMemory(StampedBytes(8 * 512), 0));
  EXPECT_EQ(2, BiosDriveCount());
  EXPECT_EQ(8u, BiosDriveSectors(0x81));
  // The sector count of an unknown drive is 0, so this query has no error of its own to report.
  EXPECT_EQ(0u, BiosDriveSectors(0x82));

  // A drive that is not attached answers nothing.
  uint8_t buffer[512];
  tagBiosRegs r = Read(0x82, 0, 1, buffer);
  EXPECT_TRUE(r.Carry);
  EXPECT_EQ(kBiosBadCommand, r.AH);
}

TEST_F(BiosDisk, ExtensionCheckAnswersByFault) {
  uint8_t drive = BiosAttachMemory(StampedBytes(512), 0);
  // A caller asks with 0x55AA in BX and gets 0xAA55 back if the extensions are there. On a refusal
  // carry is set and BX keeps what was asked, also when the extensions exist but the question was
  // wrong, as in the last case.
  struct Case {
    uint8_t extensions;
    uint16_t ask;
    uint8_t carry;
    uint16_t bx;
    uint8_t packetBit;
  };
  for (Case c :
       {Case{kExtensionsFull, 0x55AA, 0, 0xAA55, 1},
        Case{kExtensionsNoPacket, 0x55AA, 0, 0xAA55, 0},
        Case{kExtensionsNone, 0x55AA, 1, 0x55AA, 0}, Case{kExtensionsFull, 0x1234, 1, 0x1234, 0}}) {
    // A new fault record for each case, so that nothing but the extensions setting differs.
    tagBiosDriveFaults f;
    f.Extensions = c.extensions;
    ASSERT_EQ(1, BiosSetFaults(drive, f));
    tagBiosRegs r;
    r.AH = kBiosCheckExtensions;
    r.BX = c.ask;
    r.DL = drive;
    BiosInt13(r);
    SCOPED_TRACE(testing::Message() << "extensions " << int(c.extensions) << " ask " << c.ask);
    EXPECT_EQ(c.carry, r.Carry);
    EXPECT_EQ(c.bx, r.BX);
    // CL describes the supported functions only after a successful check; its bit 0 stands for the
    // packet calls.
    if (!c.carry) {
      EXPECT_EQ(c.packetBit, r.CL & 1);
    }
  }
}

TEST_F(BiosDisk, ExtendedParametersReportTheImage) {
  uint8_t drive = BiosAttachMemory(StampedBytes(20000 * 512 + 300), 0);
  tagExtendedParametersTable t;
  // The caller states the size of its table before the call, and the service decides by it whether
  // the answer fits.
  t.Size = sizeof t;
  tagBiosRegs r;
  r.AH = kBiosExtendedParameters;
  r.DL = drive;
  r.DsSi = &t;
  BiosInt13(r);
  ASSERT_FALSE(r.Carry);
  EXPECT_EQ(20000u, t.TotalSectors);  // the partial last sector is not counted
  EXPECT_EQ(512, t.BytesPerSector);
  EXPECT_EQ(1u, t.Cylinders);  // 20000 / (255 x 63)

  // A table too small for the answer is refused and left alone.
  tagExtendedParametersTable small;
  small.Size = 20;
  // The registers still hold the answer of the first call, so they start afresh.
  r = tagBiosRegs{};
  r.AH = kBiosExtendedParameters;
  r.DL = drive;
  r.DsSi = &small;
  BiosInt13(r);
  EXPECT_TRUE(r.Carry);
  EXPECT_EQ(0u, small.TotalSectors);
}

TEST_F(BiosDisk, ReadsOutsideTheImageFailAndLeaveZeros) {
  // 10 whole sectors and a partial eleventh that is never addressed.
  uint8_t drive = BiosAttachMemory(StampedBytes(10 * 512 + 200), 0);
  std::vector<uint8_t> buffer(4 * 512);
  // Sectors 6 to 9 are the last whole ones, so this read ends exactly at the limit.
  ASSERT_FALSE(Read(drive, 6, 4, buffer.data()).Carry);
  EXPECT_TRUE(HoldsSectors(buffer.data(), 6, 4));

  struct Case {
    uint64_t sector;
    uint16_t count;
  };
  // The cases start just past the end, run over it by one sector, wrap around when sector and
  // count are added in 64 bits (the largest value plus 2 gives 1), and use a sector number that
  // does not fit in 32 bits.
  for (Case c : {Case{10, 1}, Case{7, 4}, Case{9, 2}, Case{~0ull, 2}, Case{1ull << 40, 1}}) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    // Built by hand instead of through Read, because the count left in the packet is checked
    // below.
    tagDiskAddressPacket p;
    p.Size = sizeof p;
    p.Count = c.count;
    p.Sector = c.sector;
    tagBiosRegs r = ExtendedCall(kBiosExtendedRead, drive, p, buffer.data());
    SCOPED_TRACE(testing::Message() << "sector " << c.sector << " count " << c.count);
    EXPECT_TRUE(r.Carry);
    EXPECT_EQ(kBiosSectorNotFound, r.AH);
    EXPECT_EQ(0, p.Count);  // nothing transferred
    EXPECT_TRUE(AllZero(buffer.data(), c.count * 512));
  }

  // A count the BIOS cannot take is refused; the buffer still holds zeros.
  std::vector<uint8_t> big(200 * 512, 0xEE);
  tagBiosRegs r = Read(drive, 0, 200, big.data());
  // The request also runs past the 10 sectors of the image, yet the answer is a bad command: the
  // count is judged before the range.
  EXPECT_EQ(kBiosBadCommand, r.AH);
  EXPECT_TRUE(AllZero(big.data(), big.size()));
}

TEST_F(BiosDisk, InjectedFaultsFailTransfersWithZeros) {
  uint8_t drive = BiosAttachMemory(StampedBytes(64 * 512), 0);
  ASSERT_EQ(1, BiosAddUnreadable(drive, 20, 3));  // sectors 20, 21, 22
  std::vector<uint8_t> buffer(8 * 512);
  struct Case {
    uint64_t sector;
    uint16_t count;
    uint8_t status;
  };
  // The first two reads end just before and begin just after the bad sectors. The others touch the
  // first, the last or all of them, and one bad sector is enough to fail the whole transfer, so
  // the readable sectors come back as zeros too.
  for (Case c : {Case{19, 1, kBiosOk}, Case{23, 8, kBiosOk}, Case{16, 5, kBiosBadEcc},
                 Case{22, 1, kBiosBadEcc}, Case{18, 8, kBiosBadEcc}}) {
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    tagBiosRegs r = Read(drive, c.sector, c.count, buffer.data());
    SCOPED_TRACE(testing::Message() << "sector " << c.sector << " count " << c.count);
    EXPECT_EQ(c.status, r.AH);
    if (c.status == kBiosOk)
      EXPECT_TRUE(HoldsSectors(buffer.data(), c.sector, c.count));
    else
      EXPECT_TRUE(AllZero(buffer.data(), c.count * 512));
  }

  // Transient failures: the next two transfers fail, the third succeeds.
  tagBiosDriveFaults f;
  // The fault uses itself up: each failing transfer takes one from the count.
  f.FailingTransfers = 2;
  ASSERT_EQ(1, BiosSetFaults(drive, f));
  uint32_t before = BiosDriveLog(drive)->Transfers;
  EXPECT_EQ(kBiosTimeout, Read(drive, 1, 1, buffer.data()).AH);
  EXPECT_EQ(kBiosTimeout, Read(drive, 1, 1, buffer.data()).AH);
  EXPECT_EQ(kBiosOk, Read(drive, 1, 1, buffer.data()).AH);
  EXPECT_TRUE(HoldsSectors(buffer.data(), 1, 1));
  // The failed transfers are counted in the log as well, so the three reads add 3.
  EXPECT_EQ(before + 3, BiosDriveLog(drive)->Transfers);

  // Without the packet functions an extended read fails, with zeros.
  f = tagBiosDriveFaults{};
  f.Extensions = kExtensionsNoPacket;
  ASSERT_EQ(1, BiosSetFaults(drive, f));
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_TRUE(Read(drive, 0, 2, buffer.data()).Carry);
  EXPECT_TRUE(AllZero(buffer.data(), 2 * 512));
}

TEST_F(BiosDisk, ClassicFunctionsAddressTheGivenGeometry) {
  // Highest cylinder 3, 4 heads (DH 3), 10 sectors per track: 160 sectors.
  uint8_t drive = BiosAttachMemory(StampedBytes(200 * 512), 0);
  // CL gives the sectors per track, while CH and DH give the highest cylinder and head, each one
  // less than their number. The image has 200 sectors, more than the 160 addressed, so the
  // refusals below come from the geometry and not from the end of the image.
  tagBiosDriveFaults f;
  f.GeometryOverride = 1;
  f.GeometryCL = 10;
  f.GeometryCH = 3;
  f.GeometryDH = 3;
  ASSERT_EQ(1, BiosSetFaults(drive, f));

  tagBiosRegs r;
  r.AH = kBiosGetParameters;
  r.DL = drive;
  BiosInt13(r);
  EXPECT_EQ(kBiosOk, r.AH);
  EXPECT_EQ(10, r.CL);
  EXPECT_EQ(3, r.CH);
  EXPECT_EQ(3, r.DH);
  // DL goes in as the drive and comes back as the number of drives, so it must be set again before
  // the registers are used for another call.
  EXPECT_EQ(1, r.DL);  // number of drives

  // The expected sector is cylinder * 40 + head * 10 + sector - 1, so 2/3/10 gives 80 + 30 + 9 =
  // 119. In the failing cases lba is not looked at.
  struct Case {
    uint16_t cylinder;
    uint8_t head, sector, count;
    uint8_t status;
    uint64_t lba;
  };
  for (Case c : {Case{0, 0, 1, 1, kBiosOk, 0}, Case{0, 1, 1, 2, kBiosOk, 10},
                 Case{2, 3, 10, 1, kBiosOk, 2 * 40 + 3 * 10 + 9},
                 Case{3, 3, 10, 1, kBiosOk, 159},            // the last sector
                 Case{3, 3, 10, 2, kBiosSectorNotFound, 0},  // runs off the geometry
                 Case{4, 0, 1, 1, kBiosSectorNotFound, 0},   // no such cylinder
                 Case{0, 4, 1, 1, kBiosSectorNotFound, 0},   // no such head
                 Case{0, 0, 0, 1, kBiosSectorNotFound, 0},   // sectors count from 1
                 Case{0, 0, 11, 1, kBiosSectorNotFound, 0}}) {
    // Filled with 0xEE and exactly as long as the transfer, so the zero check covers every byte
    // that was asked for.
    std::vector<uint8_t> buffer(c.count * 512u, 0xEE);
    r = ChsCall(kBiosReadChs, drive, c.cylinder, c.head, c.sector, c.count, buffer.data());
    SCOPED_TRACE(testing::Message() << "C/H/S " << c.cylinder << "/" << int(c.head) << "/"
                                    << int(c.sector) << " count " << int(c.count));
    EXPECT_EQ(c.status, r.AH);
    if (c.status == kBiosOk) {
      EXPECT_EQ(c.count, r.AL);
      EXPECT_TRUE(HoldsSectors(buffer.data(), c.lba, c.count));
    } else {
      EXPECT_TRUE(r.Carry);
      EXPECT_TRUE(AllZero(buffer.data(), buffer.size()));
    }
  }
}

TEST_F(BiosDisk, DefaultClassicGeometryCoversSmallImages) {
  // 64 MB: 16 heads x 63 sectors, 130 cylinders (highest 129).
  uint8_t drive = BiosAttachMemory(std::vector<uint8_t>(131072 * 512), 0);
  tagBiosRegs r;
  r.AH = kBiosGetParameters;
  r.DL = drive;
  BiosInt13(r);
  EXPECT_EQ(kBiosOk, r.AH);
  EXPECT_EQ(63, r.CL & 0x3F);
  // Puts the highest cylinder together from the two top bits of CL and from CH. 131072 sectors
  // divided by 16 * 63 = 1008 give 130 whole cylinders, and the remaining 32 sectors lie outside
  // the geometry.
  EXPECT_EQ(129, ((r.CL >> 6) << 8) | r.CH);
  EXPECT_EQ(15, r.DH);
}

TEST_F(BiosDisk, ImagesAreReadOnlyUnlessWritable) {
  std::vector<uint8_t> original = StampedBytes(16 * 512);
  TempImage image(original);
  std::string error;
  uint8_t ro = BiosAttachImage(image.Path(), 0, error);
  ASSERT_EQ(0x80, ro) << error;
  EXPECT_EQ(0, BiosDriveWritable(ro));
  std::vector<uint8_t> ones(2 * 512, 0x11);
  tagBiosRegs r = Write(ro, 3, 2, ones.data());
  EXPECT_TRUE(r.Carry);
  EXPECT_EQ(kBiosWriteProtected, r.AH);
  // Sector 4 of the first track is sector 3 counted from 0, so both kinds of write aim at the same
  // place and both are refused.
  r = ChsCall(kBiosWriteChs, ro, 0, 0, 4, 2, ones.data());
  EXPECT_EQ(kBiosWriteProtected, r.AH);
  EXPECT_EQ(original, image.Contents());

  // The same file is attached a second time, as a drive of its own; the read-only one keeps its
  // number.
  uint8_t rw = BiosAttachImage(image.Path(), 1, error);
  ASSERT_EQ(0x81, rw) << error;
  std::vector<uint8_t> buffer(4 * 512);
  ASSERT_EQ(kBiosOk, Read(rw, 2, 4, buffer.data()).AH);  // fills the read-ahead
  // Writes sectors 3 and 4 in the middle of the run 2 to 5 that was just read. A cache that
  // ignored the write would give back the old stamps in the next read.
  ASSERT_EQ(kBiosOk, Write(rw, 3, 2, ones.data()).AH);
  // Read back through the cache and from the file itself.
  ASSERT_EQ(kBiosOk, Read(rw, 2, 4, buffer.data()).AH);
  EXPECT_TRUE(HoldsSectors(buffer.data(), 2, 1));
  EXPECT_EQ(ones, std::vector<uint8_t>(buffer.begin() + 512, buffer.begin() + 3 * 512));
  EXPECT_TRUE(HoldsSectors(buffer.data() + 3 * 512, 5, 1));
  std::vector<uint8_t> expected = original;
  std::fill(expected.begin() + 3 * 512, expected.begin() + 5 * 512, 0x11);
  // The drive is still attached here, so the write must already have reached the file and cannot
  // wait for a detach.
  EXPECT_EQ(expected, image.Contents());

  // Memory drives follow the same rule.
  uint8_t mem = BiosAttachMemory(StampedBytes(4 * 512), 0);
  EXPECT_EQ(kBiosWriteProtected, Write(mem, 0, 1, ones.data()).AH);
  // The status alone would not show a write that was refused but carried out, so the first byte is
  // checked for its old stamp.
  EXPECT_EQ(Stamp(0), BiosMemoryBytes(mem)[0]);
}

TEST_F(BiosDisk, AttachRefusesWhatIsNoImage) {
  std::string error;
  // A refusal returns 0, which cannot be mistaken for a drive because those begin at 0x80.
  EXPECT_EQ(0, BiosAttachImage("/nonexistent/disk.img", 0, error));
  EXPECT_NE(std::string::npos, error.find("/nonexistent/disk.img"));
  TempImage tiny(std::vector<uint8_t>(100));
  // Cleared before each attempt, so that a message left by the one before cannot pass for a new
  // one.
  error.clear();
  EXPECT_EQ(0, BiosAttachImage(tiny.Path(), 0, error));
  EXPECT_FALSE(error.empty());
  error.clear();
  EXPECT_EQ(0, BiosAttachImage(std::filesystem::temp_directory_path().string(), 0, error));
  EXPECT_FALSE(error.empty());
  // The refused attempts have used up no drive numbers.
  EXPECT_EQ(0, BiosDriveCount());
}

TEST_F(BiosDisk, FileReadsMatchTheImageInAnyOrder) {
  // 3 MB and a partial sector: several stream windows, a short last one.
  const uint64_t sectors = 6144;
  std::vector<uint8_t> bytes = StampedBytes(sectors * 512 + 77);
  TempImage image(bytes);
  std::string error;
  uint8_t drive = BiosAttachImage(image.Path(), 0, error);
  ASSERT_NE(0, drive) << error;
  EXPECT_EQ(sectors, BiosDriveSectors(drive));

  // A fixed seed makes this generator give the same sequence everywhere, so a failing step can be
  // repeated.
  std::mt19937 random(7);
  std::vector<uint8_t> buffer(kMaxTransfer * 512);
  uint64_t sector = 0;
  // A sequential scan with runs across window edges, interleaved with
  // look-aheads elsewhere, and random reads.
  for (int step = 0; step < 400; ++step) {
    // Every fifth step reads at a random place while the position of the scan stays put, so the
    // next step has to pick up where the scan left off.
    uint64_t at = sector;
    uint16_t count = static_cast<uint16_t>(1 + random() % kMaxTransfer);
    if (step % 5 == 4) at = random() % sectors;
    // Shortens a run at the end of the image. The start is always below the sector count, so at
    // least one sector remains.
    if (at + count > sectors) count = static_cast<uint16_t>(sectors - at);
    tagBiosRegs r = Read(drive, at, count, buffer.data());
    ASSERT_EQ(kBiosOk, r.AH) << "sector " << at << " count " << count;
    ASSERT_TRUE(HoldsSectors(buffer.data(), at, count));
    // Only a read at the scan position moves it on, and it returns to sector 0 after the last one.
    if (at == sector) sector = (sector + count) % sectors;
  }
}

}  // namespace
