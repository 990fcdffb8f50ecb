#include "explorer/textviewer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/keyboard.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "ui/paint.h"
#include "ui/scrollbar.h"
#include "util/heap.h"
#include "xms/xms.h"

namespace {

constexpr uint8_t kAttrText = 0x30;    // black on cyan: frame, title, text
constexpr uint8_t kAttrStatus = 0x8F;  // white on dark grey
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kTab = 9;
constexpr const char* kTitle = "Karvona Dravlin for Novell NetWare";

// Geometry of the two windows: first text row and column, rows - 1, columns.
struct tagViewerGeometry {
  uint8_t Top, Left, Height, Width;
};
// Text fills rows 6 to 18, the status line is row 19 and the frame runs round rows 5 to 20 and
// columns 10 to 70.
constexpr tagViewerGeometry kSmall = {6, 11, 12, 58};
// The frame then takes rows 1 to 25 and columns 1 to 80, the whole text screen.
constexpr tagViewerGeometry kLarge = {2, 2, 21, 77};

// The file's position and length; 0 when the descriptor cannot tell them.
uint8_t PositionAndLength(int16_t file, off_t& position, off_t& length) {
  struct stat st;
  if (file < 0 || fstat(file, &st) != 0) return 0;
  // A descriptor that cannot seek, such as a pipe, fails here; ReadLine has to seek back over the
  // bytes it did not use.
  position = lseek(file, 0, SEEK_CUR);
  if (position < 0) return 0;
  length = st.st_size;
  return 1;
}

}  // namespace

// With the six bytes a, b, line feed, carriage return, c, d the line becomes a, b, carriage return
// and 4 is returned. In the usual DOS order the carriage return comes before the line feed and is
// copied like any other character; RemoveTabNFeeds blanks it later.
int16_t CopyLine(uint8_t* line, const uint8_t* data, int16_t size) {
  if (size <= 0) {
    line[0] = 0;
    return 0;
  }
  for (int16_t i = 0; i < size; ++i) {
    if (data[i] != kLineFeed) {
      line[i] = data[i];
      continue;
    }
    line[i] = 0;
    if (i + 1 < size && data[i + 1] == kCarriageReturn) {
      line[i] = kCarriageReturn;
      line[i + 1] = 0;
      return static_cast<int16_t>(i + 2);
    }
    return static_cast<int16_t>(i + 1);
  }
  line[size] = 0;
  return size;
}

uint8_t ReadLine(int16_t file, uint8_t* line, int16_t size) {
  if (size <= 0) return 0;
  const CHeapPtr<uint8_t> buffer = HeapAllocOwned<uint8_t>(static_cast<size_t>(size));
  if (!buffer) return 0;
  uint8_t* data = buffer.get();
  off_t position = 0, length = 0;
  uint8_t result = 0;
  if (PositionAndLength(file, position, length) && position < length) {
    ssize_t got = read(file, data, static_cast<size_t>(size));
    if (got > 0) {
      int16_t used = CopyLine(line, data, static_cast<int16_t>(got));
      // The position is set from where the read began, not from where it stopped: with a line feed
      // at index 9 of 80 bytes read, the next call starts 10 bytes on and reads the other 70
      // again.
      result = lseek(file, position + used, SEEK_SET) >= 0;
    }
  }
  return result;
}

// A tab has a fixed width and no tab stops: with tabWidth 4, a, tab, b becomes a, four blanks, b.
// Since length is the whole buffer, the closing zero can be pushed out too, so readers must go by
// length and not look for a zero.
void RemoveTabNFeeds(uint8_t* line, int16_t length, int16_t tabWidth) {
  if (length <= 0) return;
  if (tabWidth < 1) tabWidth = 1;
  for (int16_t i = 0; i < length; ++i) {
    if (line[i] == kLineFeed || line[i] == kCarriageReturn) {
      line[i] = ' ';
    } else if (line[i] == kTab) {
      // The rest of the line moves right; what passes the buffer's end is
      // dropped, and a tab near the end widens only as far as the buffer.
      const int16_t shift = static_cast<int16_t>(tabWidth - 1);
      if (i + 1 + shift < length)
        std::memmove(line + i + 1 + shift, line + i + 1,
                     static_cast<size_t>(length - i - 1 - shift));
      const int16_t blanks = i + tabWidth <= length ? tabWidth : static_cast<int16_t>(length - i);
      std::memset(line + i, ' ', static_cast<size_t>(blanks));
      // Leaves i on the last blank, so that the loop goes on with the first character behind the
      // tab.
      i = static_cast<int16_t>(i + blanks - 1);
    }
  }
}

