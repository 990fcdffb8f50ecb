// The keyboard as the program sees it: getch gives one DOS key byte (an
// extended key as 0, then its scan code), kbhit says whether one waits.
//
// Three sources, chosen once: a script (tests), the batch source (never a
// key waiting; getch answers Enter, the default button, so nothing blocks),
// and the terminal. A script that runs dry reports through the dry handler
// (tests fail there) and answers Esc, so modal loops unwind instead of
// hanging; it aborts the process if it keeps being asked.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "platform/key_decoder.h"

int16_t getch();
int16_t kbhit();
// One whole key in the codes of keys.h: a plain key's character, or for an
// extended key (getch's 0, then its scan code) the scan code x 256.
uint16_t ReadKeyCode();

enum class KeySource : uint8_t { Script, Batch, Terminal };

void KeyboardUseScript();
void KeyboardUseBatch();
void KeyboardUseTerminal();
KeySource KeyboardSource();

// Script: appends keys in the codes of keys.h (plain < 256, extended as
// scan code x 256), or the bytes of a text typed as plain keys.
void KeyboardPush(uint16_t key);
void KeyboardPush(std::initializer_list<uint16_t> keys);
void KeyboardPushText(const std::string& text);
// Key bytes still waiting (script or terminal read-ahead).
size_t KeyboardPending();
// Drops every waiting byte and the dry count.
void KeyboardClear();
// Called each time getch finds the script empty; null for none.
void KeyboardSetDryHandler(void (*handler)());
// Called first when getch finds the script empty: keys it pushes are read
// at once, as if typed when the program waited for them, and the script
// has not run dry. Null for none.
void KeyboardSetFeeder(void (*feeder)());
uint32_t KeyboardDryCount();
// Called when ReadKeyCode finds no key waiting, before it waits for one:
// the full-screen program shows there what came meanwhile (what the disks'
// readers said). Keys read while it runs do not call it again. Null for
// none.
void KeyboardSetWaitHandler(void (*handler)());

// A mouse event: the key kKeyMouse (0, then 0xFE) is queued and the event
// beside it; once getch has given that key, KeyboardLastMouse is its event,
// in screen coordinates (1-based, row first).
void KeyboardPushMouse(const tagMouseEvent& event);
const tagMouseEvent& KeyboardLastMouse();
// Whether the terminal reports the mouse (off with --no-mouse); set before
// the terminal opens.
void KeyboardSetMouse(uint8_t on);
uint8_t KeyboardMouse();

// Set while an edit field reads keys: a character that a terminal may
// send for Alt + key (é for Alt+i) is then typed text, not an Alt key.
void KeyboardSetTextInput(uint8_t on);
uint8_t KeyboardTextInput();

// Terminal source only: pushes decoded DOS bytes read from the terminal.
void KeyboardPushBytes(const uint8_t* bytes, size_t count);
