// What every batch command does before its own work: attach the images,
// find the volumes as the main screen does, pick the volume a -p names and
// open it with the same steps as the full-screen program (compare and load
// the FAT, compare the directory copies, the sub-allocation table, the
// directory, the lost-entry search), then find entries by path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/main_screen.h"
#include "cli/options.h"
#include "netware/dir_entry.h"
#include "netware/entry_fields.h"
#include "netware/volume_table.h"

class CNetWareVolume;
class CSearchDisk;

// Exit statuses of the batch commands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;  // something could not be read or written
inline constexpr int kExitUsage = 2;   // bad usage, no such volume or path

// A run of sectors of one disk (its position on the command line) that
// could not be read.
struct tagUnreadableRun {
  uint32_t Disk = 0;
  uint64_t First = 0;
  uint64_t Count = 0;
  // A sector of a member of a RAID set (its position from 0; First and
  // Count are member sectors), or -1 for one of the disk itself. A member's
  // sector that the set read from parity counts as read.
  int32_t Member = -1;
};

// 1 when some run is a sector of the disk itself, lost to what was read.
uint8_t SomeDiskSectorLost(const std::vector<tagUnreadableRun>& runs);

// What every batch command ends with: the status, made kExitFailed when
// something at the end of the run (a --bad-sectors-out mapfile) could not
// be written.
int BatchFinalStatus(int status);

struct tagNamedPath;
// The paths a command line has the run write (-o, --hashes, --dfxml,
// --bad-sectors-out), each with its option.
std::vector<tagNamedPath> BatchOutputs(const tagBatchOptions& options);

// Writes "nwrecover: TEXT" to stderr.
void BatchError(const std::string& text);
void BatchWarning(const std::string& text);

// A found entry: the root (IsRoot) or a directory record.
struct tagBatchEntry {
  uint8_t IsRoot = 0;
  tagNWDIRENTRY Record;
  tagNWENTRYFIELDS Fields;  // the record's further fields (zero for the root)
  std::string Path;         // VOL:DIR/NAME as shown, names in UTF-8
  uint8_t InLost = 0;       // the entry lies in a made-up directory of lost entries
  uint8_t Orphan = 0;       // its own parent is missing: a made-up directory holds it
};

class CBatchSession {
 public:
  CBatchSession() = default;
  ~CBatchSession();
  CBatchSession(const CBatchSession&) = delete;
  CBatchSession& operator=(const CBatchSession&) = delete;

  // Headless screen, batch keyboard, the images attached read-only (each
  // with its mapfile), the volumes found: from the partition tables, or
  // with --search from the hit it names. For scan, no volumes are looked
  // for. kExitOk, or the status to end with (message given).
  int Start(const tagBatchOptions& options);
  // A whole scan of the kind on disk (an index of PhysicalDisks), with the
  // progress line on stderr when that is a terminal; the search, its hits
  // kept, or null when the disk is not there.
  CSearchDisk* Scan(uint8_t kind, uint32_t disk);
  // The volume that options.Volume names (a name, case ignored, or #N);
  // -1 with a message when there is none. Of several of that name, the one
  // on the disk of --mirror-half, else the first (a warning says so).
  int FindVolume(const std::string& name);
  // The opening steps for volume index; kExitOk, kExitFailed when parts of
  // the directory could not be read (what was read is open), kExitUsage
  // never.
  int OpenVolume(int index);
  // The entry that the path (split at / and \) names in the open volume:
  // a live entry before a deleted one of the same name, deleted entries
  // found whatever the show-deleted setting. "@ID" (decimal or 0x hex)
  // names the entry whose entry id is ID, whatever its name. 0 when there
  // is none.
  uint8_t FindPath(const std::string& path, tagBatchEntry& entry);
  uint8_t FindEntryById(uint32_t id, tagBatchEntry& entry);
  // The records whose parent is id, in record order, as the list pane shows
  // them (deleted ones only with the show-deleted setting).
  std::vector<tagNWDIRENTRY> Children(uint32_t id);
  // The same records one at a time, read a few at a time, without a copy
  // of them all; visit returns 0 to stop. 0 when they could not all be read.
  uint8_t ForEachChild(uint32_t id, const std::function<uint8_t(const tagNWDIRENTRY&)>& visit);
  // The sectors of every attached disk that could not be read so far.
  std::vector<tagUnreadableRun> Unreadable() const;
  // At the end of the run (the destructor calls it once): the unreadable
  // sectors of each disk on stderr, and the --bad-sectors-out mapfiles.
  void ReportUnreadable();

  CMainScreen Screen;
  CNetWareVolume* Volume = nullptr;
  std::string VolumeLabel;  // the VOL of the paths shown
  tagBatchOptions Options;

 private:
  // 1 when no path the run writes is a file it reads or another path it
  // writes; 0 with errorText naming both.
  uint8_t CheckOutputs(std::string& errorText) const;
  // 1 when a segment of volume index lies on disk (an image's position).
  uint8_t VolumeOnDisk(int index, uint32_t disk);

  uint8_t Started = 0;
  uint8_t Reported = 0;
  // --search: the volumes of the hit options name, rebuilt as the search
  // conversation does.
  int StartFromHit();
};

// The name of a volume as stored (bytes of the code page in use).
std::string VolumeName(const tagNWVOLUME* info);
// The name of a record (the code page in use) in UTF-8.
std::string EntryName(const tagNWDIRENTRY& record);
// Case-insensitive comparison of a record's name with a typed one (UTF-8).
uint8_t SameName(const tagNWDIRENTRY& record, const std::string& typed);
