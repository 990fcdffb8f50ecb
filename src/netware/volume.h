// A NetWare volume assembled from its segments: block transfers, chains
// through the FAT as block lists, the comparison and loading of the FAT
// and directory copies, the sub-allocation table; the directory tree, file
// data and saving, compressed files and lost entries work on what is loaded.
//
// Block list: an extended-memory array of 8-byte records, one per block of
// a chain in chain order, each shaped as a FAT entry; only the second half
// (the block number, or a piece address in the last record) is read.
//
// Every large table lives in an extended-memory block owned by the volume
// (FatHandle, DirHandle, SubAllocHandle, FieldsHandle, the sub-allocation
// chains; 0 when none is held), freed by CleanUp and by the destructor.
// Block lists are handed to their callers as owned blocks too. Every other
// allocation goes through util/heap.h; the standard containers of loading
// and saving (the save log, the buffers and records of a file or a copy,
// DirectoryBlocks) throw std::bad_alloc, which the batch commands and the
// full-screen start catch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netware/dir_entry.h"
#include "netware/entry_fields.h"
#include "netware/save_names.h"
#include "netware/volume_index.h"
#include "netware/volume_table.h"
#include "xms/xms.h"

class CFileRuns;
class CNetWareSegment;
struct tagFilterStrings;
struct tagTree;

// Records a block list holds before it first grows (4 KB of 8-byte
// records); a longer chain doubles the list rather than being cut, so a
// short chain, the common case, costs a small block.
inline constexpr uint32_t kChainListRecords = 512;
inline constexpr uint32_t kBlockListRecordSize = 8;

// Where the loading progress bars stand (the opening screen).
inline constexpr uint8_t kLoadBarAttribute = 15;
inline constexpr uint8_t kLoadBarRow = 23;
inline constexpr uint8_t kLoadBarCol = 10;
inline constexpr uint8_t kLoadBarWidth = 50;

// How the last chain walk ended.
inline constexpr uint8_t kChainComplete = 0;  // end link, piece address or link outside the FAT
inline constexpr uint8_t kChainCycle = 1;     // a block came round again; the list stops before it
inline constexpr uint8_t kChainTooLong = 2;   // more blocks than the volume can hold
inline constexpr uint8_t kChainReadFailed = 3;  // a FAT sector could not be read
inline constexpr uint8_t kChainUnresolved = 4;  // the FAT entry lies in a FAT block not yet known
inline constexpr uint8_t kChainNoMemory = 5;    // the list could not be allocated or grown
inline constexpr uint8_t kChainEmpty = 6;       // the chain names no block at all (LoadDir only)
inline constexpr uint8_t kChainLeaves = 7;  // a link names a block past the volume (LoadDir only)

class CNetWareVolume {
 public:
  CNetWareVolume() = default;
  ~CNetWareVolume() { CleanUp(); }
  CNetWareVolume(const CNetWareVolume&) = delete;
  CNetWareVolume& operator=(const CNetWareVolume&) = delete;

