// The directory tree over the loaded records: children lists, tree rows,
// counts, folder and tree sizes, and paths. A directory's children are the
// records whose ParentID is its EntryID (0 for the root), always in record
// order; the lookups answer which those are without a pass.

#include "netware/volume_tree.h"

#include <cstdio>
#include <cstring>

#include "netware/volume.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "util/list.h"
#include "xms/xms.h"

namespace {

constexpr uint32_t kCopyChunk = 128;  // records copied to a list block at a time
constexpr int16_t kPathNodeSize = kListLinkSize + sizeof(tagNWDIRENTRY::Name);

uint32_t RecordCount(uint32_t dirSize) {
  // The division drops a partial record at the end, so every number below the count names a record
  // that lies wholly inside dirSize.
  return dirSize / kDirRecordSize;
}

}  // namespace

// ------------------------------------------------------------- lookups

CDirIndex* CNetWareVolume::Lookups() {
  // The index is built on the first question and again when IsFor no longer accepts the handle and
  // size. Callers must handle a null result by reading the records themselves.
  if (!LookupsEnabled || DirHandle == 0) return nullptr;
  if (DirLookups.IsFor(DirHandle, DirSize)) return &DirLookups;
  // Out of memory: every question is then answered by a pass.
  return DirLookups.Build(DirHandle, DirSize) ? &DirLookups : nullptr;
}

uint8_t CNetWareVolume::ReadDirRecord(uint32_t record, tagNWDIRENTRY& out) {
  // The range test comes first, so the byte offset stays inside DirSize. On failure the output is
  // reset, and no caller sees the record of an earlier read.
  if (record >= RecordCount(DirSize) ||
      !RestoreFromXMS(DirHandle, &out, record * kDirRecordSize, kDirRecordSize)) {
    out = tagNWDIRENTRY{};
    return 0;
  }
  return 1;
}

uint32_t CNetWareVolume::NextChildRecord(uint32_t parent, uint32_t after) {
  // Pass kNoRecord to start a walk. After that, pass the record last returned for the same parent:
  // the index follows that record's sibling link and does not look at parent again.
  if (CDirIndex* index = Lookups()) {
    return after == kNoRecord ? index->FirstChild(parent) : index->NextSibling(after);
  }
  const uint32_t records = RecordCount(DirSize);
  tagNWDIRENTRY record;
  // The pass resumes behind the last child found, so a full walk of one directory reads each
  // record once. Records that cannot be read are skipped.
  for (uint32_t r = after == kNoRecord ? 0 : after + 1; r < records; ++r) {
    if (ReadDirRecord(r, record) && record.ParentID == parent) return r;
  }
  return kNoRecord;
}

uint32_t CNetWareVolume::FindEntryRecord(uint32_t id) {
  if (CDirIndex* index = Lookups()) return index->FindEntry(id);
  const uint32_t records = RecordCount(DirSize);
  tagNWDIRENTRY record;
  // When several records share the identifier, the pass returns the one with the lowest number.
  for (uint32_t r = 0; r < records; ++r) {
    if (ReadDirRecord(r, record) && record.EntryID == id) return r;
  }
  return kNoRecord;
}

// ------------------------------------------------------- children lists

