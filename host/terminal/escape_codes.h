// SPDX-License-Identifier: GPL-3.0-or-later
// Every escape code the program sends to a terminal: the fixed ones by name,
// and one builder for those with parameters or text. Nothing else in the
// program spells out an escape sequence for output (the input tokenizer has
// its own constants for what comes in).
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

#include "host/digit_pairs.h"

namespace idm::host::esc {

inline constexpr char BEL = '\a';
// The introducers the builders below put together.
inline constexpr std::string_view CSI = "\x1b[";
inline constexpr std::string_view OSC = "\x1b]";
inline constexpr std::string_view ST = "\x1b\\";  // string terminator

// Cursor and pen.
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
inline constexpr std::string_view SGR_RESET = "\x1b[0m";
inline constexpr std::string_view ERASE_TO_LINE_END = "\x1b[K";
inline constexpr std::string_view ERASE_BELOW = "\x1b[J";
inline constexpr std::string_view RESET_SCROLL_REGION = "\x1b[r";

// The 16 ANSI colours back to the terminal's own.
inline constexpr std::string_view PALETTE_RESET = "\x1b]104\a";

// Window title: saved on the terminal's title stack and popped back.
inline constexpr std::string_view TITLE_SAVE = "\x1b[22;0t";
inline constexpr std::string_view TITLE_RESTORE = "\x1b[23;0t";

// Kitty keyboard protocol: pops the flags kitty_push() pushed.
inline constexpr std::string_view KITTY_POP = "\x1b[<u";

// Start-up queries, all in one write. The device attributes come last: every
// terminal answers them, so their answer ends the wait.
inline constexpr std::string_view QUERY_KITTY_FLAGS = "\x1b[?u";
inline constexpr std::string_view QUERY_CURSOR_POSITION = "\x1b[6n";
// DECRQSS for DECSCUSR. Not for the Linux console, where ESC P starts a palette change.
inline constexpr std::string_view QUERY_CURSOR_STYLE = "\x1bP$q q\x1b\\";
inline constexpr std::string_view QUERY_TERMINAL_VERSION = "\x1b[>0q";  // XTVERSION
inline constexpr std::string_view QUERY_DEVICE_ATTRIBUTES = "\x1b[c";
// The colour queries end with BEL: rxvt-unicode ends its answer with the
// query's first terminator byte, a lone ESC for ST, and so its answers to
// ST-ended queries run into each other.
inline constexpr std::string_view QUERY_CURSOR_COLOUR = "\x1b]12;?\a";

// The cursor colour. Where the terminal's own is too dark to see on the
// program's black (rxvt-unicode's default), the run's is white, as the text
// typed at the questions. At the end a terminal that told its colour gets
// its default back (alacritty tells black for its inverted cursor); rxvt,
// which tells none and knows no reset, its foreground colour.
inline constexpr std::string_view CURSOR_COLOUR_FOR_RUN = "rgb:ffff/ffff/ffff";
inline constexpr std::string_view CURSOR_COLOUR_RESET = "\x1b]112\x1b\\";

// The digits of a number at `at`; returns their end. Out of line: put_number
// leaves only those of 100 or more to it.
[[gnu::noinline, gnu::cold]] char* long_number(char* at, unsigned value);
// A count or a position as the digits take it: a negative one as 0.
inline unsigned positive(int value) {
  return value < 0 ? 0u : static_cast<unsigned>(value);
}

// Sequences written in place, for code that gathers many in a buffer of
// its own and appends them at once (the renderer: each cell's movement,
// colour change and glyph). Each writer puts its bytes at `at` and returns
// their end. Defined here, so that the code that sends them builds them
// without calls, with `at` in a register.
//
// append_written reads whole blocks of APPEND_BLOCK bytes from `begin`: the
// buffer reaches to the end of the block that holds its last byte. RUN_ROOM
// bytes hold, that way, a movement with two numbers of any size, a pen
// change and a glyph (37 bytes at most).
inline constexpr std::size_t APPEND_BLOCK = 16;
inline constexpr std::size_t RUN_ROOM = 48;

[[gnu::always_inline]] inline char* put(char* at, std::string_view text) {
  for (char c : text) *at++ = c;
  return at;
}
// The decimal digits of a count or a position: the one digit formatter of
// every sequence. Those below 100 (positions) come from the table of digit
// pairs, the second digit of the pair alone below 10.
[[gnu::always_inline]] inline char* put_number(char* at, unsigned value) {
  if (value >= 100) [[unlikely]]
    return long_number(at, value);
  std::memcpy(at, &DIGIT_PAIRS[2 * value + (value < 10)], 2);
  return at + (value < 10 ? 1 : 2);
}
// CSI row ; col H. `shortest`: the forms that leave out what is 1 (CSI H
// for the top left, CSI row H for the first column).
[[gnu::always_inline]] inline char* put_cursor_position(char* at, int row, int col, bool shortest) {
  at = put(at, CSI);
  if (!shortest || row > 1 || col > 1) at = put_number(at, positive(row));
  if (!shortest || col > 1) [[likely]] {
    *at++ = ';';
    at = put_number(at, positive(col));
  }
  *at++ = 'H';
  return at;
}
// CSI n C: n columns to the right (CSI C for one).
[[gnu::always_inline]] inline char* put_cursor_forward(char* at, int columns) {
  at = put(at, CSI);
  if (columns > 1) at = put_number(at, positive(columns));
  *at++ = 'C';
  return at;
}
// SGR with ANSI colours 0 to 15 (foreground) and 0 to 7 (background), -1 for
// one not set; `reset` first drops whatever attributes were set. Every
// colour code has two digits: 30 to 37 and 90 to 97, 40 to 47.
[[gnu::always_inline]] inline char* put_pen(char* at, bool reset, int foreground, int background) {
  at = put(at, CSI);
  if (reset) at = put(at, "0;");
  if (foreground >= 0) {
    *at++ = foreground < 8 ? '3' : '9';
    *at++ = static_cast<char>('0' + (foreground & 7));
    if (background >= 0) *at++ = ';';
  }
  if (background >= 0) {
    *at++ = '4';
    *at++ = static_cast<char>('0' + background);
  }
  *at++ = 'm';
  return at;
}
// Appends what was written from `begin` to `end`. It goes over in whole
// blocks, which the compiler copies in a move each where a copy of the
// exact length calls memcpy, and the string is cut back to `end` after.
[[gnu::always_inline]] inline void append_written(std::string& out, const char* begin, const char* end) {
  const std::size_t size = out.size() + static_cast<std::size_t>(end - begin);
  for (; begin < end; begin += APPEND_BLOCK) out.append(begin, APPEND_BLOCK);
  out.erase(size);
}

// The decimal digits of a count or a position (never negative).
void append_number(std::string& out, unsigned value);

// CSI row ; col H. `shortest`: the forms that leave out what is 1 (CSI H
// for the top left, CSI row H for the first column).
void cursor_position(std::string& out, int row, int col, bool shortest = false);
// CSI n C: n columns to the right (CSI C for one).
void cursor_forward(std::string& out, int columns);
// CSI 1 ; bottom r.
void scroll_region(std::string& out, int bottom);
// SGR with ANSI colours 0 to 15 (foreground) and 0 to 7 (background), -1 for
// one not set; `reset` first drops whatever attributes were set.
void pen(std::string& out, bool reset, int foreground, int background);
// The pen reset, then the whole window erased from the top left: blanks in
// the terminal's own colours, as a shell expects to find them.
void erase_in_own_colours(std::string& out);
// DECSCUSR: 0 the terminal's default, 2 block, 4 underline.
void cursor_shape(std::string& out, int style);

// OSC 4: the colours given (texts such as "rgb:aa/00/00"; empty ones are
// left out), in sequences of at most PALETTE_COLOURS_PER_SET: alacritty 0.11
// drops a whole OSC of more than 16 parameters.
inline constexpr int PALETTE_COLOURS_PER_SET = 7;
void palette(std::string& out, const std::string_view (&colours)[16]);
// OSC 4 ; n ; ? BEL: asks for one of the 16 colours (BEL, as the other
// colour queries).
void palette_query(std::string& out, int colour);
// OSC 12 ; colour ST: the cursor colour.
void cursor_colour(std::string& out, std::string_view colour);

// Kitty keyboard protocol: pushes the flags the input parser reads. 31 =
// disambiguate 1 + event types 2 + alternate keys 4 + every key as an escape
// code 8 + associated text 16: the typed text of every layout.
inline constexpr int KITTY_FLAGS = 31;
void kitty_push(std::string& out);

// Text inside an OSC (title, notification) reaches the terminal only as
// whole UTF-8 characters without controls: C0, DEL and C1 (ST among them)
// could end or break the sequence. Cut at `max_bytes` without cutting a
// character.
void append_terminal_text(std::string& out, std::string_view utf8, std::size_t max_bytes = 2048);

// OSC 2: the window title.
void title(std::string& out, std::string_view text);

// Desktop notifications; title and body are cut at NOTIFICATION_TEXT bytes:
// kitty takes payloads of up to 2048.
inline constexpr std::size_t NOTIFICATION_TEXT = 2048;
// kitty, OSC 99: metadata ; payload ST, once for the title and once for the
// body. `id` names the notification, so that a newer one replaces it.
void kitty_notification(std::string& out, std::string_view id, std::string_view title, std::string_view body);
// rxvt-unicode's notify extension, also foot, WezTerm, Ghostty, Windows
// Terminal: OSC 777 ; notify ; title ; body ST.
void osc777_notification(std::string& out, std::string_view title, std::string_view body);
// iTerm2: OSC 9 ; title: body ST.
void osc9_notification(std::string& out, std::string_view title, std::string_view body);

}  // namespace idm::host::esc