  // --- Volume loading ----------------------------------------------------
  // The volume's segments are segments[firstSegment ..] (noOfSegments of
  // them). With totalSegments (the length of the array; 0 when not known)
  // the count is cut, with a message, to the segments that stand together
  // in the array under the first one's name and size; 1, or 0 when there
  // is no first segment.
  uint8_t Create(uint8_t noOfSegments, uint8_t firstSegment, CNetWareSegment** segments,
                 uint8_t totalSegments = 0);
  // The segments the volume's first segment says it has (noOfSegments of
  // Create); more than NoOfSegments when some were not found.
  uint8_t GetNoOfSegmentsExpected() const { return NoOfSegmentsExpected; }
  // The volume table entry of the first segment (a zero entry when there
  // is none): block size, volume size, FAT and directory first blocks.
  tagNWVOLUME* GetVolumeInfoPtr();
  [[nodiscard]] uint8_t BlockIO(uint32_t block, uint16_t sector, void* buffer, uint16_t count,
                                int8_t write);
  // A new block list of the chain from first, its FAT entries read from
  // the disk (the FAT's own chain is followed through the list being
  // built when FatListHandle is 0, and then holds no more blocks than the
  // FAT can need); size gets its length in bytes. No block is held when no
  // list could be allocated.
  CXMSBlock ReturnXMSBlocksHandle(uint32_t first, uint32_t& size);
  // The own chains of both FAT copies, walked together: an entry that a
  // copy's list does not reach yet, or whose sector cannot be read there,
  // is read through the other copy's list at the same place (the copies
  // hold the same FAT). The comparison and the load both see these lists.
  // Each chain's end is kept in GetFatChainStatus; 0 when a list could not
  // be allocated (both handles 0 then).
  uint8_t BuildFatLists(CXMSBlock& list1, uint32_t& size1, CXMSBlock& list2, uint32_t& size2);
  // A new block list of the chain from first (a directory copy, say)
  // with no FAT loaded: its FAT entries read from the disk through the
  // lists BuildFatLists made, an entry that list1 cannot give through
  // list2. Bounded as every walk; size gets its length in bytes.
  CXMSBlock ReturnXMSBlocksThroughFats(uint32_t first, uint32_t& size, uint16_t list1,
                                       uint32_t size1, uint16_t list2, uint32_t size2);
  // The same, following the loaded FAT.
  CXMSBlock ReturnXMSBlocksList(uint32_t first, uint32_t& size);
  // 1 when both chains have the same length and the same contents; 0 on
  // any difference, on a sector that cannot be read, or on Esc. The FAT
  // copies (dirs 0) are walked as BuildFatLists walks them.
  uint8_t CompareBlockLists(uint32_t first1, uint32_t first2, int8_t dirs);
  uint8_t CompareFats();
  uint8_t CompareDirs();
  // Why the last comparison found the copies different, in words for the
  // user ("The Copies First Differ In Block 3"); empty when they agreed.
  const std::string& GetCompareReason() const { return CompareReason; }
  // copy 0 loads FAT copy 1, non-zero copy 2; 1 on success. A chain of
  // the chosen copy that ends early is filled from the other copy's
  // blocks; what neither copy gives is reported and counted as lost.
  uint8_t LoadFat(int8_t copy);
  // Copies the blocks named by the list into a new block (handle, size),
  // and past the list's end those that otherList names. A sector that
  // cannot be read is taken from the same place of otherList (the other
  // copy's list, 0 for none) when that reads; otherwise it is left zero
  // (keepPlace non-zero, as the FAT needs) or left out, and counted in
  // NoOfLostSectors. 0 when the block cannot be allocated or stored.
  [[nodiscard]] uint8_t SaveBlockListToXMS(uint16_t list, uint32_t listSize, CXMSBlock& handle,
                                           uint32_t& size, uint16_t otherList = 0,
                                           uint32_t otherListSize = 0, int8_t keepPlace = 1);
  // copy 0 reads the node of directory copy 1, non-zero copy 2; a sector
  // of it that cannot be read is taken from the other copy. 1 when a
  // table was stored; a node that neither copy yields whole is reported
  // and its lost sectors counted.
  uint8_t FillSubAllocationTable(int8_t copy);
  // Loads the directory records of the chosen copy (directories only with
  // dirsOnly); 1 on success, 0 when the records cannot be stored. Sectors
  // that neither copy yields are counted in NoOfLostSectors.
  uint8_t LoadDir(int8_t copy, int8_t dirsOnly);
  void CleanUp();

