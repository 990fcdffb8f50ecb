/*
 * Checks how a DOS attribute byte becomes a drawable style on four kinds of terminal. The tests
 * call TerminalStyleOf with an attribute, a kind and a blink setting, then look at the result from
 * three sides: chosen pairs stay distinguishable, text never vanishes into its background, and a
 * few exact renderings hold. Two small helpers compare and print the styles.
 */
#include "platform/terminal_style.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <tuple>

namespace {

// Gathers all seven fields into a tuple, so two styles count as equal only when every field
// matches.
auto Key(const tagCellStyle& s) {
  return std::make_tuple(s.Fg, s.Bg, s.Bold, s.Reverse, s.Underline, s.Dim, s.Blink);
}

std::string Shown(const tagCellStyle& s) {
  char text[96];
  std::snprintf(text, sizeof text, "fg %d bg %d%s%s%s%s%s", s.Fg, s.Bg, s.Bold ? " bold" : "",
                s.Reverse ? " reverse" : "", s.Underline ? " underline" : "", s.Dim ? " dim" : "",
                s.Blink ? " blink" : "");
  return text;
}

// Runs parallel to kKindNames: the pair test uses one index for both, so a new kind needs its name
// at the same position.
const TerminalKind kKinds[] = {TerminalKind::Colour16, TerminalKind::Colour8, TerminalKind::Mono,
                               TerminalKind::MonoNoDim};
const char* const kKindNames[] = {"16 colours", "8 colours", "mono", "mono without dim"};

// Attributes that tell one state from another on the screens: each pair
// must look different on every kind of terminal.
TEST(TerminalStyle, SelectedAndUnselectedDifferOnEveryKind) {
  // The low four bits are the foreground and the high four the background. Pairs such as 0x78 and
  // 0x70 differ only in the intensity bit, which eight base colours alone cannot show, so another
  // field has to carry the difference.
  const struct {
    const char* what;
    uint8_t a, b;
  } pairs[] = {
      {"main menu item, selected", 0x17, 0x71},
      {"main menu hot letter, selected", 0x1E, 0x7E},
      {"main menu hot letter in an item", 0x17, 0x1E},
      {"main menu hot letter in the selected item", 0x71, 0x7E},
      {"explorer menu item, selected", 0x70, 0x20},
      {"explorer menu hot letter, selected", 0x74, 0x24},
      {"explorer menu hot letter in an item", 0x70, 0x74},
      {"explorer menu hot letter in the selected item", 0x20, 0x24},
      {"disabled item, selected", 0x78, 0x08},
      {"disabled item, enabled item", 0x78, 0x70},
      {"selected disabled, selected enabled", 0x08, 0x20},
      {"volume list and path chooser row, selected", 0x1F, 0x0F},
      {"explorer name, highlighted", 0x1B, 0x0B},
      {"explorer deleted, highlighted", 0x1A, 0x0A},
      {"explorer lost, highlighted", 0x1E, 0x0E},
      {"explorer compressed, highlighted", 0x1C, 0x0C},
      {"hex dump, byte cursor", 0x30, 0xF0},
      {"help index topic, selected", 0x5B, 0x1B},
      {"radio button, focused", 0x70, 0x79},
  };
  for (size_t k = 0; k < std::size(kKinds); ++k) {
    for (const auto& p : pairs) {
      const tagCellStyle a = TerminalStyleOf(p.a, kKinds[k], 0);
      const tagCellStyle b = TerminalStyleOf(p.b, kKinds[k], 0);
      EXPECT_NE(Key(a), Key(b)) << kKindNames[k] << ", " << p.what << ": both " << Shown(a);
    }
  }
}

// With colours no text is drawn in its own background colour, whatever the
// attribute; a monochrome terminal has no colours to confuse.
TEST(TerminalStyle, NoTextInItsOwnBackground) {
  for (TerminalKind kind : {TerminalKind::Colour16, TerminalKind::Colour8}) {
    for (int attr = 0; attr < 256; ++attr) {
      // Bit 7 means a bright background when blink is 0 and blinking text when it is 1, so both
      // readings of each attribute are tried.
      for (uint8_t blink : {0, 1}) {
        const tagCellStyle s = TerminalStyleOf(static_cast<uint8_t>(attr), kind, blink);
        EXPECT_NE(s.Fg, s.Bg) << "attribute " << attr << " blink " << int{blink};
        if (kind == TerminalKind::Colour8) {
          EXPECT_LT(s.Fg, 8) << attr;
          EXPECT_LT(s.Bg, 8) << attr;
        }
      }
    }
  }
  for (TerminalKind kind : {TerminalKind::Mono, TerminalKind::MonoNoDim}) {
    for (int attr = 0; attr < 256; ++attr) {
      const tagCellStyle s = TerminalStyleOf(static_cast<uint8_t>(attr), kind, 0);
      // -1 stands for no colour set; in monochrome the look rests on the other fields.
      EXPECT_EQ(-1, s.Fg);
      EXPECT_EQ(-1, s.Bg);
      if (kind == TerminalKind::MonoNoDim) {
        EXPECT_FALSE(s.Dim) << attr;
      }
    }
  }
}

// A few renderings as they are meant to look.
TEST(TerminalStyle, RenderingsPerKind) {
  // The expected numbers run foreground, background, bold, reverse, underline, dim, blink, with
  // colours in DOS numbering. On eight colours 0x9E turns 14 into 6 plus bold and 9 into 1. For
  // 0x7F, 15 would reduce to 7 on 7, so the foreground becomes 0.
  const struct {
    uint8_t attr;
    TerminalKind kind;
    uint8_t blink;
    tagCellStyle expected;
  } cases[] = {
      {0x9E, TerminalKind::Colour16, 0, {14, 9, 0, 0, 0, 0, 0}},  // bright background
      {0x9E, TerminalKind::Colour16, 1, {14, 1, 0, 0, 0, 0, 1}},  // or blinking
      {0x9E, TerminalKind::Colour8, 0, {6, 1, 1, 0, 0, 0, 0}},    // bold, base background
      {0x08, TerminalKind::Colour8, 0, {7, 0, 0, 0, 0, 1, 0}},    // dark grey on black: dim
      {0x7F, TerminalKind::Colour8, 0, {0, 7, 1, 0, 0, 0, 0}},    // white on grey: black
      {0x70, TerminalKind::Mono, 0, {-1, -1, 0, 1, 0, 0, 0}},     // dialogs reversed
      {0x1F, TerminalKind::Mono, 0, {-1, -1, 1, 0, 0, 0, 0}},     // blue panes plain
      {0x0F, TerminalKind::Mono, 0, {-1, -1, 1, 0, 1, 0, 0}},     // black: underlined
      {0x08, TerminalKind::MonoNoDim, 0, {-1, -1, 0, 0, 1, 0, 0}},
      {0xF0, TerminalKind::MonoNoDim, 0, {-1, -1, 0, 1, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const tagCellStyle s = TerminalStyleOf(c.attr, c.kind, c.blink);
    // The attribute is printed in decimal: a failure for 0x9E reads 158.
    EXPECT_EQ(Key(c.expected), Key(s)) << "attribute " << int{c.attr} << ": " << Shown(s);
  }
}

}  // namespace
