/*
 * Recognises a volume table sector and decodes its entries into tagNWVOLUME records.
 * FillVolumeEntry works on a raw pointer, so its caller must supply a whole entry, one numbered
 * below the capped count.
 */
#include "netware/volume_table.h"

#include <cstring>

uint8_t IsVolumeTable(const uint8_t* sector) {
  return std::memcmp(sector, kVolumeTableSignature, kVolumeTableSignatureLength) == 0;
}

uint8_t NoOfVolumeTableEntries(const uint8_t* sector) {
  const uint8_t count = sector[kVolumeTableCount];
  // A stored count of 200 comes back as 8, while a count of 5 is returned as it is.
  return count < kMaxVolumeEntries ? count : static_cast<uint8_t>(kMaxVolumeEntries);
}

void FillVolumeEntry(tagNWVOLUME* volume, const uint8_t* entry) {
  std::memcpy(volume->VolumeName, entry + kVolName, kVolNameSize);
  volume->VolumeName[kVolNameSize] = 0;
  const uint8_t shift = entry[kVolBlockShift];
  // Shift 3 gives 8 sectors, and 7 gives 128, the largest power of two a byte holds.
  volume->SectorsPerBlock = shift < 8 ? static_cast<uint8_t>(1u << shift) : uint8_t{0};
  volume->NoOfSegments = entry[kVolNoOfSegments];
  volume->SegmentNo = entry[kVolSegmentNo];
  volume->SegmentStartSector = ReadLE32(entry + kVolSegmentStartSector);
  volume->SegmentSizeInSectors = ReadLE32(entry + kVolSegmentSizeInSectors);
  volume->VolumeSizeInBlocks = ReadLE32(entry + kVolVolumeSizeInBlocks);
  volume->FirstVolumeBlock = ReadLE32(entry + kVolFirstVolumeBlock);
  volume->FirstFatBlock1 = ReadLE32(entry + kVolFirstFatBlock1);
  volume->FirstFatBlock2 = ReadLE32(entry + kVolFirstFatBlock2);
  volume->FirstDirBlock1 = ReadLE32(entry + kVolFirstDirBlock1);
  volume->FirstDirBlock2 = ReadLE32(entry + kVolFirstDirBlock2);
}
