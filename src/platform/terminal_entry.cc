// What a terminfo entry says about drawing, read without opening a
// terminal of it.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#if __has_include(<ncursesw/curses.h>)
#include <ncursesw/curses.h>
#include <ncursesw/term.h>
#else
#include <curses.h>
#include <term.h>
#endif

#include "platform/terminal.h"

uint8_t TerminalKindOfName(const char* term, TerminalKind& kind) {
  if (TerminalIsOpen() || !term) return 0;
  int error = 0;
  if (setupterm(term, -1, &error) != OK) return 0;
  const char* dim = tigetstr("dim");
  const uint8_t hasDim = dim && dim != reinterpret_cast<char*>(-1) && *dim ? 1 : 0;
  kind = TerminalKindOf(tigetnum("colors"), hasDim);
  del_curterm(cur_term);
  return 1;
}
