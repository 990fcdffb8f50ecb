// One row of the explorer's directory tree. The explorer keeps the rows in
// an extended-memory block, row k at byte 78 k, in display order: depth
// first, each directory's subdirectories directly below it. The packed
// size is that block's stride.
#pragma once

#include <cstddef>
#include <cstdint>

// Line-drawing characters of TreeLines (code page 437).
inline constexpr uint8_t kTreeVertical = 0xB3;
inline constexpr uint8_t kTreeBranch = 0xC3;
inline constexpr uint8_t kTreeLastBranch = 0xC0;
inline constexpr uint8_t kTreeSpace = 0x20;

// TreeLines holds one character per level and its zero. Deeper rows keep
// the characters of the levels nearest to them.
inline constexpr uint32_t kTreeLinesSize = 32;
// A row at this level gets no subdirectory rows: Level would wrap.
inline constexpr uint8_t kTreeMaxLevel = 255;

#pragma pack(push, 1)
struct tagTree {
  uint8_t TreeLines[kTreeLinesSize]{};  // zero-terminated, drawn before the name
  char Name[16]{};                      // the record's name; the volume name on the root row
  uint32_t DirID{};                     // the directory's EntryID, 0 for the root row
  uint32_t ParentID{};                  // the parent row's DirID
  uint8_t Selected{};                   // marked by the user
  uint8_t Expanded{};                   // the subdirectory rows follow
  uint8_t Level{};                      // 0 for the root row
  uint8_t LastChild{};                  // 1 on its parent's last child and on the root row
  uint32_t NoOfSubDirs{};               // children that are directories
  uint32_t NoOfFiles{};                 // children that are not
  uint32_t NoOfDeleted{};               // deleted children
  uint32_t NoOfCompressed{};            // compressed children
  uint8_t Lost{};                       // a made-up directory for lost entries
  uint8_t Spare{};
};
#pragma pack(pop)
static_assert(sizeof(tagTree) == 78);
static_assert(offsetof(tagTree, DirID) == 0x30);
static_assert(offsetof(tagTree, Level) == 0x3A);
static_assert(offsetof(tagTree, NoOfSubDirs) == 0x3C);
static_assert(offsetof(tagTree, Lost) == 0x4C);

inline constexpr uint32_t kTreeRowSize = sizeof(tagTree);
