// What the volume targets do with an opened volume: open it as the program
// does, walk its tree to any depth and save it whole into the folder tree in
// memory, bounded in the work one input may ask for.
#pragma once

#include <cstdint>
#include <vector>

#include "fuzz_input.h"

class CNetWareVolume;

// Far above what any real disk of a fuzz input holds, low enough that no
// input takes a second.
inline constexpr uint32_t kFuzzMaxSaved = 4096;              // files and folders
inline constexpr uint64_t kFuzzMaxSavedBytes = 16ull << 20;  // bytes written
inline constexpr uint32_t kFuzzMaxTreeRows = 4096;

void FuzzOpenAndSave(CNetWareVolume& volume);

// LLVMFuzzerInitialize of the volume targets: batch keyboard, extended
// memory, saving into memory. 0 when ready.
int FuzzVolumeInitialize();
// Attaches the disks, builds the volumes their partitions list and opens,
// walks and saves the first four; detaches them again.
void FuzzOpenAndSaveAll(std::vector<tagFuzzDisk> disks);
