// The text viewer: a DOS text file read once into extended memory as lines
// of their full length, shown in a framed window (small, or the whole
// screen after F5) that pages through them and scrolls sideways as far as
// the longest line reaches.
#pragma once

#include <cstdint>
#include <memory>

#include "xms/xms.h"

class CScrollBar;

// The longest line the viewer keeps whole, in characters of the file: a
// longer one goes on as the next line. Tabs widen it when stored.
inline constexpr int16_t kTextLineChars = 16384;
inline constexpr int16_t kTextTabWidth = 4;

// Reads the next line of the open file (a POSIX descriptor) into line, at
// most size characters: up to a line feed, or size bytes when none comes
// (a longer line is split). The file position moves behind what was used.
// line needs size + 1 bytes and ends with a zero. 1 when a line was read, 0
// at the end of the file, on a read failure or without memory.
uint8_t ReadLine(int16_t file, uint8_t* line, int16_t size);
// Takes one line out of the size bytes of data into line (size + 1
// bytes): the bytes before the first line feed, the line feed itself
// replaced by the zero; a carriage return right behind the line feed is
// used too and kept as the line's last character. Without a line feed all
// size bytes are the line. Returns the bytes used.
int16_t CopyLine(uint8_t* line, const uint8_t* data, int16_t size);
// Cleans length bytes of line for display: line feeds and carriage returns
// become blanks, a tab becomes tabWidth blanks, pushing the rest of the line
// right; what passes the end of the buffer is dropped, a tab near the end
// included (it widens only as far as the buffer reaches).
void RemoveTabNFeeds(uint8_t* line, int16_t length, int16_t tabWidth);

class CTextViewer {
 public:
  CTextViewer();
  ~CTextViewer();
  CTextViewer(const CTextViewer&) = delete;
  CTextViewer& operator=(const CTextViewer&) = delete;

  // Reads the whole open file (a POSIX descriptor; an invalid one gives no
  // lines) into the lines block from its start. 1, or 0 when the block
  // cannot be had (the viewer then holds no lines).
  uint8_t LoadFile(int16_t file);
  // Shows the window, small (0) or large, and handles keys until Esc. The
  // window stays on the screen until Hide.
  void Run(int8_t maximized);
  void Hide();
  // Hide, the scroll bars and the lines block.
  void CleanUp();

  // The steps of Run.
  void Maximize(int8_t large);
  void Display();
  void DisplayView();
  void Refresh();
  // Paints the line on the bottom text row (bottom non-zero) or the top one.
  void DisplayLine(int8_t bottom);
  void ViewUp();
  void ViewDown();
  void HandlePgUp();
  void HandlePgDn();
  void HandleHome();
  void HandleEnd();

  // Counts the file's lines and goes back to its start.
  uint32_t GetNoOfLines(int16_t file);
  // count characters of stored line index from character from into line,
  // zero bytes where the line has ended; 0 without copying when there is
  // no such line.
  uint8_t ReadLine(uint32_t index, uint8_t* line, uint32_t from, uint32_t count);
  // Characters of stored line index (tabs widened); 0 when there is none.
  uint32_t GetLineLength(uint32_t index);
  uint32_t GetNoOfLines() const { return NoOfLines; }
  uint32_t GetLongestLine() const { return LongestLine; }
  uint32_t GetCurrentLine() const { return CurrentLine; }
  uint32_t GetCurrentCol() const { return CurrentCol; }
  // 1 in the large window.
  uint8_t GetMaximized() const { return Maximized; }
  void IncrementCurrentLine() { ++CurrentLine; }
  void DecrementCurrentLine() { --CurrentLine; }
  void IncrementCol() { ++CurrentCol; }
  void DecrementCol() { --CurrentCol; }

 private:
  uint8_t Top = 0;        // screen row of the first text line
  uint8_t Left = 0;       // screen column of the first text column
  uint8_t Height = 0;     // Height + 1 text lines show
  uint8_t Width = 0;      // text columns shown
  uint8_t Maximized = 0;  // 1 in the large window
  std::unique_ptr<CScrollBar> VertScrollBar;
  std::unique_ptr<CScrollBar> HorzScrollBar;
  // The lines' characters one behind the other, and where each starts:
  // NoOfLines + 1 offsets of 32 bits, the last one the end of the last
  // line. Both released by CleanUp.
  CXMSBlock LinesHandle;
  CXMSBlock LineStartsHandle;
  uint32_t NoOfLines = 0;
  uint32_t LongestLine = 0;  // characters of the longest line
  uint32_t CurrentLine = 0;  // line shown on the first text row
  uint32_t CurrentCol = 0;   // first character shown of each line
  uint8_t Redraw = 0;
  std::unique_ptr<uint8_t[]> SavedArea;

  void FreeScrollBars();
  // The first character shown when the longest line ends at the window's
  // right edge; 0 when every line fits.
  uint32_t LastCol() const;
  // Shows CurrentCol's columns again after a sideways move.
  void ScrollTo(uint32_t col);
  // Paints stored line index on a text row, from CurrentCol on.
  void PaintLine(uint8_t row, uint32_t index);
};
