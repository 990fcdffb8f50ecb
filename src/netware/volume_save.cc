// File data and saving: the sectors of sub-allocated pieces, the data of a
// file along its block list, and the three save operations.
//
// Saving never overwrites and never leaves the folder it starts in: every
// name is made safe (save_names.h) and every file and folder is created
// relative to the descriptor of the folder that holds it. A file that
// cannot be read whole is still saved (its unreadable sectors as zeros) and
// reported in the message window and in SaveLog.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "netware/fat.h"
#include "netware/file_filter.h"
#include "netware/key_poll.h"
#include "netware/volume.h"
#include "ui/paint.h"
#include "xms/xms.h"

namespace {

constexpr int16_t kEscKey = 27;
// Message window lines (the window is opened by the caller): the file being
// saved, and the last problem.
constexpr uint8_t kSavingLine = 2;
constexpr uint8_t kProblemLine = 3;
constexpr uint8_t kSavingAttribute = 0xF9;
constexpr uint8_t kProblemAttribute = 0xF4;

// One message window line, padded so that it covers what stood there.
void ShowLine(const std::string& text, uint8_t attribute, uint8_t line) {
  if (!MessageWindowOpen()) return;
  std::string padded = text;
  size_t inner = MessageWindowWidth > 2 ? MessageWindowWidth - 2u : 0u;
  if (padded.size() > inner) padded.resize(inner);
  padded.resize(inner, ' ');
  PrintMessage(padded.c_str(), attribute, 0, line);
}

// Writes all of bytes; 0 (with errno) on a failure.
uint8_t WriteAll(int file, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t n = write(file, bytes, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    bytes += n;
    count -= static_cast<size_t>(n);
  }
  return 1;
}

std::string Describe(uint32_t value) {
  return std::to_string(static_cast<unsigned long>(value));
}

// The records of a list in the form of FillDirEntriesForParentID.
std::vector<tagNWDIRENTRY> ReadRecords(uint16_t handle, uint32_t size) {
  std::vector<tagNWDIRENTRY> records(size / sizeof(tagNWDIRENTRY));
  if (!records.empty() &&
      !RestoreFromXMS(handle, records.data(), 0,
                      static_cast<uint32_t>(records.size() * sizeof(tagNWDIRENTRY)))) {
    records.clear();
  }
  return records;
}

uint8_t IsDirectory(const tagNWDIRENTRY& record) {
  return (record.Attributes & kAttrDirectory) != 0;
}

}  // namespace

void CNetWareVolume::ReleaseSubAllocChains() {
  for (uint32_t k = 0; k < kMaxSectorsPerBlock - 1; ++k) {
    if (SubChainHandle[k] != 0) ReleaseMemory(SubChainHandle[k]);
    SubChainHandle[k] = 0;
    SubChainRecords[k] = 0;
    SubChainBuilt[k] = 0;
  }
  SubChainFat = 0;
  SubChainTable = 0;
}

uint32_t CNetWareVolume::PieceIO(uint32_t piece, uint32_t sector, uint32_t count, uint8_t* buffer,
                                 int8_t write, uint32_t& failed, uint8_t& last) {
  failed = 0;
  last = 0;
  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  if (!IsPieceAddress(piece) || !ValidSectorsPerBlock(spb) || SubAllocHandle == 0) {
    failed = count;
    return 0;
  }
  const uint32_t k = PieceSectors(piece);
  const uint32_t index = PieceIndex(piece);
  if (sector >= k) {
    failed = count;
    return 0;
  }
  if (count > k - sector) {
    failed = count - (k - sector);
    count = k - sector;
  }

  if (SubChainFat != FatHandle || SubChainTable != SubAllocHandle) {
    ReleaseSubAllocChains();
    SubChainFat = FatHandle;
    SubChainTable = SubAllocHandle;
  }
  const uint32_t slot = k - 1;
  if (slot >= spb - 1) {  // the table holds SectorsPerBlock - 1 chains
    failed += count;
    return 0;
  }
  if (!SubChainBuilt[slot]) {
    SubChainBuilt[slot] = 1;
    uint8_t value[4];
    if (RestoreFromXMS(SubAllocHandle, value, 4 * slot, 4)) {
      const uint32_t first = ReadLE32(value);
      if (first != kChainEnd && !(first & kPieceFlag)) {
        uint32_t size = 0;
        SubChainHandle[slot] = ReturnXMSBlocksList(first, size);
        SubChainRecords[slot] = SubChainHandle[slot] ? size / kBlockListRecordSize : 0;
      }
    }
  }
  const uint16_t list = SubChainHandle[slot];
  const uint32_t records = SubChainRecords[slot];

  uint32_t done = 0;
  uint32_t i = 0;
  while (i < count) {
    // A run of sectors that lie in one block of the chain, moved at once.
    const uint32_t chainSector = index * k + sector + i;
    const uint32_t record = chainSector / spb;
    const uint32_t offset = chainSector % spb;
    if (record >= records) {
      failed += count - i;
      break;
    }
    uint32_t run = spb - offset;
    if (run > count - i) run = count - i;
    uint8_t entry[kBlockListRecordSize];
    uint32_t block = kChainEnd;
    if (RestoreFromXMS(list, entry, record * kBlockListRecordSize, kBlockListRecordSize)) {
      block = ReadLE32(entry + kFatLink);
    }
    uint8_t* at = buffer + kSectorSize * i;
    uint8_t ok = (block & kPieceFlag) ? 0
                                      : BlockIO(block, static_cast<uint16_t>(offset), at,
                                                static_cast<uint16_t>(run), write);
    if (ok) {
      done += run;
      last = ok;
    } else {
      // Sector by sector, so that only the bad ones count.
      for (uint32_t j = 0; j < run; ++j) {
        last = (block & kPieceFlag) ? 0
                                    : BlockIO(block, static_cast<uint16_t>(offset + j),
                                              at + kSectorSize * j, 1, write);
        if (last) {
          ++done;
        } else {
          ++failed;
          if (!write) std::memset(at + kSectorSize * j, 0, kSectorSize);
        }
      }
    }
    i += run;
  }
  return done;
}

