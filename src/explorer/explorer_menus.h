// The explorer's menu bar as one table: each item's text, hot letter and
// command. The bar and drop-downs, the hot letters, clicks on items and the
// dispatch of a choice all read it.
#pragma once

#include <cstdint>

#include "ui/menus.h"

enum class ExplorerCommand : uint8_t {
  None,  // a separator
  Save,
  Filters,
  SelectAll,
  UnselectAll,
  MarkCompressed,
  ToggleDeleted,
  Shell,
  Leave,
  Find,
  FindNext,
  Properties,
  ViewContents,
  FindLost,
  SortOrder,
  SortByName,
  SortBySize,
  SortByDate,
  HelpIndex,
  Licence,
  About,
  Legend,
};

struct tagExplorerMenuItem {
  const char* Text = nullptr;   // null: a separator
  uint8_t Hot = CMenus::kNone;  // index of the hot letter in Text
  ExplorerCommand Command = ExplorerCommand::None;
};

struct tagExplorerPad {
  const char* Title = nullptr;
  uint8_t Width = 0;     // inner width of the drop-down
  uint8_t HasFlags = 0;  // the explorer enables and disables its items
  const tagExplorerMenuItem* Items = nullptr;
  uint8_t Count = 0;
};

inline constexpr uint8_t kExplorerPadCount = 4;
inline constexpr uint8_t kExplorerPadSort = 2;
inline constexpr uint8_t kExplorerMaxItems = 12;
extern const tagExplorerPad kExplorerPads[kExplorerPadCount];

// The arrays CMenus takes, filled from the table, with the texts that
// change with a setting and the disabled flags of the pads that have them.
// CMenus keeps pointers into it: it neither moves nor copies.
class CExplorerMenuTables {
 public:
  CExplorerMenuTables();
  CExplorerMenuTables(const CExplorerMenuTables&) = delete;
  CExplorerMenuTables& operator=(const CExplorerMenuTables&) = delete;

  // CMenus::Create with the tables and the explorer's attributes.
  void Create(CMenus& menus) const;
  // The text of the item that runs command (the table's text until then).
  void SetText(ExplorerCommand command, const char* text);
  // The disabled flag of the item that runs command, or of every item of a
  // pad (pads without flags are left alone).
  void SetDisabled(ExplorerCommand command, uint8_t disabled);
  void SetPadDisabled(uint8_t pad, uint8_t disabled);
  // The command of an entry (None for a separator or no such entry).
  static ExplorerCommand CommandAt(uint8_t pad, uint8_t entry);

 private:
  const char* Pads[kExplorerPadCount] = {};
  uint8_t Counts[kExplorerPadCount] = {};
  uint8_t Widths[kExplorerPadCount] = {};
  const char* Texts[kExplorerPadCount][kExplorerMaxItems] = {};
  const char* const* Items[kExplorerPadCount] = {};
  uint8_t Hots[kExplorerPadCount][kExplorerMaxItems] = {};
  const uint8_t* HotPositions[kExplorerPadCount] = {};
  uint8_t Flags[kExplorerPadCount][kExplorerMaxItems] = {};
  const uint8_t* DisabledFlags[kExplorerPadCount] = {};
};
