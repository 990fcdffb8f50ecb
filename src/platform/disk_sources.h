// Disk sources as the command line names them: image files, block devices,
// Expert Witness (E01) segment sets and the other kinds of
// platform/disk_kinds.h, each optionally with the mapfile
// that ddrescue wrote while imaging it.
//
// A mapfile lists what ddrescue could read: comment lines start with '#',
// the first other line is the status line "pos status [pass]", then one
// line "pos size status" per block, numbers in hex (0x...) or decimal.
// Only blocks with status '+' were read; a sector that such blocks do not
// cover whole reads as a failed BIOS transfer (status 10h, zeroed buffer),
// so the program's read-failure paths handle it instead of taking
// ddrescue's zero fill for data.
//
// Wiring a command line: gather every "--mapfile IMAGE=MAPFILE" with
// ParseMapfileOption, then call BiosAttachDisks with the images in
// command-line order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_source.h"

struct tagRaidGeometry;

// The word that stands for an absent member of a RAID set.
inline constexpr const char* kRaidMissingMember = "missing";

struct tagMapfileOption {
  std::string Image;
  std::string Mapfile;
};

// "IMAGE=MAPFILE" (split at the first '='); 1, or 0 with errorText.
uint8_t ParseMapfileOption(const std::string& value, tagMapfileOption& option,
                           std::string& errorText);

// The sectors that a mapfile marks wholly finished, as sorted runs apart
// from each other. 0 with errorText naming the line when the text is not a
// mapfile: a bad number, a status other than ?, *, /, -, + (and F, G on the
// status line), a missing status line, or a block that overlaps or comes
// before the one above it.
uint8_t ParseRescueMap(const std::string& text, std::vector<tagSectorRun>& finished,
                       std::string& errorText);
uint8_t ReadRescueMap(const std::string& path, std::vector<tagSectorRun>& finished,
                      std::string& errorText);

// What a path holds, as the kinds of platform/disk_kinds.h recognise it
// (kDiskSourceEwf by the signature "EVF\x09\x0d\x0a\xff\x00", kDiskSourceDevice,
// ...; kDiskSourceFile for any other file, whatever its extension); 0 with
// errorText when it names no file or device.
uint8_t DiskSourceKind(const std::string& path, std::string& errorText);

// Attaches one disk as the next BIOS drive: the kind chosen from the path,
// the mapfile (empty: none) read first and laid over it. A kind that is
// never written (an E01 image, ...) is refused when asked for writable. The drive number, or 0 with
// errorText.
uint8_t BiosAttachDisk(const std::string& path, const std::string& mapfile, uint8_t writable,
                       std::string& errorText);

// Detaches every drive and attaches the images as drives 0x80, 0x81, ... in
// order, each with the mapfile named for it (matched by the path as typed,
// else by being the same file). A mapfile for no image, or two for one, is
// refused. 1, or 0 with errorText and nothing attached.
uint8_t BiosAttachDisks(const std::vector<std::string>& images,
                        const std::vector<tagMapfileOption>& mapfiles, uint8_t writable,
                        std::string& errorText);

// The sources of the images, in order, each with the mapfile named for it
// (as BiosAttachDisks matches them), read-only and attached to no drive.
// 1, or 0 with errorText and none opened.
uint8_t OpenDiskSources(const std::vector<std::string>& images,
                        const std::vector<tagMapfileOption>& mapfiles,
                        std::vector<std::unique_ptr<DiskSource>>& sources, std::string& errorText);

// Detaches every drive and attaches the members (kRaidMissingMember for an
// absent one) as one RAID set, drive 0x80, read-only (platform/raid_set.h);
// each member with the mapfile named for it. What the set says of its
// members' sizes goes to warnings. 1, or 0 with errorText and nothing
// attached.
uint8_t BiosAttachRaid(const tagRaidGeometry& geometry, const std::vector<std::string>& members,
                       const std::vector<tagMapfileOption>& mapfiles,
                       std::vector<std::string>& warnings, std::string& errorText);
