// The file contents viewer: a file's data one 512-byte sector at a time as
// a hex dump, paged along the file's chain of blocks (and into a
// sub-allocated last piece), with a byte cursor inside the sector. Nothing
// is written to the volume.
#pragma once

#include <cstdint>

class CNetWareVolume;
struct tagNWDIRENTRY;

// Characters of one dump line as PushRow writes it (without the zero).
inline constexpr uint8_t kHexLineLength = 60;
inline constexpr uint8_t kHexBytesPerLine = 16;

// Formats count bytes (at most 16) of data and their offset into line:
// "%08lX: " and "%02X " per byte, the 8th byte followed by " - " instead
// of one blank. Byte i stands at character 10 + 3 i (+ 2 when i > 7). line
// needs kHexLineLength + 1 bytes and ends with a zero.
void PushRow(const uint8_t* data, char* line, uint8_t count, uint32_t offset);

// Shows size bytes of data as rows lines of 16 from (top, left): the dump
// text, and the bytes as characters from column left + 62; column 80 holds
// the scroll marks, statusRow the cursor's offset (baseOffset + cursor).
// The arrows move the cursor, Ctrl+Home and Ctrl+End go to the first and
// last byte. Returns when a key listed in terminators is pressed (a
// zero-terminated list, plain keys as themselves, extended ones as scan x
// 256): key gets its character or scan code, cursor the cursor's offset.
// With no data (size 0 or less) the view is empty, the offset stays 0 and
// only the terminators do anything. unreadable set: data could not be
// read, and every byte shows as "??" (a character '?') instead of its
// value, so a failed read is never taken for data.
void DisplayAsHex(uint8_t top, uint8_t left, uint8_t attribute, uint8_t cursorAttribute,
                  uint8_t statusAttribute, uint8_t& key, const uint8_t* data, int16_t size,
                  int16_t& cursor, const uint16_t* terminators, uint32_t baseOffset, uint8_t rows,
                  uint8_t statusRow, uint8_t unreadable = 0);

// The viewer on one entry of the volume, on screen rows 4-21, until Esc;
// the explorer's HandleFileDisplay calls it with the list's cursor entry.
// PgDn and PgUp page by sector along the chain, Enter reads the sector
// again. A sector that cannot be read shows as "??" bytes, the status line
// saying "Sector N Could Not Be Read". A file without data (or whose chain cannot be had) shows an
// empty view and says so on the status line. Rows 4-21 are put back at the end.
void HandleFileDisplay(CNetWareVolume* volume, const tagNWDIRENTRY& entry);
