/*
 * Shows a file's sectors as a hex dump on the text screen. HandleFileDisplay gets the file's block
 * list as an XMS block, reads one sector per pass and hands it to DisplayAsHex, which keeps the
 * keyboard until a terminator key comes; the key then decides which sector the next pass reads.
 * Inside DisplayAsHex a tagHexView paints: FullRepaint sets its scroll position, Follow updates it
 * after a cursor move, and the status and cursor painting rely on it, so they come after either.
 * The cursor offset goes back to the caller and carries over to the next sector.
 */
#include "explorer/hexview.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "netware/dir_entry.h"
#include "netware/fat.h"
#include "netware/ondisk.h"
#include "netware/volume.h"
#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/msgbox.h"
#include "ui/paint.h"
#include "util/heap.h"
#include "util/helpers.h"
#include "xms/xms.h"

namespace {

constexpr uint8_t kScrollColumn = 80;
constexpr uint8_t kShade = 0xB0;  // light shade: no lines beyond the view
constexpr uint8_t kArrowUp = 0x1E;
constexpr uint8_t kArrowDown = 0x1F;
constexpr uint8_t kCharsColumn = 62;  // the characters, from the dump's left column
constexpr uint8_t kDumpColumns = 79;  // dump text and characters, column 80 aside

// The viewer's screen.
constexpr uint8_t kViewerFirstRow = 4;  // the name; rows 4-21 are saved
constexpr uint8_t kViewerLastRow = 21;
constexpr uint8_t kDumpTop = 5;
constexpr uint8_t kDumpRows = 15;
constexpr uint8_t kStatusRow = 20;
constexpr uint8_t kBlockColumn = 30;
constexpr uint8_t kAttrName = 0x70;
constexpr uint8_t kAttrDump = 0x30;
constexpr uint8_t kAttrCursor = 0xF0;
constexpr uint8_t kAttrStatus = 0x70;
// Each of these ends DisplayAsHex and leaves the decision to HandleFileDisplay. The arrows,
// Ctrl+Home and Ctrl+End are absent because DisplayAsHex handles them itself. The 0 ends the list.
constexpr uint16_t kViewerKeys[] = {kKeyPgUp, kKeyPgDn, kKeyEsc, kKeyEnter, 0};

// Screen column of the hex digits of byte i of a line.
int HexColumn(uint8_t left, int i) {
  // The 2 makes up for the wider gap PushRow writes after the 8th byte: with left 1, byte 7 stands
  // at column 32 and byte 8 at 1 + 10 + 24 + 2 = 37.
  return left + 10 + 3 * i + (i > 7 ? 2 : 0);
}

// The dump of one view of the data, its first line and the cursor's row.
struct tagHexView {
  // DisplayAsHex fills the fields by position, from Top to Unreadable, so their order must match
  // the initializer there.
  uint8_t Top, Left, Attr, CursorAttr, StatusAttr, Rows;
  const uint8_t* Data;
  int32_t Size;
  uint32_t BaseOffset;
  uint8_t Unreadable = 0;  // every byte shown as "??"
  // First stays a multiple of 16, and First + 16 * Row is the start of the cursor's line.
  int32_t First = 0;       // offset of the line on the top row
  int32_t Row = 0;         // row of the cursor's line, 0 .. Rows - 1

  void PaintLine(int row, int32_t offset) const {
    clrwin(static_cast<uint8_t>(Top + row), Left, static_cast<uint8_t>(Top + row),
           static_cast<uint8_t>(Left + kDumpColumns - 1), Attr, ' ');
    // The row was cleared first, so a line past the end of the data stays blank.
    if (offset < 0 || offset >= Size) return;
    const int32_t left = Size - offset;
    const uint8_t count = static_cast<uint8_t>(left < kHexBytesPerLine ? left : kHexBytesPerLine);
    char line[kHexLineLength + 1];
    PushRow(Data + offset, line, count, BaseOffset + static_cast<uint32_t>(offset));
    char unknown[kHexBytesPerLine];
    const char* chars = reinterpret_cast<const char*>(Data + offset);
    if (Unreadable) {
      for (int i = 0; i < count; ++i) {
        const int at = HexColumn(0, i);
        // Only the digits are replaced; the offset and the spacing from PushRow stay.
        line[at] = line[at + 1] = '?';
      }
      std::memset(unknown, '?', sizeof unknown);
      chars = unknown;
    }
    writestrng(static_cast<int8_t>(Top + row), static_cast<int8_t>(Left), Attr, line,
               static_cast<int16_t>(std::strlen(line)));
    writestrng(static_cast<int8_t>(Top + row), static_cast<int8_t>(Left + kCharsColumn), Attr,
               chars, count);
  }

