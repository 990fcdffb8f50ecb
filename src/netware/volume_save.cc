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

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "netware/fat.h"
#include "netware/file_filter.h"
#include "netware/file_runs.h"
#include "netware/key_poll.h"
#include "netware/volume.h"
#include "platform/save_files.h"
#include "platform/stop_signals.h"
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

// The key waiting, or Esc once a signal has asked the run to stop.
int16_t PollSave() {
  return StopSignal() != 0 ? kEscKey : PollKey();
}

// Writes all of bytes; the number written, fewer (with errno) on a
// failure.
size_t WriteAll(int file, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = SaveWrite(file, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      errno = EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

std::string Describe(uint64_t value) {
  return std::to_string(static_cast<unsigned long long>(value));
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

// The reason given for each file below a folder that could not be made, or
// opened again once made.
const char* const kFolderNotCreated = "Not Saved: Its Folder Could Not Be Created";
const char* const kFolderNotOpened = "Not Saved: Its Folder Could Not Be Opened";

// The remark on a folder met again in one save: its entries are saved once,
// where it was met first ("" is the folder the save started in).
std::string SameFolder(const std::string& savedAt) {
  return "The Same Folder As " + (savedAt.empty() ? std::string("The Root") : savedAt) +
         ": Saved There";
}

}  // namespace

void CNetWareVolume::ReleaseSubAllocChains() {
  for (uint32_t k = 0; k < kMaxSectorsPerBlock - 1; ++k) {
    SubChainHandle[k].Release();
    SubChainRecords[k] = 0;
    SubChainBuilt[k] = 0;
  }
  SubChainFat = 0;
  SubChainTable = 0;
}

uint32_t CNetWareVolume::PieceBlock(uint32_t piece, uint32_t sector, uint32_t& offset) {
  offset = 0;
  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  if (!IsPieceAddress(piece) || !ValidSectorsPerBlock(spb) || SubAllocHandle == 0) return kChainEnd;
  const uint32_t k = PieceSectors(piece);
  if (sector >= k) return kChainEnd;
  if (SubChainFat != FatHandle || SubChainTable != SubAllocHandle) {
    ReleaseSubAllocChains();
    SubChainFat = FatHandle;
    SubChainTable = SubAllocHandle;
  }
  const uint32_t chainSector = PieceIndex(piece) * k + sector;
  offset = chainSector % spb;
  const uint32_t slot = k - 1;
  if (slot >= spb - 1) return kChainEnd;  // the table holds SectorsPerBlock - 1 chains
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
  const uint32_t record = chainSector / spb;
  if (record >= SubChainRecords[slot]) return kChainEnd;
  uint8_t entry[kBlockListRecordSize];
  if (!RestoreFromXMS(SubChainHandle[slot], entry, record * kBlockListRecordSize,
                      kBlockListRecordSize))
    return kChainEnd;
  const uint32_t block = ReadLE32(entry + kFatLink);
  return (block & kPieceFlag) ? kChainEnd : block;
}

uint32_t CNetWareVolume::PieceIO(uint32_t piece, uint32_t sector, uint32_t count, uint8_t* buffer,
                                 int8_t write, uint32_t& failed, uint8_t& last) {
  failed = 0;
  last = 0;
  const uint32_t spb = GetVolumeInfoPtr()->SectorsPerBlock;
  if (!IsPieceAddress(piece) || !ValidSectorsPerBlock(spb) || SubAllocHandle == 0 ||
      sector >= PieceSectors(piece)) {
    failed = count;
    return 0;
  }
  const uint32_t k = PieceSectors(piece);
  if (count > k - sector) {
    failed = count - (k - sector);
    count = k - sector;
  }
  uint32_t done = 0;
  uint32_t i = 0;
  while (i < count) {
    // A run of sectors that lie in one block of the chain, moved at once.
    uint32_t offset = 0;
    const uint32_t block = PieceBlock(piece, sector + i, offset);
    uint32_t run = spb - offset;
    if (run > count - i) run = count - i;
    uint8_t* at = buffer + kSectorSize * i;
    if (block == kChainEnd) {
      failed += run;
      if (!write) std::memset(at, 0, size_t{kSectorSize} * run);
      i += run;
      continue;
    }
    uint8_t ok =
        BlockIO(block, static_cast<uint16_t>(offset), at, static_cast<uint16_t>(run), write);
    if (ok) {
      done += run;
      last = ok;
    } else {
      // Sector by sector, so that only the bad ones count.
      for (uint32_t j = 0; j < run; ++j) {
        last = BlockIO(block, static_cast<uint16_t>(offset + j), at + kSectorSize * j, 1, write);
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

int16_t CNetWareVolume::SaveSubAllocatedBlock(int16_t file, int32_t remaining, uint32_t piece) {
  const uint32_t k = IsPieceAddress(piece) ? PieceSectors(piece) : 0;
  int16_t lastKey = 0;
  uint8_t sector[kSectorSize];
  for (uint32_t i = 0; i < k && remaining > 0; ++i) {
    uint32_t bad = 0;
    uint8_t last = 0;
    (void)PieceIO(piece, i, 1, sector, 0, bad, last);  // a sector that fails is zeros
    const uint32_t n = static_cast<uint32_t>(remaining) < kSectorSize
                           ? static_cast<uint32_t>(remaining)
                           : kSectorSize;
    if (WriteAll(file, sector, n) != n) break;
    remaining -= static_cast<int32_t>(n);
    const int16_t key = PollSave();
    if (key != 0) lastKey = key;
    if (key == kEscKey) break;
  }
  return lastKey;
}

int16_t CNetWareVolume::WriteFileData(CFileRuns& runs, int file, std::vector<tagByteRange>& zeroed,
                                      uint64_t& written, uint32_t& failed, int& writeError) {
  // The runs are gathered in a buffer of up to kFileRunBytes and written
  // in one call each time it fills, so a large file costs few writes
  // whatever its fragments, pieces and unreadable sectors.
  const uint64_t data = runs.GetDataBytes();
  const uint64_t rounded = (data + kSectorSize - 1) / kSectorSize * kSectorSize;
  const size_t capacity = rounded < kFileRunBytes ? static_cast<size_t>(rounded) : kFileRunBytes;
  written = 0;
  failed = 0;
  writeError = 0;
  if (capacity == 0) return 0;
  // Page-aligned: write() copies from a buffer off a page boundary (as
  // new[] of a large array gives) into the page cache at about half the
  // speed, and runs read straight into it are page-aligned as well.
  struct tagFree {
    void operator()(uint8_t* p) const { ::operator delete[](p, std::align_val_t{4096}); }
  };
  const std::unique_ptr<uint8_t[], tagFree> buffer(
      static_cast<uint8_t*>(::operator new[](capacity, std::align_val_t{4096}, std::nothrow)));
  if (!buffer) {
    writeError = ENOMEM;
    return 0;
  }
  size_t fill = 0;
  int16_t key = 0;
  auto flush = [&]() {
    const size_t n = WriteAll(file, buffer.get(), fill);
    if (n > 0 && SaveLog.OnData) SaveLog.OnData(buffer.get(), n);
    written += n;
    if (n < fill) writeError = errno ? errno : EIO;
    fill = 0;
  };
  tagFileRun run;
  while (key != kEscKey && writeError == 0 &&
         runs.Next(run, static_cast<uint32_t>(capacity - fill))) {
    failed += runs.Read(run, buffer.get() + fill, &zeroed);
    if (run.Located && SaveLog.OnPlace)
      SaveLog.OnPlace(run.FileOffset, run.Length, run.Disk, run.ImageOffset);
    fill += run.Length;
    if (fill == capacity) flush();
    const int16_t pressed = PollSave();
    if (pressed != 0) key = pressed;
  }
  if (fill > 0 && writeError == 0) flush();
  return key;
}

void CNetWareVolume::FinishOutcome(tagSaveOutcome& outcome) {
  if (outcome.Status == kSavedWhole) {
    ++SaveLog.Whole;
  } else if (outcome.Status == kSavedPartly) {
    ++SaveLog.Partly;
  } else {
    ++SaveLog.NotSaved;
  }
  if (SaveLog.OnFile) SaveLog.OnFile(outcome);
}

int16_t CNetWareVolume::SaveFileIn(int folder, const tagNWDIRENTRY* entry, const std::string& where,
                                   tagFreeNames* names, int stream) {
  if (StopSignal() != 0) return kEscKey;  // nothing more is begun
  char diskName[sizeof entry->Name + 1] = {};
  std::memcpy(diskName, entry->Name, sizeof entry->Name);
  if (!Compare(diskName, FileFilters)) {
    ++SaveLog.Skipped;
    return PollSave() == kEscKey ? kEscKey : 0;
  }
  tagSaveOutcome outcome;
  outcome.Entry = entry;
  outcome.Size = entry->FileSize;
  outcome.EntryID = entry->EntryID;
  std::string used;
  const int file = stream >= 0 ? stream : CreateSavedFile(folder, SavedName(diskName), used, names);
  outcome.Path = where + (file >= 0 && stream < 0 ? used : SavedName(diskName));
  const std::string& path = outcome.Path;
  const std::string shown = SaveLog.Shown(entry, path);
  SaveLog.LastPath = shown;
  SaveLog.LastStopped = 0;
  auto problem = [&](const std::string& message) {
    SaveLog.Errors.push_back({shown, message});
    ShowLine(shown + ": " + message, kProblemAttribute, kProblemLine);
    outcome.Reason += (outcome.Reason.empty() ? "" : "; ") + message;
  };
  if (file < 0) {
    outcome.Status = kNotSaved;
    problem(std::string("Cannot Create The File: ") + std::strerror(errno));
    FinishOutcome(outcome);
    return PollSave() == kEscKey ? kEscKey : 0;
  }
  ++SaveLog.Files;
  ShowLine("Saving " + path, kSavingAttribute, kSavingLine);

  CFileRuns runs;
  runs.Create(*this, *entry);
  uint64_t written = 0;
  uint32_t failed = 0;
  int writeError = 0;
  const int16_t key = WriteFileData(runs, file, outcome.Zeroed, written, failed, writeError);
  const uint8_t stopped = key == kEscKey && written < entry->FileSize;
  SaveLog.LastStopped = stopped;
  SaveLog.LastBytes = written;
  SaveLog.LastSize = entry->FileSize;

  const std::string ofSize =
      Describe(written) + " Of " + Describe(entry->FileSize) + " Bytes Saved";
  if (writeError != 0) {
    problem(std::string("Write Error: ") + std::strerror(writeError) + ": " + ofSize);
  } else if (stopped) {
    problem("Stopped: " + ofSize);
  } else if (runs.GetReason() != kDataWhole) {
    if (entry->Compressed && FileDataEndsEarly(runs.GetReason())) {
      // A compressed file is saved as stored; its size field may give the
      // size it had before compression.
      SaveLog.Warnings.push_back(
          {shown, "Compressed: Saved As Stored, " + Describe(written) + " Bytes"});
    } else {
      problem(FileShortMessage(runs.GetReason(), written, entry->FileSize, "Saved"));
    }
  }
  if (failed > 0) problem(FileZerosMessage(failed, outcome.Zeroed, "Saved"));
  SaveLog.Bytes += written;
  outcome.Bytes = written;
  if (stream >= 0) {  // the stream stays open; there is no file to give a time
    outcome.Status = outcome.Reason.empty() ? kSavedWhole : kSavedPartly;
    FinishOutcome(outcome);
    return key == kEscKey ? kEscKey : 0;
  }

  if (SaveClose(file) != 0 && writeError == 0) {
    problem(std::string("Write Error: ") + std::strerror(errno));
  }
  outcome.Status = outcome.Reason.empty() ? kSavedWhole : kSavedPartly;
  // Only a file saved whole gets its time: one with a problem never looks
  // complete.
  time_t stamp = 0;
  if (outcome.Status != kSavedWhole) {
    // left with the time it was written
  } else if (DosDateTimeToLocal(entry->DateStamp, entry->TimeStamp, stamp)) {
    // The access time from the last access date (at 00:00) where one is
    // recorded.
    time_t accessed = stamp;
    tagNWENTRYFIELDS fields;
    if (FieldsOf(*entry, fields) && !DosDateTimeToLocal(fields.Accessed, 0, accessed))
      accessed = stamp;
    const struct timespec times[2] = {{accessed, 0}, {stamp, 0}};
    if (SaveUtimensAt(folder, used.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0) {
      outcome.TimeSet = 1;
    } else {
      SaveLog.Warnings.push_back({shown, std::string("Time Not Set: ") + std::strerror(errno)});
    }
  } else {
    SaveLog.Warnings.push_back({shown, "Date Or Time Out Of Range: Time Not Set"});
  }
  FinishOutcome(outcome);
  if (key == kEscKey) return kEscKey;
  // Once per file too, so that a run of empty files can be stopped.
  return PollSave() == kEscKey ? kEscKey : 0;
}

int16_t CNetWareVolume::SaveFile(tagNWDIRENTRY* entry) {
  if (entry == nullptr) return 0;
  return SaveFileIn(AT_FDCWD, entry, "", &SaveLog.TopNames);
}

int16_t CNetWareVolume::StreamFile(const tagNWDIRENTRY* entry, int stream) {
  if (entry == nullptr || stream < 0) return 0;
  return SaveFileIn(AT_FDCWD, entry, "", nullptr, stream);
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
  // A subfolder made whose contents are still to be saved: its record,
  // the name it got, and the file system's identity of what was made.
  struct tagMadeFolder {
    tagNWDIRENTRY Record;
    std::string Name;
    dev_t Dev = 0;
    ino_t Ino = 0;
  };
  // One folder being saved. Only the deepest folder's descriptor is open
  // (Fd -1 above it), so a tree of any depth costs a few descriptors; a
  // folder is opened again through ".." of its subfolder, checked to be
  // the folder that was made, when the save comes back up to it. A level
  // holds no path of its own: the path of the deepest folder is kept once
  // (path), each level knowing where its part of it ends, so a save's
  // memory grows with the depth and not with its square.
  struct tagFolder {
    int Fd = -1;
    uint32_t Id = 0;
    dev_t Dev = 0;
    ino_t Ino = 0;
    size_t PathEnd = 0;  // its path (for the log, ending in "/") is path[0, PathEnd)
    std::vector<tagMadeFolder> Subs;
    size_t Next = 0;
    tagFreeNames Names;
  };

  if (StopSignal() != 0) return kEscKey;  // nothing more is begun
  char rootName[17] = {};
  if (name != nullptr) {
    std::memcpy(rootName, name, strnlen(reinterpret_cast<const char*>(name), 16));
  }
  const std::string rootSaved = SavedName(rootName);
  // The folder's own record, for its name in the log and in OnFolder.
  tagNWDIRENTRY rootRecord;
  uint8_t rootKnown = 0;
  if (SaveLog.OnFolder || SaveLog.NameOf) {
    const uint32_t number = FindEntryRecord(id);
    rootKnown = number != kNoRecord && ReadDirRecord(number, rootRecord);
  }
  const tagNWDIRENTRY* const rootEntry = rootKnown ? &rootRecord : nullptr;
  if (SaveLog.Folders.count(id) != 0) {
    SaveLog.Warnings.push_back({rootEntry ? SaveLog.Shown(rootEntry, rootSaved) : rootSaved,
                                SameFolder(SaveLog.FolderPath(id))});
    return PollSave() == kEscKey ? kEscKey : 0;
  }

  std::vector<tagFolder> stack;
  std::unordered_set<uint32_t> ancestors;  // ids of the folders on the stack
  std::string path;                        // of the deepest folder on the stack
  int16_t result = 0;

  auto identify = [](int fd, dev_t& dev, ino_t& ino) -> uint8_t {
    struct stat st {};
    if (SaveFstat(fd, &st) != 0) return 0;
    dev = st.st_dev;
    ino = st.st_ino;
    return 1;
  };
  auto same = [&](int fd, dev_t dev, ino_t ino) {
    dev_t d = 0;
    ino_t i = 0;
    return identify(fd, d, i) && d == dev && i == ino;
  };
  // A problem of a folder: record is an entry of the folder the save
  // stands in, or nullptr for that folder itself; where is its saved path.
  auto folderProblem = [&](const tagNWDIRENTRY* record, const std::string& where,
                           const std::string& message) {
    const std::string shown = SaveLog.Shown(record, where);
    SaveLog.Errors.push_back({shown, message});
    ShowLine(shown + ": " + message, kProblemAttribute, kProblemLine);
  };
  auto announce = [&](uint8_t what, const tagNWDIRENTRY* record, const std::string& where) {
    if (SaveLog.OnFolder) SaveLog.OnFolder(what, record, where);
  };

  // A folder that could not be made or opened again: each file below it
  // that the save would have taken is counted (and recorded) as not saved,
  // once; its own problem is already reported. where is its path, ending
  // in "/". Walked with a stack of its own, each folder once.
  auto notSaved = [&](uint32_t folderId, const tagNWDIRENTRY* record, const std::string& where,
                      const std::string& reason) {
    if (!SaveLog.FoldersNotSaved.insert(folderId).second) return;
    struct tagLevel {
      std::vector<tagNWDIRENTRY> Records;
      size_t Next = 0;
      size_t PathEnd = 0;
    };
    std::vector<tagLevel> levels;
    std::string at = where;
    auto enter = [&](uint32_t entered, const tagNWDIRENTRY* r) {
      if (r != nullptr) announce(kFolderEntered, r, at.substr(0, at.size() - 1));
      tagLevel level;
      level.PathEnd = at.size();
      CXMSBlock list;
      uint32_t size = 0;
      if (FillDirEntriesForParentID(entered, list, size)) level.Records = ReadRecords(list, size);
      // Live entries before deleted ones, as the save takes them.
      std::stable_partition(level.Records.begin(), level.Records.end(),
                            [](const tagNWDIRENTRY& e) { return e.Deleted == 0; });
      levels.push_back(std::move(level));
    };
    enter(folderId, record);
    while (!levels.empty()) {
      tagLevel& top = levels.back();
      if (top.Next == top.Records.size()) {
        levels.pop_back();
        if (record != nullptr || !levels.empty()) announce(kFolderLeft, nullptr, "");
        if (!levels.empty()) at.resize(levels.back().PathEnd);
        continue;
      }
      const tagNWDIRENTRY& entry = top.Records[top.Next++];
      char diskName[sizeof entry.Name + 1] = {};
      std::memcpy(diskName, entry.Name, sizeof entry.Name);
      if (IsDirectory(entry)) {
        const uint32_t sub = entry.EntryID;  // a packed member: taken as a value
        if (SaveLog.Folders.count(sub) != 0 || !SaveLog.FoldersNotSaved.insert(sub).second)
          continue;
        at.resize(top.PathEnd);
        at += SavedName(diskName) + "/";
        const tagNWDIRENTRY copy = entry;  // the level's records move as levels grow
        enter(sub, &copy);
        continue;
      }
      if (!Compare(diskName, FileFilters)) {
        ++SaveLog.Skipped;
        continue;
      }
      tagSaveOutcome outcome;
      outcome.Entry = &entry;
      outcome.Size = entry.FileSize;
      outcome.EntryID = entry.EntryID;
      outcome.Path = at.substr(0, top.PathEnd) + SavedName(diskName);
      outcome.Status = kNotSaved;
      outcome.Reason = reason;
      FinishOutcome(outcome);
    }
  };

  // Saves the files of the top folder and makes its subfolders, live
  // entries before deleted ones.
  auto fill = [&]() -> int16_t {
    tagFolder& top = stack.back();
    const std::string where = path.substr(0, top.PathEnd);
    std::vector<tagNWDIRENTRY> records;
    {
      CXMSBlock list;
      uint32_t size = 0;
      if (!FillDirEntriesForParentID(top.Id, list, size)) {
        folderProblem(nullptr, where, "Out Of Memory For The Folder's Entries");
        return 0;
      }
      records = ReadRecords(list, size);
    }
    for (uint8_t deleted = 0; deleted < 2; ++deleted) {
      for (const tagNWDIRENTRY& record : records) {
        if ((record.Deleted != 0) != (deleted != 0)) continue;
        if (!IsDirectory(record)) {
          if (SaveFileIn(top.Fd, &record, where, &top.Names) == kEscKey) return kEscKey;
          continue;
        }
        char diskName[sizeof record.Name + 1] = {};
        std::memcpy(diskName, record.Name, sizeof record.Name);
        const uint32_t entryId = record.EntryID;  // a packed member: taken as a value
        if (ancestors.count(entryId) != 0) {
          folderProblem(&record, where + SavedName(diskName),
                        "The Folder Loops Back To Itself: Not Saved Again");
          continue;
        }
        if (SaveLog.Folders.count(entryId) != 0) {
          SaveLog.Warnings.push_back({SaveLog.Shown(&record, where + SavedName(diskName)),
                                      SameFolder(SaveLog.FolderPath(entryId))});
          continue;
        }
        tagMadeFolder made;
        made.Record = record;
        int fd = CreateSavedFolder(top.Fd, SavedName(diskName), made.Name, &top.Names);
        if (fd < 0) {
          folderProblem(&record, where + SavedName(diskName),
                        std::string("Cannot Create The Folder: ") + std::strerror(errno));
          notSaved(entryId, &record, where + SavedName(diskName) + "/", kFolderNotCreated);
          continue;
        }
        const uint8_t known = identify(fd, made.Dev, made.Ino);
        SaveClose(fd);
        if (!known) {
          folderProblem(&record, where + made.Name,
                        std::string("Cannot Open The Folder: ") + std::strerror(errno));
          notSaved(entryId, &record, where + made.Name + "/", kFolderNotOpened);
          continue;
        }
        ++SaveLog.Dirs;
        SaveLog.Folders.emplace(entryId, made.Name);
        SaveLog.FolderParents.emplace(entryId, top.Id);
        announce(kFolderMade, &record, where + made.Name);
        top.Subs.push_back(std::move(made));
      }
    }
    return PollSave() == kEscKey ? kEscKey : 0;
  };

  // Once a folder is filled, no name is taken in it again: a level of a
  // deep chain keeps only its place, not the names it gave out.
  auto settle = [&stack]() {
    if (!stack.empty()) tagFreeNames().swap(stack.back().Names);
  };

  tagFolder root;
  root.Id = id;
  std::string rootUsed;
  root.Fd = CreateSavedFolder(AT_FDCWD, rootSaved, rootUsed, &SaveLog.TopNames);
  if (root.Fd < 0 || !identify(root.Fd, root.Dev, root.Ino)) {
    folderProblem(rootEntry, rootSaved,
                  std::string("Cannot Create The Folder: ") + std::strerror(errno));
    if (root.Fd >= 0) SaveClose(root.Fd);
    notSaved(id, rootEntry, rootSaved + "/", kFolderNotCreated);
    return PollSave() == kEscKey ? kEscKey : 0;
  }
  ++SaveLog.Dirs;
  path = rootUsed + "/";
  root.PathEnd = path.size();
  SaveLog.Folders.emplace(id, rootUsed);
  if (rootEntry) {
    announce(kFolderMade, rootEntry, rootUsed);
    announce(kFolderEntered, rootEntry, rootUsed);
  }
  ancestors.insert(id);
  stack.push_back(std::move(root));
  result = fill();
  settle();

  while (!stack.empty() && result != kEscKey) {
    tagFolder& top = stack.back();
    if (top.Next == top.Subs.size()) {
      // Back up to the folder above, through "..".
      int up = -1;
      int why = 0;
      if (stack.size() > 1) {
        up = SaveOpenAt(top.Fd, "..", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const tagFolder& parent = stack[stack.size() - 2];
        if (up >= 0 && !same(up, parent.Dev, parent.Ino)) {
          SaveClose(up);
          up = -1;
          errno = ESTALE;
        }
        if (up < 0) why = errno;
      }
      SaveClose(top.Fd);
      ancestors.erase(top.Id);
      stack.pop_back();
      announce(kFolderLeft, nullptr, "");
      if (!stack.empty()) {
        tagFolder& parent = stack.back();
        path.resize(parent.PathEnd);
        parent.Fd = up;
        if (up < 0) {
          // The rest of that folder cannot be reached: each subfolder not
          // yet saved is reported, and the files below it counted.
          for (; parent.Next < parent.Subs.size(); ++parent.Next) {
            const tagMadeFolder& sub = parent.Subs[parent.Next];
            folderProblem(&sub.Record, path + sub.Name + "/",
                          std::string("Cannot Open The Folder: ") + std::strerror(why));
            notSaved(sub.Record.EntryID, &sub.Record, path + sub.Name + "/", kFolderNotOpened);
          }
        }
      }
      continue;
    }
    if (top.Fd < 0) {  // a folder that could not be opened again
      top.Next = top.Subs.size();
      continue;
    }
    const size_t i = top.Next++;
    tagMadeFolder& sub = top.Subs[i];
    path.resize(top.PathEnd);
    int fd = SaveOpenAt(top.Fd, sub.Name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && !same(fd, sub.Dev, sub.Ino)) {
      SaveClose(fd);
      fd = -1;
      errno = ESTALE;
    }
    if (fd < 0) {
      folderProblem(&sub.Record, path + sub.Name + "/",
                    std::string("Cannot Open The Folder: ") + std::strerror(errno));
      notSaved(sub.Record.EntryID, &sub.Record, path + sub.Name + "/", kFolderNotOpened);
      continue;
    }
    tagFolder below;
    below.Fd = fd;
    below.Id = sub.Record.EntryID;
    below.Dev = sub.Dev;
    below.Ino = sub.Ino;
    path += sub.Name + "/";
    below.PathEnd = path.size();
    SaveClose(top.Fd);
    top.Fd = -1;
    ancestors.insert(below.Id);
    announce(kFolderEntered, &sub.Record, path.substr(0, path.size() - 1));
    // What is saved no longer needs its name kept; once the last subfolder
    // is entered, the folder's list of them is not needed either.
    std::string().swap(sub.Name);
    if (top.Next == top.Subs.size()) {
      std::vector<tagMadeFolder>().swap(top.Subs);
      top.Next = 0;
    }
    stack.push_back(std::move(below));
    result = fill();
    settle();
  }
  while (!stack.empty()) {
    if (stack.back().Fd >= 0) SaveClose(stack.back().Fd);
    stack.pop_back();
    announce(kFolderLeft, nullptr, "");
  }
  return result;
}
