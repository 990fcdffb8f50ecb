/*
 * Turns the directory tables of the added volumes into a read-only tree addressed by 64-bit node
 * numbers. A request's number goes through Decode, which fetches a fresh copy of the directory
 * record; from that copy come attributes, a folder's listing, or a reader for a file's data. Name
 * lookups go through the cached listings, so a child is found only under the name its listing gave
 * it. The volumes, the listing cache, the known unreadable stretches and the counters share one
 * lock, which the private helpers expect their caller to hold. AddVolume and SetTop take no lock,
 * so they belong before the first request.
 */
#include "mount/mount_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cli/session.h"
#include "forensic/file_record.h"
#include "netware/entry_fields.h"
#include "netware/save_names.h"
#include "netware/volume.h"
#include "netware/volume_index.h"
#include "xms/xms.h"

namespace {

// The entries of all listings kept at once (a listing in use stays until
// it is closed, whatever its size).
constexpr uint64_t kMaxListedEntries = 4000000;
// Records read from extended memory at a time.
constexpr uint32_t kChunkRecords = 1024;
// Bytes read at a time when a file's unreadable stretches are looked for.
constexpr uint32_t kScanBytes = 1 << 20;
// The deepest folder a message's path is written for.
constexpr uint32_t kMaxDepth = 512;

constexpr uint8_t kNone = 0;
constexpr uint8_t kTopFolder = 1;
constexpr uint8_t kVolumeRoot = 2;
constexpr uint8_t kRecord = 3;

uint8_t IsDirectory(const tagNWDIRENTRY& record) {
  return (record.Attributes & kAttrDirectory) != 0;
}

// The name may fill its whole array with no ending zero byte, so its length is bounded by the
// array.
std::string DiskName(const tagNWDIRENTRY& record) {
  return std::string(record.Name, strnlen(record.Name, sizeof record.Name));
}

// A name not yet taken in its folder, as the saver numbers a taken one
// (NAME~1.EXT, NAME~2.EXT, ...), each base name trying on from the
// number it reached last time.
std::string TakeName(std::unordered_set<std::string>& taken, tagFreeNames& next,
                     const std::string& name) {
  // n is the next number to try for this name, with 0 standing for the plain name. Three entries
  // called A.TXT become A.TXT, A~1.TXT and A~2.TXT; if another entry already holds A~1.TXT, the
  // insert fails and the loop moves on a number.
  uint32_t& n = next[name];
  for (;; ++n) {
    std::string used = n == 0 ? name : NumberedName(name, n);
    if (taken.insert(used).second) {
      ++n;
      return used;
    }
  }
}

// Merges stretches that overlap or touch, in file order.
void Merge(std::vector<tagByteRange>& ranges) {
  // Sorting by offset means each range needs comparing only with the last merged one.
  std::sort(ranges.begin(), ranges.end(),
            [](const tagByteRange& a, const tagByteRange& b) { return a.Offset < b.Offset; });
  std::vector<tagByteRange> merged;
  for (const tagByteRange& r : ranges) {
    // The >= also joins ranges that merely touch: 0+512 and 512+512 become 0+1024, while 4096+512
    // stays apart.
    if (!merged.empty() && merged.back().Offset + merged.back().Length >= r.Offset) {
      // The larger end is kept because a later range can lie wholly inside the previous one.
      const uint64_t end =
          std::max(merged.back().Offset + merged.back().Length, r.Offset + r.Length);
      merged.back().Length = end - merged.back().Offset;
    } else {
      merged.push_back(r);
    }
  }
  ranges = std::move(merged);
}

std::string RangesText(const std::vector<tagByteRange>& ranges) {
  std::string text;
  for (const tagByteRange& r : ranges) {
    if (!text.empty()) text += ",";
    // The end is inclusive, so offset 512 with length 1024 is written 512-1535. Lengths must be
    // above zero.
    text += std::to_string(r.Offset) + "-" + std::to_string(r.Offset + r.Length - 1);
  }
  return text;
}

}  // namespace