  void FullRepaint(int32_t k) {
    clrwin(Top, Left, static_cast<uint8_t>(Top + Rows - 1),
           static_cast<uint8_t>(Left + kDumpColumns - 1), Attr, ' ');
    // Puts the cursor's line on the bottom row, or the data's start on the top row when there is
    // too little before it. With 15 rows and k = 511, 511 - 224 = 287 rounds down to First = 272,
    // and Row becomes 14; with k = 100, First is 0 and Row 6.
    int32_t first = k - (Rows - 1) * kHexBytesPerLine;
    if (first < 0) first = 0;
    First = first - first % kHexBytesPerLine;
    for (int r = 0; r < Rows; ++r) PaintLine(r, First + r * kHexBytesPerLine);
    Row = (k - First) / kHexBytesPerLine;
  }

  // Follows the cursor from line previous to line now, scrolling one row
  // when it leaves the view.
  void Follow(int32_t previous, int32_t now) {
    // One row of scrolling is enough because a key that takes this path moves the cursor 16 bytes
    // at most; the longer jumps ask for a full repaint.
    if (now > previous) {
      if (Row < Rows - 1) {
        ++Row;
      } else {
        if (Rows > 1) movetext(Left, Top + 1, Left + kDumpColumns - 1, Top + Rows - 1, Left, Top);
        First += kHexBytesPerLine;
        PaintLine(Rows - 1, now * kHexBytesPerLine);
      }
    } else if (now < previous) {
      if (Row > 0) {
        --Row;
      } else {
        if (Rows > 1) movetext(Left, Top, Left + kDumpColumns - 1, Top + Rows - 2, Left, Top + 1);
        First -= kHexBytesPerLine;
        PaintLine(0, now * kHexBytesPerLine);
      }
    }
  }

  // The cursor's two cells (its hex digits and its character).
  void PaintCursor(int32_t k, uint8_t attr) const {
    // With no data k is still 0, and this check keeps Data from being read.
    if (k < 0 || k >= Size) return;
    const int i = k % kHexBytesPerLine;
    char hex[3] = "??";
    if (!Unreadable) std::snprintf(hex, sizeof hex, "%02X", Data[k]);
    const int8_t row = static_cast<int8_t>(Top + Row);
    writestrng(row, static_cast<int8_t>(HexColumn(Left, i)), attr, hex, 2);
    writechar(row, static_cast<int16_t>(Left + kCharsColumn + i), attr, Unreadable ? '?' : Data[k]);
  }

  void PaintStatus(uint8_t statusRow, int32_t k) const {
    char text[40];
    const unsigned long offset = BaseOffset + static_cast<uint32_t>(k);
    // The text is 29 characters at most, so it ends just before kBlockColumn and leaves the
    // viewer's block status alone.
    int n = std::snprintf(text, sizeof text, "Offset %-10lu(0x%08lX)", offset, offset);
    writestrng(static_cast<int8_t>(statusRow), 1, StatusAttr, text, static_cast<int16_t>(n));
    if (First > 0)
      writechar(Top, kScrollColumn, CursorAttr, kArrowUp);
    else
      writechar(Top, kScrollColumn, Attr, kShade);
    // No arrow once the view reaches the end of the data (also when the
    // data is shorter than one view).
    const int16_t bottom = static_cast<int16_t>(Top + Rows - 1);
    // With 512 bytes and 15 rows, First = 256 still gives an arrow (256 + 240 = 496), First = 272
    // does not (512).
    if (First + Rows * kHexBytesPerLine < Size)
      writechar(bottom, kScrollColumn, CursorAttr, kArrowDown);
    else
      writechar(bottom, kScrollColumn, Attr, kShade);
  }
};

}  // namespace

