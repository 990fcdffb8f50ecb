#include "imagebuilder/image_builder.h"
#include "platform/bios_disk.h"

uint8_t AttachNwImages(const tagNwImages& images, uint8_t writable) {
  BiosDetachAll();
  for (size_t i = 0; i < images.Disks.size(); ++i)
    if (BiosAttachMemory(images.Disks[i], writable) != kFirstHardDisk + i) return 0;
  return 1;
}

uint8_t MakeNwSectorsUnreadable(const tagNwImages& images, uint8_t volume, uint32_t block,
                                uint32_t sector, uint32_t count) {
  // Sector by sector: a redirected unit sends its sectors elsewhere than its
  // neighbours. Nothing is marked unless every sector can be.
  uint8_t disk = 0;
  uint64_t absolute = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (!LocateNwSector(images, volume, block, sector + i, disk, absolute) ||
        BiosDriveSectors(static_cast<uint8_t>(kFirstHardDisk + disk)) <= absolute)
      return 0;
  for (uint32_t i = 0; i < count; ++i) {
    LocateNwSector(images, volume, block, sector + i, disk, absolute);
    BiosAddUnreadable(static_cast<uint8_t>(kFirstHardDisk + disk), absolute, 1);
  }
  return 1;
}
