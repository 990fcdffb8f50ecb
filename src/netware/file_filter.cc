/*
 * Turns typed file name patterns into a fixed 8.3 form and tests DOS names against them.
 * AddFilterPattern upper-cases the text and passes it to MakeGoodName, which collapses dots
 * through MoveToDot and sizes each part through ParseName. The list form of Compare runs the
 * single-pattern form over the stored results. That comparison knows question marks but no stars,
 * so patterns must be normalised before they are stored.
 */
#include "netware/file_filter.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "util/heap.h"

void MoveToDot(char* out, const char* text) {
  const char* dot = std::strchr(text, '.');
  if (dot == nullptr) {
    std::strcpy(out, text);
    return;
  }
  size_t head = static_cast<size_t>(dot - text) + 1;  // up to and with the first dot
  std::memcpy(out, text, head);
  const char* rest = charnotat(dot, '.');
  if (rest == nullptr) rest = "";
  std::strcpy(out + head, rest);
}

const char* charnotat(const char* text, int16_t c) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) != c) return text;
  }
  return nullptr;
}

void ParseName(char* out, const char* part, uint8_t width) {
  const char* star = std::strchr(part, '*');
  if (star == nullptr) {
    size_t n = std::strlen(part);
    if (n > width) n = width;
    std::memcpy(out, part, n);
    out[n] = '\0';
    return;
  }
  size_t before = static_cast<size_t>(star - part);
  const char* after = charnotat(star, '*');
  if (after == nullptr) after = "";
  size_t afterLength = std::strlen(after);
  if (before + afterLength > width) {
    // No room for the star: it stands for nothing and the rest is cut.
    std::string joined(part, before);
    joined += after;
    joined.resize(width);
    std::memcpy(out, joined.data(), width);
    out[width] = '\0';
    return;
  }
  size_t marks = width - before - afterLength;
  std::memcpy(out, part, before);
  std::memset(out + before, '?', marks);
  std::memcpy(out + before + marks, after, afterLength);
  out[width] = '\0';
}

void MakeGoodName(char* out, const char* pattern) {
  std::string text = pattern;
  // The star must go in before the split, or .TXT would have an empty base.
  if (!text.empty() && text[0] == '.') text.insert(0, 1, '*');
  std::string moved(text.size() + 1, '\0');
  MoveToDot(moved.data(), text.c_str());
  moved.resize(std::strlen(moved.c_str()));

  size_t dot = moved.find('.');
  std::string base = moved.substr(0, dot);
  std::string extension = dot == std::string::npos ? std::string() : moved.substr(dot + 1);

  char baseOut[9];
  char extensionOut[4];
  ParseName(baseOut, base.c_str(), 8);
  ParseName(extensionOut, extension.c_str(), 3);
  std::strcpy(out, baseOut);
  // Without an extension the dot is dropped too. The longest result is 8 + 1 + 3 characters and
  // the zero, 13 bytes.
  if (extensionOut[0] != '\0') {
    std::strcat(out, ".");
    std::strcat(out, extensionOut);
  }
}

uint8_t Compare(const char* name, const char* pattern) {
  size_t n = std::strlen(pattern);
  size_t nameLength = std::strlen(name);
  const char* dot = std::strchr(name, '.');
  const char* extension = dot == nullptr ? "" : dot + 1;
  size_t extensionLength = std::strlen(extension);

  bool inExtension = false;
  size_t k = 0;
  size_t i = 0;
  for (; i < n; ++i) {
    if (pattern[i] == '.') inExtension = true;
    if (!inExtension) {
      if (pattern[i] == '?') continue;
      if (i >= nameLength || pattern[i] != name[i]) break;
      continue;
    }
    if (pattern[i] == '.') {
      ++i;
      if (i == n) break;  // a pattern that ends with its dot: nothing more to compare
    }
    if (pattern[i] == '?') {
      ++k;
      continue;
    }
    if (k >= extensionLength || pattern[i] != extension[k]) break;
    ++k;
  }
  // Reaching the pattern's end is enough, so both parts act as prefixes: READ.T matches
  // README.TXT.
  return n > 0 && i == n;
}

// The search stops at the first match. With no patterns in the list, an include list passes no
// name and an exclude list passes every name.
uint8_t Compare(const char* name, const tagFilterStrings* filters) {
  if (filters == nullptr) return 1;
  uint8_t matched = 0;
  for (uint8_t i = 0; i < filters->Count && i < kMaxFilterPatterns && !matched; ++i) {
    if (filters->Patterns[i] != nullptr) matched = Compare(name, filters->Patterns[i]);
  }
  return filters->Exclude ? !matched : matched;
}

uint8_t AddFilterPattern(tagFilterStrings* filters, const char* typed) {
  if (filters->Count >= kMaxFilterPatterns) return 0;
  char* buffer = static_cast<char*>(HeapAllocZeroed(kFilterPatternSize));
  if (buffer == nullptr) return 0;
  // The spare zeroed byte keeps the text terminated when all 12 characters are used.
  char upper[kFilterPatternTyped + 1] = {};
  for (size_t i = 0; i < kFilterPatternTyped && typed[i] != '\0'; ++i) {
    char c = typed[i];
    upper[i] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  }
  MakeGoodName(buffer, upper);
  filters->Patterns[filters->Count++] = buffer;
  return 1;
}

tagFilterStrings::~tagFilterStrings() {
  FreeFilterPatterns(this);
}

void FreeFilterPatterns(tagFilterStrings* filters) {
  for (char*& pattern : filters->Patterns) {
    std::free(pattern);
    // Clearing the pointer lets the destructor run after an explicit call without freeing a buffer
    // twice.
    pattern = nullptr;
  }
  filters->Count = 0;
}
