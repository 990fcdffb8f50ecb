// What a mount shows: the open volumes of a batch session as a tree of
// folders and files with numbers of their own (node ids), their names as
// extract saves them, their attributes and extended attributes, and their
// data. It knows nothing of FUSE; the FUSE layer (mount_fuse.cc) answers
// the kernel from it.
//
// Node ids: 1 is the top of the mount (a folder of the volumes, or the
// volume or folder that -p names); volume v (from 0, in the order mounted)
// has (v + 1) << 32 for its root and (v + 1) << 32 | (r + 1) for its record
// r, so every number is unique in the mount and the same in every run.
//
// The volume code is not reentrant: every call takes the tree's lock, so
// the volumes are entered by one thread at a time.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "netware/dir_entry.h"
#include "netware/file_runs.h"
#include "netware/save_names.h"

class CBatchSession;
class CNetWareVolume;

inline constexpr uint64_t kMountTopNode = 1;

// One folder's entries in the order extract saves them (live ones before
// deleted ones, each in record order), under the names it gives them.
struct tagMountListing {
  std::vector<uint64_t> Nodes;
  std::vector<uint8_t> IsDir;
  std::vector<uint32_t> NameAt;                          // offset of each name in Names
  std::string Names;                                     // the names, each ended by a zero byte
  std::unordered_map<std::string_view, uint32_t> Index;  // name -> position

  std::string_view Name(size_t i) const { return std::string_view(Names.data() + NameAt[i]); }
  size_t Size() const { return Nodes.size(); }
};

// An open file: the node it belongs to and the reader of its data, which
// keeps the file's chain while it is open.
struct tagMountOpenFile {
  uint64_t Node = 0;
  CFileRuns Data;
};

// How a read ended.
inline constexpr uint8_t kMountReadOk = 0;
inline constexpr uint8_t kMountReadUnreadable = 1;  // a sector of the range could not be read

class CMountTree {
 public:
  CMountTree() = default;
  CMountTree(const CMountTree&) = delete;
  CMountTree& operator=(const CMountTree&) = delete;

  // The volumes of session to show, each under its folder name (without -p:
  // the names as volumes lists them, a repeated one numbered as extract
  // numbers a name taken); with top (the -p path) one volume, shown from
  // the folder whose id is topId (0: its root). zeros reads unreadable
  // sectors as zeros.
  void AddVolume(CNetWareVolume* volume, const std::string& folderName);
  void SetTop(uint32_t topId, uint32_t topRecord);
  void SetZeros(uint8_t zeros) { Zeros = zeros; }

  // The attributes of a node; 0 when there is no such node.
  uint8_t Attributes(uint64_t node, struct stat& st);
  // The child of a folder node by name; 0 when there is none.
  uint8_t Lookup(uint64_t parent, const std::string& name, uint64_t& child, struct stat& st);
  // The listing of a folder node (built once, then kept in a bounded
  // cache); null when the node is not a folder.
  std::shared_ptr<const tagMountListing> Listing(uint64_t node);
  // The names of the node's extended attributes, each ended by a zero byte.
  std::string XattrNames(uint64_t node);
  // One extended attribute; 0 when the node has none of that name.
  uint8_t Xattr(uint64_t node, const std::string& name, std::string& value);
  // Opens a file node; null when it is not a file.
  std::unique_ptr<tagMountOpenFile> Open(uint64_t node);
  // Closes a file Open gave: its reader gives back the volume's memory it
  // holds, under the lock like every other use of the volume code.
  void Close(std::unique_ptr<tagMountOpenFile> file);
  // count bytes from offset into buffer (fewer at the end of the file); got
  // gets how many. kMountReadUnreadable when a sector of the range could
  // not be read (with --zeros the bytes are then zeros and it is kMountReadOk).
  uint8_t Read(tagMountOpenFile& file, uint64_t offset, uint32_t count, uint8_t* buffer,
               uint32_t& got);

  // The bytes of the volumes shown, and their directory records (for
  // statfs: df shows the size, and no room).
  void Totals(uint64_t& bytes, uint64_t& records);

  // What the run met: reads that failed, files read with zeros.
  uint64_t FailedReads() const { return NoOfFailedReads; }
  uint64_t ZeroedFiles() const { return NoOfZeroedFiles; }

 private:
  struct tagVolume {
    CNetWareVolume* Volume = nullptr;
    std::string Name;
    // The record of each folder id that the tree shows: the first folder
    // record of that id (record order) among those shown; built on first use.
    std::unordered_map<uint32_t, uint32_t> FolderRecords;
    uint8_t FoldersKnown = 0;
    // The unreadable stretches of each file record, once they are known.
    std::unordered_map<uint32_t, std::vector<tagByteRange>> Unreadable;
    // The file records named on stderr for them (each once in a run).
    std::unordered_set<uint32_t> Named;
  };
  // What a node stands for.
  struct tagNode {
    uint8_t Kind = 0;  // 0 none, 1 the top folder of the volumes, 2 a volume root, 3 a record
    uint32_t Volume = 0;
    uint32_t Record = 0;
    tagNWDIRENTRY Entry;  // for a record
  };

  uint8_t Decode(uint64_t node, tagNode& out);
  void Stat(const tagNode& n, uint64_t node, struct stat& st);
  // The folder id whose children a folder node lists; 0 for a file.
  uint8_t FolderId(const tagNode& n, uint32_t& id);
  void KnowFolders(tagVolume& v);
  std::shared_ptr<const tagMountListing> Build(const tagNode& n);
  // The bytes a file record's data gives, as extract saves them (its
  // chain walked).
  uint64_t FileSize(const tagNode& n);
  std::vector<tagByteRange> UnreadableOf(const tagNode& n);
  // VOL:DIR/NAME of a record, for messages.
  std::string PathOf(const tagNode& n);

  std::mutex Lock;
  std::vector<tagVolume> Volumes;
  uint8_t HasTop = 0;  // -p: node 1 is volume 0's folder TopId
  uint32_t TopId = 0;
  uint32_t TopRecord = 0xFFFFFFFF;  // the record of that folder; none for the root
  uint8_t Zeros = 0;
  uid_t Uid = 0;
  gid_t Gid = 0;
  uint8_t OwnerKnown = 0;
  uint64_t NoOfFailedReads = 0;
  uint64_t NoOfZeroedFiles = 0;

  // Listings kept, most recently used first, up to kMaxListedEntries entries.
  std::list<std::pair<uint64_t, std::shared_ptr<const tagMountListing>>> Recent;
  std::unordered_map<uint64_t, decltype(Recent)::iterator> Cached;
  uint64_t CachedEntries = 0;
};
