// Code page 437, the character set of the screen cells, as Unicode.
//
// The table is the display form: 0x01-0x1F and 0x7F are the PC's glyphs
// (smileys, card suits, the 0x10/0x11 triangles, arrows, the house), 0x00
// is a blank, 0xB0-0xDF the shades, box-drawing and block characters.
#pragma once

#include <cstdint>

// Unicode code point shown for a code page 437 byte.
uint16_t Cp437ToUnicode(uint8_t ch);
// Code page 437 byte for a typed code point: ASCII as itself, the
// characters of 0x80-0xFF as their byte, anything else 0.
uint8_t Cp437FromUnicode(uint32_t codePoint);