  // --- Directory tree ----------------------------------------------------
  // The children of id (deleted ones while they are shown) in a new block
  // in list, in record order; what list held before is released. 1, or 0
  // with a message when memory is short (list then holds what was stored,
  // or nothing).
  uint8_t FillDirEntriesForParentID(uint32_t id, CXMSBlock& list, uint32_t& size);
  // Rows for the subdirectories of parent, inserted into the tree block at
  // position; the block grows to hold them.
  uint8_t FillTreeForParentID(tagTree* parent, CXMSBlock& tree, uint32_t position,
                              uint32_t& treeSize, int8_t progress);
  void ContractTree(uint16_t tree, uint32_t position, uint32_t& treeSize, uint8_t level);
  void FindChild(uint32_t id, uint32_t& dirs, uint32_t& files, uint32_t& deleted,
                 uint32_t& compressed);
  uint32_t GetFolderSize(uint32_t id, uint32_t& compressed, uint32_t& deleted, uint32_t& dirs,
                         uint32_t& files, uint32_t& zeroFiles, uint32_t& nonData);
  uint32_t GetTreeSize(uint32_t id, uint32_t& compressed, uint32_t& deleted, uint32_t& dirs,
                       uint32_t& files, uint32_t& zeroFiles, uint32_t& nonData);
  // Doubly linked list of 13-byte names from the topmost directory down to
  // the entry; null when no record has the id.
  void* MakePathLinks(uint32_t id);
  // At most capacity bytes, the zero included; a longer path is cut from
  // the left.
  void GetPathName(uint32_t id, uint8_t* path, uint32_t capacity);
  int8_t DeletedEntriesDisplayed() const { return ShowDeleted; }
  void ShowDeletedEntries(int8_t show) { ShowDeleted = show; }
  void SetFileFilters(tagFilterStrings* filters) { FileFilters = filters; }
  uint32_t GetNoOfHangingEntries() const { return NoOfHangingEntries & 0x7FFFFFFF; }
  uint8_t FoundAllHangingEntries() const { return HangingScanPos == DirSize; }

  // --- File data and saving ----------------------------------------------
  [[nodiscard]] uint8_t SubBlockIO(uint32_t piece, uint16_t sector, uint16_t count, void* buffer,
                                   int8_t write);
  // The last key pressed while writing (27: stopped by Esc), 0 for none.
  [[nodiscard]] int16_t SaveSubAllocatedBlock(int16_t file, int32_t remaining, uint32_t piece);
  // 27 when the user asked to stop, another value to go on.
  [[nodiscard]] int16_t SaveFile(tagNWDIRENTRY* entry);
  // The data of the file written to stream (an open descriptor, such as
  // stdout for cat) as SaveFile would save it, its outcome in SaveLog; no
  // file is made and no time set. A write failure ends it.
  [[nodiscard]] int16_t StreamFile(const tagNWDIRENTRY* entry, int stream);
  [[nodiscard]] int16_t SaveFiles(uint16_t handle, uint32_t size);
  [[nodiscard]] int16_t SaveTree(uint32_t id, const uint8_t* name);

  // --- Compressed files --------------------------------------------------
  uint32_t CheckFileForCompression(int32_t firstBlock);
  // 1 when the pass ran and every change it made was written; 0 when it
  // could not run (for instance a disk that is not writable, said in a box)
  // or a write failed, which GetMarkFailureText then words.
  [[nodiscard]] uint8_t MarkAllCompressed();
  // After a pass whose writes failed: "N Files Could Not Be Marked:
  // REASON", the files counted whose change did not reach every copy it
  // was made in; empty otherwise.
  const std::string& GetMarkFailureText() const { return MarkFailureText; }

  // --- Lost entries ------------------------------------------------------
  uint8_t FindParent(uint32_t id);
  // 27 when stopped by Esc, 0 otherwise.
  int16_t FindHangingDirEntries(int8_t atOpening);

  // --- Loading state -----------------------------------------------------
  // The first capacity of every block list, in records (tests make it
  // small to show that a long chain grows its list).
  void SetChainListCapacity(uint32_t records) { ChainListCapacity = records ? records : 1; }
  uint8_t GetLastChainStatus() const { return LastChainStatus; }
  // How the own chain of FAT copy copy (0 or 1) ended in the last
  // BuildFatLists.
  uint8_t GetFatChainStatus(int8_t copy) const { return FatChainStatus[copy ? 1 : 0]; }
  // Sectors of the loaded tables that neither copy gave (lost), and those
  // taken from the other copy (recovered), since CleanUp.
  uint32_t GetNoOfLostSectors() const { return NoOfLostSectors; }
  uint32_t GetNoOfRecoveredSectors() const { return NoOfRecoveredSectors; }
  // The most blocks the FAT's own chain can need: one 8-byte entry per
  // volume block, at least two blocks.
  uint32_t FatChainBlocks();
  // Directory entries of nothing but zeros that the last LoadDir skipped.
  uint32_t GetNoOfEmptySlots() const { return NoOfEmptySlots; }
  // How the last LoadDir's walk of the directory chain ended (kChainEmpty:
  // neither copy names a block); anything but kChainComplete means that
  // entries may be missing.
  uint8_t GetDirChainStatus() const { return DirChainStatus; }
  // 1 when the last LoadDir's chain was cut and the other copy's chain,
  // whole, gave the blocks past the cut (each sector then read from one
  // copy or counted lost, as for any unit).
  uint8_t GetDirChainCovered() const { return DirChainCovered; }
  // Bytes of one volume block; 0 when the block size does not occur.
  uint32_t BlockBytes();