uint8_t CNetWareVolume::FillDirEntriesForParentID(uint32_t id, CXMSBlock& list, uint32_t& size) {
  // Walks the children twice: the first walk counts the wanted records so that the block is
  // allocated once, the second copies them. The old list goes first, so a failed allocation leaves
  // size at 0.
  list.Release();
  size = 0;
  uint32_t wanted = 0;
  tagNWDIRENTRY record;
  for (uint32_t r = NextChildRecord(id, kNoRecord); r != kNoRecord; r = NextChildRecord(id, r)) {
    if (ReadDirRecord(r, record) && (!record.Deleted || ShowDeleted)) ++wanted;
  }
  // The product is taken in 64 bits before it is turned into kilobytes. The added 1 covers the
  // remainder of the division and makes an empty directory ask for 1 KB.
  if (!list.Allocate(static_cast<uint32_t>(uint64_t{wanted} * kDirRecordSize / 1024 + 1))) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  tagNWDIRENTRY chunk[kCopyChunk];
  uint32_t held = 0;
  uint8_t ok = 1;
  // Appends the chunk at byte size, which moves on only after a successful save. size therefore
  // counts the bytes really stored, and after a failure it stays where it was.
  auto flush = [&]() {
    if (held && !SaveToXMS(list, chunk, size, held * kDirRecordSize)) ok = 0;
    if (ok) size += held * kDirRecordSize;
    held = 0;
  };
  // The records stored plus those held in the chunk may not pass wanted, or the second walk could
  // write beyond the block that the first walk sized.
  for (uint32_t r = NextChildRecord(id, kNoRecord);
       r != kNoRecord && ok && size / kDirRecordSize + held < wanted; r = NextChildRecord(id, r)) {
    if (!ReadDirRecord(r, record) || (record.Deleted && !ShowDeleted)) continue;
    chunk[held++] = record;
    if (held == kCopyChunk) flush();
  }
  // Saves the last, partly filled chunk; with nothing held it does nothing.
  flush();
  return ok;
}

uint8_t CNetWareVolume::ChildRecords(uint32_t id, std::vector<tagNWDIRENTRY>& records,
                                     std::vector<uint32_t>& numbers) {
  // The two vectors run in parallel: numbers[i] is the record number of records[i]. An unreadable
  // record ends the walk with 0, and the vectors then hold only the children before it.
  records.clear();
  numbers.clear();
  tagNWDIRENTRY record;
  // A walk of the sibling links visits each record at most once.
  uint32_t visits = RecordCount(DirSize);
  for (uint32_t r = NextChildRecord(id, kNoRecord); r != kNoRecord && visits-- > 0;
       r = NextChildRecord(id, r)) {
    if (!ReadDirRecord(r, record)) return 0;
    if (record.Deleted && !ShowDeleted) continue;
    records.push_back(record);
    numbers.push_back(r);
  }
  return 1;
}

uint8_t CNetWareVolume::FieldsOf(const tagNWDIRENTRY& record, tagNWENTRYFIELDS& out) {
  // A copied record does not carry its own number, so it is found again by comparing contents.
  // Selected is cleared on both sides because a mark set on one copy must not spoil the match.
  tagNWDIRENTRY wanted = record;
  wanted.Selected = 0;
  auto same = [&](uint32_t r) {
    tagNWDIRENTRY other;
    if (!ReadDirRecord(r, other)) return false;
    other.Selected = 0;
    return std::memcmp(&other, &wanted, sizeof other) == 0;
  };
  uint32_t found = FindEntryRecord(wanted.EntryID);
  if (found != kNoRecord && !same(found)) {
    // Another record with the same id: look among the siblings.
    found = kNoRecord;
    uint32_t visits = RecordCount(DirSize);
    for (uint32_t r = NextChildRecord(wanted.ParentID, kNoRecord); r != kNoRecord && visits-- > 0;
         r = NextChildRecord(wanted.ParentID, r))
      if (same(r)) {
        found = r;
        break;
      }
  }
  // With no matching record, or with fields that cannot be read, the caller still gets the
  // attributes from its own copy, and the 0 tells it that the rest is empty.
  if (found != kNoRecord && ReadEntryFields(found, out)) return 1;
  out = tagNWENTRYFIELDS{};
  out.Attributes = wanted.Attributes;
  return 0;
}

uint8_t CNetWareVolume::FieldsOfEntry(uint32_t id, tagNWENTRYFIELDS& out) {
  // Works from the identifier alone, so among records that share it the one FindEntryRecord picks
  // is used. FieldsOf is the way to tell such records apart.
  const uint32_t found = FindEntryRecord(id);
  tagNWDIRENTRY record;
  if (found == kNoRecord || !ReadDirRecord(found, record)) {
    out = tagNWENTRYFIELDS{};
    return 0;
  }
  if (ReadEntryFields(found, out)) return 1;
  out.Attributes = record.Attributes;
  return 0;
}