// The position in Volumes becomes the upper half of the node numbers, so the order of these calls
// fixes them. The pointer is not owned and must outlive its use by the tree.
void CMountTree::AddVolume(CNetWareVolume* volume, const std::string& folderName) {
  tagVolume v;
  v.Volume = volume;
  v.Name = folderName;
  Volumes.push_back(std::move(v));
}

// A topRecord of 0xFFFFFFFF makes node 1 the root of volume 0. topId is kept as well, since Build
// needs it to leave the top folder out of the listings below it.
void CMountTree::SetTop(uint32_t topId, uint32_t topRecord) {
  HasTop = 1;
  TopId = topId;
  TopRecord = topRecord;
}

// Splits a node number into volume and record and loads the record. With one volume, (1 << 32) | 6
// is volume 0, record 5. Returns 0 for a number outside the volumes or the directory, or when the
// record cannot be fetched.
uint8_t CMountTree::Decode(uint64_t node, tagNode& out) {
  out = tagNode();
  if (node == kMountTopNode) {
    if (!HasTop) {
      out.Kind = kTopFolder;
      return 1;
    }
    if (Volumes.empty()) return 0;
    if (TopRecord == 0xFFFFFFFF) {
      out.Kind = kVolumeRoot;
      return 1;
    }
    // The top folder is rewritten as the ordinary number of its record and then decoded like any
    // other.
    node = (uint64_t{1} << 32) | (uint64_t{TopRecord} + 1);
  }
  // For an upper half of 0 this wraps to a huge value; the next line refuses that case.
  const uint64_t v = (node >> 32) - 1;
  if ((node >> 32) == 0 || v >= Volumes.size()) return 0;
  out.Volume = static_cast<uint32_t>(v);
  const uint32_t r = static_cast<uint32_t>(node);
  if (r == 0) {
    // When the mount has a top of its own, the volume root is reachable only as node 1, if at all.
    if (HasTop) return 0;
    out.Kind = kVolumeRoot;
    return 1;
  }
  CNetWareVolume& volume = *Volumes[v].Volume;
  out.Record = r - 1;
  // Worked out in 64 bits, so a large record number fails the bound rather than wrapping round to
  // an earlier record.
  const uint64_t at = uint64_t{out.Record} * kDirRecordSize;
  if (at + kDirRecordSize > volume.GetDirSize() ||
      !RestoreFromXMS(volume.GetDirHandle(), &out.Entry, static_cast<uint32_t>(at), kDirRecordSize))
    return 0;
  // Kind is set last, so a failed fetch leaves it at 0.
  out.Kind = kRecord;
  return 1;
}

// Success is returned apart from the id because 0 is itself a valid id, that of the volume root.
uint8_t CMountTree::FolderId(const tagNode& n, uint32_t& id) {
  if (n.Kind == kVolumeRoot) {
    id = 0;
    return 1;
  }
  if (n.Kind == kRecord && IsDirectory(n.Entry)) {
    id = n.Entry.EntryID;
    return 1;
  }
  return 0;
}

void CMountTree::KnowFolders(tagVolume& v) {
  if (v.FoldersKnown) return;
  // Set before the scan, so the scan runs once: if a chunk cannot be fetched, the folders found up
  // to there are what the tree knows.
  v.FoldersKnown = 1;
  CNetWareVolume& volume = *v.Volume;
  const uint8_t deleted = volume.DeletedEntriesDisplayed() != 0;
  const uint32_t total = volume.GetDirSize() / kDirRecordSize;
  std::vector<tagNWDIRENTRY> chunk(kChunkRecords);
  for (uint32_t at = 0; at < total;) {
    const uint32_t n = std::min(kChunkRecords, total - at);
    if (!RestoreFromXMS(volume.GetDirHandle(), chunk.data(), at * kDirRecordSize,
                        n * kDirRecordSize))
      break;
    for (uint32_t i = 0; i < n; ++i) {
      const tagNWDIRENTRY& r = chunk[i];
      const uint32_t id = r.EntryID;  // a packed member: copied, never referenced
      // emplace keeps the first record of an id: with id 7 at records 3 and 9, record 3 stands.
      // Deleted folders count only when the volume displays deleted entries.
      if (IsDirectory(r) && (!r.Deleted || deleted)) v.FolderRecords.emplace(id, at + i);
    }
    at += n;
  }
}

