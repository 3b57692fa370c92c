// Every escape code the program sends to a terminal, by name. Nothing else
// in the program spells out an escape sequence for output.
#pragma once

#include <string_view>

namespace idm::host::esc {

inline constexpr char ESC = '\x1b';
inline constexpr std::string_view CSI = "\x1b[";
inline constexpr std::string_view OSC = "\x1b]";
inline constexpr std::string_view ST = "\x1b\\";  // string terminator
inline constexpr char BEL = '\a';

// Cursor and pen.
inline constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
inline constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
inline constexpr std::string_view SGR_RESET = "\x1b[0m";
inline constexpr std::string_view SGR_RESET_PREFIX =
    "0;";  // first parameter of a pen that drops all attributes
inline constexpr std::string_view ERASE_TO_LINE_END = "\x1b[K";
inline constexpr std::string_view ERASE_BELOW = "\x1b[J";
inline constexpr std::string_view RESET_SCROLL_REGION = "\x1b[r";
inline constexpr char CURSOR_POSITION = 'H';                  // CSI row ; col H
inline constexpr char CURSOR_FORWARD = 'C';                   // CSI n C
inline constexpr char SCROLL_REGION = 'r';                    // CSI top ; bottom r
inline constexpr char SGR = 'm';                              // CSI colours m
inline constexpr std::string_view CURSOR_STYLE_FINAL = " q";  // CSI n SP q (DECSCUSR)

// The 16 ANSI colours: OSC 4 ; n ; rgb:rr/gg/bb ... BEL sets them, OSC 104 puts back the defaults.
inline constexpr std::string_view PALETTE_SET = "\x1b]4";
inline constexpr std::string_view PALETTE_RESET = "\x1b]104\a";
// Colours per OSC 4: alacritty 0.11 drops a whole OSC of more than 16 parameters,
// so the 16 colours go in sequences of at most 7 (15 parameters).
inline constexpr int PALETTE_COLOURS_PER_SET = 7;

// Window title: saved on the terminal's title stack, set, and popped back.
inline constexpr std::string_view TITLE_SAVE = "\x1b[22;0t";
inline constexpr std::string_view TITLE_RESTORE = "\x1b[23;0t";
inline constexpr std::string_view TITLE_SET = "\x1b]2;";  // then the text and ST

// Kitty keyboard protocol: push the flags the input parser reads, pop them.
// 31 = disambiguate 1 + event types 2 + alternate keys 4 + every key as an
// escape code 8 + associated text 16: the typed text of every layout.
inline constexpr int KITTY_FLAGS = 31;
inline constexpr std::string_view KITTY_PUSH = "\x1b[>31u";
inline constexpr std::string_view KITTY_POP = "\x1b[<u";

// Start-up queries, all in one write. The device attributes come last: every
// terminal answers them, so their answer ends the wait.
inline constexpr std::string_view QUERY_KITTY_FLAGS = "\x1b[?u";
inline constexpr std::string_view QUERY_CURSOR_POSITION = "\x1b[6n";
// DECRQSS for DECSCUSR. Not for the Linux console, where ESC P starts a palette change.
inline constexpr std::string_view QUERY_CURSOR_STYLE = "\x1bP$q q\x1b\\";
inline constexpr std::string_view QUERY_TERMINAL_VERSION = "\x1b[>0q";  // XTVERSION
// The colour queries end with BEL: rxvt-unicode ends its answer with the
// query's first terminator byte, a lone ESC for ST, and so its answers to
// ST-ended queries run into each other.
inline constexpr std::string_view QUERY_PALETTE_PREFIX = "\x1b]4;";  // then n ";?" BEL
inline constexpr std::string_view QUERY_PALETTE_SUFFIX = ";?\a";
inline constexpr std::string_view QUERY_DEVICE_ATTRIBUTES = "\x1b[c";
inline constexpr std::string_view QUERY_CURSOR_COLOUR = "\x1b]12;?\a";

// The cursor colour. Where the terminal's own is too dark to see on the
// program's black (rxvt-unicode's default), the run's is white, as the text
// typed at the questions. At the end a terminal that told its colour gets
// its default back (alacritty tells black for its inverted cursor); rxvt,
// which tells none and knows no reset, its foreground colour.
inline constexpr std::string_view CURSOR_COLOUR_SET = "\x1b]12;";  // then the colour and ST
inline constexpr std::string_view CURSOR_COLOUR_FOR_RUN = "rgb:ffff/ffff/ffff";
inline constexpr std::string_view CURSOR_COLOUR_RESET = "\x1b]112\x1b\\";

// Desktop notifications. kitty: metadata ; payload ST, sent once for the
// title and once for the body.
inline constexpr std::string_view KITTY_NOTIFY = "\x1b]99;";
// rxvt-unicode's notify extension, also foot, WezTerm, Ghostty, Windows
// Terminal: title ; body ST.
inline constexpr std::string_view OSC777_NOTIFY = "\x1b]777;notify;";
// iTerm2: one text, ST.
inline constexpr std::string_view OSC9_NOTIFY = "\x1b]9;";

}  // namespace idm::host::esc