  // --- The loaded state, read by the explorer, the commands and tests ----
  tagFilterStrings* GetFileFilters() const { return FileFilters; }
  uint8_t GetNoOfSegments() const { return NoOfSegments; }
  uint8_t GetFirstSegment() const { return FirstSegment; }
  CNetWareSegment** GetSegments() const { return Segments; }
  uint32_t GetNoOfDeleted() const { return NoOfDeleted; }
  uint32_t GetNoOfCompressed() const { return NoOfCompressed; }
  // The handles are 0 when nothing is loaded.
  uint16_t GetFatHandle() const { return FatHandle; }
  uint32_t GetFatSize() const { return FatSize; }
  uint16_t GetDirHandle() const { return DirHandle; }
  uint32_t GetDirSize() const { return DirSize; }
  uint16_t GetSubAllocHandle() const { return SubAllocHandle; }
  uint16_t GetFieldsHandle() const { return FieldsHandle; }
  uint32_t GetFieldsSize() const { return FieldsSize; }
  // The list a walk of the FAT's own chain reads through; 0 between walks.
  uint16_t GetFatListHandle() const { return FatListHandle; }
  // The block list of the sub-allocation chain of pieces of slot + 1
  // sectors and its records, as PieceIO built it; 0 when it is not built.
  uint16_t GetSubChainHandle(uint32_t slot) const {
    return slot < kMaxSectorsPerBlock - 1 ? SubChainHandle[slot].GetHandle() : 0;
  }
  uint32_t GetSubChainRecords(uint32_t slot) const {
    return slot < kMaxSectorsPerBlock - 1 ? SubChainRecords[slot] : 0;
  }
  // How far the lost-entry search has come, in bytes of the records.
  uint32_t GetHangingScanPos() const { return HangingScanPos; }
  // The directory records as a load leaves them (size bytes of
  // tagNWDIRENTRY records in the block), as LoadDir would store them; the
  // lost-entry search starts afresh, or stands at searched bytes. For tests
  // and tools that make their own records.
  void SetDirRecords(CXMSBlock&& records, uint32_t size, uint32_t searched = 0);
  // The further fields beside records SetDirRecords placed (size bytes of
  // tagNWENTRYFIELDS, record n's at n x their size).
  void SetEntryFields(CXMSBlock&& fields, uint32_t size);
  // What the save operations did since GetSaveLog().Reset(): files,
  // folders, bytes, and every file that could not be saved whole.
  tagSaveLog& GetSaveLog() { return SaveLog; }
  const tagSaveLog& GetSaveLog() const { return SaveLog; }

 private:
  // Fields, in the order the volume model gives them.
  std::string MarkFailureText;  // of the last MarkAllCompressed
  tagFilterStrings* FileFilters = nullptr;
  uint8_t NoOfSegments = 0;
  std::string CompareReason;
  uint8_t FirstSegment = 0;
  uint32_t NoOfDeleted = 0;
  uint32_t NoOfCompressed = 0;
  // The list of the FAT's own chain that a walk from the disk reads
  // through: the list being built, or the one built before it while that
  // lives. Not owned here (its caller holds it); ReleaseList clears it.
  uint16_t FatListHandle = 0;
  uint32_t FatListSize = 0;
  CXMSBlock FatHandle;
  uint32_t FatSize = 0;
  CXMSBlock DirHandle;
  uint32_t DirSize = 0;
  uint32_t NoOfHangingEntries = 0;
  CXMSBlock SubAllocHandle;
  uint32_t HangingScanPos = 0;
  CNetWareSegment** Segments = nullptr;
  int8_t ShowDeleted = 0;