uint8_t CNetWareVolume::FindEntry(uint32_t id, tagNWDIRENTRY& out) {
  const uint32_t found = FindEntryRecord(id);
  if (found != kNoRecord && ReadDirRecord(found, out)) return 1;
  out = tagNWDIRENTRY{};
  return 0;
}

void CNetWareVolume::FindChild(uint32_t id, uint32_t& dirs, uint32_t& files, uint32_t& deleted,
                               uint32_t& compressed) {
  tagChildCounts counts;
  if (CDirIndex* index = Lookups()) {
    counts = index->Counts(id);
  } else {
    tagNWDIRENTRY record;
    // The counts overlap: a deleted compressed file adds one each to Files, Deleted and
    // Compressed. ShowDeleted plays no part in this pass.
    for (uint32_t r = NextChildRecord(id, kNoRecord); r != kNoRecord; r = NextChildRecord(id, r)) {
      if (!ReadDirRecord(r, record)) continue;
      ++((record.Attributes & kAttrDirectory) ? counts.Dirs : counts.Files);
      counts.Deleted += record.Deleted != 0;
      counts.Compressed += record.Compressed != 0;
    }
  }
  dirs = counts.Dirs;
  files = counts.Files;
  deleted = counts.Deleted;
  compressed = counts.Compressed;
}

// ------------------------------------------------------------ tree rows

uint8_t CNetWareVolume::FillTreeForParentID(tagTree* parent, CXMSBlock& tree, uint32_t position,
                                            uint32_t& treeSize, int8_t progress) {
  if (parent == nullptr || position > treeSize) return 0;
  // Rows deeper than this would wrap Level and break contracting.
  if (parent->Level >= kTreeMaxLevel) return 1;

  tagTree row;
  uint32_t lines = static_cast<uint32_t>(
      strnlen(reinterpret_cast<const char*>(parent->TreeLines), kTreeLinesSize - 1));
  std::memcpy(row.TreeLines, parent->TreeLines, lines);
  if (lines > 0) {
    row.TreeLines[lines - 1] = parent->LastChild == 1 ? kTreeSpace : kTreeVertical;
  }
  if (lines + 1 > kTreeLinesSize - 1) {
    // Keep the levels nearest to the row: drop the leftmost character.
    std::memmove(row.TreeLines, row.TreeLines + 1, lines - 1);
    --lines;
  }
  row.TreeLines[lines] = kTreeBranch;
  row.ParentID = parent->DirID;
  row.Level = static_cast<uint8_t>(parent->Level + 1);

  // A child directory that is the root or this very directory would nest
  // itself without end: it gets no row.
  auto takes = [&](const tagNWDIRENTRY& record) {
    return (record.Attributes & kAttrDirectory) && record.EntryID != 0 &&
           record.EntryID != parent->DirID;
  };

  // Files are passed over without reading them when the lookups know.
  CDirIndex* index = Lookups();
  auto mayBeDirectory = [&](uint32_t r) { return index == nullptr || index->IsDirectory(r); };

  const uint32_t id = parent->DirID;
  uint32_t children = 0;
  uint32_t rows = 0;
  tagNWDIRENTRY record;
  for (uint32_t r = NextChildRecord(id, kNoRecord); r != kNoRecord; r = NextChildRecord(id, r)) {
    ++children;
    if (mayBeDirectory(r) && ReadDirRecord(r, record) && takes(record)) ++rows;
  }
  if (rows == 0) return 1;

  // The rows go straight into the tree block, which must hold them all.
  const uint64_t bytes = uint64_t{rows} * kTreeRowSize;
  const uint64_t needed = uint64_t{treeSize} + bytes;
  uint16_t error = 0;
  uint32_t kb = 0;
  if (needed > 0xFFFFFFFFull || !GetHandleInformation(tree, error, kb)) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  if (needed > uint64_t{kb} * 1024) {
    if (!tree.Resize(static_cast<uint32_t>(needed / 1024 + 1))) {
      ErrorBox("Out Of Memory");
      return 0;
    }
  }
  if (!MoveXMS(tree, position, position + static_cast<uint32_t>(bytes), treeSize - position)) {
    return 0;
  }

  CProgressEx bar;
  if (progress) bar.Init(children, kLoadBarAttribute, kLoadBarRow, kLoadBarCol, kLoadBarWidth);
  uint32_t written = 0;
  uint8_t ok = 1;
  for (uint32_t r = NextChildRecord(id, kNoRecord); r != kNoRecord && written < rows;
       r = NextChildRecord(id, r)) {
    if (progress) bar.Update();
    if (!mayBeDirectory(r) || !ReadDirRecord(r, record) || !takes(record)) continue;
    std::memcpy(row.Name, record.Name, sizeof record.Name);
    row.Name[sizeof record.Name - 1] = 0;
    row.DirID = record.EntryID;
    row.Lost = record.Lost;
    FindChild(record.EntryID, row.NoOfSubDirs, row.NoOfFiles, row.NoOfDeleted, row.NoOfCompressed);
    ++written;
    if (written == rows) {
      row.TreeLines[lines] = kTreeLastBranch;
      row.LastChild = 1;
    }
    if (!SaveToXMS(tree, &row, position + (written - 1) * kTreeRowSize, kTreeRowSize)) ok = 0;
  }
  treeSize = static_cast<uint32_t>(needed);
  if (written < rows) {
    // The records changed under the count: close the gap again.
    const uint32_t gap = (rows - written) * kTreeRowSize;
    const uint32_t end = position + written * kTreeRowSize;
    if (!MoveXMS(tree, end + gap, end, treeSize - end - gap)) ok = 0;
    treeSize -= gap;
  }
  bar.DestroyObject();
  return ok;
}