namespace {

// The file's lines one after the other, split as ReadLine splits them (at
// a line feed, or after size characters), read in large pieces instead of
// one read and one seek for every line.
class CLineSource {
 public:
  CLineSource(int16_t file, int16_t size) : File(file), Size(size) {}
  // 0 when the piece buffer cannot be had.
  uint8_t Ready() const { return Data != nullptr; }
  // The next line into line (Size + 1 bytes, ending with a zero) and its
  // characters into length, a carriage return kept as ReadLine keeps it;
  // 0 at the end of the file or on a read failure.
  uint8_t Next(uint8_t* line, int16_t& length) {
    if (!Fill()) return 0;
    const uint32_t take = End - Start < static_cast<uint32_t>(Size) ? End - Start : Size;
    const uint8_t* data = Data.get() + Start;
    const int16_t used = CopyLine(line, data, static_cast<int16_t>(take));
    const int16_t ended = std::memchr(data, kLineFeed, static_cast<size_t>(used)) != nullptr;
    length = static_cast<int16_t>(used - ended);
    Start += static_cast<uint32_t>(used);
    return 1;
  }

 private:
  static constexpr uint32_t kPiece = 65536;
  int16_t File;
  int16_t Size;
  CHeapPtr<uint8_t> Data = HeapAllocOwned<uint8_t>(kPiece + kTextLineChars);
  uint32_t Start = 0, End = 0;
  uint8_t Ended = 0;  // nothing more comes from the file

  // Holds at least Size bytes, or all that is left of the file; 0 when
  // nothing is left.
  uint8_t Fill() {
    if (!Data) return 0;
    while (!Ended && End - Start < static_cast<uint32_t>(Size)) {
      if (Start > 0) {
        std::memmove(Data.get(), Data.get() + Start, End - Start);
        End -= Start;
        Start = 0;
      }
      const ssize_t got =
          File < 0 ? -1 : read(File, Data.get() + End, kPiece + kTextLineChars - End);
      if (got <= 0)
        Ended = 1;
      else
        End += static_cast<uint32_t>(got);
    }
    return End > Start;
  }
};

// Bytes a line of length characters takes once its tabs are widened.
uint32_t WidenedLength(const uint8_t* line, int16_t length) {
  uint32_t n = static_cast<uint32_t>(length);
  for (int16_t i = 0; i < length; ++i)
    if (line[i] == kTab) n += kTextTabWidth - 1;
  return n;
}

// The line as RemoveTabNFeeds cleans it in a buffer just long enough for
// every tab's blanks: nothing is cut. out holds WidenedLength bytes.
void Widen(const uint8_t* line, int16_t length, uint8_t* out) {
  for (int16_t i = 0; i < length; ++i) {
    if (line[i] == kTab) {
      std::memset(out, ' ', kTextTabWidth);
      out += kTextTabWidth;
    } else {
      *out++ = line[i] == kLineFeed || line[i] == kCarriageReturn ? ' ' : line[i];
    }
  }
}

}  // namespace

uint32_t CTextViewer::GetNoOfLines(int16_t file) {
  uint32_t count = 0;
  if (file >= 0) {
    CLineSource source(file, kTextLineChars);
    uint8_t line[kTextLineChars + 1];
    int16_t length = 0;
    // A file of more lines than a 32-bit count holds is cut there.
    while (count < 0xFFFFFFFFu && source.Next(line, length)) ++count;
    lseek(file, 0, SEEK_SET);
  }
  return count;
}