 private:
  // Walks the chain from first into a new list; fromDisk chooses the FAT
  // entries' source.
  CXMSBlock BuildBlockList(uint32_t first, uint32_t& size, int8_t fromDisk);
  // Reads the FAT entry of block through the list in FatListHandle (its
  // known length: known bytes), else through FallbackListHandle; 0 with
  // LastChainStatus set when it cannot.
  [[nodiscard]] uint8_t ReadDiskFatEntry(uint32_t block, uint32_t known, uint8_t* entry);
  // The own chain of the FAT copy from first, with fallback as the other
  // copy's list (0 for none); status gets how it ended.
  CXMSBlock WalkFatCopy(uint32_t first, uint16_t fallback, uint32_t fallbackSize, uint32_t& size,
                        uint8_t& status);
  // The most blocks a chain of this volume can have.
  uint32_t MaxChainBlocks(int8_t fromDisk);
  // Releases a list (clearing FatListHandle when it is that list).
  void ReleaseList(CXMSBlock& list);
  // 8 sectors from sector of the block at record i of list, each sector
  // that fails there from the same place of otherList; a sector neither
  // gives is zero. The mask of the sectors obtained (bit j: sector j);
  // counts recovered and lost sectors.
  [[nodiscard]] uint8_t ReadUnit(uint16_t list, uint32_t listSize, uint16_t otherList,
                                 uint32_t otherListSize, uint32_t i, uint32_t sector,
                                 uint8_t* buffer);
  // One sector of the block at record i of list (listSize bytes); 0 when
  // the record is not there or the sector cannot be read.
  [[nodiscard]] uint8_t ReadListSector(uint16_t list, uint32_t listSize, uint32_t i,
                                       uint32_t sector, uint8_t* buffer);

  uint32_t ChainListCapacity = kChainListRecords;
  uint8_t NoOfSegmentsExpected = 0;
  uint8_t LastChainStatus = kChainComplete;
  uint32_t NoOfLostSectors = 0;
  uint32_t NoOfRecoveredSectors = 0;
  uint8_t FatChainStatus[2] = {kChainComplete, kChainComplete};
  // The other FAT copy's list while a copy's own chain is walked (its
  // caller holds it).
  uint16_t FallbackListHandle = 0;
  uint32_t FallbackListSize = 0;
  uint32_t NoOfEmptySlots = 0;
  uint8_t DirChainStatus = 0;  // kChainComplete
  uint8_t DirChainCovered = 0;
  // The FAT sector read last by a walk from the disk (block, sector), so a
  // run of entries in one sector costs one read.
  uint32_t CachedFatBlock = 0xFFFFFFFF;
  uint32_t CachedFatSector = 0;
  uint8_t CachedFatData[512] = {};
  tagNWVOLUME EmptyInfo;
  // The block list of each sub-allocation chain (pieces of k sectors at
  // k - 1), built on first use from the loaded FAT and kept for the load:
  // dropped by ReleaseSubAllocChains (CleanUp calls it) and whenever the
  // FAT or the sub-allocation table is no longer the one they came from.
  CXMSBlock SubChainHandle[kMaxSectorsPerBlock - 1];
  uint32_t SubChainRecords[kMaxSectorsPerBlock - 1] = {};
  uint8_t SubChainBuilt[kMaxSectorsPerBlock - 1] = {};
  uint16_t SubChainFat = 0;    // FatHandle the lists were built with
  uint16_t SubChainTable = 0;  // SubAllocHandle they were built with
  // What the save operations did since SaveLog.Reset(): files, folders,
  // bytes, and every file that could not be saved whole.
  tagSaveLog SaveLog;
  // Beside the records, LoadDir keeps each record's further fields at the
  // same record number (tagNWENTRYFIELDS, entry_fields.h); records appended
  // later (made-up directories) have none.
  CXMSBlock FieldsHandle;
  uint32_t FieldsSize = 0;

 public:
  // --- Lookups built once per load (tree, lost entries) ------------------
  // Parent, children and count questions are answered from an index of the
  // loaded records, built on first use and kept current as made-up
  // directories are appended. A new load (another DirHandle or DirSize)
  // rebuilds it; InvalidateLookups drops it at once, for a load that reuses
  // both, or records changed in place.
  void InvalidateLookups() { DirLookups.Clear(); }
  // 0 answers every question with a pass over the records instead.
  void SetLookupsEnabled(uint8_t enabled) {
    LookupsEnabled = enabled;
    DirLookups.Clear();
  }