// Removes the run of rows from position on that lie deeper than level. As the rows are in
// depth-first order, that run is the whole subtree. Example: levels 2, 3, 2, 1 with level 1 lose
// the first three rows, 234 bytes. Only the Level byte of each row is read, and the size changes
// only if the move succeeds.
void CNetWareVolume::ContractTree(uint16_t tree, uint32_t position, uint32_t& treeSize,
                                  uint8_t level) {
  uint32_t r = position;
  uint8_t rowLevel = 0;
  while (r + kTreeRowSize <= treeSize &&
         RestoreFromXMS(tree, &rowLevel, r + offsetof(tagTree, Level), 1) && rowLevel > level) {
    r += kTreeRowSize;
  }
  if (r > position && MoveXMS(tree, r, position, treeSize - r)) treeSize -= r - position;
}

// ------------------------------------------------------------ sizes

uint32_t CNetWareVolume::GetFolderSize(uint32_t id, uint32_t& compressed, uint32_t& deleted,
                                       uint32_t& dirs, uint32_t& files, uint32_t& zeroFiles,
                                       uint32_t& nonData) {
  // Sums the direct children only. The counters are added to and not cleared, which lets
  // GetTreeSize gather a whole tree in them, so the first caller must set them to zero. A
  // directory adds to dirs alone, even when it is deleted.
  uint32_t total = 0;
  tagNWDIRENTRY record;
  for (uint32_t r = NextChildRecord(id, kNoRecord); r != kNoRecord; r = NextChildRecord(id, r)) {
    if (!ReadDirRecord(r, record)) continue;
    if (record.Attributes & kAttrDirectory) {
      ++dirs;
      continue;
    }
    ++files;
    total += record.FileSize;
    zeroFiles += record.FileSize == 0;
    deleted += record.Deleted != 0;
    compressed += record.Compressed != 0;
    nonData += record.FirstBlock == kNoData;
  }
  return total;
}

