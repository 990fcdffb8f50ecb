// Lost entries: records whose parent no longer exists get a made-up parent
// directory in the root (KARV0000, KARV0001, ...), appended behind the
// loaded records, so the tree reaches them. The search can be stopped with
// Esc and goes on later from the record where it stopped.

#include <cstdio>
#include <cstring>

#include "netware/key_poll.h"
#include "netware/volume.h"
#include "ui/msgbox.h"
#include "ui/progress.h"
#include "xms/xms.h"

namespace {

constexpr int16_t kEscape = 27;

void ShowStopWarning() {
  static const char* const kLines[] = {
      "\xDC\xDC\xDC\xDC\xDC\xDC\xDC",
      "Warning",
      "\xDF\xDF\xDF\xDF\xDF\xDF\xDF",
      "If you find any directory or files missing",
      "from the tree generated , You can continue",
      "this procedure i.e. searching lost entries",
      "by selecting option  : Find lost Dir/Files",
      "In the tools option of the menu bar",
  };
  static const char* const kButtons[] = {"  Ok  "};
  constexpr uint8_t kLongest = 42;
  MsgBox(7, (58 - kLongest) / 2 + 1, kLines, kButtons, 1, 0x70, 8, kLongest, nullptr, kAlignCentre);
}

}  // namespace

uint8_t CNetWareVolume::FindParent(uint32_t id) {
  return FindEntryRecord(id) != kNoRecord;
}

uint8_t CNetWareVolume::AppendMadeUpDirectory(uint32_t id) {
  tagNWDIRENTRY record;
  // A counter of nine digits or more is cut to the 12 characters a name holds.
  char name[24] = {};
  std::snprintf(name, sizeof name, "KARV%04lu",
                static_cast<unsigned long>(GetNoOfHangingEntries()));
  std::memcpy(record.Name, name, sizeof record.Name - 1);
  record.Name[sizeof record.Name - 1] = 0;
  record.Attributes = kAttrDirectory;
  record.EntryID = id;
  record.ParentID = 0;
  record.Lost = 1;

  // The block grows by a quarter at a time, so many made-up records do not
  // copy the whole directory again and again.
  uint16_t error = 0;
  uint32_t kb = 0;
  const uint64_t needed = uint64_t{DirSize} + kDirRecordSize;
  if (needed > 0xFFFFFFFFull - kDirRecordSize || !GetHandleInformation(DirHandle, error, kb)) {
    return 0;
  }
  if (needed > uint64_t{kb} * 1024) {
    uint64_t grown = needed / 1024 + 1;
    grown += grown / 4;
    if (!DirHandle.Resize(static_cast<uint32_t>(grown)) &&
        !DirHandle.Resize(static_cast<uint32_t>(needed / 1024 + 1))) {
      return 0;
    }
  }
  // The lookups take the record before DirSize moves on, so they stay valid.
  CDirIndex* index = Lookups();
  if (!SaveToXMS(DirHandle, &record, DirSize, kDirRecordSize)) return 0;
  if (index != nullptr) index->Append(record);
  DirSize += kDirRecordSize;
  ++NoOfHangingEntries;
  return 1;
}

int16_t CNetWareVolume::FindHangingDirEntries(int8_t atOpening) {
  CProgressEx bar;
  const uint32_t total = DirSize / kDirRecordSize;
  if (atOpening) {
    bar.Init(total, kLoadBarAttribute, kLoadBarRow, kLoadBarCol, kLoadBarWidth);
  } else {
    bar.Init(total, 14, 25, 30, 50);
  }
  bar.Hide();
  bar.SetCurrentCount(HangingScanPos / kDirRecordSize);
  bar.Show();

  tagNWDIRENTRY record;
  while (HangingScanPos < DirSize) {
    uint32_t parent = 0;
    const uint32_t r = HangingScanPos / kDirRecordSize;
    if (CDirIndex* index = Lookups(); index != nullptr && r < index->Records()) {
      parent = index->ParentOf(r);
    } else if (ReadDirRecord(r, record)) {
      parent = record.ParentID;
    } else {
      break;  // a partial record at the end: nothing more to examine
    }
    if (parent != 0 && !FindParent(parent) && !AppendMadeUpDirectory(parent)) {
      // Stop on this record; a later run tries it again.
      ErrorBox("Out Of Memory");
      bar.DestroyObject();
      return 0;
    }
    bar.Update();
    if (EscPressed()) {
      ShowStopWarning();
      bar.DestroyObject();
      return kEscape;
    }
    HangingScanPos += kDirRecordSize;
  }
  bar.DestroyObject();
  return 0;
}
