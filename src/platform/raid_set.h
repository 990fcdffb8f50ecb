// RAID sets: the member disks of a controller's array read as one disk.
//
// Levels: 0 (striped), 5 (striped with a rotating parity chunk) and spanned
// (the members one after the other). Levels 0 and 5 cut the set into chunks
// of a power of two from 512 bytes to 4 MiB; chunk c of the set lies in
// row c / D (D data chunks a row: every member for level 0, all but the
// parity member for level 5) at member sector offset + row x chunk. Level 0
// gives the chunks of a row to the members in order. Level 5 puts the
// parity of row r on member D - r mod N (left layouts) or r mod N (right
// layouts), and the row's data chunks on the members after the parity one,
// wrapping around (symmetric layouts), or on the other members in order
// (asymmetric layouts): the four layouts of Linux md and mdadm, with its
// names. A span reads each member's sectors past the offset in turn.
//
// The set is a layer over its members, each a source of any kind with its
// own bad-sector memory; it is read-only. Level 5 reads a sector that one
// member cannot give (the member missing, a failed sector, a member image
// shorter than the others) from the other members' sectors of the row,
// parity included; when two members of a row fail, the sector fails. The
// set's not-rescued sectors (DiskSource::NotRescued, what a disk map marks)
// are the set sectors that its members' failures leave with no way to read
// them: what a member's image says was never read, what its bad-sector
// memory holds, a missing member, a short member's end; at level 5 only
// where a second member of the row fails at the same place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk_source.h"

inline constexpr uint8_t kRaidLevel0 = 0;
inline constexpr uint8_t kRaidLevel5 = 5;
inline constexpr uint8_t kRaidSpan = 0xFF;

// The layouts of level 5, numbered as md numbers them.
inline constexpr uint8_t kRaidLeftAsymmetric = 0;
inline constexpr uint8_t kRaidRightAsymmetric = 1;
inline constexpr uint8_t kRaidLeftSymmetric = 2;
inline constexpr uint8_t kRaidRightSymmetric = 3;
inline constexpr uint8_t kRaidLayouts = 4;

inline constexpr uint32_t kRaidMinChunkSectors = 1;     // 512 bytes
inline constexpr uint32_t kRaidMaxChunkSectors = 8192;  // 4 MiB
inline constexpr uint32_t kRaidMaxMembers = 32;

struct tagRaidGeometry {
  uint8_t Level = kRaidLevel5;
  uint8_t Layout = kRaidLeftSymmetric;  // level 5 only
  uint32_t ChunkSectors = 0;            // levels 0 and 5
  uint64_t Offset = 0;                  // sectors before the data on every member
  bool operator==(const tagRaidGeometry&) const = default;
};

// mdadm's name of a layout ("left-symmetric", ...); "" for another number.
const char* RaidLayoutName(uint8_t layout);

// "level=0|5|span[,layout=NAME][,chunk=SIZE][,offset=SECTORS]": the chunk a
// number with K or M (a bare number is KiB, as mdadm's --chunk; B for
// bytes), required for levels 0 and 5 and refused for a span; the layout
// for level 5 only (left-symmetric when not given). 1, or 0 with errorText.
uint8_t ParseRaidGeometry(const std::string& text, tagRaidGeometry& geometry,
                          std::string& errorText);
// The text that ParseRaidGeometry reads back as the same geometry (the
// offset only when it is not 0).
std::string RaidGeometryText(const tagRaidGeometry& geometry);
// The chunk size as that text gives it: "64K", "1M", "512B".
std::string RaidChunkText(uint32_t chunkSectors);

// Whether the geometry fits so many members: a chunk for levels 0 and 5, at
// least two members (three for level 5), at most kRaidMaxMembers. 1, or 0
// with errorText.
uint8_t RaidGeometryFits(const tagRaidGeometry& geometry, uint32_t members, std::string& errorText);

// Where sector `sector` of a level 0 or 5 set of `members` members lies:
// the member, its sector there (offset included) and how many sectors from
// there on lie on that member in a row (to the end of the chunk).
void RaidLocate(const tagRaidGeometry& geometry, uint32_t members, uint64_t sector,
                uint32_t& member, uint64_t& memberSector, uint32_t& run);
// The member that holds the parity of a row of a level 5 set.
uint32_t RaidParityMember(const tagRaidGeometry& geometry, uint32_t members, uint64_t row);

// The members of a set as the layer takes them: a source (null for the
// missing member) and its name for messages (the path as given).
struct tagRaidMemberSource {
  std::unique_ptr<DiskSource> Source;
  std::string Name;
};

// The set over its members, in order (at most one missing, for level 5
// only). The set ends where the shortest member ends; a level 5 set whose
// members are all there ends where the second shortest ends, the sectors
// that the shortest lacks read from parity. What differs in size is said in
// warnings ("the members differ in size: ..."). 1, or 0 with errorText.
uint8_t OpenRaidSet(const tagRaidGeometry& geometry, std::vector<tagRaidMemberSource> members,
                    std::unique_ptr<DiskSource>& set, std::vector<std::string>& warnings,
                    std::string& errorText);