uint32_t CNetWareVolume::GetTreeSize(uint32_t id, uint32_t& compressed, uint32_t& deleted,
                                     uint32_t& dirs, uint32_t& files, uint32_t& zeroFiles,
                                     uint32_t& nonData) {
  // Depth first without recursion; a directory reached a second time (its
  // own ancestor, or an identifier that two directories share) is summed
  // once.
  CIdMap visited;
  // Holds the directories still to be summed. An identifier enters visited when it is pushed, not
  // when it is popped, so it cannot be waiting here twice.
  CIdStack pending;
  uint8_t inserted = 0;
  if (!visited.Insert(id, 0, inserted) || !pending.Push(id)) {
    ErrorBox("Out Of Memory");
    return 0;
  }
  uint32_t total = 0;
  tagNWDIRENTRY record;
  while (!pending.Empty()) {
    const uint32_t dir = pending.Pop();
    // Each directory is walked twice, here for its sums and below for its subdirectories. The
    // starting directory itself is not counted in dirs.
    total += GetFolderSize(dir, compressed, deleted, dirs, files, zeroFiles, nonData);
    for (uint32_t r = NextChildRecord(dir, kNoRecord); r != kNoRecord;
         r = NextChildRecord(dir, r)) {
      if (!ReadDirRecord(r, record) || !(record.Attributes & kAttrDirectory)) continue;
      // inserted is 0 for an identifier already met, and such a directory is not pushed again. Out
      // of memory ends the work with the total reached so far.
      if (!visited.Insert(record.EntryID, 0, inserted) ||
          (inserted && !pending.Push(record.EntryID))) {
        ErrorBox("Out Of Memory");
        return total;
      }
    }
  }
  return total;
}

// ------------------------------------------------------------ paths

void* CNetWareVolume::MakePathLinks(uint32_t id) {
  // Builds the list from the entry upward: bottom stays the entry's own node and top becomes the
  // highest ancestor reached. GetPathName follows ListPrev from top to read the names in path
  // order. The caller owns the list and frees it from the bottom node.
  void* bottom = nullptr;
  void* top = nullptr;
  CIdMap visited;
  uint8_t inserted = 0;
  tagNWDIRENTRY record;
  // The walk ends at the root (0 is never looked up), at an identifier no
  // record has, or at one met before (a directory that is its own ancestor).
  while (id != 0 && visited.Insert(id, 0, inserted) && inserted) {
    const uint32_t r = FindEntryRecord(id);
    if (r == kNoRecord || !ReadDirRecord(r, record)) break;
    void* node = AddToList(top, kPathNodeSize);
    if (node == nullptr) {
      DeleteList(bottom, nullptr);
      return nullptr;
    }
    char* name = static_cast<char*>(ListPayload(node));
    std::memcpy(name, record.Name, sizeof record.Name);
    // The last byte of the field is overwritten so that the name is terminated even when it fills
    // the record's field.
    name[sizeof record.Name - 1] = 0;
    if (bottom == nullptr) bottom = node;
    top = node;
    id = record.ParentID;
  }
  return top;
}

void CNetWareVolume::GetPathName(uint32_t id, uint8_t* path, uint32_t capacity) {
  void* top = MakePathLinks(id);
  // For the root, an unknown identifier or a lack of memory there is no list, and path is left as
  // the caller passed it.
  if (top == nullptr) return;
  void* bottom = top;
  uint64_t length = 0;
  for (void* node = top; node != nullptr; node = ListPrev(node)) {
    // The extra 1 is the backslash written after each name. The same loop finds the bottom node,
    // from which the list is freed.
    length += std::strlen(static_cast<const char*>(ListPayload(node))) + 1;
    bottom = node;
  }
  if (path != nullptr && capacity > 0) {
    // A path longer than the buffer keeps its end: the entry's own name.
    uint64_t skip = length > capacity - 1 ? length - (capacity - 1) : 0;
    uint32_t at = 0;
    auto put = [&](uint8_t c) {
      if (skip > 0) {
        --skip;
      } else {
        path[at++] = c;
      }
    };
    for (void* node = top; node != nullptr; node = ListPrev(node)) {
      for (const char* c = static_cast<const char*>(ListPayload(node)); *c; ++c) {
        put(static_cast<uint8_t>(*c));
      }
      // The separator follows the last name as well, so every path built here ends with a
      // backslash.
      put('\\');
    }
    path[at] = 0;
  }
  DeleteList(bottom, nullptr);
}
