/*
 * Follows an entry's data from its first block along the chain, or into a sub-allocated piece, and
 * turns each part into a byte range on a disk. ReadFileData reads and hashes the data as well and
 * puts what went wrong into words; FileDataRuns makes the same walk for the places alone. Both
 * hand their ranges to AddRun, which asks LocateVolumeSector for the place and merges neighbours.
 * The places of pieces come from tables that PieceIO builds, so without an earlier PieceIO for
 * that piece size they are missing from the runs.
 */
#include "forensic/file_data.h"

#include <cstring>
#include <vector>

#include "disk/physdisk.h"
#include "netware/fat.h"
#include "netware/partition.h"
#include "netware/segment.h"
#include "netware/volume.h"
#include "platform/bios_disk.h"
#include "xms/xms.h"

namespace {

// Adds [fileOffset, +length) at the sector's place, joined to the last run
// when it continues it.
void AddRun(CNetWareVolume& volume, tagFileRecord& record, uint32_t block, uint32_t sector,
            uint64_t fileOffset, uint64_t length) {
  uint32_t disk = 0;
  uint64_t offset = 0;
  // A part without a known place is left out of the runs; the callers still advance their file
  // offset, so later runs stay right.
  if (!LocateVolumeSector(volume, block, sector, disk, offset)) return;
  if (!record.Runs.empty()) {
    tagByteRun& last = record.Runs.back();
    // A run grows only if it continues on the same disk both in the file and on the disk: file
    // offset 0, disk offset 10240, length 4096 is continued by 4096 at 14336.
    if (last.Disk == disk && last.FileOffset + last.Length == fileOffset &&
        last.ImageOffset + last.Length == offset) {
      last.Length += length;
      return;
    }
  }
  record.Runs.push_back(tagByteRun{fileOffset, offset, length, disk});
}

std::string Count(uint64_t value) {
  return std::to_string(static_cast<unsigned long long>(value));
}

// The block of the sub-allocation chain that holds sector chainSector of
// the pieces of k sectors (built by an earlier PieceIO); kChainEnd when
// none.
uint32_t PieceBlock(CNetWareVolume& volume, uint32_t k, uint32_t chainSector, uint32_t spb) {
  const uint32_t slot = k - 1;
  if (slot >= kMaxSectorsPerBlock - 1 || !volume.GetSubChainHandle(slot)) return kChainEnd;
  // The chain's blocks are counted as one row of sectors: with 8 sectors per block, sector 19 lies
  // in record 2, and the caller takes 19 % 8 = 3 as the sector inside it.
  const uint32_t record = chainSector / spb;
  if (record >= volume.GetSubChainRecords(slot)) return kChainEnd;
  uint8_t entry[kBlockListRecordSize];
  if (!RestoreFromXMS(volume.GetSubChainHandle(slot), entry, record * kBlockListRecordSize,
                      kBlockListRecordSize))
    return kChainEnd;
  return ReadLE32(entry + kFatLink);
}

// Remaining and Done add up to the entry's size field. Done includes bytes replaced by zeros, and
// Failed counts sectors, not bytes.
struct tagReadState {
  uint64_t Remaining = 0;
  uint64_t Done = 0;
  uint32_t Failed = 0;
};

void ReadPiece(CNetWareVolume& volume, uint32_t piece, tagReadState& state, CFileHashes& hashes,
               tagFileRecord& record) {
  const uint32_t k = PieceSectors(piece);
  const uint32_t spb = volume.GetVolumeInfoPtr()->SectorsPerBlock;
  uint8_t sector[kSectorSize];
  for (uint32_t i = 0; i < k && state.Remaining > 0; ++i) {
    uint32_t bad = 0;
    uint8_t last = 0;
    volume.PieceIO(piece, i, 1, sector, 0, bad, last);
    if (bad) {
      state.Failed += bad;
      // Zeros keep the following bytes at their right offset in the hashed data.
      std::memset(sector, 0, sizeof sector);
    }
    const uint32_t n =
        state.Remaining < kSectorSize ? static_cast<uint32_t>(state.Remaining) : kSectorSize;
    hashes.Update(sector, n);
    // Pieces of the same size lie end to end: piece 3 of 5 sectors, sector 4, is chain sector 3 *
    // 5 + 4 = 19.
    const uint32_t chainSector = PieceIndex(piece) * k + i;
    const uint32_t block = PieceBlock(volume, k, chainSector, spb);
    if (block != kChainEnd && !(block & kPieceFlag))
      AddRun(volume, record, block, chainSector % spb, state.Done, n);
    state.Remaining -= n;
    state.Done += n;
  }
}

}  // namespace