uint8_t CTextViewer::LoadFile(int16_t file) {
  LinesHandle.Release();
  LineStartsHandle.Release();
  NoOfLines = 0;
  LongestLine = 0;
  CurrentLine = 0;
  CurrentCol = 0;
  if (file < 0) return 1;
  lseek(file, 0, SEEK_SET);
  // First the lines and their widened characters are counted, then both
  // blocks are filled. Offsets are 32 bits: a file whose lines would pass
  // that is cut at the last line that fits.
  constexpr uint64_t kMostBytes = 0xFFFFFFFFu - 1024;
  uint8_t line[kTextLineChars + 1];
  int16_t length = 0;
  uint64_t lines = 0, bytes = 0;
  {
    CLineSource source(file, kTextLineChars);
    if (!source.Ready()) return 0;
    while ((lines + 2) * 4 < kMostBytes && source.Next(line, length)) {
      const uint32_t widened = WidenedLength(line, length);
      if (bytes + widened > kMostBytes) break;
      bytes += widened;
      ++lines;
    }
  }
  lseek(file, 0, SEEK_SET);
  const CHeapPtr<uint8_t> widened =
      HeapAllocOwned<uint8_t>(static_cast<size_t>(kTextLineChars) * kTextTabWidth);
  CLineSource source(file, kTextLineChars);
  if (!widened || !source.Ready() ||
      !LinesHandle.Allocate(static_cast<uint32_t>(bytes / 1024 + 1)) ||
      !LineStartsHandle.Allocate(static_cast<uint32_t>((lines + 1) * 4 / 1024 + 1))) {
    LinesHandle.Release();
    LineStartsHandle.Release();
    return 0;
  }
  // The counts bound the loading: a file that grew since it was counted
  // never writes past the blocks.
  uint32_t k = 0, at = 0;
  for (; k < lines && source.Next(line, length); ++k) {
    const uint32_t n = WidenedLength(line, length);
    if (at + static_cast<uint64_t>(n) > bytes) break;
    Widen(line, length, widened.get());
    if (!SaveToXMS(LineStartsHandle, &at, k * 4, 4) ||
        !SaveToXMS(LinesHandle, widened.get(), at, n))
      break;
    at += n;
    if (n > LongestLine) LongestLine = n;
  }
  if (!SaveToXMS(LineStartsHandle, &at, k * 4, 4)) k = k > 0 ? k - 1 : 0;
  NoOfLines = k;
  return 1;
}

uint32_t CTextViewer::GetLineLength(uint32_t index) {
  uint32_t starts[2] = {};
  if (index >= NoOfLines || !RestoreFromXMS(LineStartsHandle, starts, index * 4, 8) ||
      starts[1] < starts[0])
    return 0;
  return starts[1] - starts[0];
}

uint8_t CTextViewer::ReadLine(uint32_t index, uint8_t* line, uint32_t from, uint32_t count) {
  if (index >= NoOfLines) return 0;
  std::memset(line, 0, count);
  uint32_t starts[2] = {};
  if (!RestoreFromXMS(LineStartsHandle, starts, index * 4, 8) || starts[1] < starts[0]) return 1;
  const uint32_t length = starts[1] - starts[0];
  if (from >= length) return 1;
  const uint32_t n = length - from < count ? length - from : count;
  if (!RestoreFromXMS(LinesHandle, line, starts[0] + from, n)) std::memset(line, 0, count);
  return 1;
}

// Out of line, where the scroll bar's class is known to its owners.
CTextViewer::CTextViewer() = default;
CTextViewer::~CTextViewer() {
  CleanUp();
}

// Uses the current geometry, so it must run before Maximize changes it. A second call does
// nothing.
void CTextViewer::Hide() {
  if (!SavedArea) return;
  puttext(Left - 1, Top - 1, Left + Width + 1, Top + Height + 2, SavedArea.get());
  SavedArea.reset();
}

void CTextViewer::FreeScrollBars() {
  VertScrollBar.reset();
  HorzScrollBar.reset();
}

void CTextViewer::CleanUp() {
  Hide();
  FreeScrollBars();
  LinesHandle.Release();
  LineStartsHandle.Release();
  NoOfLines = 0;
  LongestLine = 0;
}