// Gathers nodes and names in parallel, then packs the names into one string and indexes them.
// Returns null for a file. KnowFolders must have run before the child records are filtered.
std::shared_ptr<const tagMountListing> CMountTree::Build(const tagNode& n) {
  auto listing = std::make_shared<tagMountListing>();
  std::vector<std::string> names;
  if (n.Kind == kTopFolder) {
    for (size_t v = 0; v < Volumes.size(); ++v) {
      listing->Nodes.push_back(static_cast<uint64_t>(v + 1) << 32);
      listing->IsDir.push_back(1);
      // Volume names are taken as given, so they must differ: Index keeps only the first of two
      // equal names.
      names.push_back(Volumes[v].Name);
    }
  } else {
    uint32_t id = 0;
    if (!FolderId(n, id)) return nullptr;
    tagVolume& v = Volumes[n.Volume];
    KnowFolders(v);
    std::vector<tagNWDIRENTRY> records;
    std::vector<uint32_t> numbers;
    v.Volume->ChildRecords(id, records, numbers);
    std::unordered_set<std::string> taken;
    tagFreeNames next;
    taken.reserve(records.size());
    // Live entries before deleted ones, as the saver orders a folder, so
    // the live file keeps the plain name.
    for (uint8_t deleted = 0; deleted < 2; ++deleted)
      for (size_t i = 0; i < records.size(); ++i) {
        const tagNWDIRENTRY& r = records[i];
        if ((r.Deleted != 0) != (deleted != 0)) continue;
        const uint8_t dir = IsDirectory(r);
        if (dir) {
          // A folder is shown once, at its first record, and never inside
          // itself (the root, or the top of the mount).
          const uint32_t entryId = r.EntryID;
          const auto found = v.FolderRecords.find(entryId);
          // The record number must match the one KnowFolders chose, so a second record with the
          // same id is dropped. This happens before TakeName, so a dropped folder uses up no name.
          if (found == v.FolderRecords.end() || found->second != numbers[i] || entryId == 0 ||
              (HasTop && entryId == TopId))
            continue;
        }
        // Adding 1 to the record number keeps record 0 distinct from the volume root, whose lower
        // half is 0.
        listing->Nodes.push_back((static_cast<uint64_t>(n.Volume) + 1) << 32 |
                                 (uint64_t{numbers[i]} + 1));
        listing->IsDir.push_back(dir);
        names.push_back(TakeName(taken, next, SavedName(DiskName(r).c_str())));
      }
  }
  size_t bytes = 0;
  for (const std::string& name : names) bytes += name.size() + 1;
  listing->Names.reserve(bytes);
  for (const std::string& name : names) {
    // For the names A.TXT and B the offsets are 0 and 6, the zero byte included.
    listing->NameAt.push_back(static_cast<uint32_t>(listing->Names.size()));
    listing->Names.append(name);
    listing->Names.push_back('\0');
  }
  // The index keys are views into Names, so Names must be complete first and never change
  // afterwards; an append could move its bytes and leave the keys dangling.
  listing->Index.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    listing->Index.emplace(listing->Name(i), static_cast<uint32_t>(i));
  return listing;
}

std::shared_ptr<const tagMountListing> CMountTree::Listing(uint64_t node) {
  std::lock_guard<std::mutex> hold(Lock);
  const auto cached = Cached.find(node);
  if (cached != Cached.end()) {
    // splice relinks the element without invalidating its iterator, so the one held in Cached
    // stays good.
    Recent.splice(Recent.begin(), Recent, cached->second);
    return cached->second->second;
  }
  tagNode n;
  if (!Decode(node, n)) return nullptr;
  std::shared_ptr<const tagMountListing> listing = Build(n);
  if (!listing) return nullptr;
  Recent.emplace_front(node, listing);
  Cached[node] = Recent.begin();
  CachedEntries += listing->Size();
  // Drops the least recently used listings but always keeps the newest, even one over the limit
  // alone. A listing of 5,000,000 entries stays until the next folder is added, then goes. Callers
  // still holding a dropped listing keep it through their shared_ptr.
  while (CachedEntries > kMaxListedEntries && Recent.size() > 1) {
    CachedEntries -= Recent.back().second->Size();
    // The map entry goes first, as its key is read from the list element about to be removed.
    Cached.erase(Recent.back().first);
    Recent.pop_back();
  }
  return listing;
}