 private:
  // The index of the records now loaded; null when disabled or out of memory.
  CDirIndex* Lookups();
  [[nodiscard]] uint8_t ReadDirRecord(uint32_t record, tagNWDIRENTRY& out);
  // The record number of the next child of parent behind record after
  // (kNoRecord: from the start), in record order; kNoRecord past the last.
  uint32_t NextChildRecord(uint32_t parent, uint32_t after);
  // The first record whose EntryID is id, or kNoRecord.
  uint32_t FindEntryRecord(uint32_t id);
  // Appends a made-up directory for the missing parent id; 1, or 0 when
  // DirHandle cannot grow.
  uint8_t AppendMadeUpDirectory(uint32_t id);
  CDirIndex DirLookups;
  uint8_t LookupsEnabled = 1;

 public:
  // --- Sub-allocation chains kept for a load (file data) -----------------
  void ReleaseSubAllocChains();
  // The transfer of SubBlockIO, telling more: count sectors from sector of
  // piece (cut at the piece's end); failed gets the sectors that could not
  // be transferred (those past the chain's end included), last the result
  // of the last transfer. The number of sectors transferred.
  [[nodiscard]] uint32_t PieceIO(uint32_t piece, uint32_t sector, uint32_t count, uint8_t* buffer,
                                 int8_t write, uint32_t& failed, uint8_t& last);
  // The volume block that holds sector of piece (the sub-allocation chain
  // of its size looked up on first use) and the sector inside that block;
  // kChainEnd when the piece or the chain does not reach it.
  uint32_t PieceBlock(uint32_t piece, uint32_t sector, uint32_t& offset);
  // The data runs give written to file: the bytes written, the unreadable
  // sectors written as zeros (counted in failed, their stretches added to
  // zeroed) and a write failure (an errno in writeError), which ends it.
  // The last key pressed (27: stopped by Esc), 0 for none.
  [[nodiscard]] int16_t WriteFileData(CFileRuns& runs, int file, std::vector<tagByteRange>& zeroed,
                                      uint64_t& written, uint32_t& failed, int& writeError);
  // SaveFile into the open folder folder (or AT_FDCWD); where is the path
  // of that folder as the save log shows it ("" or ending in "/"), names
  // the folder's record of free names (null: none). With a stream (>= 0)
  // the data goes there instead of into a new file.
  [[nodiscard]] int16_t SaveFileIn(int folder, const tagNWDIRENTRY* entry, const std::string& where,
                                   tagFreeNames* names = nullptr, int stream = -1);
  // Counts a file's outcome in SaveLog and hands it to SaveLog.OnFile.
  void FinishOutcome(tagSaveOutcome& outcome);
  // The blocks of the directory chain from first, through the loaded FAT.
  std::vector<uint32_t> DirectoryBlocks(uint32_t first);

  // --- Further fields of the loaded entries ------------------------------
  // The fields of record number record; 0 (and zero fields) when none are
  // kept for it.
  [[nodiscard]] uint8_t ReadEntryFields(uint32_t record, tagNWENTRYFIELDS& out);
  // The fields of the loaded record equal to record (its Selected mark
  // aside); 0 when none is kept for it, out then zero but for Attributes,
  // taken from the record.
  uint8_t FieldsOf(const tagNWDIRENTRY& record, tagNWENTRYFIELDS& out);
  // The same for the first record whose EntryID is id (a directory of the
  // tree); 0 when there is none or it has no fields.
  uint8_t FieldsOfEntry(uint32_t id, tagNWENTRYFIELDS& out);
  // The first loaded record whose EntryID is id (made-up directories
  // included); 0 when there is none.
  uint8_t FindEntry(uint32_t id, tagNWDIRENTRY& out);
  // The children of id as FillDirEntriesForParentID lists them, with the
  // record number of each; 0 when they cannot be read. The vectors throw
  // std::bad_alloc when memory runs out (caught where the command or the
  // screen starts).
  uint8_t ChildRecords(uint32_t id, std::vector<tagNWDIRENTRY>& records,
                       std::vector<uint32_t>& numbers);
  void ReleaseEntryFields();
};
