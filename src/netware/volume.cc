#include "netware/volume.h"

#include "netware/segment.h"
#include "xms/xms.h"

uint8_t CNetWareVolume::Create(uint8_t noOfSegments, uint8_t firstSegment,
                               CNetWareSegment** segments, uint8_t totalSegments) {
  NoOfSegments = noOfSegments;
  FirstSegment = firstSegment;
  Segments = segments;
  return segments != nullptr && noOfSegments != 0 && firstSegment < totalSegments;
}

tagNWVOLUME* CNetWareVolume::GetVolumeInfoPtr() {
  if (Segments == nullptr || NoOfSegments == 0 || Segments[FirstSegment] == nullptr) {
    return &EmptyInfo;
  }
  return &Segments[FirstSegment]->VolumeInfo;
}

uint32_t CNetWareVolume::BlockBytes() {
  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  return ValidSectorsPerBlock(spb) ? spb * kSectorSize : 0;
}

void CNetWareVolume::CleanUp() {
  uint16_t* handles[] = {&FatListHandle, &FatHandle, &DirHandle, &SubAllocHandle};
  for (uint16_t* handle : handles) {
    if (*handle != 0) {
      ReleaseMemory(*handle);
      *handle = 0;
    }
  }
  FatListSize = 0;
  FatSize = 0;
  DirSize = 0;
  CachedFatBlock = 0xFFFFFFFF;
}