void PushRow(const uint8_t* data, char* line, uint8_t count, uint32_t offset) {
  // The limit keeps the text within the buffer: 10 characters of offset, 16 * 3 for the bytes and
  // 2 extra make the 60 of kHexLineLength.
  if (count > kHexBytesPerLine) count = kHexBytesPerLine;
  int n = std::snprintf(line, kHexLineLength + 1, "%08lX: ", static_cast<unsigned long>(offset));
  for (uint8_t i = 0; i < count; ++i)
    n += std::snprintf(line + n, static_cast<size_t>(kHexLineLength + 1 - n),
                       i == 7 ? "%02X - " : "%02X ", data[i]);
}

void DisplayAsHex(uint8_t top, uint8_t left, uint8_t attribute, uint8_t cursorAttribute,
                  uint8_t statusAttribute, uint8_t& key, const uint8_t* data, int16_t size,
                  int16_t& cursor, const uint16_t* terminators, uint32_t baseOffset, uint8_t rows,
                  uint8_t statusRow, uint8_t unreadable) {
  // With blinking off, bit 7 of an attribute gives a bright background, which the viewer's cursor
  // attribute 0xF0 uses.
  SetBlink(0);
  if (rows < 1) rows = 1;
  tagHexView view{
      top,  left, attribute,       cursorAttribute, statusAttribute,
      rows, data, data ? size : 0, baseOffset,      unreadable ? uint8_t{1} : uint8_t{0}};
  if (view.Size < 0) view.Size = 0;
  const int32_t last = view.Size - 1;
  int32_t k = cursor;
  // The order of the two limits matters: without data last is -1, and the second one brings k back
  // to 0.
  if (k > last) k = last;
  if (k < 0) k = 0;
  for (int r = 0; r < rows; ++r) writechar(top + r, kScrollColumn, attribute, kShade);

  uint8_t full = 1;
  int32_t previous = k / kHexBytesPerLine;
  for (;;) {
    if (full) {
      view.FullRepaint(k);
      full = 0;
    } else {
      view.Follow(previous, k / kHexBytesPerLine);
    }
    view.PaintStatus(statusRow, k);
    view.PaintCursor(k, cursorAttribute);

    // An extended key gives its scan code in code (0 is one, of scan code 0).
    const uint16_t value = ReadKeyCode();
    const uint8_t extended = value == 0 || value > 0xFF;
    const uint8_t code = static_cast<uint8_t>(extended ? value >> 8 : value);
    // The highlight is taken off before k changes, while First and Row still belong to the old
    // position.
    view.PaintCursor(k, attribute);
    previous = k / kHexBytesPerLine;
    if (extended && view.Size > 0) {
      switch (static_cast<uint16_t>(code << 8)) {
        case kKeyUp:
          k = k < kHexBytesPerLine ? 0 : k - kHexBytesPerLine;
          break;
        case kKeyDown:
          k += kHexBytesPerLine;
          if (k > last) k = last;
          break;
        case kKeyLeft:
          if (k > 0) --k;
          break;
        case kKeyRight:
          if (k < last) ++k;
          break;
        case kKeyCtrlHome:
          k = 0;
          full = 1;
          break;
        case kKeyCtrlEnd:
          k = last;
          full = 1;
          break;
        default:
          break;
      }
    }
    // 0 marks the list's end, so a key value of 0 is never looked up. The key returned is one
    // byte, either a character or a scan code; the caller can tell them apart only by what its
    // list holds.
    if (value != 0 && SearchArray(terminators, value)) {
      key = code;
      cursor = static_cast<int16_t>(k);
      return;
    }
  }
}

