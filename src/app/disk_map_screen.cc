// The disk map on the screen: each disk as rows of cells, a legend, and a
// cursor whose cell the status line describes.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/disk_map.h"
#include "app/main_screen.h"
#include "disk/physdisk.h"
#include "platform/bios_disk.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "platform/terminal_style.h"
#include "ui/paint.h"

namespace {

constexpr uint8_t kAttrWindow = 0x1F;
constexpr uint8_t kAttrTitle = 0x70;
constexpr uint8_t kCell = 0xDB;
// Disk d's cells start at row 3 + 3d, so the fifth disk ends on row 16; a sixth would end on row
// 19 and overwrite the legend.
constexpr int kMaxDisks = 5;
// Must equal the number of MapKind values: at four a row, 13 kinds fill rows 19 to 22, just above
// the status line on row 23.
constexpr int kKinds = 13;
constexpr int kLegendRow = 19;

// The colour and the letter of each kind, in MapKind order: unused,
// partition table, partition, NetWare partition, hot-fix, redirection,
// segment, FAT 1 and 2, directory 1 and 2, hit, unreadable.
constexpr uint8_t kKindAttr[] = {0x18, 0x1F, 0x17, 0x13, 0x16, 0x1E, 0x12,
                                 0x1A, 0x1B, 0x1D, 0x15, 0x19, 0x1C};
constexpr char kKindLetter[] = ".TPNHRSFfDd*X";
static_assert(sizeof kKindLetter - 1 == std::size(kKindAttr));

}  // namespace

std::vector<tagDiskMapCell> DiskMapCells(const std::vector<tagMapRun>& runs, uint32_t disk,
                                         uint64_t size) {
  std::vector<tagDiskMapCell> cells(kDiskMapCells);
  // The disk's runs, in sector order; each cell looks at those that reach
  // into it, and the next cell starts with the last of them.
  size_t from = 0;
  while (from < runs.size() && runs[from].Disk != disk) ++from;
  for (int k = 0; k < kDiskMapCells; ++k) {
    const uint64_t first = k * size / kDiskMapCells;
    const uint64_t end = (k + 1) * size / kDiskMapCells;
    while (from < runs.size() && runs[from].Disk == disk &&
           runs[from].First + runs[from].Count <= first)
      ++from;
    tagDiskMapCell& cell = cells[static_cast<size_t>(k)];
    for (size_t i = from; i < runs.size() && runs[i].Disk == disk && runs[i].First < end; ++i) {
      const uint8_t kind = static_cast<uint8_t>(runs[i].What);
      if (cell.Kinds.empty() || DiskMapCellRank(kind) >= DiskMapCellRank(cell.Kind)) {
        cell.Kind = kind;
        cell.Volume = runs[i].Volume;
      }
      bool named = false;
      for (const tagDiskMapCellKind& seen : cell.Kinds)
        named = named || (seen.Kind == kind && seen.Volume == runs[i].Volume);
      if (!named) cell.Kinds.push_back({kind, runs[i].Volume});
    }
  }
  return cells;
}

int DiskMapCellRank(uint8_t kind) {
  if (kind == static_cast<uint8_t>(MapKind::PartitionTable))
    return static_cast<int>(MapKind::Dir2) * 2 + 1;
  return kind * 2;
}

uint8_t DiskMapCellAttr(uint8_t kind) {
  return kind < std::size(kKindAttr) ? kKindAttr[kind] : kAttrWindow;
}

uint8_t DiskMapCellChar(uint8_t kind) {
  if (TerminalHas16Colours()) return kCell;
  return kind < std::size(kKindAttr) ? static_cast<uint8_t>(kKindLetter[kind]) : '?';
}

