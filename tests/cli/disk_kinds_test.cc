// Every kind of disk a user brings, run as the real program: the disk of an
// image builder converted by qemu-img (VMDK, VHD, VHDX, qcow2, VDI) or cut
// by split lists and extracts as the raw disk does; cut-short and damaged
// files of each kind end in a clear error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_run.h"
#include "imagebuilder/image_builder.h"
#include "imagebuilder/vdi_writer.h"
#include "imagebuilder/vhd_writer.h"
#include "imagebuilder/vhdx_writer.h"
#include "support/temp_folder.h"
#include "support/vm_kinds.h"

namespace {

class DiskKinds : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tagNwImageSpec spec;
    spec.Disks = {{}};
    tagNwVolumeSpec sys;
    sys.Name = "SYS";
    sys.Segments = {{0, 900}};
    sys.Root = {
        NwFile("README.TXT", Bytes(1100, 1)),
        NwDir("PUBLIC", {NwFile("BIG.EXE", Bytes(700 * 4096 + 5, 2)),
                         NwDir("UTIL", {NwFile("NOTES.TXT", Bytes(9000, 4))})}),
    };
    spec.Volumes = {sys};
    images = new tagNwImages;
    std::string errorText;
    ASSERT_TRUE(BuildNwImages(spec, *images, errorText)) << errorText;
    temp = new TempFolder("nwr-kinds");
    ASSERT_TRUE(temp->Made());
    folder = temp->Path();
    // Sized in whole MiB, as qemu-img keeps the size of VHD and VDI disks.
    disk = images->Disks[0];
    disk.resize((disk.size() + (1 << 20) - 1) >> 20 << 20);
    WriteAll(folder + "/d.img", std::string(disk.begin(), disk.end()));
    for (int i = 0; i < 3; ++i) {
      const tagRun r = Run(Listing(i, "raw") + " " + P("d.img"));
      ASSERT_EQ(r.Status, 0) << r.Err;
      expected[i] = r.Out;
    }
    ASSERT_NE(expected[0].find("\"SYS\""), std::string::npos) << expected[0];
  }
  static void TearDownTestSuite() {
    delete temp;
    temp = nullptr;
    delete images;
    images = nullptr;
  }

  static tagRun Run(const std::string& args) { return RunProgram(args, folder); }
  // A file of the folder, quoted for the shell.
  static std::string P(const std::string& name) { return Quote(folder + "/" + name); }
  // A shell command in the folder; 1 when it succeeded.
  static int Shell(const std::string& command) {
    return std::system(("cd " + Quote(folder) + " && (" + command + ") >/dev/null 2>&1").c_str()) ==
           0;
  }

  // The three runs compared: volumes, ls and extract (into folder/into).
  static std::string Listing(int i, const std::string& into) {
    if (i == 0) return "volumes --json";
    if (i == 1) return "ls -R --json --deleted -p SYS:";
    return "extract -p SYS: -o " + P(into);
  }
  static tagNwImages* images;
  static std::vector<uint8_t> disk;  // d.img
  static TempFolder* temp;
  static std::string folder;
  static std::string expected[3];
};

tagNwImages* DiskKinds::images = nullptr;
std::vector<uint8_t> DiskKinds::disk;
TempFolder* DiskKinds::temp = nullptr;
std::string DiskKinds::folder;
std::string DiskKinds::expected[3];

class AllKinds : public DiskKinds, public ::testing::WithParamInterface<tagVmKind> {};

// The listings and files equal those of the raw disk that qemu reads back
// from the same file (for split sets, the disk that was split).
TEST_P(AllKinds, ListAndExtractAsTheRawDiskQemuReadsBack) {
  const tagVmKind& c = GetParam();
  const std::string out = std::string("out-") + c.Name, back = std::string("back-") + c.Name;
  ASSERT_TRUE(Shell(std::string("rm -rf k.* k-* base.* back.img d.img.?* && ") + c.Make + " && " +
                    ReadBackCommand(c)))
      << c.Make;
  for (int i = 0; i < 3; ++i) {
    const tagRun want = Run(Listing(i, back) + " " + P("back.img"));
    ASSERT_EQ(want.Status, 0) << Listing(i, back) << ": " << want.Err;
    const tagRun r = Run(Listing(i, out) + " " + P(c.Open));
    ASSERT_EQ(r.Status, 0) << Listing(i, out) << ": " << r.Err;
    EXPECT_EQ(r.Out, want.Out) << Listing(i, out);
  }
  EXPECT_TRUE(Shell("diff -r " + back + " " + out));
  // What qemu-io changed lies in the files.
  const std::string name = c.Name;
  if (name.find("Changed") != std::string::npos || name.find("Zero") != std::string::npos) {
    EXPECT_FALSE(Shell("diff -r raw " + back));
  }
  // Never written.
  const tagRun w = Run("--writable " + P(c.Open));
  EXPECT_EQ(w.Status, 2) << w.Err;
  EXPECT_NE(w.Err.find("without --writable"), std::string::npos) << w.Err;
}

