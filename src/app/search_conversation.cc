// The conversation around a disk search: which disk, the scan, which hit,
// the volumes made from the hit, whether to scan on after an Esc, and the
// next kind of search after a complete scan that found nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "app/main_screen.h"
#include "disk/physdisk.h"
#include "search/search_disk.h"
#include "ui/dialog.h"
#include "ui/msgbox.h"
#include "util/heap.h"

namespace {

// Stands for no choice: no disks, lack of memory or a cancelled dialog. HandleSearches skips its
// loop on it.
constexpr uint8_t kNoDisk = 0xFF;
constexpr uint8_t kQuestionRow = 8;
constexpr uint32_t kDiskLineSize = 40;

// The two contact lines of the box that ends a fruitless search.
constexpr char kContact1[] = "nwrecover - NetWare volume recovery";
constexpr char kContact2[] = "See: man nwrecover, README.md";

uint8_t QuestionCol(size_t width) {
  return static_cast<uint8_t>((kPanelWidth - static_cast<int>(width)) / 2 + 1);
}

}  // namespace

// Shows a list of the disks and returns the index of the chosen one, counted from 0, or kNoDisk.
uint8_t CMainScreen::SelectPhysicalDisk(const char* title) {
  if (NoOfHardDisks == 0 || PhysicalDisks == nullptr) {
    ErrorBox("No Hard Disk Found");
    return kNoDisk;
  }
  const CHeapArray<char*> lines(HeapNewArray<char*>(NoOfHardDisks + 1));
  const CHeapArray<char> text(
      HeapNewArray<char>(static_cast<size_t>(NoOfHardDisks) * kDiskLineSize));
  const std::unique_ptr<CDialog> dialog(HeapNew<CDialog>());
  const char* const buttons[] = {"  Ok  ", "Cancel"};
  uint8_t result = kNoDisk;
  if (lines && text && dialog) {
    for (uint8_t i = 0; i < NoOfHardDisks; ++i) {
      // The lines share one block, 40 bytes apart: index 2 starts at offset 80 and reads "Hard
      // Disk   3", as the labels count from 1.
      lines[i] = text.get() + static_cast<size_t>(i) * kDiskLineSize;
      std::snprintf(lines[i], kDiskLineSize, "Hard Disk   %d", i + 1);
    }
    if (dialog->Create(lines.get(), buttons, NoOfHardDisks, 2, title, 7, 14, 0x1F, 0x0F, 36, 10,
                       0)) {
      const int16_t chosen = dialog->Run();
      // Having a line selected is not enough, since the focus may be on Cancel, which is button 1.
      const bool cancel = dialog->GetCurrentView() != 0 && dialog->GetCurrentButton() == 1;
      if (chosen >= 0 && chosen < NoOfHardDisks && !cancel) result = static_cast<uint8_t>(chosen);
    } else {
      ErrorBox("Out Of Memory");
    }
  } else {
    ErrorBox("Out Of Memory");
  }
  return result;
}

// Hides the volume list, asks for a disk and runs the given kind of search on it, moving to the
// next kind if the user agrees. The list is shown again at the end, and the result is 0 on each
// path.
uint8_t CMainScreen::HandleSearches(CSearchDisk* search) {
  HideVolumes();
  if (search == nullptr) {
    ShowVolumes();
    return 0;
  }
  char title[64];
  std::snprintf(title, sizeof title, "Search %s in", search->GetSearchName());
  const uint8_t d = SelectPhysicalDisk(title);
  while (d != kNoDisk && d < NoOfHardDisks && search) {
    // Hits of an earlier run are dropped once per kind of search, outside the inner loop, so a
    // scan that is continued keeps what it has found.
    search->ClearSearches();
    search->SetDisk(PhysicalDisks[d]);
    uint8_t stopped = 0, finished = 0;
    for (;;) {
      search->Search();
      if (search->GetSearchHeader()) {
        // The hits are offered again after one has been looked at, until SelectSearch returns
        // something other than 1.
        while (search->SelectSearch() == 1) {
          tagSearchInfo* hit = search->GetSelectedSearch();
          // A hit of the volume start search is rebuilt from its list of segments; for the other
          // kinds its start sector is enough.
          const uint8_t built = search->GetSearchType() == kVolumeStartSearch
                                    ? CreateVolumeFromSegInfo(hit)
                                    : CreateVolumeFromHotfixOrVolTable(hit);
          if (built != 0 && VolumesDialog) {
            for (;;) {
              const int16_t line = VolumesDialog->Run();
              // A negative line leaves the volumes of this hit; otherwise the list comes back
              // after a volume is closed.
              if (line < 0) break;
              SelectVolume(static_cast<int8_t>(line));
            }
          }
          // The hit's partition, segments and volumes live only while its
          // list is in use.
          CleanUp();
        }
      }
      // A position at or past the disk's sector count means the scan ran to the end. Below it the
      // scan was interrupted, so the user is asked whether to go on.
      if (search->CurrentSearchSector() >= PhysicalDisks[d]->GetTotalSectors()) {
        finished = 1;
        break;
      }
      const char* const buttons[] = {" Yes  ", " No "};
      constexpr char kMore[] = "Do You Want to Search for More Files";
      if (MsgBox(kQuestionRow, QuestionCol(std::strlen(kMore)), kMore, buttons, 2, kAttrQuestion) !=
          0) {
        stopped = 1;
        break;
      }
    }
    // The next kind is only offered after a complete scan without hits.
    if (!finished || search->GetSearchHeader()) break;
    // The order is partition, volume table, volume start; after the last one the result is null
    // and the closing box is shown.
    CSearchDisk* next = GetNextSearchType(search);
    if (next == nullptr) {
      const char* const lines[] = {"Sorry !!! No Volume found", kContact1, kContact2};
      const char* const ok[] = {" Ok "};
      const size_t width = std::strlen(kContact1);
      MsgBox(kQuestionRow, QuestionCol(width), lines, ok, 1, kAttrQuestion, 3,
             static_cast<uint8_t>(width), nullptr, kAlignCentre);
      break;
    }
    char line1[64], line2[64];
    std::snprintf(line1, sizeof line1, "No %s found ", search->GetSearchName());
    std::snprintf(line2, sizeof line2, "Search for %s ?", next->GetSearchName());
    const char* const lines[] = {line1, line2};
    const char* const buttons[] = {" Yes  ", " No "};
    const size_t width = std::max(std::strlen(line1), std::strlen(line2));
    if (MsgBox(kQuestionRow, QuestionCol(width), lines, buttons, 2, kAttrQuestion, 2,
               static_cast<uint8_t>(width), nullptr, kAlignCentre) != 0)
      break;
    search = next;
    if (stopped) break;
  }
  // Balances the HideVolumes at the top, also when no disk was chosen.
  ShowVolumes();
  return 0;
}