uint64_t CMountTree::FileSize(const tagNode& n) {
  CFileRuns data;
  data.Create(*Volumes[n.Volume].Volume, n.Entry);
  return data.GetDataBytes();
}

void CMountTree::Stat(const tagNode& n, uint64_t node, struct stat& st) {
  st = {};
  if (!OwnerKnown) {
    Uid = getuid();
    Gid = getgid();
    OwnerKnown = 1;
  }
  st.st_ino = node;
  st.st_uid = Uid;
  st.st_gid = Gid;
  st.st_nlink = 1;          // folders too: tools then do not count subfolders by links
  st.st_blksize = 1 << 20;  // what one request of the kernel's can hold
  if (n.Kind != kRecord || IsDirectory(n.Entry)) {
    st.st_mode = S_IFDIR | 0555;
  } else {
    st.st_mode = S_IFREG | 0444;
    st.st_size = static_cast<off_t>(FileSize(n));
    // Blocks count 512 bytes, rounded up: 1000 bytes give 2.
    st.st_blocks = (st.st_size + 511) / 512;
  }
  // The top folder and volume roots have no record to take times from, so theirs stay 0.
  if (n.Kind != kRecord) return;
  // Date in the upper 16 bits, time in the lower: 0x1234 and 0x5678 give 0x12345678.
  const uint32_t modified = (static_cast<uint32_t>(n.Entry.DateStamp) << 16) | n.Entry.TimeStamp;
  const tagRecordTime m = RecordStamp(modified);
  const time_t mtime = m.Recorded ? static_cast<time_t>(m.Instant) : 0;
  // The access time falls back to the modification time for folders, and for files with no
  // recorded access date or unreadable fields.
  time_t atime = mtime;
  if (!IsDirectory(n.Entry)) {
    tagNWENTRYFIELDS f;
    if (Volumes[n.Volume].Volume->ReadEntryFields(n.Record, f)) {
      const tagRecordTime a = RecordDate(f.Accessed);
      if (a.Recorded) atime = static_cast<time_t>(a.Instant);
    }
  }
  st.st_mtim.tv_sec = mtime;
  st.st_atim.tv_sec = atime;
  st.st_ctim.tv_sec = mtime;
}

uint8_t CMountTree::Attributes(uint64_t node, struct stat& st) {
  std::lock_guard<std::mutex> hold(Lock);
  tagNode n;
  if (!Decode(node, n)) return 0;
  Stat(n, node, st);
  return 1;
}

uint8_t CMountTree::Lookup(uint64_t parent, const std::string& name, uint64_t& child,
                           struct stat& st) {
  // Lookup takes no lock itself: Listing and Attributes each take it, and a std::mutex locked
  // twice by one thread would hang. The shared_ptr keeps the listing alive between the two calls,
  // even if it is dropped from the cache.
  const std::shared_ptr<const tagMountListing> listing = Listing(parent);
  if (!listing) return 0;
  const auto found = listing->Index.find(name);
  if (found == listing->Index.end()) return 0;
  child = listing->Nodes[found->second];
  return Attributes(child, st);
}