INSTANTIATE_TEST_SUITE_P(Converted, AllKinds, ::testing::ValuesIn(kVmKinds),
                         [](const ::testing::TestParamInfo<tagVmKind>& test) {
                           return std::string(test.param.Name);
                         });

// Damaged, cut-short and incomplete files: a clear error naming the file,
// exit 2 when the disk cannot be opened (its header, a missing piece or
// parent) and 1 when only its data fails; never a crash or a hang.
struct tagBadCase {
  const char* Name;
  const char* Make;
  const char* Open;
  int Status;
  const char* Says;
};

const tagBadCase kBad[] = {
    {"VmdkExtentAlone",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse d.img k.vmdk",
     "k-s001.vmdk", 2, "give the descriptor k.vmdk"},
    {"VmdkHeaderCut",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse d.img k.vmdk && "
     "truncate -s 600 k.vmdk",
     "k.vmdk", 2, "k.vmdk"},
    {"VmdkDataCut",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicSparse d.img k.vmdk && "
     "truncate -s 1200000 k.vmdk",
     "k.vmdk", 1, "Unreadable Sectors"},
    {"VmdkExtentCut",
     "qemu-img convert -f raw -O vmdk -o subformat=twoGbMaxExtentSparse d.img k.vmdk && "
     "truncate -s 1200000 k-s001.vmdk",
     "k.vmdk", 1, "Unreadable Sectors"},
    {"VmdkFlatExtentCut",
     "qemu-img convert -f raw -O vmdk -o subformat=monolithicFlat d.img k.vmdk && "
     "truncate -s 1200000 k-flat.vmdk",
     "k.vmdk", 1, "Unreadable Sectors"},
    // The grain directory of a stream-optimised disk is at its end, read
    // by qemu from its copy at the start.
    {"VmdkStreamOptimizedCut",
     "qemu-img convert -f raw -O vmdk -o subformat=streamOptimized d.img k.vmdk && "
     "truncate -s 300000 k.vmdk",
     "k.vmdk", 1, "Unreadable Sectors"},
    {"VmdkParentMissing",
     "qemu-img convert -f raw -O vmdk d.img base.vmdk && "
     "qemu-img create -f vmdk -b base.vmdk -F vmdk k.vmdk && rm base.vmdk",
     "k.vmdk", 2, "its parent 'base.vmdk' is missing"},
    {"VhdDynamicCut",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on d.img k.vhd && "
     "truncate -s 4096 k.vhd",
     "k.vhd", 2, "k.vhd"},
    // The second entry of the block table (which qemu-img puts at 1536)
    // names a block far past the end of the file.
    {"VhdBlockPastTheEnd",
     "qemu-img convert -f raw -O vpc -o subformat=dynamic,force_size=on d.img k.vhd && "
     "printf '\\000\\377\\377\\377' | dd of=k.vhd bs=1 seek=1540 conv=notrunc",
     "k.vhd", 2, "The image has been truncated"},
    {"VhdxHeaderCut", "qemu-img convert -f raw -O vhdx d.img k.vhdx && truncate -s 70000 k.vhdx",
     "k.vhdx", 2, "k.vhdx"},
    {"VhdxDataCut", "qemu-img convert -f raw -O vhdx d.img k.vhdx && truncate -s 10M k.vhdx",
     "k.vhdx", 2, "Image has probably been truncated"},
    {"Qcow2HeaderCut", "qemu-img convert -f raw -O qcow2 d.img k.qcow2 && truncate -s 100 k.qcow2",
     "k.qcow2", 2, "k.qcow2"},
    {"Qcow2DataCut",
     "qemu-img convert -f raw -O qcow2 d.img k.qcow2 && truncate -s 1200000 k.qcow2", "k.qcow2", 1,
     "Unreadable Sectors"},
    {"Qcow2CompressedDataCut",
     "qemu-img convert -f raw -O qcow2 -c d.img k.qcow2 && truncate -s 350123 k.qcow2", "k.qcow2",
     1, "Unreadable Sectors"},
    // A table of 16 M entries in the header: checked against the file
    // before it is read.
    {"Qcow2L1TableTooLarge",
     "qemu-img convert -f raw -O qcow2 d.img k.qcow2 && printf '\\001\\000\\000\\000' | dd "
     "of=k.qcow2 bs=1 seek=36 conv=notrunc",
     "k.qcow2", 2, "k.qcow2"},
    {"Qcow2BackingFileMissing",
     "qemu-img convert -f raw -O qcow2 d.img base.qcow2 && "
     "qemu-img create -f qcow2 -b base.qcow2 -F qcow2 k.qcow2 && rm base.qcow2",
     "k.qcow2", 2, "its backing file 'base.qcow2' is missing"},
    {"VdiHeaderCut", "qemu-img convert -f raw -O vdi d.img k.vdi && truncate -s 800 k.vdi", "k.vdi",
     2, "the data lies past the end of the file"},
    {"VdiDataCut", "qemu-img convert -f raw -O vdi d.img k.vdi && truncate -s 1200000 k.vdi",
     "k.vdi", 1, "Unreadable Sectors"},
    {"VdiDifferencing",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\004' | dd of=k.vdi bs=1 seek=76 "
     "conv=notrunc",
     "k.vdi", 2, "differencing VDI disk"},
    {"VdiBlockSizeZero",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\000\\000\\000\\000' | dd of=k.vdi "
     "bs=1 seek=376 conv=notrunc",
     "k.vdi", 2, "a block size of 0 bytes"},
    // Header fields that do not hold, each named (qemu-img refuses the
    // unaligned offsets and the parent's UUID too).
    {"VdiDataOffsetUnaligned",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\377\\004\\000\\000' | dd of=k.vdi "
     "bs=1 seek=344 conv=notrunc",
     "k.vdi", 2, "the data offset 0x4FF (at 0x158) is not sector-aligned"},
    {"VdiMapOffsetUnaligned",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\001\\002\\000\\000' | dd of=k.vdi "
     "bs=1 seek=340 conv=notrunc",
     "k.vdi", 2, "the block map offset 0x201 (at 0x154) is not sector-aligned"},
    {"VdiMapInTheHeader",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\000\\000\\000\\000' | dd of=k.vdi "
     "bs=1 seek=340 conv=notrunc",
     "k.vdi", 2, "the block map offset 0x0 (at 0x154) lies inside the header"},
    {"VdiDataInTheMap",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\000\\002\\000\\000' | dd of=k.vdi "
     "bs=1 seek=344 conv=notrunc",
     "k.vdi", 2, "the data offset 0x200 (at 0x158) lies inside the block map"},
    {"VdiExtraBytesNotSectors",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\001' | dd of=k.vdi bs=1 seek=380 "
     "conv=notrunc",
     "k.vdi", 2, "the extra bytes of a block (1, at 0x17C) are not whole sectors"},
    {"VdiParentOfADynamicDisk",
     "qemu-img convert -f raw -O vdi d.img k.vdi && printf '\\001' | dd of=k.vdi bs=1 seek=424 "
     "conv=notrunc",
     "k.vdi", 2, "it names a parent disk (the UUID at 0x1A8) but is not a differencing disk"},
    {"VdiBackingFileInTheMap",
     "qemu-img convert -f raw -O vdi d.img base.vdi && printf '\\000\\002\\000\\000' | dd "
     "of=base.vdi bs=1 seek=344 conv=notrunc && qemu-img create -f qcow2 -b base.vdi -F vdi "
     "k.qcow2",
     "k.qcow2", 2, "the data offset 0x200 (at 0x158) lies inside the block map"},
    {"E01Cut", "ewfacquire -u -t k -c none -q d.img && truncate -s 1500000 k.E01", "k.E01", 2,
     "the set ends early after k.E01"},
    {"SplitGap", "split -b 1M -d -a 3 --numeric-suffixes=1 d.img d.img. && rm d.img.002",
     "d.img.003", 2, "d.img.002 is missing"},
    {"SplitPieceCut",
     "split -b 1M -d -a 3 --numeric-suffixes=1 d.img d.img. && truncate -s 1000 "
     "d.img.002",
     "d.img.001", 2, "d.img.002"},
};

