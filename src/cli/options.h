// The command line of both entry points, the batch commands and the
// full-screen start: which command, its options and the images, checked
// against what each command takes. The parsing itself and the table of
// commands are in options.cc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/disk_sources.h"
#include "platform/raid_set.h"

// At most this many --include or --exclude patterns (the filter record's room).
inline constexpr uint32_t kMaxBatchPatterns = 16;

struct tagBatchOptions {
  std::string Command;      // a word of the command table; empty for the full-screen start
  std::string CommandLine;  // the whole command line as typed, for the records
  uint8_t Help = 0;         // --help: print HelpText and end
  std::string HelpText;     // the help of the command parsed (also shown after a usage error)
  // The full-screen start.
  uint8_t Writable = 0;  // --writable
  uint8_t Demo = 0;      // --demo
  uint8_t Version = 0;   // --version
  uint8_t NoMouse = 0;   // --no-mouse
  // The batch commands.
  uint8_t Json = 0;
  uint8_t Recursive = 0;
  uint8_t Long = 0;  // ls -l
  uint8_t Deleted = 0;
  std::vector<std::string> Patterns;  // --include or --exclude, as typed
  uint8_t Exclude = 0;                // 1 when the patterns came from --exclude
  uint8_t FatCopy = 0;                // 0 = as the comparison says, else 1 or 2
  uint8_t DirCopy = 0;
  uint8_t HavePath = 0;
  std::string Volume;  // the part of -p before the colon
  std::string Path;    // the part after it
  std::string OutDir;
  // scan --kind, or the --search source: 0 partition, 1 volume table,
  // 2 volume start; -1 for none.
  int8_t SearchKind = -1;
  uint32_t Hit = 0;   // --hit, 0-based in scan order
  uint32_t Disk = 0;  // --disk, the image's position from 0
  // --mirror-half: the image whose half of a mirrored pair is read first;
  // -1 for the half on the lower-numbered image.
  int16_t MirrorHalf = -1;
  std::vector<tagMapfileOption> Mapfiles;
  // --bad-sectors-out IMAGE=MAPFILE: where each image's mapfile of the
  // sectors that failed goes at the end of the run.
  std::vector<tagMapfileOption> BadSectorsOut;
  // --timezone and --codepage; the parse makes them the process's zone and
  // code page (time_zone.h, codepage.h). Empty / 0 when not given.
  std::string TimeZone;
  uint16_t CodePage = 0;
  // report --format: 0 dfxml, 1 bodyfile, 2 hashdeep.
  uint8_t Format = 0;
  // extract --dfxml FILE, --hashes FILE; empty when not given.
  std::string Dfxml;
  std::string Hashes;
  // mount: the folder it mounts at (the last argument), -f, -s, -X,
  // --report FILE, --zeros.
  std::string MountPoint;
  uint8_t Foreground = 0;
  uint8_t SingleThread = 0;
  std::string FuseOptions;
  std::string Report;
  uint8_t Zeros = 0;
  // --raid: the images are the members of one RAID set, in order (the
  // word kRaidMissingMember for an absent one), read as disk 0.
  uint8_t HaveRaid = 0;
  tagRaidGeometry Raid;
  std::vector<std::string> Images;
};

// The number of disks the images make: one for a RAID set, else one each.
inline size_t BatchDiskCount(const tagBatchOptions& options) {
  return options.HaveRaid ? 1 : options.Images.size();
}

// The word of a search kind on the command line: partition, table, start.
const char* SearchKindWord(uint8_t kind);

// 1 for a word of the command table (volumes, ls, cat, extract, map, scan, report).
uint8_t IsBatchCommand(const char* word);
// Parses the whole command line, argv[1..]: a command word and its options,
// or the options and images of the full-screen start. 1, or 0 with
// errorText (a usage error; options.HelpText then holds the help of the
// command concerned). --help gives 1 with options.Help set. Never throws.
uint8_t ParseBatchOptions(int argc, const char* const* argv, tagBatchOptions& options,
                          std::string& errorText);
// The handler of the mount command, which lives in the mount library above
// this one (the program sets it; without it mount says it is not there).
void SetMountHandler(int (*handler)(const tagBatchOptions& options));
// The handler of options.Command (kExitUsage for a word not in the table).
int RunTableCommand(const tagBatchOptions& options);
// Splits a path inside a volume at "/" and "\", dropping empty parts.
std::vector<std::string> SplitVolumePath(const std::string& path);
