// The pull-down menu bar: pad titles on the top row, a framed drop-down of
// items under the open pad, cursor keys and hot letters to choose an item.
// The owner decides which key opens which pad and what an item does.
#pragma once

#include <cstdint>

#include "util/heap.h"

class CMenus {
 public:
  static constexpr uint8_t kNone = 0xFF;  // Esc, or a disabled item chosen

  CMenus() = default;
  CMenus(const CMenus&) = delete;
  CMenus& operator=(const CMenus&) = delete;

  // Keeps the caller's tables, which must outlive the menu. items[pad] holds
  // itemCounts[pad] entries, a null entry being a separator;
  // hotPositions[pad][entry] is the hot letter's index in the text (0xFF for
  // none); disabledFlags[pad] is null or one flag per entry, which the owner
  // may change between runs.
  void Create(const char* const* pads, const char* const* const* items, uint8_t noOfPads,
              const uint8_t* itemCounts, const uint8_t* itemWidths,
              const uint8_t* const* hotPositions, const uint8_t* const* disabledFlags,
              uint8_t normalAttr, uint8_t selectedAttr, uint8_t selectedHotAttr, uint8_t hotAttr);

  void ShowPads();
  // One title or item: a space, then the text and spaces over count cells
  // (a longer text is cut there), the hot letter (hotIndex -1: none) in the
  // hot attribute. Disabled entries show in 0x78, or 0x08 when selected.
  void ShowMenuItem(uint8_t row, uint8_t column, int8_t selected, const char* text, uint8_t count,
                    int8_t hotIndex, int8_t disabled);
  // Opens the pad's drop-down, closing any open one. 0 when the screen under
  // it cannot be saved (nothing is shown then) or the pad does not exist.
  uint8_t ShowMenu(uint8_t pad);
  // Restores the screen under the open drop-down and unselects its title.
  void HideMenu();
  // Runs the menu from the given pad until an item is chosen (its index in
  // the pad that is current then) or the menu is left (kNone). Choosing a
  // disabled item also gives kNone. The drop-down stays open. With the
  // mouse: a click on an item chooses it, on a title opens that pad,
  // anywhere else leaves the menu; the wheel moves as Up and Down.
  uint8_t Run(uint8_t pad);
  // First entry of the current pad whose hot letter is key, either case.
  uint8_t HandleHotkey(uint8_t key);
  uint8_t GetCurrentPad() const { return CurrentPad; }
  // The pad whose title covers a cell of the bar, or kNone.
  uint8_t PadAt(int row, int col) const;
  // The entry of the open drop-down whose row holds a cell (separators
  // included), or -1.
  int EntryAt(int row, int col) const;

  uint8_t NormalAttr = 0;
  uint8_t SelectedAttr = 0;
  uint8_t SelectedHotAttr = 0;
  uint8_t HotAttr = 0;
  const char* const* Pads = nullptr;
  const char* const* const* Items = nullptr;
  uint8_t NoOfPads = 0;
  const uint8_t* ItemCounts = nullptr;
  const uint8_t* ItemWidths = nullptr;
  CHeapPtr<uint8_t> SaveBuffer;
  const char* const* CurrentItems = nullptr;
  const uint8_t* const* HotPositions = nullptr;
  const uint8_t* const* DisabledFlags = nullptr;
  uint8_t CurrentPad = 0;
  uint8_t MenuCol = 0;

 private:
  int PadColumn(uint8_t pad) const;
  const char* PadTitle(uint8_t pad) const;
  void ShowPadTitle(uint8_t pad, int8_t selected);
  int8_t HotIndex(uint8_t pad, uint8_t entry) const;
  int8_t Disabled(uint8_t pad, uint8_t entry) const;
  void ShowEntry(uint8_t entry, int8_t selected);
  // The rectangle under the open drop-down, shadow included.
  void SavedArea(int& left, int& top, int& right, int& bottom) const;
};