class BadKinds : public DiskKinds, public ::testing::WithParamInterface<tagBadCase> {};

TEST_P(BadKinds, EndInAClearError) {
  const tagBadCase& c = GetParam();
  ASSERT_TRUE(Shell(std::string("rm -rf k.* k-* base.* d.img.?* && ") + c.Make)) << c.Make;
  const tagRun r = Run(Listing(2, std::string("bad-") + c.Name) + " " + P(c.Open));
  if (r.Err.find("E01 support was not built in") != std::string::npos) GTEST_SKIP() << r.Err;
  EXPECT_EQ(r.Status, c.Status) << r.Err;
  EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
}

INSTANTIATE_TEST_SUITE_P(Damaged, BadKinds, ::testing::ValuesIn(kBad),
                         [](const ::testing::TestParamInfo<tagBadCase>& test) {
                           return std::string(test.param.Name);
                         });

// Partitions of the NetWare formats this program does not read are named
// on stderr; the listing and the exit status stay as they are.
TEST_F(DiskKinds, OtherNetWarePartitionsAreNamedOnStderr) {
  std::vector<uint8_t> bytes = disk;
  ASSERT_EQ(bytes[0x1BE + 3 * 16 + 4], 0);
  bytes[0x1BE + 3 * 16 + 4] = 0x69;
  bytes[0x1BE + 2 * 16 + 4] = 0x64;
  WriteAll(folder + "/foreign.img", std::string(bytes.begin(), bytes.end()));
  const tagRun r = Run(Listing(0, "") + " " + P("foreign.img"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, expected[0]);
  EXPECT_EQ(
      r.Err,
      "nwrecover: warning: disk 0, partition 3: type 0x64 (NetWare 286) cannot be read by "
      "nwrecover\n"
      "nwrecover: warning: disk 0, partition 4: type 0x69 (NSS) cannot be read by nwrecover\n");
}

// ------------------------------------------------------------ mirror pairs

// Two halves of a mirrored partition: listed once, marked, each naming the
// other in JSON; --mirror-half makes the other half the one listed.
TEST_F(DiskKinds, IdenticalMirrorHalvesListOneVolume) {
  WriteAll(folder + "/m0.img", std::string(disk.begin(), disk.end()));
  WriteAll(folder + "/m1.img", std::string(disk.begin(), disk.end()));
  const tagRun text = Run("volumes " + P("m0.img") + " " + P("m1.img"));
  ASSERT_EQ(text.Status, 0) << text.Err;
  EXPECT_EQ(text.Out.find("\n#1 "), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("SYS"), std::string::npos) << text.Out;
  EXPECT_NE(text.Out.find("MB =  1 segment(s)"), std::string::npos) << text.Out;
  const uint32_t start = images->DiskInfo[0].PartitionStart;
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    const tagRun r = Run("volumes --json --mirror-half " + std::to_string(half) + " " +
                         P("m0.img") + " " + P("m1.img"));
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_NE(r.Out.find("\"disk\":" + std::to_string(half) +
                         ",\"partition_start\":" + std::to_string(start) + ",\"start_sector\""),
              std::string::npos)
        << r.Out;
    EXPECT_NE(r.Out.find("\"mirrors\":[{\"disk\":" + std::to_string(1 - half) +
                         ",\"partition_start\":" + std::to_string(start) + "}]"),
              std::string::npos)
        << r.Out;
    EXPECT_EQ(r.Out.find("\"index\":1"), std::string::npos) << r.Out;
  }
  EXPECT_NE(expected[0].find("\"mirrors\":[]"), std::string::npos) << expected[0];
  const tagRun bad = Run("volumes --mirror-half 2 " + P("m0.img") + " " + P("m1.img"));
  EXPECT_EQ(bad.Status, 2) << bad.Err;
}

