// The path chooser: a modal window in which the user picks a folder (or a
// file) by browsing three panes (the files of the current folder, its
// subfolders, and the drives, which are the places of the DOS file
// services), and the choice of the folder that saved files go to.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "platform/dos_files.h"
#include "util/list.h"

// Size of every path buffer the chooser takes or fills.
inline constexpr size_t kPathSize = PATH_MAX;

// One name of a folder listing: a node of the doubly linked lists, whose
// payload is the name, a heap string of its own.
struct tagDirList {
  tagListLink Links;
  char* Name = nullptr;
};
static_assert(offsetof(tagDirList, Name) == kListLinkSize);

inline tagDirList* DirNext(const tagDirList* node) {
  return node ? static_cast<tagDirList*>(node->Links.Next) : nullptr;
}
inline tagDirList* DirPrev(const tagDirList* node) {
  return node ? static_cast<tagDirList*>(node->Links.Prev) : nullptr;
}

// One button of the chooser: the first accepts, every other one cancels.
// The callback is not called; every caller passes null.
struct tagButtonInfo {
  void (*Callback)() = nullptr;
  const char* Label = nullptr;
};

// Frees a node's name; the callback DeleteList takes for a listing.
void DeleteFileName(void* node);
// Appends a node after last holding a copy of the found name; null (and no
// node) when memory is short.
tagDirList* AddItem(tagDirList* last, const ffblk& block);
// Lists the folder of pattern in one search: every folder but "." into
// directories, everything else into files (unless directoriesOnly), in the
// order found. Both heads are null for an empty list; a listing stops early,
// keeping what it has, when memory runs short.
void MakeDirList(const char* pattern, tagDirList*& files, tagDirList*& directories,
                 int8_t directoriesOnly);
// Frees a whole listing; null is harmless.
void FreeDirList(tagDirList* first);
// Sorts the names of a list in ascending byte order (the nodes stay).
void SortFiles(tagDirList* first);
// The first node from start on whose name has character at position,
// letter case ignored; a position at or past the name's end never matches.
tagDirList* LocateChar(tagDirList* start, char character, int16_t position);

// The drives: count is the number of usable places and bit n of mask is set
// for place n. The strings are the places' folders, one heap string each, in
// a heap array of count entries (null when memory is short or count is 0);
// FreeDrivesStrings releases them.
void NoOfDisks(uint8_t& count, uint32_t& mask);
char** GetLogicalDrivesStrings(uint8_t count, uint32_t mask);
void FreeDrivesStrings(char** strings, uint8_t count);

// Runs the chooser. path (kPathSize bytes) holds the starting folder or
// file path on entry (empty: the current folder) and, after acceptance, the
// chosen folder with a trailing "/", in file mode followed by the chosen
// file's name. directoriesOnly hides the files pane; filePattern selects
// the files shown ("*.*" for all). Returns 13 on acceptance and 27 when
// cancelled (Esc or a button other than the first), path then unchanged;
// 27 at once, showing nothing, when the work memory cannot be had.
uint8_t GetFileName(char* path, const char* title, int8_t directoriesOnly, const char* filePattern,
                    const tagButtonInfo* buttons, uint8_t noOfButtons);
// The same with the pattern "*.*" and the buttons "  Ok  " and "Cancel".
uint8_t GetFileName(char* path, const char* title, int8_t directoriesOnly);

// Asks for the save folder and makes it the current folder: 1 when it is
// in effect, 0 when cancelled or when it cannot be entered (reported with
// "Can not select specified path").
uint8_t ChangeSavePath();
