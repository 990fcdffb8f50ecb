// Painting primitives, frames and shadows, the message window and the block
// letters. Everything paints straight into the screen's cells; nothing here
// clips (the cell buffer drops what falls off the screen) or reads keys.
// Coordinates are 1-based, row first.
#pragma once

#include <cstdint>
#include <cstring>

#include "util/heap.h"

// The screen model, filled from the BIOS data area before main runs.
extern uint32_t VidAddr;  // B800:0000, for reference only
extern uint16_t wBytesPerRow;
extern uint8_t NoOfRows;
extern uint8_t NoOfCols;

void writechar(int16_t row, int16_t col, uint8_t attr, uint8_t ch);
// Exactly length bytes of text, a zero byte included (it shows blank).
void writestrng(int8_t row, int8_t col, uint8_t attr, const char* text, int16_t length);
void clrwin(uint8_t top, uint8_t left, uint8_t bottom, uint8_t right, uint8_t attr, uint8_t ch);
// Style 1 double, 2 single, 3 block frame; with shadow, the two columns right
// of the frame (rows top + 1 .. bottom + 1) and the row below it (columns
// left + 2 .. right + 2) are darkened to 0x08 with their characters kept.
void box(int8_t top, int8_t left, int8_t bottom, int8_t right, uint8_t attr, int8_t style,
         int8_t shadow);
// count copies of ch and a zero byte, newly allocated (free with free());
// null when memory is exhausted or count is negative.
char* replicate(char ch, int16_t count);

// The length of a text; 0 for a null one.
inline int TextLength(const char* text) {
  return text ? static_cast<int>(std::strlen(text)) : 0;
}

void SetBlink(uint8_t value);
void SetCursor(uint8_t start, uint8_t end);

// The message window (one at a time), held in these globals; all zero or
// null while no window is open. InitMessage is the caller's string.
extern CHeapPtr<uint8_t> MessageWindowBuff;
extern const char* InitMessage;
extern uint8_t MessageWindowRow;
extern uint8_t MessageWindowCol;
extern uint8_t MessageWindowWidth;
extern uint8_t MessageWindowHeight;

void InitializeMessageWindow(uint8_t width, uint8_t height, uint8_t attr,
                             const char* initialMessage);
void PrintMessage(const char* message, uint8_t attr, uint8_t clear, uint8_t line);
void CloseWindow();
uint8_t MessageWindowOpen();

// A block letter of 5 columns by 3 rows: byte 0 is the bottom row, byte 2
// the top; bit j paints column j from the left.
struct tagBIGCHAR {
  uint8_t Rows[3] = {0, 0, 0};
};
static_assert(sizeof(tagBIGCHAR) == 3);

void PrintChar(uint8_t row, uint8_t col, uint8_t attr, const tagBIGCHAR& glyph);
// The product word in block letters up the right side of the main screen.
void PrintKarvona();