// A half with unreadable units still gives every file byte for byte through
// the other half; the sectors stay in the report of the disk that failed.
TEST_F(DiskKinds, AMirrorHalfFillsWhatTheOtherCannotRead) {
  WriteAll(folder + "/m0.img", std::string(disk.begin(), disk.end()));
  WriteAll(folder + "/m1.img", std::string(disk.begin(), disk.end()));
  const tagNwManifestEntry* big = nullptr;
  for (const tagNwManifestEntry& e : images->Volumes[0].Entries)
    if (e.Path == "PUBLIC/BIG.EXE") big = &e;
  ASSERT_NE(big, nullptr);
  ASSERT_GT(big->Blocks.size(), 3u);
  uint8_t d = 0;
  uint64_t sector = 0;
  ASSERT_TRUE(LocateNwSector(*images, 0, big->Blocks[2], 0, d, sector));
  const uint64_t bytes = disk.size();
  const std::string map = "0x0 + 1\n0x0 " + std::to_string(sector * 512) + " +\n" +
                          std::to_string(sector * 512) + " 8192 -\n" +
                          std::to_string(sector * 512 + 8192) + " " +
                          std::to_string(bytes - sector * 512 - 8192) + " +\n";
  WriteAll(folder + "/m0.map", map);
  const std::string images2 = P("m0.img") + " " + P("m1.img");
  const tagRun r = Run("extract -p SYS: -o " + P("out-mirror") + " --mapfile " + P("m0.img") + "=" +
                       P("m0.map") + " " + images2);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_TRUE(Shell("diff -r raw out-mirror"));
  EXPECT_NE(r.Err.find("disk 0: 16 sector(s) could not be read"), std::string::npos) << r.Err;
  // Without the other half the file is not whole.
  const tagRun alone = Run("extract -p SYS: -o " + P("out-alone") + " --mapfile " + P("m0.img") +
                           "=" + P("m0.map") + " " + P("m0.img"));
  EXPECT_EQ(alone.Status, 1) << alone.Err;
}