void CTextViewer::Display() {
  if (SavedArea) Hide();
  // The saved rectangle has Height + 4 rows and Width + 3 columns of two bytes, character and
  // attribute, so this is a little more than needed. Without memory the window still appears, but
  // Hide has nothing to put back.
  SavedArea.reset(HeapNewArray<uint8_t>((Height + 5) * (Width + 5) * 2));
  if (SavedArea) gettext(Left - 1, Top - 1, Left + Width + 1, Top + Height + 2, SavedArea.get());
  clrwin(Top, Left, Top + Height + 1, Left + Width, kAttrText, ' ');
  box(static_cast<int8_t>(Top - 1), static_cast<int8_t>(Left - 1),
      static_cast<int8_t>(Top + Height + 2), static_cast<int8_t>(Left + Width + 1), kAttrText, 1,
      0);
  const int16_t titleLength = static_cast<int16_t>(std::strlen(kTitle));
  writestrng(static_cast<int8_t>(Top - 1), static_cast<int8_t>(Left + (Width - titleLength) / 2),
             kAttrText, kTitle, titleLength);

  const uint8_t statusRow = static_cast<uint8_t>(Top + Height + 1);
  clrwin(statusRow, Left, statusRow, Left + Width, kAttrStatus, ' ');
  char status[96];
  // The literal is split behind \xB3 because a hex escape would otherwise take the E of Esc as
  // another digit.
  int n = std::snprintf(status, sizeof status,
                        "F5-%s \xB3"
                        "Esc to Exit \xB3"
                        "Use \x18 \x19 PgUp PgDn to Scroll",
                        Maximized ? "Minimize" : "Maximize");
  if (n < 0) n = 0;
  // Keeps the text inside the frame. In the small window the 53 characters fit into 59 columns and
  // start at 11 + 3 = 14.
  if (n > Width + 1) n = Width + 1;
  writestrng(static_cast<int8_t>(statusRow), static_cast<int8_t>(Left + (Width + 1 - n) / 2),
             kAttrStatus, status, static_cast<int16_t>(n));
  // The text lines are not painted here but by the next DisplayView.
  Redraw = 1;
}

void CTextViewer::Maximize(int8_t large) {
  Hide();
  const tagViewerGeometry& g = large ? kLarge : kSmall;
  Top = g.Top;
  Left = g.Left;
  Height = g.Height;
  Width = g.Width;
  // A column scrolled to in the small window may lie beyond the last one
  // the large window needs to show the longest line's end.
  if (CurrentCol > LastCol()) CurrentCol = LastCol();
  Display();
  FreeScrollBars();
  VertScrollBar.reset(HeapNew<CScrollBar>());
  HorzScrollBar.reset(HeapNew<CScrollBar>());
  const uint32_t shown = static_cast<uint32_t>(Height) + 1;
  const uint32_t high = NoOfLines < shown ? NoOfLines : NoOfLines - shown;
  if (VertScrollBar) {
    VertScrollBar->Create(Top, static_cast<uint8_t>(Left + Width + 1), kAttrText,
                          static_cast<uint8_t>(Height + 1), high, 0);
    VertScrollBar->ShowScrollBars();
  }
  if (HorzScrollBar) {
    HorzScrollBar->Create(static_cast<uint8_t>(Top + Height + 2), Left, kAttrText, Width, LastCol(),
                          1);
    HorzScrollBar->ShowScrollBars();
  }
}

void CTextViewer::DisplayView() {
  if (!Redraw) return;
  Redraw = 0;
  Refresh();
}

uint32_t CTextViewer::LastCol() const {
  return LongestLine > Width ? LongestLine - Width : 0;
}

void CTextViewer::PaintLine(uint8_t row, uint32_t index) {
  uint8_t line[kLarge.Width];
  if (Width <= sizeof line && ReadLine(index, line, CurrentCol, Width))
    writestrng(static_cast<int8_t>(row), static_cast<int8_t>(Left), kAttrText,
               reinterpret_cast<const char*>(line), Width);
  else
    clrwin(row, Left, row, Left + Width, kAttrText, ' ');
}

void CTextViewer::Refresh() {
  int r = 0;
  for (; r <= Height && static_cast<uint64_t>(CurrentLine) + r < NoOfLines; ++r)
    PaintLine(static_cast<uint8_t>(Top + r), CurrentLine + r);
  for (; r <= Height; ++r) clrwin(Top + r, Left, Top + r, Left + Width, kAttrText, ' ');
}

