// Every kind of thing the screens tell apart by colour stays apart on every
// kind of terminal, as the terminal back end draws it: the style it sends
// for the cell's attribute, with the cell's character.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "app/disk_map.h"
#include "explorer/explorer.h"
#include "platform/terminal.h"
#include "platform/terminal_style.h"

namespace {

// What the user sees of one cell.
using Look = std::tuple<int8_t, int8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t>;
Look LookOf(uint8_t attr, uint8_t ch, TerminalKind kind) {
  const tagCellStyle s = TerminalStyleOf(attr, kind, 0);
  return {s.Fg, s.Bg, s.Bold, s.Reverse, s.Underline, s.Dim, s.Blink, ch};
}

// Each pair of looks differs.
void ExpectAllDiffer(const std::vector<Look>& looks, const std::vector<std::string>& names,
                     const std::string& term) {
  for (size_t a = 0; a < looks.size(); ++a)
    for (size_t b = a + 1; b < looks.size(); ++b)
      EXPECT_NE(looks[a], looks[b]) << term << ": " << names[a] << " and " << names[b];
}

TEST(TerminalKinds, EveryKindStaysDistinctOnEveryTerminal) {
  const struct {
    const char* term;
    TerminalKind kind;
  } terms[] = {{"vt100", TerminalKind::MonoNoDim},
               {"vt220", TerminalKind::MonoNoDim},
               {"linux", TerminalKind::Colour8},
               {"xterm", TerminalKind::Colour8},
               {"xterm-256color", TerminalKind::Colour16}};
  const std::vector<std::string> entryNames = {"normal", "deleted", "compressed", "lost"};
  for (const auto& t : terms) {
    TerminalKind kind = TerminalKind::Colour16;
    ASSERT_TRUE(TerminalKindOfName(t.term, kind)) << "no terminfo entry for " << t.term;
    EXPECT_EQ(kind, t.kind) << t.term;
    SetTerminalKindInUse(kind);

    // Entry kinds in the list and the tree, as rows and as the cursor's row,
    // and their samples in the Legend (its grey box): the name's look with
    // the letter the row carries.
    std::vector<Look> rows, cursorRows, samples;
    for (uint8_t k = 0; k < kEntryKinds; ++k) {
      const EntryKind entry = static_cast<EntryKind>(k);
      const uint8_t attr = EntryKindAttr(entry), letter = EntryKindLetter(entry);
      rows.push_back(LookOf(attr, letter, kind));
      cursorRows.push_back(LookOf(Highlighted(attr), letter, kind));
      samples.push_back(
          LookOf(static_cast<uint8_t>(0x70 | (attr & 0x0F)), letter ? letter : 0xDF, kind));
      EXPECT_NE(rows.back(), cursorRows.back())
          << t.term << ": " << entryNames[k] << " under the cursor";
    }
    ExpectAllDiffer(rows, entryNames, t.term);
    ExpectAllDiffer(cursorRows, entryNames, std::string(t.term) + " (cursor row)");
    ExpectAllDiffer(samples, entryNames, std::string(t.term) + " (Legend)");

    // The Disk Map's kinds, in its cells and its legend.
    std::vector<Look> cells;
    std::vector<std::string> kindNames;
    for (uint8_t k = 0; k <= static_cast<uint8_t>(MapKind::Unreadable); ++k) {
      cells.push_back(LookOf(DiskMapCellAttr(k), DiskMapCellChar(k), kind));
      kindNames.push_back(MapKindWord(static_cast<MapKind>(k)));
    }
    ExpectAllDiffer(cells, kindNames, std::string(t.term) + " (Disk Map)");
  }
  SetTerminalKindInUse(TerminalKind::Colour16);
}

}  // namespace