// Halves whose FAT copies differ are out of sync: warned about and listed
// as two volumes, one per half.
TEST_F(DiskKinds, MirrorHalvesOutOfSyncAreListedAsTwo) {
  std::vector<uint8_t> other = disk;
  const std::vector<uint32_t>& fat = images->Volumes[0].Fat1;
  ASSERT_FALSE(fat.empty());
  uint8_t d = 0;
  uint64_t sector = 0;
  ASSERT_TRUE(
      LocateNwSector(*images, 0, fat.back(), images->Volumes[0].SectorsPerBlock - 1, d, sector));
  other[sector * 512 + 100] ^= 0x01;
  // The halves hold different bytes of one file too.
  const tagNwManifestEntry* big = nullptr;
  for (const tagNwManifestEntry& e : images->Volumes[0].Entries)
    if (e.Path == "PUBLIC/BIG.EXE") big = &e;
  ASSERT_NE(big, nullptr);
  ASSERT_TRUE(LocateNwSector(*images, 0, big->Blocks[0], 0, d, sector));
  other[sector * 512 + 7] ^= 0xFF;
  std::string changed(big->Data.begin(), big->Data.end());
  changed[7] = static_cast<char>(changed[7] ^ 0xFF);
  WriteAll(folder + "/m0.img", std::string(disk.begin(), disk.end()));
  WriteAll(folder + "/m1.img", std::string(other.begin(), other.end()));
  const tagRun r = Run("volumes --json " + P("m0.img") + " " + P("m1.img"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_NE(r.Out.find("\"index\":1"), std::string::npos) << r.Out;
  EXPECT_EQ(r.Out.find("\"mirrors\":[{"), std::string::npos) << r.Out;
  EXPECT_NE(r.Err.find("The Mirror Halves Of Volume SYS On Disk 0 And Disk 1 Differ"),
            std::string::npos)
      << r.Err;
  for (const char* volume : {"#0:", "#1:"}) {
    const tagRun ls =
        Run("ls -R --json --deleted -p " + Quote(volume) + " " + P("m0.img") + " " + P("m1.img"));
    EXPECT_EQ(ls.Status, 0) << ls.Err;
    // The paths start with the volume as given.
    std::string out = ls.Out;
    for (size_t at = out.find(volume); at != std::string::npos; at = out.find(volume, at))
      out.replace(at, 3, "SYS:");
    EXPECT_EQ(out, expected[1]) << volume;
  }
  // By name: the first, said on stderr, unless --mirror-half picks the half;
  // the half with the differing FAT copies is warned about as any volume.
  const std::string both = " " + P("m0.img") + " " + P("m1.img");
  const tagRun first = Run("cat -p SYS:PUBLIC/BIG.EXE" + both);
  EXPECT_EQ(first.Status, 0) << first.Err;
  EXPECT_TRUE(first.Out == std::string(big->Data.begin(), big->Data.end()));
  EXPECT_NE(first.Err.find("nwrecover: warning: 2 volumes are named SYS: #0 is used; -p #1: for "
                           "the other\n"),
            std::string::npos)
      << first.Err;
  for (int half = 0; half < 2; ++half) {
    SCOPED_TRACE(half);
    const tagRun c =
        Run("cat --mirror-half " + std::to_string(half) + " -p SYS:PUBLIC/BIG.EXE" + both);
    EXPECT_EQ(c.Status, 0) << c.Err;
    EXPECT_TRUE(c.Out == (half ? changed : std::string(big->Data.begin(), big->Data.end())));
    EXPECT_EQ(c.Err.find("volumes are named"), std::string::npos) << c.Err;
    EXPECT_EQ(c.Err.find("the FAT copies of the volume differ") != std::string::npos, half == 1)
        << c.Err;
  }
}

// No tool on Debian writes a differencing VHD: the image builder does.
// The parent lacks a MiB and a few scattered sectors of the disk, which the
// child holds; the parent is found beside the child by its stored name
// (relative, or a Windows path), and a missing one is refused by name.
TEST_F(DiskKinds, ADifferencingVhdReadsThroughItsParent) {
  std::vector<uint8_t> parent = disk;
  std::fill(parent.begin() + (1 << 20), parent.begin() + (2 << 20), 0);
  for (size_t s = 7; s < parent.size() / 512; s += 997) parent[s * 512 + 3] ^= 0x5A;
  const struct { const char* Stored; } names[] = {{"base.vhd"}, {"C:\\VMs\\Old Server\\base.vhd"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.Stored);
    std::string error;
    ASSERT_TRUE(WriteDifferencingVhd(folder + "/base.vhd", parent, folder + "/child.vhd", disk,
                                     n.Stored, error))
        << error;
    EXPECT_TRUE(Shell("vhdiinfo child.vhd")) << "vhdiinfo refuses the child";
    for (int i = 0; i < 2; ++i) {
      const tagRun r = Run(Listing(i, "") + " " + P("child.vhd"));
      if (r.Err.find("support was not built in") != std::string::npos) GTEST_SKIP() << r.Err;
      ASSERT_EQ(r.Status, 0) << r.Err;
      EXPECT_EQ(r.Out, expected[i]);
      EXPECT_NE(r.Err.find("reads through its parent '" + folder + "/base.vhd'"), std::string::npos)
          << r.Err;
    }
  }
  ASSERT_TRUE(Shell("rm base.vhd"));
  const tagRun r = Run("volumes " + P("child.vhd"));
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("base.vhd' is missing"), std::string::npos) << r.Err;
}

// No tool on Debian writes a differencing VDI: the image builder does,
// with its dynamic parent (which qemu-img reads as the raw disk). The child
// names its parent only by UUID and is refused, telling how to merge it.
TEST_F(DiskKinds, ADifferencingVdiIsRefusedClearly) {
  std::vector<uint8_t> child = disk;
  child[child.size() - 1000] ^= 0x5A;
  std::string error;
  ASSERT_TRUE(WriteDifferencingVdi(folder + "/base.vdi", disk, folder + "/child.vdi", child, error))
      << error;
  EXPECT_TRUE(Shell("qemu-img compare -f raw -F vdi d.img base.vdi"));
  const tagRun parent = Run(Listing(0, "") + " " + P("base.vdi"));
  EXPECT_EQ(parent.Status, 0) << parent.Err;
  EXPECT_EQ(parent.Out, expected[0]);
  const tagRun r = Run(Listing(0, "") + " " + P("child.vdi"));
  EXPECT_EQ(r.Status, 2);
  EXPECT_EQ(r.Out, "");
  EXPECT_NE(r.Err.find("cannot open '" + folder +
                       "/child.vdi': it is a differencing VDI disk, which nwrecover does not "
                       "read: merge it with its parent (VBoxManage clonemedium)"),
            std::string::npos)
      << r.Err;
}

// Nor a differencing VHDX: the image builder writes the child of a VHDX
// that qemu-img made from a parent that lacks a MiB of the disk and a few
// scattered sectors (blocks the child holds whole, and blocks whose bitmap
// marks the sectors it holds). Its parent locator holds a relative and an
// absolute Windows path, as Hyper-V writes them; the parent is found beside
// the child (by the relative path, which libvhdi does not read, or the
// absolute one's last part); a missing one is refused by name, and so is
// a child that names none.
TEST_F(DiskKinds, ADifferencingVhdxReadsThroughItsParent) {
  std::vector<uint8_t> parent = disk;
  std::fill(parent.begin() + (1 << 20), parent.begin() + (2 << 20), 0xA5);
  for (size_t s = 7; s < parent.size() / 512; s += 997) parent[s * 512 + 3] ^= 0x5A;
  WriteAll(folder + "/base.img", std::string(parent.begin(), parent.end()));
  ASSERT_TRUE(Shell("qemu-img convert -f raw -O vhdx base.img base.vhdx"));
  std::string error;
  ASSERT_TRUE(WriteDifferencingVhdx(folder + "/base.vhdx", parent, folder + "/child.vhdx", disk,
                                    "..\\Old Server\\base.vhdx", "C:\\VMs\\Old Server\\base.vhdx",
                                    error))
      << error;
  EXPECT_TRUE(Shell("vhdiinfo child.vhdx")) << "vhdiinfo refuses the child";
  for (int i = 0; i < 3; ++i) {
    const tagRun r = Run(Listing(i, "out-vhdx") + " " + P("child.vhdx"));
    if (r.Err.find("support was not built in") != std::string::npos) GTEST_SKIP() << r.Err;
    ASSERT_EQ(r.Status, 0) << r.Err;
    EXPECT_EQ(r.Out, expected[i]);
    EXPECT_NE(r.Err.find("reads through its parent '" + folder + "/base.vhdx'"), std::string::npos)
        << r.Err;
  }
  EXPECT_TRUE(Shell("diff -r raw out-vhdx"));

  // Only a relative path, from a folder of its own.
  ASSERT_TRUE(Shell("mkdir -p vm"));
  ASSERT_TRUE(WriteDifferencingVhdx(folder + "/base.vhdx", parent, folder + "/vm/relative.vhdx",
                                    disk, "..\\base.vhdx", "", error))
      << error;
  const tagRun relative = Run(Listing(0, "") + " " + P("vm/relative.vhdx"));
  EXPECT_EQ(relative.Status, 0) << relative.Err;
  EXPECT_EQ(relative.Out, expected[0]);
  EXPECT_NE(relative.Err.find("reads through its parent '" + folder + "/vm/../base.vhdx'"),
            std::string::npos)
      << relative.Err;

  // No path at all: refused rather than read with holes.
  ASSERT_TRUE(WriteDifferencingVhdx(folder + "/base.vhdx", parent, folder + "/nameless.vhdx", disk,
                                    "", "", error))
      << error;
  const tagRun nameless = Run("volumes " + P("nameless.vhdx"));
  EXPECT_EQ(nameless.Status, 2);
  EXPECT_NE(nameless.Err.find(
                "nameless.vhdx': it is a differencing disk whose parent's name cannot be read"),
            std::string::npos)
      << nameless.Err;

  ASSERT_TRUE(Shell("rm base.vhdx"));
  const tagRun r = Run("volumes " + P("child.vhdx"));
  EXPECT_EQ(r.Status, 2);
  EXPECT_NE(r.Err.find("base.vhdx' is missing"), std::string::npos) << r.Err;
}

// ------------------------------------------- disks read through qemu-nbd

// The stored names of backing files and parents are looked for beside the
// file that names them, never in the working folder; the file used is
// named; a missing one, a loop of them and an encrypted image are refused.
TEST_F(DiskKinds, BackingFilesAreFoundBesideTheImageOnly) {
  ASSERT_TRUE(
      Shell("rm -rf lone elsewhere && mkdir -p lone elsewhere/gone && "
            "qemu-img convert -f raw -O qcow2 d.img lone/base.qcow2 && "
            "cd lone && qemu-img create -f qcow2 -b base.qcow2 -F qcow2 top.qcow2"));
  // From another folder, the relative name is relative to the image's.
  const std::string inLone = "cd " + P("elsewhere") + " && ";
  tagRun r = RunProgramWith(inLone, "volumes --json ../lone/top.qcow2", folder);
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, expected[0]);
  EXPECT_NE(r.Err.find("reads through its backing file '../lone/base.qcow2'"), std::string::npos)
      << r.Err;
  // Missing beside it: a disk of that name in the working folder is not it.
  ASSERT_TRUE(Shell("mv lone/base.qcow2 elsewhere/base.qcow2"));
  r = RunProgramWith(inLone, "volumes --json ../lone/top.qcow2", folder);
  EXPECT_EQ(r.Status, 2) << r.Err;
  EXPECT_NE(r.Err.find("its backing file 'base.qcow2' is missing"), std::string::npos) << r.Err;
  EXPECT_EQ(r.Out, "");
  // An absolute name that is gone: the file of its last part beside it.
  ASSERT_TRUE(
      Shell("mv elsewhere/base.qcow2 elsewhere/gone/ && cd lone && rm top.qcow2 && "
            "qemu-img create -f qcow2 -b \"$PWD/../elsewhere/gone/base.qcow2\" -F qcow2 "
            "top.qcow2 && mv ../elsewhere/gone/base.qcow2 ."));
  r = Run("volumes --json " + P("lone/top.qcow2"));
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, expected[0]);
  EXPECT_NE(r.Err.find("reads through its backing file '" + folder + "/lone/base.qcow2'"),
            std::string::npos)
      << r.Err;

  struct Refusal {
    const char* Make;
    const char* Says;
  } refusals[] = {
      {"qemu-img create -f qcow2 -b base.qcow2 -F qcow2 top.qcow2 && "
       "qemu-img rebase -u -f qcow2 -b top.qcow2 -F qcow2 top.qcow2",
       "chain of backing files loops back to"},
      {"qemu-img create -f qcow2 -b base.qcow2 -F qcow2 mid.qcow2 && "
       "qemu-img create -f qcow2 -b mid.qcow2 -F qcow2 top.qcow2 && "
       "qemu-img rebase -u -f qcow2 -b top.qcow2 -F qcow2 mid.qcow2",
       "chain of backing files loops back to"},
      // The encryption method in the header: 2 is LUKS.
      {"qemu-img convert -f raw -O qcow2 ../d.img top.qcow2 && "
       "printf '\\000\\000\\000\\002' | dd of=top.qcow2 bs=1 seek=32 conv=notrunc",
       "encrypted qcow2 images cannot be read"},
  };
  for (const Refusal& f : refusals) {
    SCOPED_TRACE(f.Make);
    ASSERT_TRUE(Shell(std::string("cd lone && rm -f top.qcow2 mid.qcow2 && ") + f.Make));
    r = Run("volumes " + P("lone/top.qcow2"));
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(f.Says), std::string::npos) << r.Err;
  }
}