void ShowDiskMap(const CMainScreen& screen) {
  // What discovery and the searches found, and the sectors that failed so
  // far or were never rescued.
  const std::vector<tagMapRun> runs = DiskMapRuns(screen);
  std::vector<uint64_t> sizes;
  std::vector<std::vector<tagDiskMapCell>> cells;
  for (uint8_t i = 0; i < screen.GetNoOfHardDisks() && i < kMaxDisks; ++i) {
    const PhysDisk* d = screen.GetPhysicalDisk(i);
    sizes.push_back(d ? d->GetTotalSectors() : 0);
    const uint32_t index = d ? static_cast<uint32_t>(d->GetDiskNo() - kFirstHardDisk) : i;
    cells.push_back(DiskMapCells(runs, index, sizes.back()));
  }

  std::vector<uint8_t> saved(kScreenRows * kScreenCols * 2);
  gettext(1, 1, kScreenCols, kScreenRows, saved.data());
  clrwin(1, 1, kScreenRows, kScreenCols, kAttrWindow, ' ');
  clrwin(1, 1, 1, kScreenCols, kAttrTitle, ' ');
  writestrng(1, 2, kAttrTitle, "Disk Map", 8);
  // Legend: rows 19 to 22, four kinds a row, each with room for the
  // longest word ("netware_partition").
  for (int k = 0; k < kKinds; ++k) {
    const char* word = MapKindWord(static_cast<MapKind>(k));
    const int row = kLegendRow + k / 4, col = 2 + (k % 4) * 19;
    writechar(row, col, DiskMapCellAttr(static_cast<uint8_t>(k)),
              DiskMapCellChar(static_cast<uint8_t>(k)));
    writestrng(static_cast<int8_t>(row), static_cast<int8_t>(col + 2), kAttrWindow, word,
               static_cast<int16_t>(std::strlen(word)));
  }
  constexpr char kKeysLine[] = " \x18\x19\x1B\x1A Move  Esc Leave ";
  writestrng(25, 2, kAttrTitle, kKeysLine, static_cast<int16_t>(std::strlen(kKeysLine)));

  constexpr int kCols = kDiskMapCols;
  const int disks = static_cast<int>(sizes.size());
  auto cellRange = [&](int d, int k, uint64_t& first, uint64_t& end) {
    const uint64_t s = sizes[d];
    first = k * s / kDiskMapCells;
    end = (k + 1) * s / kDiskMapCells;
  };
  auto paintCell = [&](int d, int k, bool current) {
    const uint8_t kind = cells[static_cast<size_t>(d)][static_cast<size_t>(k)].Kind;
    const int row = DiskMapCellRow(d, k), col = DiskMapCellCol(k);
    // The cursor's cell: an X in the kind's colour on light grey; where
    // the cells show letters, the letter there.
    const uint8_t attr = DiskMapCellAttr(kind);
    const uint8_t ch = DiskMapCellChar(kind);
    writechar(row, col, current ? static_cast<uint8_t>(0x70 | (attr & 0x0F)) : attr,
              current && ch == kCell ? 'X' : ch);
  };
  for (int d = 0; d < disks; ++d) {
    char title[64];
    std::snprintf(title, sizeof title, "Disk %d  %llu sectors", d,
                  static_cast<unsigned long long>(sizes[d]));
    writestrng(static_cast<int8_t>(DiskMapCellRow(d, 0) - 1), 2, kAttrWindow, title,
               static_cast<int16_t>(std::strlen(title)));
    for (int k = 0; k < kDiskMapCells; ++k) paintCell(d, k, false);
  }
  int disk = 0, cell = 0;
  for (;;) {
    if (disks == 0) break;
    paintCell(disk, cell, true);
    uint64_t first = 0, end = 0;
    cellRange(disk, cell, first, end);
    const tagDiskMapCell& at = cells[static_cast<size_t>(disk)][static_cast<size_t>(cell)];
    // Every kind in the cell, in the order of its sectors.
    char status[96];
    std::string text;
    if (end > first) {
      std::snprintf(status, sizeof status, "Disk %d  Sectors %llu-%llu ", disk,
                    static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(end - 1));
      text = status;
      for (const tagDiskMapCellKind& k : at.Kinds) {
        text += std::string(" ") + MapKindWord(static_cast<MapKind>(k.Kind));
        if (!k.Volume.empty()) text += " " + k.Volume;
      }
    } else {
      std::snprintf(status, sizeof status, "Disk %d  no sectors", disk);
      text = status;
    }
    if (text.size() > kScreenCols - 2) text = text.substr(0, kScreenCols - 5) + "...";
    clrwin(23, 1, 23, kScreenCols, kAttrTitle, ' ');
    writestrng(23, 2, kAttrTitle, text.c_str(), static_cast<int16_t>(text.size()));
    const uint16_t code = ReadKeyCode();
    paintCell(disk, cell, false);
    if (code == kKeyEsc) break;
    const int count = kDiskMapCells;
    if (code == kKeyRight && cell + 1 < count) ++cell;
    if (code == kKeyLeft && cell > 0) --cell;
    if (code == kKeyDown) {
      if (cell + kCols < count)
        cell += kCols;
      else if (disk + 1 < disks) {
        ++disk;
        cell %= kCols;
      }
    }
    if (code == kKeyUp) {
      if (cell >= kCols)
        cell -= kCols;
      else if (disk > 0) {
        --disk;
        cell += kCols * (kDiskMapRows - 1);
      }
    }
    // Home and End: the start and end of the row; PgUp and PgDn: a disk
    // up or down (the first or last row on the first or last disk).
    if (code == kKeyHome) cell -= cell % kCols;
    if (code == kKeyEnd) cell += kCols - 1 - cell % kCols;
    if (code == kKeyPgUp) {
      if (disk > 0)
        --disk;
      else
        cell %= kCols;
    }
    if (code == kKeyPgDn) {
      if (disk + 1 < disks)
        ++disk;
      else
        cell = kCols * (kDiskMapRows - 1) + cell % kCols;
    }
  }
  puttext(1, 1, kScreenCols, kScreenRows, saved.data());
}