uint8_t LocateVolumeSector(CNetWareVolume& volume, uint32_t block, uint32_t sector, uint32_t& disk,
                           uint64_t& offset) {
  for (uint8_t i = 0; volume.GetSegments() && i < volume.GetNoOfSegments(); ++i) {
    const CNetWareSegment* segment = volume.GetSegments()[volume.GetFirstSegment() + i];
    if (!segment) continue;
    // For a block before this segment the unsigned difference wraps to a huge number, so the one
    // comparison below checks both ends.
    const uint32_t r = block - segment->VolumeInfo.FirstVolumeBlock;
    if (r >= segment->GetSegmentSizeInBlocks()) continue;
    const CNetWarePartition* partition = segment->GetPartition();
    if (!partition || !partition->GetPhysicalDisk()) return 0;
    const uint64_t spb = segment->VolumeInfo.SectorsPerBlock;
    // The sector within the partition. Both start values are rounded down to a whole unit: if a
    // unit had 8 sectors, 35 would count as 32.
    uint64_t e = r * spb +
                 segment->VolumeInfo.SegmentStartSector / kSectorsPerUnit * kSectorsPerUnit +
                 partition->GetDataAreaOffset() / kSectorsPerUnit * kSectorsPerUnit + sector;
    const tagRedirection* table = partition->GetRedirectionTable();
    for (uint32_t n = 0; table && n < partition->GetNoOfRedirectedBlocks(); ++n) {
      // A redirected unit moves as a whole and the place inside it is kept: bad sector 800 with
      // replacement 5000 turns 803 into 5003. The scan goes on after a hit, so a later row can
      // move the result again.
      if (e >= table[n].BadSector && e - table[n].BadSector < kSectorsPerUnit)
        e = table[n].Replacement + (e - table[n].BadSector);
    }
    disk = static_cast<uint32_t>(partition->GetPhysicalDisk()->GetDiskNo() - kFirstHardDisk);
    // In bytes from the start of the disk, not of the partition.
    offset = (partition->GetStartSector() + e) * kSectorSize;
    return 1;
  }
  return 0;
}

// Returns 0 only when the hashes cannot be set up or finished. Data that is missing or unreadable
// still gives 1 and is told by ReadWhole and Error.
uint8_t ReadFileData(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record) {
  CFileHashes hashes;
  if (!hashes.Create()) return 0;
  record.Runs.clear();
  tagReadState state;
  state.Remaining = entry.FileSize;
  std::string shortReason;
  uint8_t endsEarly = 0;  // the data simply ends before the size field says
  const uint32_t spb = volume.GetVolumeInfoPtr()->SectorsPerBlock;
  const uint32_t blockBytes = volume.BlockBytes();
  const uint32_t first = entry.FirstBlock;
  // An empty file is complete without any block and gets the hashes of no data.
  if (state.Remaining == 0 || first == kNoData) {
    if (state.Remaining > 0) shortReason = "It Has No Data Blocks";
  } else if (first & kPieceFlag) {
    if (!IsPieceAddress(first)) {
      shortReason = "Its Piece Address Is Invalid";
    } else {
      ReadPiece(volume, first, state, hashes, record);
      if (state.Remaining > 0) {
        shortReason = "Its Data Is One Piece, Shorter Than Its Size";
        endsEarly = 1;
      }
    }
  } else if (blockBytes == 0) {
    shortReason = "The Volume's Block Size Is Invalid";
  } else {
    uint32_t listSize = 0;
    const CXMSBlock list = volume.ReturnXMSBlocksList(first, listSize);
    // Used below only if bytes are missing: a chain that breaks behind the file's last byte does
    // no harm.
    const uint8_t chainStatus = volume.GetLastChainStatus();
    std::vector<uint8_t> records;
    if (list != 0) {
      records.resize(listSize);
      if (listSize != 0 && !RestoreFromXMS(list, records.data(), 0, listSize)) records.clear();
    }
    // Tells a list that could not be had or copied from one that is really empty, which counts as
    // a chain that ends early.
    const uint8_t listLost = list == 0 || (listSize != 0 && records.empty());
    std::vector<uint8_t> block(blockBytes);
    const size_t count = records.size() / kBlockListRecordSize;
    uint8_t badPiece = 0;
    for (size_t r = 0; r < count && state.Remaining > 0; ++r) {
      const uint32_t number = ReadLE32(&records[r * kBlockListRecordSize + kFatLink]);
      if (number & kPieceFlag) {
        if (IsPieceAddress(number))
          ReadPiece(volume, number, state, hashes, record);
        else
          badPiece = 1;
        break;  // a piece ends the chain
      }
      // The whole block is tried first; only if that fails is it read sector by sector, so that
      // one bad sector does not cost the others.
      if (!volume.BlockIO(number, 0, block.data(), static_cast<uint16_t>(spb), 0)) {
        for (uint32_t s = 0; s < spb; ++s) {
          uint8_t* at = block.data() + kSectorSize * s;
          if (!volume.BlockIO(number, static_cast<uint16_t>(s), at, 1, 0)) {
            std::memset(at, 0, kSectorSize);
            // Bad sectors behind the end of the file are not counted: with 1000 bytes left, only
            // sectors 0 and 1 matter.
            if (static_cast<uint64_t>(s) * kSectorSize < state.Remaining) ++state.Failed;
          }
        }
      }
      const uint32_t n =
          state.Remaining < blockBytes ? static_cast<uint32_t>(state.Remaining) : blockBytes;
      hashes.Update(block.data(), n);
      // Places are looked up unit by unit because redirection moves single units. Where nothing
      // was moved, AddRun joins them again.
      for (uint32_t s = 0; s * kSectorSize < n; s += kSectorsPerUnit) {
        const uint32_t bytes = n - s * kSectorSize < kUnitSize ? n - s * kSectorSize : kUnitSize;
        AddRun(volume, record, number, s, state.Done + s * kSectorSize, bytes);
      }
      state.Remaining -= n;
      state.Done += n;
    }
    if (state.Remaining > 0) {
      // The order matters: an invalid piece address explains the gap by itself, and an early end
      // is assumed only when no other cause is known.
      if (badPiece)
        shortReason = "Its Piece Address Is Invalid";
      else if (listLost || chainStatus == kChainNoMemory)
        shortReason = "Out Of Memory For Its Block List";
      else if (chainStatus == kChainCycle)
        shortReason = "Its Block Chain Loops";
      else if (chainStatus == kChainReadFailed)
        shortReason = "Its Block Chain Could Not Be Read";
      else if (chainStatus == kChainTooLong)
        shortReason = "Its Block Chain Is Longer Than The Volume";
      else {
        shortReason = "Its Block Chain Ends Early";
        endsEarly = 1;
      }
    }
  }
  if (!hashes.Finish()) return 0;
  record.Md5 = hashes.Md5;
  record.Sha1 = hashes.Sha1;
  record.Sha256 = hashes.Sha256;
  // Includes the sectors read as zeros, as do the hashes.
  record.Recovered = state.Done;
  std::string error;
  if (state.Failed > 0)
    error = "Read Error: " + Count(state.Failed) + " Unreadable Sectors Read As Zeros";
  // A compressed file is read as stored; its size field may give the size
  // it had before compression.
  if (!shortReason.empty() && !(entry.Compressed && endsEarly)) {
    if (!error.empty()) error += "; ";
    // Gives for example: Its Block Chain Ends Early: 4096 Of 10000 Bytes Read.
    error +=
        shortReason + ": " + Count(state.Done) + " Of " + Count(entry.FileSize) + " Bytes Read";
  }
  // A compressed file that ends early counts as whole, even though Recovered is then below its
  // size field.
  record.ReadWhole = error.empty();
  record.Error = error;
  return 1;
}