// A single-file VMDK renamed reads its own data, also beside a disk of the
// name its descriptor still gives.
TEST_F(DiskKinds, RenamedSingleFileVmdksReadTheirOwnData) {
  std::vector<uint8_t> other(disk.size(), 0x11);
  WriteAll(folder + "/other.img", std::string(other.begin(), other.end()));
  for (const char* subformat : {"monolithicSparse", "streamOptimized"}) {
    SCOPED_TRACE(subformat);
    ASSERT_TRUE(Shell(std::string("rm -f k.vmdk renamed.vmdk && qemu-img convert -f raw -O vmdk "
                                  "-o subformat=") +
                      subformat + " d.img k.vmdk && mv k.vmdk renamed.vmdk"));
    for (int beside = 0; beside < 2; ++beside) {
      if (beside) {
        ASSERT_TRUE(Shell(std::string("qemu-img convert -f raw -O vmdk -o subformat=") + subformat +
                          " other.img k.vmdk"));
      }
      for (int i = 0; i < 2; ++i) {
        const tagRun r = Run(Listing(i, "") + " " + P("renamed.vmdk"));
        EXPECT_EQ(r.Status, 0) << r.Err;
        EXPECT_EQ(r.Out, expected[i]) << beside;
      }
    }
  }
}

// Without qemu-nbd the kinds qemu reads are refused, naming the package.
TEST_F(DiskKinds, WithoutQemuNbdTheKindsItReadsAreRefused) {
  ASSERT_TRUE(
      Shell("rm -rf nopath && mkdir nopath && "
            "qemu-img convert -f raw -O vmdk d.img k.vmdk && "
            "qemu-img convert -f raw -O qcow2 d.img k.qcow2"));
  struct Case {
    const char* Open;
    const char* Says;
  } cases[] = {
      {"k.vmdk", "reading VMDK images needs qemu-nbd (Debian package qemu-utils)"},
      {"k.qcow2", "reading qcow2 images needs qemu-nbd (Debian package qemu-utils)"},
  };
  for (const Case& c : cases) {
    const tagRun r =
        RunProgram("volumes " + P(c.Open), folder, "PATH=" + Quote(folder + "/nopath") + " ");
    EXPECT_EQ(r.Status, 2) << r.Err;
    EXPECT_NE(r.Err.find(c.Says), std::string::npos) << r.Err;
  }
  // Raw disks still read.
  const tagRun raw =
      RunProgram("volumes --json " + P("d.img"), folder, "PATH=" + Quote(folder + "/nopath") + " ");
  EXPECT_EQ(raw.Status, 0) << raw.Err;
}

