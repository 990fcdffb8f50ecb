// The text screen: one 80 x 25 buffer of two-byte cells (a code page 437
// character and a BIOS attribute), the counterpart of the colour text
// memory at B800h. Every painting routine writes here; only the terminal
// back end reads it out to a terminal. Coordinates are 1-based, row first,
// unless a routine says otherwise (gettext and friends take column first,
// as their DOS namesakes do).
#pragma once

#include <cstdint>
#include <string>

inline constexpr int kScreenRows = 25;
inline constexpr int kScreenCols = 80;

// Writes one cell. A cell outside 80 x 25 is dropped.
void ScreenPut(int row, int col, uint8_t ch, uint8_t attr);
// Writes count cells (two bytes each) of one row from col on, or count
// copies of one cell; the cells outside the screen are dropped. As ScreenPut
// cell by cell, in one pass.
void ScreenPutSpan(int row, int col, const uint8_t* cells, int count);
void ScreenFillSpan(int row, int col, int count, uint8_t ch, uint8_t attr);
// Reads one cell; a cell outside the screen reads as a blank in 0x07 and
// the result is 0.
uint8_t ScreenGet(int row, int col, uint8_t& ch, uint8_t& attr);
uint8_t ScreenChar(int row, int col);
uint8_t ScreenAttr(int row, int col);
// Fills the whole screen (used at start and at exit).
void ScreenFill(uint8_t ch, uint8_t attr);

// Rectangle copies, column first and inclusive, two bytes per cell, row by
// row. A rectangle with a coordinate of 0 (or an inverted one) is refused
// (result 0) without effect; cells of it beyond the screen read as blanks in
// 0x07 and are dropped on writing. movetext wants both rectangles wholly on
// the screen.
int16_t gettext(int16_t left, int16_t top, int16_t right, int16_t bottom, void* buffer);
int16_t puttext(int16_t left, int16_t top, int16_t right, int16_t bottom, const void* buffer);
int16_t movetext(int16_t left, int16_t top, int16_t right, int16_t bottom, int16_t destLeft,
                 int16_t destTop);

// Hardware cursor: position (column first) and shape (start and end scan
// line as BIOS video function 01h takes them; a start with bit 5 set hides
// the cursor, as does an end with bit 5 set).
void gotoxy(int16_t col, int16_t row);
int16_t wherex();
int16_t wherey();
void BiosSetCursorShape(uint8_t start, uint8_t end);
uint8_t CursorStart();
uint8_t CursorEnd();
uint8_t CursorVisible();
// BIOS video 10h/03h: 0 selects bright backgrounds, 1 blinking.
void BiosSetBlink(uint8_t value);
uint8_t BlinkEnabled();

// Dirty tracking for the flush: each row keeps the span of columns written
// since it was last taken. TakeDirtySpan returns 0 when the row is clean.
uint8_t TakeDirtySpan(int row, int& firstCol, int& lastCol);
void MarkAllDirty();

// A routine that brings cells up to date just before the screen is shown
// (the terminal runs it before it draws): work whose status changes far
// faster than anyone can read it writes the status there instead of for
// every step. One at a time; null removes it.
void ScreenSetShowHook(void (*hook)(void*), void* context);
void ScreenRunShowHook();

// Text of a row (columns from..to, inclusive) as raw code page 437 bytes;
// for tests and for the batch face.
std::string ScreenText(int row, int fromCol = 1, int toCol = kScreenCols);
