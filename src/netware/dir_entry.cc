/*
 * Decodes raw directory bytes: FillDirEntry turns one 128-byte entry into a record, and the two
 * sub-allocation functions size and unpack the node's table. Both step through the node with
 * NextValue, so the size one reports ends right behind the last value the other reads.
 */
#include "netware/dir_entry.h"

#include <cstring>

#include "util/heap.h"

uint8_t FillDirEntry(tagNWDIRENTRY* record, const uint8_t* entry, int8_t dirsOnly) {
  // The volume's system entry has parent 0xFFFFFFFD, above the limit, so it is refused here before
  // the record is touched.
  const uint32_t parent = ReadLE32(entry + kDirParent);
  if (parent > kMaxParentID) return 0;
  record->Deleted = (entry[kDirFlags] & kFlagDeleted) ? 1 : 0;
  const uint8_t attributes = entry[kDirAttributes];
  const uint8_t directory = (attributes & kAttrDirectory) ? 1 : 0;
  if (dirsOnly && !directory) return 0;
  if (entry[kDirNameSpace] != kDosNameSpace) return 0;

  record->Attributes = attributes;
  std::memcpy(record->Name, entry + kDirName, kDirNameSize);
  const uint8_t length = entry[kDirNameLength];
  record->Name[length <= kDirNameSize ? length : kDirNameSize] = 0;
  record->Name[kDirNameSize] = 0;

  record->FileSize = directory ? 0 : ReadLE32(entry + kDirFileSize);
  record->FirstBlock = ReadLE32(entry + kDirFirstBlock);
  record->ParentID = parent;
  record->EntryID = ReadLE32(entry + kDirEntryID);
  record->Compressed = (entry[kDirAttributesHigh] & kAttrHighCompressed) ? 1 : 0;
  record->TimeStamp = ReadLE16(entry + kDirTime);
  record->DateStamp = ReadLE16(entry + kDirDate);
  return 1;
}

namespace {

// From 0x7C the step reaches 128, an entry boundary, and goes on to 144, byte 0x10 of the next
// entry.
uint32_t NextValue(uint32_t position) {
  position += 4;
  if (position % kDirEntrySize == 0) position += kSubAllocSkip;
  return position;
}

}  // namespace

uint32_t SubAllocNodeSize(uint8_t spb) {
  if (!ValidSectorsPerBlock(spb)) return 0;
  // With 8 sectors per block, six steps lead from 20 to the seventh value at 44, giving 48 bytes.
  uint32_t position = kSubAllocFirstValue;
  for (uint32_t k = 1; k < static_cast<uint32_t>(spb) - 1; ++k) position = NextValue(position);
  return position + 4;
}

uint32_t* SubAllocatedBlocks(const uint8_t* node, uint8_t spb) {
  if (!ValidSectorsPerBlock(spb)) return nullptr;
  const uint32_t count = static_cast<uint32_t>(spb) - 1;
  uint32_t* blocks = static_cast<uint32_t*>(HeapAlloc(count * sizeof(uint32_t)));
  if (!blocks) return nullptr;
  uint32_t position = kSubAllocFirstValue;
  for (uint32_t k = 0; k < count; ++k) {
    blocks[k] = ReadLE32(node + position);
    position = NextValue(position);
  }
  return blocks;
}