uint8_t CNetWareVolume::SubBlockIO(uint32_t piece, uint16_t sector, uint16_t count, void* buffer,
                                   int8_t write) {
  uint32_t failed = 0;
  uint8_t last = 0;
  uint32_t done = PieceIO(piece, sector, count, static_cast<uint8_t*>(buffer), write, failed, last);
  return done == 0 ? 0 : last;
}

int16_t CNetWareVolume::WritePiece(int file, uint32_t remaining, uint32_t piece, uint32_t& failed,
                                   int& writeError, uint32_t& written) {
  const uint32_t k = IsPieceAddress(piece) ? PieceSectors(piece) : 0;
  int16_t lastKey = 0;
  uint8_t sector[kSectorSize];
  for (uint32_t i = 0; i < k && remaining > 0; ++i) {
    uint32_t bad = 0;
    uint8_t last = 0;
    PieceIO(piece, i, 1, sector, 0, bad, last);
    if (bad) {
      failed += bad;
      std::memset(sector, 0, sizeof sector);
    }
    const uint32_t n = remaining < kSectorSize ? remaining : kSectorSize;
    if (writeError == 0 && !WriteAll(file, sector, n)) writeError = errno ? errno : EIO;
    if (writeError == 0) written += n;
    remaining -= n;
    const int16_t key = PollKey();
    if (key != 0) lastKey = key;
    if (key == kEscKey) break;
  }
  return lastKey;
}

int16_t CNetWareVolume::SaveSubAllocatedBlock(int16_t file, int32_t remaining, uint32_t piece) {
  uint32_t failed = 0;
  uint32_t written = 0;
  int writeError = 0;
  if (remaining <= 0) return 0;
  return WritePiece(file, static_cast<uint32_t>(remaining), piece, failed, writeError, written);
}

