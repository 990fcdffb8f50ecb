// File name filters: an include or exclude list of up to 16 patterns in the
// 8.3 form, the normalisation of a typed pattern into that form, and the
// test of a DOS name against one pattern and against the whole list.
//
// A normalised pattern is BASE or BASE.EXT, BASE at most 8 and EXT at most
// 3 characters, where a star has been spread into question marks ("*.*"
// is ????????.???). The base acts as a prefix of the whole name: README
// matches README.TXT, and A??????? matches every name that starts with A.
#pragma once

#include <cstdint>

inline constexpr uint8_t kMaxFilterPatterns = 16;
// Bytes of one pattern buffer: 12 characters, the zero, one spare.
inline constexpr uint8_t kFilterPatternSize = 14;
// Characters a pattern may have as typed.
inline constexpr uint8_t kFilterPatternTyped = 12;

// The record owns its pattern buffers: they go with it.
struct tagFilterStrings {
  tagFilterStrings() = default;
  ~tagFilterStrings();
  tagFilterStrings(const tagFilterStrings&) = delete;
  tagFilterStrings& operator=(const tagFilterStrings&) = delete;

  uint8_t Count{};    // patterns in use, at most kMaxFilterPatterns
  uint8_t Exclude{};  // 0: names that match pass; 1: names that match none pass
  // Heap buffers of kFilterPatternSize bytes (released with free(), by
  // FreeFilterPatterns and the destructor); entries 0 .. Count - 1 are in use.
  char* Patterns[kMaxFilterPatterns]{};
};

// The normal form of pattern (already upper case) into out, which needs
// kFilterPatternSize bytes. A leading dot stands for "*." (.TXT is *.TXT);
// the base is cut or spread to 8 characters and the extension to 3.
void MakeGoodName(char* out, const char* pattern);
// text with the run of dots behind its first dot reduced to that dot
// (A..TXT becomes A.TXT); text without a dot unchanged. out needs
// strlen(text) + 1 bytes.
void MoveToDot(char* out, const char* text);
// One part (base or extension) to width characters: with a star, the text
// before it, question marks, and the text after the run of stars, exactly
// width characters; without one, at most the first width characters. When
// the text around the star is longer than width by itself, the star stands
// for nothing and the text around it is cut to width (ABCDEFGH*XYZ gives
// ABCDEFGH, *ABCDEFGHI gives ABCDEFGH). out needs width + 1 bytes.
void ParseName(char* out, const char* part, uint8_t width);
// The first character of text that differs from c, or null when the text
// ends first.
const char* charnotat(const char* text, int16_t c);

// 1 when the DOS name matches the normalised pattern, else 0 (case counts;
// an empty pattern matches nothing).
uint8_t Compare(const char* name, const char* pattern);
// 1 when the name passes the list: every name passes no list (null); an
// include list passes the names that match one of its patterns, an exclude
// list those that match none.
uint8_t Compare(const char* name, const tagFilterStrings* filters);

// Appends a typed pattern (upper-cased, cut to kFilterPatternTyped
// characters, normalised) in a new buffer. 0 when the list is full or the
// buffer cannot be had.
uint8_t AddFilterPattern(tagFilterStrings* filters, const char* typed);
// Releases every pattern buffer; the list is empty (Count 0) afterwards
// and may be filled again.
void FreeFilterPatterns(tagFilterStrings* filters);
