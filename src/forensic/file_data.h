// Reads a file entry's data the way saving does (whole blocks along its
// chain, sector by sector where a block does not read, unreadable sectors
// as zeros, a sub-allocated last piece) and hands every byte once to the
// hashes, recording where each piece lies on which image. The runs and
// the block buffer are standard containers: they throw std::bad_alloc when
// memory runs out, which the command running the read catches.
#pragma once

#include "forensic/file_record.h"
#include "forensic/hashes.h"

class CNetWareVolume;

// Fills record.Recovered, Runs, the hashes and, for a file not read whole,
// ReadWhole 0 and Error. 0 only when the hashes could not be made.
uint8_t ReadFileData(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record);
// Only the runs, along the chain, reading no data (for a file just saved,
// whose sub-allocation chains the save has looked up).
void FileDataRuns(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record);

// Where sector of volume block block lies: the image (its place among the
// attached disks) and the byte offset on it, redirected units at the place
// they were moved to. 0 when no segment of the volume holds the block.
uint8_t LocateVolumeSector(CNetWareVolume& volume, uint32_t block, uint32_t sector, uint32_t& disk,
                           uint64_t& offset);
