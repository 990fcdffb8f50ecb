#include "platform/terminal_style.h"

namespace {

constexpr int kBlack = 0;
constexpr int kRed = 4;
constexpr int kLightGrey = 7;
constexpr int kDarkGrey = 8;
constexpr int kWhite = 15;

// Backgrounds against which dark text reads best: green, cyan, brown,
// light grey and their bright forms.
bool IsLight(int colour) {
  const int base = colour & 7;
  return base == 2 || base == 3 || base == 6 || base == kLightGrey;
}

// A foreground that can be read on the background: black on a light one,
// white on a dark one.
int Contrast(int bg) {
  return IsLight(bg) ? kBlack : kWhite;
}

}  // namespace

TerminalKind TerminalKindOf(int colours, uint8_t hasDim) {
  if (colours >= 16) return TerminalKind::Colour16;
  if (colours >= 8) return TerminalKind::Colour8;
  return hasDim ? TerminalKind::Mono : TerminalKind::MonoNoDim;
}

tagCellStyle TerminalStyleOf(uint8_t attr, TerminalKind kind, uint8_t blink) {
  tagCellStyle s;
  int fg = attr & 0x0F;
  int bg = attr >> 4;
  if (blink && (bg & 8)) {
    bg &= 7;
    s.Blink = 1;
  }
  switch (kind) {
    case TerminalKind::Colour16:
      if (fg == bg) fg = Contrast(bg);
      s.Fg = static_cast<int8_t>(fg);
      s.Bg = static_cast<int8_t>(bg);
      break;
    case TerminalKind::Colour8: {
      // Bright backgrounds become their base colours; a bright foreground
      // is its base colour in bold.
      bg &= 7;
      int base = fg & 7;
      s.Bold = (fg & 8) ? 1 : 0;
      if (base == bg) {
        // Dark grey on black, white on light grey and the like: the text
        // would vanish. Dark grey stays dim, anything else keeps its bold.
        base = Contrast(bg) & 7;
        if (fg == kDarkGrey) {
          s.Bold = 0;
          s.Dim = 1;
        }
      }
      s.Fg = static_cast<int8_t>(base);
      s.Bg = static_cast<int8_t>(bg);
      break;
    }
    case TerminalKind::Mono:
    case TerminalKind::MonoNoDim: {
      // Light grey, magenta and bright backgrounds are reversed; black and
      // the dark colours are not. The dialogs (light grey) thus stand out
      // from the blue panes, a green or blue selection from a light grey
      // menu, and the hex viewer's bright white cursor from its cyan dump.
      s.Reverse = (bg == kLightGrey || bg == 5 || (bg & 8)) ? 1 : 0;
      if (fg == kDarkGrey) {
        if (kind == TerminalKind::Mono)
          s.Dim = 1;
        else
          s.Underline = 1;
      } else if (fg & 8) {
        s.Bold = 1;
        // Bright text on black (the volume list's selection, edit fields)
        // against bright text on blue: black adds an underline.
        if (bg == kBlack) s.Underline = 1;
      }
      // Red marks the hot letters of the explorer's menu.
      if (fg == kRed) s.Underline = 1;
      break;
    }
  }
  return s;
}