namespace {

// The extended attributes of a record, as ls --json writes its fields.
std::vector<std::pair<std::string, std::string>> RecordXattrs(CNetWareVolume& volume,
                                                              uint32_t record,
                                                              const tagNWDIRENTRY& r) {
  tagNWENTRYFIELDS f;
  if (!volume.ReadEntryFields(record, f)) {
    // Without the full fields, only the attribute bits from the directory entry are used; the zero
    // ids are then left out below.
    f = tagNWENTRYFIELDS{};
    f.Attributes = r.Attributes;
  }
  tagFileRecord times;
  FillFileRecord(times, r, f, "");
  const uint8_t dir = IsDirectory(r);
  std::vector<std::pair<std::string, std::string>> x;
  auto id = [&](const char* name, uint32_t value) {
    if (value) x.emplace_back(name, ObjectIdText(value));
  };
  auto stamp = [&](const char* name, const tagRecordTime& t) {
    if (t.Recorded) x.emplace_back(name, t.Iso);
  };
  x.emplace_back("entry_id", std::to_string(r.EntryID));
  id("owner", f.Owner);
  if (!dir) id("modifier", f.Modifier);
  id("archiver", f.Archiver);
  if (!dir) id("deleter", f.Deleter);
  std::string names;
  for (const std::string& a : AttributeNames(f.Attributes)) names += (names.empty() ? "" : ",") + a;
  x.emplace_back("attributes", names);
  stamp("created", times.Created);
  stamp("archived", times.Archived);
  if (!dir) stamp("deleted", times.DeletedAt);
  x.emplace_back("deleted_entry", r.Deleted ? "1" : "0");
  x.emplace_back("compressed", r.Compressed ? "1" : "0");
  return x;
}

constexpr const char* kXattrPrefix = "user.nwrecover.";

}  // namespace

void CMountTree::Totals(uint64_t& bytes, uint64_t& records) {
  std::lock_guard<std::mutex> hold(Lock);
  bytes = 0;
  records = 0;
  for (tagVolume& v : Volumes) {
    // The block count is widened before multiplying, so the product is formed in 64 bits.
    bytes += uint64_t{v.Volume->GetVolumeInfoPtr()->VolumeSizeInBlocks} * v.Volume->BlockBytes();
    records += v.Volume->GetDirSize() / kDirRecordSize;
  }
}

std::string CMountTree::XattrNames(uint64_t node) {
  std::lock_guard<std::mutex> hold(Lock);
  tagNode n;
  std::string names;
  if (!Decode(node, n) || n.Kind != kRecord) return names;
  for (const auto& [name, value] : RecordXattrs(*Volumes[n.Volume].Volume, n.Record, n.Entry))
    names += kXattrPrefix + name + '\0';
  // Looks up only what earlier reads or an earlier query found, so listing the names starts no
  // scan. The name can be absent here although Xattr would answer it.
  const auto known = Volumes[n.Volume].Unreadable.find(n.Record);
  if (known != Volumes[n.Volume].Unreadable.end() && !known->second.empty())
    names += std::string(kXattrPrefix) + "unreadable" + '\0';
  return names;
}

// Reads the whole file in 1 MiB steps, under the caller's lock, on every call. A file of 2.5 MiB
// takes three reads, at 0, 1 and 2 MiB. The result replaces what Read had gathered for the record,
// even when it is empty.
std::vector<tagByteRange> CMountTree::UnreadableOf(const tagNode& n) {
  tagVolume& v = Volumes[n.Volume];
  CFileRuns data;
  data.Create(*v.Volume, n.Entry);
  std::vector<tagByteRange> bad;
  std::vector<uint8_t> buffer(kScanBytes);
  uint32_t failed = 0;
  for (uint64_t at = 0; at < data.GetDataBytes(); at += kScanBytes)
    (void)data.ReadAt(at, buffer.data(), kScanBytes, failed, &bad);  // only the stretches count
  Merge(bad);
  v.Unreadable[n.Record] = bad;
  return bad;
}