// Reads no file data, so unreadable sectors are listed like the others, and the hashes, Error and
// ReadWhole stay untouched.
void FileDataRuns(CNetWareVolume& volume, const tagNWDIRENTRY& entry, tagFileRecord& record) {
  record.Runs.clear();
  uint64_t remaining = entry.FileSize, done = 0;
  const uint32_t spb = volume.GetVolumeInfoPtr()->SectorsPerBlock;
  const uint32_t blockBytes = volume.BlockBytes();
  // Shares remaining and done with the loop below; both advance even when a sector's place is not
  // found.
  auto piece = [&](uint32_t address) {
    const uint32_t k = PieceSectors(address);
    for (uint32_t i = 0; i < k && remaining > 0; ++i) {
      const uint32_t n = remaining < kSectorSize ? static_cast<uint32_t>(remaining) : kSectorSize;
      const uint32_t chainSector = PieceIndex(address) * k + i;
      const uint32_t block = PieceBlock(volume, k, chainSector, spb);
      if (block != kChainEnd && !(block & kPieceFlag))
        AddRun(volume, record, block, chainSector % spb, done, n);
      remaining -= n;
      done += n;
    }
  };
  const uint32_t first = entry.FirstBlock;
  if (remaining == 0 || first == kNoData || blockBytes == 0) return;
  if (first & kPieceFlag) {
    if (IsPieceAddress(first)) piece(first);
    return;
  }
  uint32_t listSize = 0;
  CXMSBlock list = volume.ReturnXMSBlocksList(first, listSize);
  // Without the block list the runs stay empty, and the caller is not told why.
  if (list == 0) return;
  std::vector<uint8_t> records(listSize);
  if (listSize != 0 && !RestoreFromXMS(list, records.data(), 0, listSize)) records.clear();
  // The records are copied by now, so the extended memory is given back before the walk.
  list.Release();
  const size_t count = records.size() / kBlockListRecordSize;
  for (size_t r = 0; r < count && remaining > 0; ++r) {
    const uint32_t number = ReadLE32(&records[r * kBlockListRecordSize + kFatLink]);
    if (number & kPieceFlag) {
      if (IsPieceAddress(number)) piece(number);
      break;
    }
    const uint32_t n = remaining < blockBytes ? static_cast<uint32_t>(remaining) : blockBytes;
    for (uint32_t s = 0; s * kSectorSize < n; s += kSectorsPerUnit) {
      const uint32_t bytes = n - s * kSectorSize < kUnitSize ? n - s * kSectorSize : kUnitSize;
      AddRun(volume, record, number, s, done + s * kSectorSize, bytes);
    }
    remaining -= n;
    done += n;
  }
}