int16_t CNetWareVolume::SaveFileIn(int folder, const tagNWDIRENTRY* entry,
                                   const std::string& where) {
  char diskName[sizeof entry->Name + 1] = {};
  std::memcpy(diskName, entry->Name, sizeof entry->Name);
  if (!Compare(diskName, FileFilters)) {
    ++SaveLog.Skipped;
    return 0;
  }
  std::string used;
  const int file = CreateSavedFile(folder, SavedName(diskName), used);
  const std::string path = where + (file >= 0 ? used : SavedName(diskName));
  auto problem = [&](const std::string& message) {
    SaveLog.Errors.push_back({path, message});
    ShowLine(path + ": " + message, kProblemAttribute, kProblemLine);
  };
  if (file < 0) {
    problem(std::string("Cannot Create The File: ") + std::strerror(errno));
    return 0;
  }
  ++SaveLog.Files;
  ShowLine("Saving " + path, kSavingAttribute, kSavingLine);

  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  const uint32_t blockBytes = BlockBytes();
  uint32_t remaining = entry->FileSize;
  uint32_t written = 0;
  uint32_t failed = 0;
  int writeError = 0;
  int16_t key = 0;
  std::string shortReason;

  const uint32_t first = entry->FirstBlock;
  if (remaining == 0 || first == kNoData) {
    if (remaining > 0) shortReason = "It Has No Data Blocks";
  } else if (first & kPieceFlag) {
    if (!IsPieceAddress(first)) {
      shortReason = "Its Piece Address Is Invalid";
    } else {
      const uint32_t pieceBytes = PieceSectors(first) * kSectorSize;
      const uint32_t n = remaining < pieceBytes ? remaining : pieceBytes;
      key = WritePiece(file, n, first, failed, writeError, written);
      remaining -= n;
    }
  } else if (blockBytes == 0) {
    shortReason = "The Volume's Block Size Is Invalid";
  } else {
    uint32_t listSize = 0;
    const uint16_t list = ReturnXMSBlocksList(first, listSize);
    const uint8_t chainStatus = GetLastChainStatus();
    std::vector<uint8_t> records;
    if (list != 0) {
      records.resize(listSize);
      if (listSize != 0 && !RestoreFromXMS(list, records.data(), 0, listSize)) records.clear();
      ReleaseMemory(list);
    }
    std::vector<uint8_t> block(blockBytes);
    const size_t count = records.size() / kBlockListRecordSize;
    for (size_t r = 0; r < count && remaining > 0 && key != kEscKey; ++r) {
      const uint32_t number = ReadLE32(&records[r * kBlockListRecordSize + kFatLink]);
      if (number & kPieceFlag) {
        if (!IsPieceAddress(number)) break;
        const uint32_t pieceBytes = PieceSectors(number) * kSectorSize;
        const uint32_t n = remaining < pieceBytes ? remaining : pieceBytes;
        key = WritePiece(file, n, number, failed, writeError, written);
        remaining -= n;
        break;  // a piece ends the chain
      }
      if (!BlockIO(number, 0, block.data(), static_cast<uint16_t>(spb), 0)) {
        for (uint32_t s = 0; s < spb; ++s) {
          uint8_t* at = block.data() + kSectorSize * s;
          if (!BlockIO(number, static_cast<uint16_t>(s), at, 1, 0)) {
            std::memset(at, 0, kSectorSize);
            // Only the sectors that hold file bytes count.
            if (static_cast<uint64_t>(s) * kSectorSize < remaining) ++failed;
          }
        }
      }
      const uint32_t n = remaining < blockBytes ? remaining : blockBytes;
      if (writeError == 0 && !WriteAll(file, block.data(), n)) writeError = errno ? errno : EIO;
      if (writeError == 0) written += n;
      remaining -= n;
      const int16_t pressed = PollKey();
      if (pressed != 0) key = pressed;
    }
    if (remaining > 0 && key != kEscKey) {
      if (list == 0) {
        shortReason = "Out Of Memory For Its Block List";
      } else if (chainStatus == kChainCycle) {
        shortReason = "Its Block Chain Loops";
      } else if (chainStatus == kChainReadFailed) {
        shortReason = "Its Block Chain Could Not Be Read";
      } else if (chainStatus == kChainTooLong) {
        shortReason = "Its Block Chain Is Longer Than The Volume";
      } else if (chainStatus == kChainNoMemory) {
        shortReason = "Out Of Memory For Its Block List";
      } else {
        shortReason = "Its Block Chain Ends Early";
      }
    }
  }

  if (writeError != 0) {
    problem(std::string("Write Error: ") + std::strerror(writeError));
  } else if (key == kEscKey) {
    problem("Stopped: " + Describe(written) + " Of " + Describe(entry->FileSize) + " Bytes Saved");
  } else {
    if (failed > 0) {
      problem("Read Error: " + Describe(failed) + " Unreadable Sectors Saved As Zeros");
    }
    if (!shortReason.empty()) {
      if (entry->Compressed) {
        // A compressed file is saved as stored; its size field may give the
        // size it had before compression.
        SaveLog.Warnings.push_back(
            {path, "Compressed: Saved As Stored, " + Describe(written) + " Bytes"});
      } else {
        problem(shortReason + ": " + Describe(written) + " Of " + Describe(entry->FileSize) +
                " Bytes Saved");
      }
    }
  }
  SaveLog.Bytes += written;

  time_t stamp = 0;
  if (DosDateTimeToLocal(entry->DateStamp, entry->TimeStamp, stamp)) {
    const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
    if (futimens(file, times) != 0) {
      SaveLog.Warnings.push_back({path, std::string("Time Not Set: ") + std::strerror(errno)});
    }
  } else {
    SaveLog.Warnings.push_back({path, "Date Or Time Out Of Range: Time Not Set"});
  }
  if (close(file) != 0 && writeError == 0) {
    problem(std::string("Write Error: ") + std::strerror(errno));
  }
  return key == kEscKey ? kEscKey : 0;
}

int16_t CNetWareVolume::SaveFile(tagNWDIRENTRY* entry) {
  if (entry == nullptr) return 0;
  return SaveFileIn(AT_FDCWD, entry, "");
}