// What qemu-nbd and qemu-img say on a run that goes on is passed on in
// batch commands as qemu's, with the image's name.
TEST_F(DiskKinds, WhatQemuSaysGoesToStderrAsQemus) {
  ASSERT_TRUE(
      Shell("rm -rf talk && mkdir talk && qemu-img convert -f raw -O qcow2 d.img k.qcow2 && "
            "for p in qemu-nbd qemu-img; do printf '#!/bin/sh\\necho \"%s: warning: said by "
            "%s\" >&2\\nexec %s \"$@\"\\n' $p $p \"$(command -v $p)\" >talk/$p && "
            "chmod +x talk/$p; done"));
  const tagRun r = RunProgram("volumes --json " + P("k.qcow2"), folder,
                              "PATH=" + Quote(folder + "/talk") + ":$PATH ");
  EXPECT_EQ(r.Status, 0) << r.Err;
  EXPECT_EQ(r.Out, expected[0]);
  for (const char* p : {"qemu-nbd", "qemu-img"}) {
    const std::string line =
        "nwrecover: '" + folder + "/k.qcow2': " + p + ": warning: said by " + p + "\n";
    EXPECT_NE(r.Err.find(line), std::string::npos) << r.Err;
  }
}

// qemu-nbd killed while extract reads through it: the run goes on to its
// end with the sectors it can no longer read as failed, says so once and
// ends with exit 1, and leaves no process or socket behind.
TEST_F(DiskKinds, AQemuNbdKilledDuringExtractEndsTheReadsWithExit1) {
  // A file large enough that its extract outlasts the shell's look.
  tagNwImageSpec spec;
  spec.Disks = {{}};
  tagNwVolumeSpec sys;
  sys.Name = "SYS";
  sys.Segments = {{0, 12000}};
  sys.Root = {NwDir("PUBLIC", {NwFile("BIG.EXE", Bytes(40u << 20, 7))})};
  spec.Volumes = {sys};
  tagNwImages big;
  std::string error;
  ASSERT_TRUE(BuildNwImages(spec, big, error)) << error;
  WriteAll(folder + "/big.img", std::string(big.Disks[0].begin(), big.Disks[0].end()));
  ASSERT_TRUE(
      Shell("rm -rf kill-out kill-tmp && mkdir kill-tmp && "
            "qemu-img convert -f raw -O qcow2 big.img k.qcow2 && rm big.img"));
  // The program is held (SIGSTOP) once it makes the folder of the large
  // file, while its qemu-nbd is killed. On a loaded machine the program may
  // have saved the whole file before the shell saw the folder: that run
  // shows nothing and is made again.
  const std::string script =
      "cd " + Quote(folder) + " || exit 1; for try in 1 2 3 4 5 6; do rm -rf kill-out; TMPDIR=" +
      Quote(folder + "/kill-tmp") + " " + Quote(NWR_BINARY) +
      " extract -p SYS: -o kill-out k.qcow2 >kill.out 2>kill.err & pid=$!; "
      "while [ ! -d kill-out/PUBLIC ] && [ $SECONDS -lt 60 ]; do :; done; "
      "kill -STOP $pid; size=$(stat -c %s kill-out/PUBLIC/BIG.EXE 2>/dev/null || echo 0); "
      "if [ \"$size\" -ge " +
      std::to_string(40u << 20) +
      " ]; then kill -CONT $pid; wait $pid; "
      "continue; fi; "
      "child=$(pgrep -P $pid qemu-nbd); kill -KILL $child; kill -CONT $pid; "
      "wait $pid; echo $? >kill.status; echo $child >kill.child; exit 0; done; exit 1";
  ASSERT_EQ(std::system(("bash -c " + Quote(script)).c_str()), 0)
      << "the program saved the file whole before it could be held, six times";
  EXPECT_EQ(ReadAll(folder + "/kill.status"), "1\n") << ReadAll(folder + "/kill.err");
  const std::string err = ReadAll(folder + "/kill.err");
  const std::string says = "qemu-nbd, which reads it, stopped (it was killed by signal 9)";
  ASSERT_NE(err.find(says), std::string::npos) << err;
  EXPECT_EQ(err.find(says, err.find(says) + 1), std::string::npos) << err;
  EXPECT_NE(err.find("Unreadable Sectors"), std::string::npos) << err;
  const std::string child = ReadAll(folder + "/kill.child");
  ASSERT_GT(child.size(), 1u);
  EXPECT_FALSE(Shell("kill -0 " + child)) << "qemu-nbd " << child << " is still there";
  EXPECT_TRUE(Shell("[ -z \"$(ls -A kill-tmp)\" ]")) << "a socket folder is left";
}

}  // namespace
