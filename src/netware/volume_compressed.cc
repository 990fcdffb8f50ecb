// Compressed files: the signature at the start of a file's data, and the
// pass that marks the files that carry it in both directory copies on disk.
//
// Each directory copy gets its own unit back, changed only in the entries
// that were marked: an entry of copy 2 takes the change of the entry of
// copy 1 with the same identifier. So a copy that differs from the other
// (the good one, perhaps) is never overwritten by it.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "disk/physdisk.h"
#include "netware/fat.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "xms/xms.h"

namespace {

constexpr uint8_t kNameAttribute = 0xF9;
constexpr uint8_t kNameLine = 2;

// The block numbers of a block list (released here), or none when it
// cannot be read.
std::vector<uint32_t> ListBlocks(CXMSBlock list, uint32_t size) {
  std::vector<uint32_t> blocks;
  if (list == 0) return blocks;
  std::vector<uint8_t> records(size);
  if (size != 0 && RestoreFromXMS(list, records.data(), 0, size)) {
    for (uint32_t r = 0; r + kBlockListRecordSize <= size; r += kBlockListRecordSize) {
      blocks.push_back(ReadLE32(&records[r + kFatLink]));
    }
  }
  return blocks;
}

// An entry that the pass examines: a file of a directory below the root.
uint8_t IsMarkable(const uint8_t* entry) {
  return static_cast<int32_t>(ReadLE32(entry + kDirParent)) > 0 &&
         (entry[kDirAttributes] & kAttrDirectory) == 0;
}

// Sets the size and the compressed bit; 1 when a byte changed.
uint8_t MarkEntry(uint8_t* entry, uint32_t size) {
  uint8_t before[8];
  std::memcpy(before, entry + kDirFileSize, 4);
  before[4] = entry[kDirAttributesHigh];
  WriteLE32(entry + kDirFileSize, size);
  entry[kDirAttributesHigh] |= kAttrHighCompressed;
  return std::memcmp(before, entry + kDirFileSize, 4) != 0 ||
         before[4] != entry[kDirAttributesHigh];
}

}  // namespace

std::vector<uint32_t> CNetWareVolume::DirectoryBlocks(uint32_t first) {
  uint32_t size = 0;
  CXMSBlock list = ReturnXMSBlocksList(first, size);
  return ListBlocks(std::move(list), size);
}

uint32_t CNetWareVolume::CheckFileForCompression(int32_t firstBlock) {
  uint8_t sector[kSectorSize] = {};
  const uint32_t first = static_cast<uint32_t>(firstBlock);
  uint8_t ok =
      (first & kPieceFlag) ? SubBlockIO(first, 0, 1, sector, 0) : BlockIO(first, 0, sector, 1, 0);
  if (!ok || !IsCompressedHeader(sector)) return 0;
  return ReadLE32(sector + kCompressedSize);
}

uint8_t CNetWareVolume::MarkAllCompressed() {
  MarkFailureText.clear();
  // Every disk that holds a segment must take the writes.
  for (uint8_t i = 0; i < NoOfSegments; ++i) {
    CNetWareSegment* segment = Segments ? Segments[FirstSegment + i] : nullptr;
    CNetWarePartition* partition = segment ? segment->GetPartition() : nullptr;
    PhysDisk* disk = partition ? partition->GetPhysicalDisk() : nullptr;
    if (disk == nullptr || !BiosDriveWritable(disk->GetDiskNo())) {
      ErrorBox("Disk is write-protected: restart with --writable");
      return 0;
    }
  }
  tagNWVOLUME* info = GetVolumeInfoPtr();
  const uint32_t spb = info->SectorsPerBlock;
  if (!ValidSectorsPerBlock(spb) || FatHandle == 0) return 0;

  const std::vector<uint32_t> copy1 = DirectoryBlocks(info->FirstDirBlock1);
  const std::vector<uint32_t> copy2 = DirectoryBlocks(info->FirstDirBlock2);
  const size_t blocks = copy1.size() < copy2.size() ? copy1.size() : copy2.size();

  uint8_t unit1[kUnitSize];
  uint8_t unit2[kUnitSize];
  char name[kDirNameSize + 1];
  // The files whose change a failed write kept from a copy, and the first
  // such write.
  uint32_t failedFiles = 0;
  std::string reason;
  auto write = [&](uint8_t copy, uint32_t block, uint32_t s, uint8_t* unit) {
    if (BlockIO(block, static_cast<uint16_t>(s), unit, kSectorsPerUnit, 1)) return uint8_t{1};
    if (reason.empty())
      reason = "Write Error In Directory Copy " + std::to_string(copy) + ", Block " +
               std::to_string(block);
    return uint8_t{0};
  };
  for (size_t b = 0; b < blocks; ++b) {
    for (uint32_t s = 0; s < spb; s += kSectorsPerUnit) {
      const uint8_t read1 = BlockIO(copy1[b], static_cast<uint16_t>(s), unit1, kSectorsPerUnit, 0);
      const uint8_t read2 = BlockIO(copy2[b], static_cast<uint16_t>(s), unit2, kSectorsPerUnit, 0);
      if (!read1 && !read2) continue;
      // The entries are examined in copy 1, or in copy 2 when copy 1's unit
      // cannot be read; a unit that was not read is never written.
      uint8_t* source = read1 ? unit1 : unit2;
      uint8_t* other = read1 ? (read2 ? unit2 : nullptr) : nullptr;
      uint32_t changedSource = 0;  // entries changed in each unit
      uint32_t changedOther = 0;
      for (uint32_t e = 0; e < kDirEntriesPerUnit; ++e) {
        uint8_t* entry = source + kDirEntrySize * e;
        if (!IsMarkable(entry)) continue;
        const uint32_t size =
            CheckFileForCompression(static_cast<int32_t>(ReadLE32(entry + kDirFirstBlock)));
        uint8_t length = entry[kDirNameLength];
        if (length > kDirNameSize) length = kDirNameSize;
        std::memcpy(name, entry + kDirName, length);
        name[length] = '\0';
        PrintMessage(name, kNameAttribute, 1, kNameLine);
        if (size == 0) continue;
        changedSource += MarkEntry(entry, size);
        if (other == nullptr) continue;
        const uint32_t id = ReadLE32(entry + kDirEntryID);
        // The same entry in the other copy: the same slot first, then any
        // slot of the unit with the same identifier.
        for (uint32_t f = 0; f < kDirEntriesPerUnit; ++f) {
          uint8_t* twin = other + kDirEntrySize * ((e + f) % kDirEntriesPerUnit);
          if (ReadLE32(twin + kDirEntryID) == id && IsMarkable(twin)) {
            changedOther += MarkEntry(twin, size);
            break;
          }
        }
      }
      // A file counts once: every file changed in the unit examined when
      // its write failed, else those whose twin's write failed.
      if (read1) {
        const uint8_t wrote1 = !changedSource || write(1, copy1[b], s, unit1);
        const uint8_t wrote2 = !changedOther || write(2, copy2[b], s, unit2);
        failedFiles += !wrote1 ? changedSource : !wrote2 ? changedOther : 0;
      } else if (changedSource && !write(2, copy2[b], s, unit2)) {
        failedFiles += changedSource;
      }
    }
  }
  if (reason.empty()) return 1;
  MarkFailureText = std::to_string(failedFiles) + " Files Could Not Be Marked: " + reason;
  return 0;
}