void HandleFileDisplay(CNetWareVolume* volume, const tagNWDIRENTRY& entry) {
  if (!volume) return;
  constexpr int kSavedRows = kViewerLastRow - kViewerFirstRow + 1;
  const CHeapArray<uint8_t> saved(HeapNewArray<uint8_t>(kSavedRows * kScreenCols * 2));
  if (saved) gettext(1, kViewerFirstRow, kScreenCols, kViewerLastRow, saved.get());

  clrwin(kViewerFirstRow, 1, kViewerFirstRow, kScreenCols, kAttrName, ' ');
  clrwin(kDumpTop + kDumpRows - 1, 1, kStatusRow, kScreenCols, kAttrName, ' ');
  // The length is bounded by the array, so a name that fills it without a zero is not read past
  // its end.
  const int16_t nameLength = static_cast<int16_t>(strnlen(entry.Name, sizeof entry.Name));
  writestrng(kViewerFirstRow, static_cast<int8_t>((kScreenCols - nameLength) / 2), kAttrName,
             entry.Name, nameLength);

  uint32_t listSize = 0;
  CXMSBlock list = volume->ReturnXMSBlocksList(entry.FirstBlock, listSize);
  const uint8_t spb = volume->GetVolumeInfoPtr()->SectorsPerBlock;
  uint8_t buffer[kSectorSize] = {};
  int16_t cursor = 0;
  uint8_t key = 0;

  if (list == 0 || listSize < kBlockListRecordSize) {
    // No record to read: an empty view that says why, until Esc.
    const char* text = list == 0 ? "The file's blocks cannot be listed" : "The file holds no data";
    writestrng(kStatusRow, kBlockColumn, kAttrStatus, text,
               static_cast<int16_t>(std::strlen(text)));
    // The other viewer keys end DisplayAsHex too, so it is called again until Esc.
    do {
      DisplayAsHex(kDumpTop, 1, kAttrDump, kAttrCursor, kAttrStatus, key, buffer, 0, cursor,
                   kViewerKeys, 0, kDumpRows, kStatusRow);
    } while (key != kKeyEsc);
  } else {
    uint32_t position = 0;
    // The check above guarantees at least one whole record, so this cannot wrap below 0. If
    // records had 8 bytes, a list of 20 would give 20 - 4 - 8 = 8, the second record.
    int32_t sector = 0;
    // Only whole records count; a partial one at the end is never read.
    const uint32_t lastRecord = listSize - listSize % kBlockListRecordSize - kBlockListRecordSize;
    do {
      uint8_t record[kBlockListRecordSize] = {};
      uint8_t ok = RestoreFromXMS(list, record, position, kBlockListRecordSize);
      const uint32_t b = ReadLE32(record + kFatLink);
      // A full block's count stands unless the record names a piece, so paging goes on even when
      // the record could not be read.
      int32_t sectorsInBlock = spb;
      if (ok && (b & kPieceFlag)) {
        sectorsInBlock = PieceSectors(b);
        ok = volume->SubBlockIO(b, static_cast<uint16_t>(sector), 1, buffer, 0);
      } else if (ok) {
        ok = volume->BlockIO(b, static_cast<uint16_t>(sector), buffer, 1, 0);
      }
      if (!ok) {
        ErrorBox("Read Error");
        std::memset(buffer, 0, sizeof buffer);
      }
      // The block, and whether its sector could be read: an unreadable one
      // is never shown as if it held zeros.
      char status[64];
      int n =
          ok ? std::snprintf(status, sizeof status, "Block No. 0x%08lX Sector No. %4d",
                             static_cast<unsigned long>(b), static_cast<int>(sector))
             : std::snprintf(status, sizeof status, "Block No. 0x%08lX Sector %d Could Not Be Read",
                             static_cast<unsigned long>(b), static_cast<int>(sector));
      // Clears the rest of the row first, since the failure text is longer than the normal one and
      // would leave its tail behind.
      clrwin(kStatusRow, kBlockColumn, kStatusRow, kScreenCols, kAttrStatus, ' ');
      writestrng(kStatusRow, kBlockColumn, kAttrStatus, status, static_cast<int16_t>(n));
      DisplayAsHex(kDumpTop, 1, kAttrDump, kAttrCursor, kAttrStatus, key, buffer, kSectorSize,
                   cursor, kViewerKeys, 0, kDumpRows, kStatusRow, ok ? 0 : 1);
      // The scan code cannot be confused with a plain character of the same value, because no such
      // character is in kViewerKeys. Enter matches neither branch, so the next pass reads the same
      // sector again.
      if (key == (kKeyPgUp >> 8)) {
        if (sector > 0) {
          --sector;
        } else if (position > 0) {
          position -= kBlockListRecordSize;
          // Stepping back lands on a full block's last sector, as a sub-allocated piece comes only
          // at the end of the chain.
          sector = spb - 1;
        }
      } else if (key == (kKeyPgDn >> 8)) {
        if (sector < sectorsInBlock - 1) {
          ++sector;
        } else if (position < lastRecord) {
          position += kBlockListRecordSize;
          sector = 0;
        }
      }
    } while (key != kKeyEsc);
  }

  list.Release();
  if (saved) puttext(1, kViewerFirstRow, kScreenCols, kViewerLastRow, saved.get());
}