uint8_t CMountTree::Xattr(uint64_t node, const std::string& name, std::string& value) {
  std::lock_guard<std::mutex> hold(Lock);
  tagNode n;
  if (!Decode(node, n) || n.Kind != kRecord) return 0;
  // compare also rejects a name shorter than the prefix, so the substr that follows stays in
  // range.
  if (name.compare(0, std::strlen(kXattrPrefix), kXattrPrefix) != 0) return 0;
  const std::string field = name.substr(std::strlen(kXattrPrefix));
  if (field == "unreadable") {
    if (IsDirectory(n.Entry)) return 0;
    const std::vector<tagByteRange> bad = UnreadableOf(n);
    // A fully readable file answers as if the attribute did not exist.
    if (bad.empty()) return 0;
    value = RangesText(bad);
    return 1;
  }
  for (auto& [key, text] : RecordXattrs(*Volumes[n.Volume].Volume, n.Record, n.Entry))
    if (key == field) {
      value = std::move(text);
      return 1;
    }
  return 0;
}

std::unique_ptr<tagMountOpenFile> CMountTree::Open(uint64_t node) {
  std::lock_guard<std::mutex> hold(Lock);
  tagNode n;
  if (!Decode(node, n) || n.Kind != kRecord || IsDirectory(n.Entry)) return nullptr;
  auto file = std::make_unique<tagMountOpenFile>();
  file->Node = node;
  file->Data.Create(*Volumes[n.Volume].Volume, n.Entry);
  return file;
}

void CMountTree::Close(std::unique_ptr<tagMountOpenFile> file) {
  std::lock_guard<std::mutex> hold(Lock);
  // Released here explicitly because the parameter itself would be destroyed only after the lock
  // guard, outside the lock.
  file.reset();
}

// Climbs from the record through its parent ids, putting each folder's name in front: C.TXT in B
// in A gives VOL:A/B/C.TXT. A parent that is unknown or cannot be fetched ends the climb with the
// path so far.
std::string CMountTree::PathOf(const tagNode& n) {
  tagVolume& v = Volumes[n.Volume];
  KnowFolders(v);
  std::string path = EntryName(n.Entry);
  uint32_t parent = n.Entry.ParentID;
  // The depth limit ends the climb when damaged parent ids form a loop, such as folder 7 in 8 and
  // 8 in 7.
  for (uint32_t depth = 0; parent != 0 && depth < kMaxDepth; ++depth) {
    const auto found = v.FolderRecords.find(parent);
    tagNWDIRENTRY r;
    if (found == v.FolderRecords.end() ||
        !RestoreFromXMS(v.Volume->GetDirHandle(), &r, found->second * kDirRecordSize,
                        kDirRecordSize))
      break;
    path = EntryName(r) + "/" + path;
    parent = r.ParentID;
  }
  return VolumeName(v.Volume->GetVolumeInfoPtr()) + ":" + path;
}

uint8_t CMountTree::Read(tagMountOpenFile& file, uint64_t offset, uint32_t count, uint8_t* buffer,
                         uint32_t& got) {
  std::lock_guard<std::mutex> hold(Lock);
  got = 0;
  tagNode n;
  if (!Decode(file.Node, n)) return kMountReadUnreadable;
  tagVolume& v = Volumes[n.Volume];
  std::vector<tagByteRange> bad;
  uint32_t failed = 0;
  got = static_cast<uint32_t>(file.Data.ReadAt(offset, buffer, count, failed, &bad));
  if (failed == 0) return kMountReadOk;
  // Stretches from separate reads pile up here and are merged, which lets XattrNames offer the
  // unreadable attribute from then on.
  std::vector<tagByteRange>& known = v.Unreadable[n.Record];
  known.insert(known.end(), bad.begin(), bad.end());
  Merge(known);
  // True only for the record's first failing read, so each file gets one message, listing the
  // stretches of that read alone.
  const uint8_t first = v.Named.insert(n.Record).second;
  if (Zeros) {
    if (first) {
      ++NoOfZeroedFiles;
      BatchError(PathOf(n) + ": " + FileZerosMessage(failed, bad, "Read"));
    }
    return kMountReadOk;
  }
  // Counts every failed read, whereas the zeroed counter counts files: three failing reads of one
  // file add 3 here, but only 1 there when zeros are on.
  ++NoOfFailedReads;
  if (first)
    BatchError(PathOf(n) + ": Read Error: Bytes " + RangesText(bad) + " Could Not Be Read");
  return kMountReadUnreadable;
}