int16_t CNetWareVolume::SaveFiles(uint16_t handle, uint32_t size) {
  const std::vector<tagNWDIRENTRY> records = ReadRecords(handle, size);
  // Live entries first, so that a live file keeps the plain name.
  for (uint8_t deleted = 0; deleted < 2; ++deleted) {
    for (const tagNWDIRENTRY& record : records) {
      if ((record.Deleted != 0) != (deleted != 0)) continue;
      tagNWDIRENTRY copy = record;
      int16_t result = IsDirectory(copy)
                           ? SaveTree(copy.EntryID, reinterpret_cast<const uint8_t*>(copy.Name))
                           : SaveFile(&copy);
      if (result == kEscKey) return kEscKey;
    }
  }
  return 0;
}

int16_t CNetWareVolume::SaveTree(uint32_t id, const uint8_t* name) {
  // One folder being saved: its descriptor, its path for the log, and the
  // subfolders made in it whose contents are still to be saved.
  struct tagFolder {
    int Fd = -1;
    std::string Path;
    std::vector<uint32_t> SubIds;
    std::vector<std::string> SubNames;
    size_t Next = 0;
  };

  char rootName[17] = {};
  if (name != nullptr) {
    std::memcpy(rootName, name, strnlen(reinterpret_cast<const char*>(name), 16));
  }
  std::unordered_set<uint32_t> visited;  // EntryIDs of the folders made
  visited.insert(id);

  std::vector<tagFolder> stack;
  int16_t result = 0;

  // Saves the files of folder id into the top folder and makes its
  // subfolders, live entries before deleted ones.
  auto fill = [&](uint32_t folderId) -> int16_t {
    tagFolder& top = stack.back();
    uint16_t handle = 0;
    uint32_t size = 0;
    if (!FillDirEntriesForParentID(folderId, handle, size)) {
      if (handle != 0) ReleaseMemory(handle);
      SaveLog.Errors.push_back({top.Path, "Out Of Memory For The Folder's Entries"});
      ShowLine(top.Path + ": Out Of Memory", kProblemAttribute, kProblemLine);
      return 0;
    }
    const std::vector<tagNWDIRENTRY> records = ReadRecords(handle, size);
    if (handle != 0) ReleaseMemory(handle);
    for (uint8_t deleted = 0; deleted < 2; ++deleted) {
      for (const tagNWDIRENTRY& record : records) {
        if ((record.Deleted != 0) != (deleted != 0)) continue;
        if (!IsDirectory(record)) {
          if (SaveFileIn(top.Fd, &record, top.Path) == kEscKey) return kEscKey;
          continue;
        }
        char diskName[sizeof record.Name + 1] = {};
        std::memcpy(diskName, record.Name, sizeof record.Name);
        const uint32_t entryId = record.EntryID;  // a packed member: taken as a value
        if (!visited.insert(entryId).second) {
          const std::string path = top.Path + SavedName(diskName);
          SaveLog.Errors.push_back({path, "The Folder Loops Back To Itself: Not Saved Again"});
          ShowLine(path + ": Folder Loops", kProblemAttribute, kProblemLine);
          continue;
        }
        std::string used;
        int fd = CreateSavedFolder(top.Fd, SavedName(diskName), used);
        if (fd < 0) {
          const std::string path = top.Path + SavedName(diskName);
          SaveLog.Errors.push_back(
              {path, std::string("Cannot Create The Folder: ") + std::strerror(errno)});
          ShowLine(path + ": Cannot Create", kProblemAttribute, kProblemLine);
          continue;
        }
        close(fd);
        ++SaveLog.Dirs;
        top.SubIds.push_back(entryId);
        top.SubNames.push_back(used);
      }
    }
    return PollKey() == kEscKey ? kEscKey : 0;
  };

  std::string used;
  int rootFd = CreateSavedFolder(AT_FDCWD, SavedName(rootName), used);
  if (rootFd < 0) {
    SaveLog.Errors.push_back(
        {SavedName(rootName), std::string("Cannot Create The Folder: ") + std::strerror(errno)});
    ShowLine(SavedName(rootName) + ": Cannot Create", kProblemAttribute, kProblemLine);
    return 0;
  }
  ++SaveLog.Dirs;
  stack.push_back({rootFd, used + "/", {}, {}, 0});
  result = fill(id);

  while (!stack.empty() && result != kEscKey) {
    tagFolder& top = stack.back();
    if (top.Next == top.SubIds.size()) {
      close(top.Fd);
      stack.pop_back();
      continue;
    }
    const size_t i = top.Next++;
    const std::string path = top.Path + top.SubNames[i] + "/";
    int fd =
        openat(top.Fd, top.SubNames[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      SaveLog.Errors.push_back(
          {path, std::string("Cannot Open The Folder: ") + std::strerror(errno)});
      ShowLine(path + ": Cannot Open", kProblemAttribute, kProblemLine);
      continue;
    }
    const uint32_t sub = top.SubIds[i];
    stack.push_back({fd, path, {}, {}, 0});
    result = fill(sub);
  }
  for (tagFolder& folder : stack) close(folder.Fd);
  return result;
}
