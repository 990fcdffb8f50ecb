/*
 * Defines the four drop-downs as constant tables and spreads them over the parallel arrays that
 * CMenus draws from. The constructor fills the arrays once, Create passes them on, and later
 * SetText and the two disabling methods change them in place, finding an entry by searching the
 * constant tables for its command. CommandAt goes the other way, from pad and entry number to
 * command. Tables and arrays share one numbering, with separators counted.
 */
#include "explorer/explorer_menus.h"

#include <cstddef>

namespace {

using C = ExplorerCommand;
constexpr tagExplorerMenuItem kSeparator{};

// Hot counts from 0: in "Select All", 8 is the first l of "All". These 12 entries, separators
// included, reach kExplorerMaxItems, so one more stops the build in Count.
const tagExplorerMenuItem kFile[] = {
    {"Save Files          F2", 0, C::Save},
    kSeparator,
    {"Add File Filters", 0, C::Filters},
    {"Select All", 8, C::SelectAll},
    {"Unselect All", 0, C::UnselectAll},
    kSeparator,
    {"Mark Compressed Files", 0, C::MarkCompressed},
    {"Show Deleted Entries  F4", 5, C::ToggleDeleted},  // or "Hide ..."
    kSeparator,
    {"Dos Shell", 5, C::Shell},
    {"Exit Volume", 0, C::Leave},
    {"Exit", 0, C::Leave},
};
const tagExplorerMenuItem kTools[] = {
    {"Find...", 0, C::Find},
    {"Find Next   F3", 5, C::FindNext},
    kSeparator,
    {"Property Sheet F10", 0, C::Properties},
    {"View Contents \x11\xD9", 0, C::ViewContents},
    kSeparator,
    {"Find Lost Dir/Files", 5, C::FindLost},
};
const tagExplorerMenuItem kSort[] = {
    {"Ascending", 0, C::SortOrder},  // or "Descending"
    kSeparator,
    {"Name", 0, C::SortByName},
    {"File Size", 0, C::SortBySize},
    {"Date", 0, C::SortByDate},
};
const tagExplorerMenuItem kHelp[] = {
    {"Index...", 0, C::HelpIndex},
    {"Licence Agreement", 0, C::Licence},
    kSeparator,
    {"About...", 0, C::About},
    kSeparator,
    {"Legend", 2, C::Legend},
};

template <std::size_t N>
constexpr uint8_t Count(const tagExplorerMenuItem (&)[N]) {
  static_assert(N <= kExplorerMaxItems);
  return static_cast<uint8_t>(N);
}

}  // namespace

// The order gives the pad numbers: kExplorerPadSort is the index of Sort, and the Alt keys in
// HandleKey pick a pad by number.
const tagExplorerPad kExplorerPads[kExplorerPadCount] = {
    {"File", 24, 1, kFile, Count(kFile)},
    {"Tools", 26, 1, kTools, Count(kTools)},
    {"Sort", 10, 1, kSort, Count(kSort)},
    {"Help", 20, 0, kHelp, Count(kHelp)},
};

CExplorerMenuTables::CExplorerMenuTables() {
  for (uint8_t p = 0; p < kExplorerPadCount; ++p) {
    const tagExplorerPad& pad = kExplorerPads[p];
    Pads[p] = pad.Title;
    Counts[p] = pad.Count;
    Widths[p] = pad.Width;
    for (uint8_t i = 0; i < pad.Count; ++i) {
      Texts[p][i] = pad.Items[i].Text;
      Hots[p][i] = pad.Items[i].Hot;
    }
    Items[p] = Texts[p];
    HotPositions[p] = Hots[p];
    // A null pointer marks a pad without flags, here Help; the disabling methods test for it.
    DisabledFlags[p] = pad.HasFlags ? Flags[p] : nullptr;
  }
}

void CExplorerMenuTables::Create(CMenus& menus) const {
  menus.Create(Pads, Items, kExplorerPadCount, Counts, Widths, HotPositions, DisabledFlags, 0x70,
               0x20, 0x24, 0x74);
}

// Stores the pointer alone, so text must stay valid as long as the menu uses it. Entries that
// share a command, such as Exit Volume and Exit, would both change.
void CExplorerMenuTables::SetText(ExplorerCommand command, const char* text) {
  for (uint8_t p = 0; p < kExplorerPadCount; ++p)
    for (uint8_t i = 0; i < Counts[p]; ++i)
      if (kExplorerPads[p].Items[i].Command == command) Texts[p][i] = text;
}

void CExplorerMenuTables::SetDisabled(ExplorerCommand command, uint8_t disabled) {
  for (uint8_t p = 0; p < kExplorerPadCount; ++p)
    if (DisabledFlags[p])
      for (uint8_t i = 0; i < Counts[p]; ++i)
        if (kExplorerPads[p].Items[i].Command == command) Flags[p][i] = disabled;
}

void CExplorerMenuTables::SetPadDisabled(uint8_t pad, uint8_t disabled) {
  if (pad >= kExplorerPadCount || !DisabledFlags[pad]) return;
  for (uint8_t i = 0; i < Counts[pad]; ++i) Flags[pad][i] = disabled;
}

ExplorerCommand CExplorerMenuTables::CommandAt(uint8_t pad, uint8_t entry) {
  if (pad >= kExplorerPadCount || entry >= kExplorerPads[pad].Count) return ExplorerCommand::None;
  return kExplorerPads[pad].Items[entry].Command;
}