void CTextViewer::DisplayLine(int8_t bottom) {
  const uint64_t index = static_cast<uint64_t>(CurrentLine) + (bottom ? Height : 0);
  const uint8_t row = static_cast<uint8_t>(bottom ? Top + Height : Top);
  PaintLine(row, index < NoOfLines ? static_cast<uint32_t>(index) : NoOfLines);
}

void CTextViewer::ScrollTo(uint32_t col) {
  if (col > LastCol()) col = LastCol();
  if (col == CurrentCol) return;
  CurrentCol = col;
  Refresh();
}

void CTextViewer::ViewUp() {
  if (CurrentLine == 0) return;
  // CurrentLine changes before DisplayLine, which reads it to find the line for the row that
  // movetext frees.
  --CurrentLine;
  movetext(Left, Top, Left + Width - 1, Top + Height - 1, Left, Top + 1);
  DisplayLine(0);
}

void CTextViewer::ViewDown() {
  if (static_cast<int64_t>(CurrentLine) >= static_cast<int64_t>(NoOfLines) - Height - 1) return;
  ++CurrentLine;
  movetext(Left, Top + 1, Left + Width - 1, Top + Height, Left, Top);
  DisplayLine(1);
}

void CTextViewer::HandlePgUp() {
  if (CurrentLine == 0) return;
  // One page is Height lines, one less than are shown, so the old top line becomes the bottom one:
  // from 30 to 18 in the small window.
  CurrentLine = CurrentLine > Height ? CurrentLine - Height : 0;
  Refresh();
}

void CTextViewer::HandlePgDn() {
  const int64_t last = static_cast<int64_t>(NoOfLines) - Height;
  if (static_cast<int64_t>(CurrentLine) >= last) return;
  const int64_t next = static_cast<int64_t>(CurrentLine) + Height;
  CurrentLine = static_cast<uint32_t>(next < last ? next : last);
  Refresh();
}

void CTextViewer::HandleHome() {
  CurrentLine = 0;
  Refresh();
}

void CTextViewer::HandleEnd() {
  // Also guards the unsigned subtraction below, which would wrap for a short text.
  if (NoOfLines <= Height) return;
  CurrentLine = NoOfLines - Height - 1;
  Refresh();
}

void CTextViewer::Run(int8_t maximized) {
  Maximized = maximized ? 1 : 0;
  Maximize(Maximized);
  for (;;) {
    DisplayView();
    if (VertScrollBar) VertScrollBar->UpdateScrollBar(CurrentLine);
    if (HorzScrollBar) HorzScrollBar->UpdateScrollBar(static_cast<uint32_t>(CurrentCol));
    const uint16_t key = ReadKeyCode();
    if (key == kKeyEsc) break;
    if (key & 0xFF) continue;  // a plain key
    switch (key) {
      case kKeyF5:
        Maximized = Maximized ? 0 : 1;
        Maximize(Maximized);
        break;
      case kKeyHome:
        HandleHome();
        break;
      case kKeyUp:
        ViewUp();
        break;
      case kKeyPgUp:
        HandlePgUp();
        break;
      case kKeyEnd:
        HandleEnd();
        break;
      case kKeyDown:
        ViewDown();
        break;
      case kKeyPgDn:
        HandlePgDn();
        break;
      // Sideways as far as the longest line's end shows at the right edge:
      // a column at a time, or to either end with Ctrl.
      case kKeyLeft:
        if (CurrentCol > 0) ScrollTo(CurrentCol - 1);
        break;
      case kKeyRight:
        ScrollTo(CurrentCol + 1);
        break;
      case kKeyCtrlLeft:
        ScrollTo(0);
        break;
      case kKeyCtrlRight:
        ScrollTo(LastCol());
        break;
      case kKeyMouse: {
        // The wheel scrolls three lines, as the arrows do.
        const tagMouseEvent& e = KeyboardLastMouse();
        for (int i = 0; i < 3; ++i) {
          if (e.Kind == kMouseWheelUp) ViewUp();
          if (e.Kind == kMouseWheelDown) ViewDown();
        }
        break;
      }
      default:
        break;
    }
  }
  FreeScrollBars();
}
