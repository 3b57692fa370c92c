// SPDX-License-Identifier: GPL-3.0-or-later
// The key mapper on top of the tokenizer: the bytes each terminal sends for
// its keys, grouped by terminal, and the general forms and garbage.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "host/input/parser.h"

namespace idm::host {

// GoogleTest finds this by argument-dependent lookup when it prints a failed comparison, so it has
// to stand in KeyEvent's own namespace; inside the unnamed namespace below, that lookup would miss
// it. The casts to int make a byte print as a number and not as a character, and std::dec ends the
// hex before ch is printed. K(0x1E, 1).ctrl() thus reads {make 0x1e ctrl ch 1}.
void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << "{make 0x" << std::hex << int(e.make) << std::dec << (e.extended ? " ext" : "")
      << (e.release ? " release" : "") << (e.repeat ? " repeat" : "") << (e.shift ? " shift" : "")
      << (e.ctrl ? " ctrl" : "") << (e.alt ? " alt" : "") << " ch " << int(e.ch) << "}";
}

namespace {

// Which terminal sends the bytes: the kitty keyboard protocol in force, or
// the environment naming st, alacritty, tmux or GNU screen.
enum class Mode { Legacy, Kitty, St, Alacritty, Tmux, Screen };

// Turns a case's mode into parser options. Legacy and Kitty both leave the family at Other and
// differ in the kitty flag alone, while the four named terminals set a family with the protocol
// off. The terminfo table is not touched here, so the table cases test the mapper's built-in
// knowledge; entries from terminfo have a test of their own.
KeyMapOptions options(Mode mode) {
  KeyMapOptions o;
  o.kitty = mode == Mode::Kitty;
  o.family = mode == Mode::St          ? TerminalFamily::St
             : mode == Mode::Alacritty ? TerminalFamily::Alacritty
             : mode == Mode::Tmux      ? TerminalFamily::Tmux
             : mode == Mode::Screen    ? TerminalFamily::Screen
                                       : TerminalFamily::Other;
  return o;
}

// Terse expected events: K(make, ch).ext().shift() ...
struct K {
  // Fields a case does not set stay as KeyEvent makes them, so a flag left out of the chain states
  // that the event comes without it.
  KeyEvent e;
  // A ch left at 0 stands for a key that types nothing: Alt+x is expected as K(0x2D).alt(), while
  // a plain x is K(0x2D, 'x'). The one-argument form is explicit, so a bare number in an event
  // list does not turn into a key unnoticed.
  explicit K(std::uint8_t make, std::uint8_t ch = 0) {
    e.make = make;
    e.ch = ch;
  }
  // The comma sets the flag and then yields the object itself by reference, so calls chain on one
  // temporary and their order does not matter: K(scan::UP).ext().alt() equals
  // K(scan::UP).alt().ext().
  K& ext() { return e.extended = true, *this; }
  K& shift() { return e.shift = true, *this; }
  K& ctrl() { return e.ctrl = true, *this; }
  K& alt() { return e.alt = true, *this; }
  // The tables expect a release to carry no character: after K(0x1E, 'a') for the press comes
  // K(0x1E).up(), with ch 0. A repeat, by contrast, keeps its character, as in K(0x1E, 'a').rep().
  K& up() { return e.release = true, *this; }
  K& rep() { return e.repeat = true, *this; }
  // Left implicit on purpose of use: it lets a braced list of K values initialise a
  // std::vector<KeyEvent>, which is how the tables and the tests below write what they expect.
  operator KeyEvent() const { return e; }
};

// The function keys' codes lie in two runs, F1 to F10 and from F11 on, so each run counts from its
// own start: F(3) is scan::F1 + 2, F(10) is scan::F1 + 9, F(11) is scan::F11 itself and F(12) is
// scan::F11 + 1. Nothing checks n; the tables use 1 to 12.
constexpr std::uint8_t F(int n) {
  return n <= 10 ? scan::F1 + n - 1 : scan::F11 + n - 11;
}

// One input and the exact events it must give. The mode picks the parser's options through
// options(). How the input is split into chunks matters to run() alone, since the byte-by-byte
// test takes every chunk apart; a case therefore has to expect the same events for either way of
// feeding.
struct Case {
  // Shown after the group's name when a check fails. Names need to be unique only within their
  // table: "f1 shift ctrl alt" stands in several of them.
  const char* name;
  Mode mode;
  std::vector<std::string> chunks;  // one feed each, 1 ms apart
  // Compared as a whole, so order and number count as well as content. An empty list says that the
  // input must be swallowed without a trace, as for the terminal's answers in "kitty answers
  // dropped".
  std::vector<KeyEvent> want;
};

// A string of its own, for two reasons. ESC + "a" keeps the escape apart from what follows, where
// a literal "\x1ba" would be read as one hex escape, since a is a hex digit too. And as a
// std::string it can be joined with +. These three have to stay above the tables: objects of one
// source file are initialised in the order they are defined, and the tables build their chunks
// from them.
const std::string ESC = "\x1b";
// The Linux console's function keys carry a second bracket, so they are written CSI + "[A", which
// makes the four bytes ESC [ [ A.
const std::string CSI = "\x1b[";
const std::string SS3 = "\x1bO";

// clang-format off
// Keys as any terminal may send them.
const std::vector<Case> GENERAL = {
    // Legacy: characters and control bytes.
    {"letters", Mode::Legacy, {"aZ"}, {K(0x1E, 'a'), K(0x2C, 'Z').shift()}},
    {"digits and symbols", Mode::Legacy, {"1!~` /?"},
     {K(0x02, '1'), K(0x02, '!').shift(), K(0x29, '~').shift(), K(0x29, '`'), K(scan::SPACE, ' '),
      K(0x35, '/'), K(0x35, '?').shift()}},
    {"enter tab", Mode::Legacy, {"\r\t"}, {K(scan::ENTER, 13), K(scan::TAB, 9)}},
    {"both backspaces", Mode::Legacy, {"\x7f\b"}, {K(scan::BACKSPACE, 8), K(scan::BACKSPACE, 8)}},
    {"ctrl letters", Mode::Legacy, {"\x01\x03\x0a\x1a"},
     {K(0x1E, 1).ctrl(), K(0x2E, 3).ctrl(), K(0x24, 10).ctrl(), K(0x2C, 26).ctrl()}},
    {"ctrl 2", Mode::Legacy, {std::string(1, '\0')}, {K(0x03, 0).ctrl()}},
    {"ctrl backslash, bracket, 6, minus", Mode::Legacy, {"\x1c\x1d\x1e\x1f"},
     {K(0x2B, 28).ctrl(), K(0x1B, 29).ctrl(), K(0x07, 30).ctrl(), K(0x0C, 31).ctrl()}},
    {"lone esc after the timeout", Mode::Legacy, {ESC}, {K(scan::ESC, 27)}},
    {"esc before a sequence is alt", Mode::Legacy, {ESC + ESC + "[A" + ESC + ESC + "x"},
     {K(scan::UP).ext().alt(), K(scan::ESC, 27), K(0x2D).alt()}},
    {"esc esc after the timeout", Mode::Legacy, {ESC + ESC}, {K(scan::ESC, 27), K(scan::ESC, 27)}},
    {"alt letter, shifted, digit", Mode::Legacy, {ESC + "a" + ESC + "A" + ESC + "1"},
     {K(0x1E).alt(), K(0x1E).alt().shift(), K(0x02).alt()}},
    {"alt backspace, ctrl+alt", Mode::Legacy, {ESC + "\x7f" + ESC + "\x03"},
     {K(scan::BACKSPACE).alt(), K(0x2E).ctrl().alt()}},
    {"alt [ after the timeout", Mode::Legacy, {ESC + "["}, {K(0x1A).alt()}},
    {"utf-8 e acute", Mode::Legacy, {"\xc3\xa9"}, {K(0, 0x82)}},
    {"characters code page 437 lacks are presses without a code", Mode::Legacy,
     {"\xe2\x82\xac" "\xf0\x9f\x98\x80" "x"}, {K(0), K(0), K(0x2D, 'x')}},

    // Legacy: xterm function and cursor keys.
    {"f1 forms", Mode::Legacy, {ESC + "OP" + ESC + "[11~" + ESC + "[1P" + ESC + "O2P"},
     {K(scan::F1), K(scan::F1), K(scan::F1), K(scan::F1).shift()}},
    {"bare csi p is no f1 without the kitty protocol", Mode::Legacy, {ESC + "[P" + "x"}, {K(0x2D, 'x')}},
    {"f1 modifiers", Mode::Legacy, {ESC + "[1;2P" + ESC + "[1;3P" + ESC + "[1;5P" + ESC + "[1;8P"},
     {K(scan::F1).shift(), K(scan::F1).alt(), K(scan::F1).ctrl(), K(scan::F1).shift().alt().ctrl()}},
    {"f2 to f4", Mode::Legacy, {ESC + "OQ" + ESC + "OR" + ESC + "OS" + ESC + "[12~" + ESC + "[14~"},
     {K(F(2)), K(F(3)), K(F(4)), K(F(2)), K(F(4))}},
    {"f5 to f12", Mode::Legacy,
     {ESC + "[15~" + ESC + "[17~" + ESC + "[18~" + ESC + "[19~" + ESC + "[20~" + ESC + "[21~" +
      ESC + "[23~" + ESC + "[24~"},
     {K(F(5)), K(F(6)), K(F(7)), K(F(8)), K(F(9)), K(F(10)), K(F(11)), K(F(12))}},
    {"function keys with modifiers", Mode::Legacy,
     {ESC + "[1;5Q" + ESC + "[15;2~" + ESC + "[24;7~" + ESC + "O5S"},
     {K(F(2)).ctrl(), K(F(5)).shift(), K(F(12)).ctrl().alt(), K(F(4)).ctrl()}},
    // No cursor report is awaited here: row 1's have the form of F3 with modifiers.
    {"f3 with modifiers", Mode::Legacy, {ESC + "[1;2R" + ESC + "[1;6R" + ESC + "[?1;2R" + "x"},
     {K(F(3)).shift(), K(F(3)).shift().ctrl(), K(0x2D, 'x')}},
    {"cursor reports dropped", Mode::Legacy, {ESC + "[1;1R" + ESC + "[12;40R" + ESC + "[3R" + "x"},
     {K(0x2D, 'x')}},
    {"cursor keys", Mode::Legacy, {ESC + "[A" + ESC + "[B" + ESC + "OC" + ESC + "OD"},
     {K(scan::UP).ext(), K(scan::DOWN).ext(), K(scan::RIGHT).ext(), K(scan::LEFT).ext()}},
    {"ctrl cursor keys", Mode::Legacy, {ESC + "[1;5C" + ESC + "[1;5D" + ESC + "[1;2A"},
     {K(scan::RIGHT).ext().ctrl(), K(scan::LEFT).ext().ctrl(), K(scan::UP).ext().shift()}},
    {"home forms", Mode::Legacy, {ESC + "[H" + ESC + "[1~" + ESC + "[7~" + ESC + "OH"},
     {K(scan::HOME).ext(), K(scan::HOME).ext(), K(scan::HOME).ext(), K(scan::HOME).ext()}},
    {"end forms", Mode::Legacy, {ESC + "[F" + ESC + "[4~" + ESC + "[8~" + ESC + "OF"},
     {K(scan::END).ext(), K(scan::END).ext(), K(scan::END).ext(), K(scan::END).ext()}},
    {"editing keys", Mode::Legacy, {ESC + "[2~" + ESC + "[3~" + ESC + "[5~" + ESC + "[6~" + ESC + "[Z"},
     {K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::PGUP).ext(), K(scan::PGDN).ext(),
      K(scan::TAB).shift()}},
    {"ctrl editing keys", Mode::Legacy,
     {ESC + "[1;5F" + ESC + "[1;5H" + ESC + "[5;5~" + ESC + "[6;5~"},
     {K(scan::END).ext().ctrl(), K(scan::HOME).ext().ctrl(), K(scan::PGUP).ext().ctrl(),
      K(scan::PGDN).ext().ctrl()}},
    {"application keypad", Mode::Legacy, {ESC + "Oj" + ESC + "Ou" + ESC + "OM"},
     {K(scan::KP_STAR, '*'), K(scan::KP5, '5'), K(scan::ENTER, 13).ext()}},

    // Legacy: replies and garbage.
    {"replies dropped", Mode::Legacy, {ESC + "[?62;c" + ESC + "[?0u" + ESC + "[>1;2c" + "q"},
     {K(0x10, 'q')}},
    {"paste markers dropped", Mode::Legacy, {ESC + "[200~hi" + ESC + "[201~"},
     {K(0x23, 'h'), K(0x17, 'i')}},
    {"unknown csi then key", Mode::Legacy, {ESC + "[99;99X" + ESC + "[99~" + ESC + "[1;5Y" + "a"},
     {K(0x1E, 'a')}},
    {"broken csi keeps the control byte", Mode::Legacy, {ESC + "[1;5\x01"}, {K(0x1E, 1).ctrl()}},
    {"broken csi keeps the next sequence", Mode::Legacy, {ESC + "[12" + ESC + "[A"},
     {K(scan::UP).ext()}},
    {"broken ss3 keeps the next sequence", Mode::Legacy, {ESC + "O" + ESC + "[B"},
     {K(scan::DOWN).ext()}},
    {"bad utf-8 keeps the next byte", Mode::Legacy, {"\xff" "\xc3" "a" "\x80" "b"},
     {K(0x1E, 'a'), K(0x30, 'b')}},
    {"esc before bad utf-8 is esc", Mode::Legacy, {ESC + "\xff" + "c"},
     {K(scan::ESC, 27), K(0x2E, 'c')}},
    {"overlong csi skipped whole", Mode::Legacy, {ESC + "[" + std::string(200, '1') + "A" + "b"},
     {K(0x30, 'b')}},
    {"split csi", Mode::Legacy, {ESC, "[", "1;5", "C"}, {K(scan::RIGHT).ext().ctrl()}},
    {"split utf-8", Mode::Legacy, {"\xc3", "\xa9"}, {K(0, 0x82)}},

    // Linux console.
    {"linux f1 to f5", Mode::Legacy,
     {ESC + "[[A" + ESC + "[[B" + ESC + "[[C" + ESC + "[[D" + ESC + "[[E"},
     {K(F(1)), K(F(2)), K(F(3)), K(F(4)), K(F(5))}},
    {"linux editing keys", Mode::Legacy, {ESC + "[1~" + ESC + "[4~" + ESC + "[3~" + ESC + "[17~"},
     {K(scan::HOME).ext(), K(scan::END).ext(), K(scan::DEL).ext(), K(F(6))}},
    {"linux unknown then key", Mode::Legacy, {ESC + "[[Z" + "q"}, {K(0x10, 'q')}},

    // Kitty, as a real kitty sends them.
    {"kitty answers dropped", Mode::Kitty, {ESC + "[?0u" + ESC + "[?62;c"}, {}},
    {"kitty lone shift", Mode::Kitty, {ESC + "[57441;2u" + ESC + "[57441;2:3u"},
     {K(scan::LSHIFT).shift(), K(scan::LSHIFT).shift().up()}},
    {"kitty f1", Mode::Kitty, {ESC + "[P" + ESC + "[1;1:3P" + ESC + "[1;2P"},
     {K(scan::F1), K(scan::F1).up(), K(scan::F1).shift()}},
    {"kitty a", Mode::Kitty, {ESC + "[97u" + ESC + "[97;1:2u" + ESC + "[97;1:3u"},
     {K(0x1E, 'a'), K(0x1E, 'a').rep(), K(0x1E).up()}},
    {"kitty e acute and euro", Mode::Kitty, {ESC + "[233u" + ESC + "[233;2u" + ESC + "[8364u"},
     {K(0, 0x82), K(0, 0x90).shift(), K(0)}},

    // Kitty: characters with modifiers.
    {"kitty shifted", Mode::Kitty, {ESC + "[97;2u" + ESC + "[49;2u" + ESC + "[47;2u"},
     {K(0x1E, 'A').shift(), K(0x02, '!').shift(), K(0x35, '?').shift()}},
    {"kitty caps lock", Mode::Kitty, {ESC + "[97;65u" + ESC + "[97;66u" + ESC + "[49;65u"},
     {K(0x1E, 'A'), K(0x1E, 'a').shift(), K(0x02, '1')}},
    {"kitty ctrl", Mode::Kitty, {ESC + "[99;5u" + ESC + "[97;6u" + ESC + "[50;5u" + ESC + "[93;5u"},
     {K(0x2E, 3).ctrl(), K(0x1E, 1).ctrl().shift(), K(0x03, 0).ctrl(), K(0x1B, 29).ctrl()}},
    {"kitty alt", Mode::Kitty, {ESC + "[97;3u" + ESC + "[13;3u"},
     {K(0x1E).alt(), K(scan::ENTER).alt()}},
    {"kitty enter tab backspace esc space", Mode::Kitty,
     {ESC + "[13u" + ESC + "[9u" + ESC + "[127u" + ESC + "[27u" + ESC + "[32u"},
     {K(scan::ENTER, 13), K(scan::TAB, 9), K(scan::BACKSPACE, 8), K(scan::ESC, 27),
      K(scan::SPACE, ' ')}},
    {"kitty shift tab, ctrl enter, ctrl backspace", Mode::Kitty,
     {ESC + "[9;2u" + ESC + "[13;5u" + ESC + "[127;5u"},
     {K(scan::TAB).shift(), K(scan::ENTER, 10).ctrl(), K(scan::BACKSPACE, 127).ctrl()}},

    // Kitty: modifier and lock keys.
    {"kitty right ctrl and alt", Mode::Kitty,
     {ESC + "[57448;5u" + ESC + "[57449;3u" + ESC + "[57442;5:3u" + ESC + "[57443;3u"},
     {K(scan::CTRL).ext().ctrl(), K(scan::ALT).ext().alt(), K(scan::CTRL).ctrl().up(),
      K(scan::ALT).alt()}},
    {"kitty right shift", Mode::Kitty, {ESC + "[57447;2u" + ESC + "[57447;1:3u"},
     {K(scan::RSHIFT).shift(), K(scan::RSHIFT).up()}},
    {"kitty locks", Mode::Kitty, {ESC + "[57358u" + ESC + "[57359u" + ESC + "[57360;129u"},
     {K(scan::CAPS_LOCK), K(scan::SCROLL_LOCK), K(scan::NUM_LOCK)}},
    {"kitty print screen", Mode::Kitty, {ESC + "[57361u" + ESC + "[57361;5u"},
     {K(scan::KP_STAR).ext(), K(scan::KP_STAR).ext().ctrl()}},
    {"kitty pause is ctrl+num lock", Mode::Kitty, {ESC + "[57362u" + ESC + "[57362;1:3u"},
     {K(scan::NUM_LOCK).ctrl(), K(scan::NUM_LOCK).ctrl().up()}},
    {"kitty ctrl+pause is break", Mode::Kitty, {ESC + "[57362;5u"}, {K(scan::SCROLL_LOCK).ctrl()}},

    // Kitty: keypad.
    {"kitty keypad with num lock", Mode::Kitty,
     {ESC + "[57411u" + ESC + "[57404;129u" + ESC + "[57399u" + ESC + "[57413u"},
     {K(scan::KP_STAR, '*'), K(scan::KP5, '5'), K(0x52, '0'), K(0x4E, '+')}},
    {"kitty grey keypad keys", Mode::Kitty, {ESC + "[57414u" + ESC + "[57410u" + ESC + "[57414;1:3u"},
     {K(scan::ENTER, 13).ext(), K(0x35, '/').ext(), K(scan::ENTER).ext().up()}},
    {"kitty keypad without num lock", Mode::Kitty,
     {ESC + "[57417u" + ESC + "[57419u" + ESC + "[57426u" + ESC + "[57427~" + ESC + "[E"},
     {K(scan::LEFT), K(scan::UP), K(scan::DEL), K(scan::KP5), K(scan::KP5)}},

    // Kitty: functional keys in their legacy forms, with event types.
    {"kitty cursor events", Mode::Kitty, {ESC + "[A" + ESC + "[1;1:3A" + ESC + "[1;5:2D"},
     {K(scan::UP).ext(), K(scan::UP).ext().up(), K(scan::LEFT).ext().ctrl().rep()}},
    {"kitty tilde keys", Mode::Kitty, {ESC + "[2~" + ESC + "[2;1:3~" + ESC + "[6;5~"},
     {K(scan::INS).ext(), K(scan::INS).ext().up(), K(scan::PGDN).ext().ctrl()}},
    {"kitty f3 forms", Mode::Kitty, {ESC + "[13~" + ESC + "[13;2~" + ESC + "[R" + ESC + "[1;1:3R"},
     {K(F(3)), K(F(3)).shift(), K(F(3)), K(F(3)).up()}},
    {"kitty f12 release", Mode::Kitty, {ESC + "[24;1:3~"}, {K(F(12)).up()}},
    {"kitty f13 and media keys are presses without a code", Mode::Kitty,
     {ESC + "[57376u" + ESC + "[57428;1:3u" + "z"}, {K(0), K(0).up(), K(0x2C, 'z')}},
    {"kitty split", Mode::Kitty, {ESC + "[5744", "1;2:", "3u"}, {K(scan::LSHIFT).shift().up()}},
};

// clang-format off
// Each terminal in the bytes it sends (from its terminfo entry and its
// documentation). F1 with Shift, Ctrl and Alt; the editing keys with their
// Ctrl forms; the keypad.
const std::vector<Case> XTERM = {
    {"f1 shift ctrl alt", Mode::Legacy, {SS3 + "P" + CSI + "1;2P" + CSI + "1;5P" + CSI + "1;3P"},
     {K(F(1)), K(F(1)).shift(), K(F(1)).ctrl(), K(F(1)).alt()}},
    {"editing keys, cursor keys in application mode", Mode::Legacy,
     {CSI + "2~" + CSI + "3~" + SS3 + "H" + SS3 + "F" + CSI + "5~" + CSI + "6~" + SS3 + "A" + SS3 + "D"},
     {K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::PGUP).ext(),
      K(scan::PGDN).ext(), K(scan::UP).ext(), K(scan::LEFT).ext()}},
    {"ctrl forms", Mode::Legacy,
     {CSI + "1;5D" + CSI + "1;5C" + CSI + "1;5F" + CSI + "1;5H" + CSI + "3;5~" + CSI + "2;2~"},
     {K(scan::LEFT).ext().ctrl(), K(scan::RIGHT).ext().ctrl(), K(scan::END).ext().ctrl(),
      K(scan::HOME).ext().ctrl(), K(scan::DEL).ext().ctrl(), K(scan::INS).ext().shift()}},
    {"keypad in application mode", Mode::Legacy,
     {SS3 + "p" + SS3 + "u" + SS3 + "y" + SS3 + "M" + SS3 + "k" + SS3 + "m" + SS3 + "j" + SS3 + "o" + SS3 + "n"},
     {K(0x52, '0'), K(scan::KP5, '5'), K(0x49, '9'), K(scan::ENTER, 13).ext(), K(0x4E, '+'), K(0x4A, '-'),
      K(scan::KP_STAR, '*'), K(0x35, '/').ext(), K(0x53, '.')}},
    {"modifyOtherKeys 2 and formatOtherKeys", Mode::Legacy,
     {CSI + "27;5;97~" + CSI + "27;2;13~" + CSI + "27;6;97~" + CSI + "97;5u"},
     {K(0x1E, 1).ctrl(), K(scan::ENTER, 13).shift(), K(0x1E, 1).ctrl().shift(), K(0x1E, 1).ctrl()}},
    {"alt with a letter (metaSendsEscape)", Mode::Legacy, {ESC + "x"}, {K(0x2D).alt()}},
};

// GNOME Terminal, LXTerminal, Tilix.
const std::vector<Case> VTE = {
    {"f1 shift ctrl alt", Mode::Legacy, {SS3 + "P" + CSI + "1;2P" + CSI + "1;5P" + CSI + "1;3P"},
     {K(F(1)), K(F(1)).shift(), K(F(1)).ctrl(), K(F(1)).alt()}},
    {"editing keys", Mode::Legacy, {CSI + "2~" + CSI + "3~" + SS3 + "H" + SS3 + "F" + CSI + "H" + CSI + "F"},
     {K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::HOME).ext(),
      K(scan::END).ext()}},
    {"ctrl forms", Mode::Legacy, {CSI + "1;5D" + CSI + "1;5C" + CSI + "1;5F" + CSI + "3;5~"},
     {K(scan::LEFT).ext().ctrl(), K(scan::RIGHT).ext().ctrl(), K(scan::END).ext().ctrl(),
      K(scan::DEL).ext().ctrl()}},
    {"keypad 5 without num lock", Mode::Legacy, {CSI + "E" + SS3 + "E"}, {K(scan::KP5), K(scan::KP5)}},
};

// foot, WezTerm, Ghostty and Alacritty before the protocol is on: xterm's
// forms, with Alacritty's keypad 5 as ESC O E.
const std::vector<Case> XTERM_LIKE = {
    {"f1 shift ctrl alt", Mode::Legacy, {SS3 + "P" + CSI + "1;2P" + CSI + "1;5P" + CSI + "1;3P"},
     {K(F(1)), K(F(1)).shift(), K(F(1)).ctrl(), K(F(1)).alt()}},
    {"editing keys and keypad 5", Mode::Legacy, {CSI + "3~" + CSI + "2~" + SS3 + "H" + SS3 + "F" + SS3 + "E"},
     {K(scan::DEL).ext(), K(scan::INS).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::KP5)}},
};

// kitty itself, and foot, WezTerm, Ghostty and Alacritty with the protocol
// on: flags 31, so presses, repeats and releases, with the text typed.
const std::vector<Case> KITTY = {
    {"f1 press release shift ctrl alt", Mode::Kitty,
     {CSI + "P" + CSI + "1;1:3P" + CSI + "1;2P" + CSI + "1;5P" + CSI + "1;3P"},
     {K(F(1)), K(F(1)).up(), K(F(1)).shift(), K(F(1)).ctrl(), K(F(1)).alt()}},
    {"editing keys", Mode::Kitty, {CSI + "2~" + CSI + "3~" + CSI + "H" + CSI + "F" + CSI + "3;1:3~"},
     {K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::DEL).ext().up()}},
    {"ctrl forms", Mode::Kitty, {CSI + "1;5D" + CSI + "1;5C" + CSI + "1;5F" + CSI + "97;5u"},
     {K(scan::LEFT).ext().ctrl(), K(scan::RIGHT).ext().ctrl(), K(scan::END).ext().ctrl(), K(0x1E, 1).ctrl()}},
    {"keypad", Mode::Kitty, {CSI + "57404;129u" + CSI + "57414u" + CSI + "57417u"},
     {K(scan::KP5, '5'), K(scan::ENTER, 13).ext(), K(scan::LEFT)}},
    {"text field: US layout", Mode::Kitty,
     {CSI + "102;;102u" + CSI + "39:34;2;34u" + CSI + "55:38;2;38u" + CSI + "39;1:3u"},
     {K(0x21, 'f'), K(0x28, '"').shift(), K(0x08, '&').shift(), K(0x28).up()}},
    // German: the 7 key gives / with Shift, and AltGr+q gives @.
    {"text field: German", Mode::Kitty, {CSI + "55:47;2;47u" + CSI + "113;;64u" + CSI + "55;1:3u"},
     {K(0x08, '/').shift(), K(0x10, '@'), K(0x08).up()}},
    // French AZERTY: the digit row types & é " ' ( and gives the digits with Shift.
    {"text field: French digit row", Mode::Kitty,
     {CSI + "38::49;;38u" + CSI + "233::50;;233u" + CSI + "34::51;;34u" + CSI + "39::52;;39u" + CSI +
      "40::53;;40u"},
     {K(0x02, '&'), K(0x03, 0x82), K(0x04, '"'), K(0x05, '\''), K(0x06, '(')}},
    {"text field: French shifted digits", Mode::Kitty,
     {CSI + "38:49:49;2;49u" + CSI + "233:50:50;2;50u" + CSI + "38:49:49;1:3u"},
     {K(0x02, '1').shift(), K(0x03, '2').shift(), K(0x02).up()}},
    {"shifted key when no text comes", Mode::Kitty, {CSI + "55:47;2u"}, {K(0x08, '/').shift()}},
    {"dead key composition arrives as text", Mode::Kitty, {CSI + "101;;233u" + CSI + "101;;8364u"},
     {K(0x12, 0x82), K(0x12, 0)}},
};

// The last byte tells the modifier here: ~ is the plain key, ^ adds Ctrl, $ adds Shift and @ adds
// both, so 3^ is Ctrl+Del and 11@ is Ctrl+Shift+F1. Cursor keys use small letters instead, SS3 d
// for Ctrl+Left and CSI d for Shift+Left. By the general CSI grammar $ is an intermediate byte and
// does not end a sequence; a parser that went by this alone would swallow the typed a after 2$,
// which one case rules out. The cases run in Legacy mode, so these forms need no family.
const std::vector<Case> RXVT = {
    // Shift+F1 sends the bytes of F11: a limit of rxvt.
    {"f1 shift ctrl alt", Mode::Legacy, {CSI + "11~" + CSI + "23~" + CSI + "11^" + ESC + CSI + "11~" + CSI + "11@"},
     {K(F(1)), K(F(11)), K(F(1)).ctrl(), K(F(1)).alt(), K(F(1)).ctrl().shift()}},
    {"shift with f3 to f10 is f13 to f20", Mode::Legacy, {CSI + "25~" + CSI + "34~" + CSI + "25^"},
     {K(F(3)).shift(), K(F(10)).shift(), K(F(3)).shift().ctrl()}},
    {"editing keys", Mode::Legacy, {CSI + "2~" + CSI + "3~" + CSI + "7~" + CSI + "8~" + CSI + "5~" + CSI + "6~"},
     {K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::PGUP).ext(),
      K(scan::PGDN).ext()}},
    {"ctrl and shift forms", Mode::Legacy,
     {SS3 + "d" + SS3 + "c" + CSI + "8^" + CSI + "7^" + CSI + "3^" + CSI + "3$" + CSI + "2$" + CSI + "d" + CSI + "a"},
     {K(scan::LEFT).ext().ctrl(), K(scan::RIGHT).ext().ctrl(), K(scan::END).ext().ctrl(),
      K(scan::HOME).ext().ctrl(), K(scan::DEL).ext().ctrl(), K(scan::DEL).ext().shift(),
      K(scan::INS).ext().shift(), K(scan::LEFT).ext().shift(), K(scan::UP).ext().shift()}},
    {"a shift suffix before a typed key", Mode::Legacy, {CSI + "2$" + "a"}, {K(scan::INS).ext().shift(), K(0x1E, 'a')}},
    {"alt with a cursor key", Mode::Legacy, {ESC + CSI + "D" + ESC + SS3 + "d"},
     {K(scan::LEFT).ext().alt(), K(scan::LEFT).ext().ctrl().alt()}},
    {"keypad", Mode::Legacy, {SS3 + "p" + SS3 + "u" + SS3 + "M" + SS3 + "j"},
     {K(0x52, '0'), K(scan::KP5, '5'), K(scan::ENTER, 13).ext(), K(scan::KP_STAR, '*')}},
};

// The family matters most here, because the same bytes mean other things elsewhere: CSI P is Del
// for st, F1 under the kitty protocol, and nothing at all in Legacy mode. With keypad transmit
// off, h and l tell plain from shifted Insert (4h, 4l), and a leading 2 marks Shift on others: P
// is Del and 2K Shift+Del, H is Home and 2J Shift+Home. With it on, st sends the usual ~ forms,
// and these must keep working under the same family.
const std::vector<Case> ST = {
    {"f1 shift ctrl alt", Mode::St, {SS3 + "P" + CSI + "1;2P" + CSI + "1;5P" + CSI + "1;3P"},
     {K(F(1)), K(F(1)).shift(), K(F(1)).ctrl(), K(F(1)).alt()}},
    {"keypad transmit off: delete is no f1", Mode::St,
     {CSI + "P" + CSI + "4h" + CSI + "H" + CSI + "4~" + CSI + "J" + CSI + "M"},
     {K(scan::DEL).ext(), K(scan::INS).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::END).ext().ctrl(),
      K(scan::DEL).ext().ctrl()}},
    {"keypad transmit off: shift and ctrl forms", Mode::St,
     {CSI + "2K" + CSI + "4l" + CSI + "L" + CSI + "2J" + CSI + "K"},
     {K(scan::DEL).ext().shift(), K(scan::INS).ext().shift(), K(scan::INS).ext().ctrl(),
      K(scan::HOME).ext().shift(), K(scan::END).ext().shift()}},
    {"keypad transmit on", Mode::St, {CSI + "3~" + CSI + "2~" + CSI + "1~" + CSI + "4~" + CSI + "1;5F" + CSI + "3;5~"},
     {K(scan::DEL).ext(), K(scan::INS).ext(), K(scan::HOME).ext(), K(scan::END).ext(), K(scan::END).ext().ctrl(),
      K(scan::DEL).ext().ctrl()}},
    {"ctrl cursor keys", Mode::St, {CSI + "1;5D" + CSI + "1;5C"},
     {K(scan::LEFT).ext().ctrl(), K(scan::RIGHT).ext().ctrl()}},
};

// tmux and GNU screen, between the terminal and the program.
const std::vector<Case> TMUX_SCREEN = {
    {"f1 shift ctrl alt", Mode::Legacy, {SS3 + "P" + CSI + "1;2P" + CSI + "1;5P" + CSI + "1;3P"},
     {K(F(1)), K(F(1)).shift(), K(F(1)).ctrl(), K(F(1)).alt()}},
    {"editing keys", Mode::Legacy, {CSI + "1~" + CSI + "4~" + CSI + "2~" + CSI + "3~" + CSI + "1;5D" + CSI + "4;5~"},
     {K(scan::HOME).ext(), K(scan::END).ext(), K(scan::INS).ext(), K(scan::DEL).ext(),
      K(scan::LEFT).ext().ctrl(), K(scan::END).ext().ctrl()}},
    {"tmux extended keys", Mode::Legacy, {CSI + "27;5;109~" + CSI + "109;5u"}, {K(0x32, 13).ctrl(), K(0x32, 13).ctrl()}},
    // tmux joins Esc and a key typed within its escape-time into Alt+key.
    {"esc joined to a key", Mode::Legacy, {ESC + "a" + ESC + SS3 + "P"}, {K(0x1E).alt(), K(F(1)).alt()}},
    // Inside them, Esc then a character typed soon after: erasing an answer and retyping it.
    {"inside tmux esc and a character are two keys", Mode::Tmux, {ESC + "k" + ESC + "K" + ESC + "/" + ESC + "\xc3\xa9"},
     {K(scan::ESC, 27), K(0x25, 'k'), K(scan::ESC, 27), K(0x25, 'K').shift(), K(scan::ESC, 27), K(0x35, '/'),
      K(scan::ESC, 27), K(0, 0x82)}},
    {"inside screen as well", Mode::Screen, {ESC + "2"}, {K(scan::ESC, 27), K(0x03, '2')}},
    {"inside tmux alt stays with control keys and sequences", Mode::Tmux,
     {ESC + "\x7f" + ESC + "\x03" + ESC + SS3 + "P" + ESC + CSI + "A"},
     {K(scan::BACKSPACE).alt(), K(0x2E).ctrl().alt(), K(F(1)).alt(), K(scan::UP).ext().alt()}},
};

// alacritty 0.11 sends keypad Enter as a line feed, the byte of Ctrl+J.
const std::vector<Case> ALACRITTY = {
    {"keypad enter and enter", Mode::Alacritty, {"\n\r"}, {K(scan::ENTER, 13).ext(), K(scan::ENTER, 13)}},
    {"alt with a line feed stays", Mode::Alacritty, {ESC + "\n"}, {K(0x24).ctrl().alt()}},
};

// After ESC [ a second [ would by the general grammar already end the sequence, so the parser has
// to take one more byte with it. The last case checks that for a letter with no key: in ESC [ [ Z
// q the Z must go with the sequence and only q may come out. Shift+F1 arrives as 23~, the bytes of
// F11, and so can only be expected as F11.
const std::vector<Case> LINUX_CONSOLE = {
    {"f1 to f5, shift+f1 is f11", Mode::Legacy, {CSI + "[A" + CSI + "[B" + CSI + "[E" + CSI + "23~"},
     {K(F(1)), K(F(2)), K(F(5)), K(F(11))}},
    {"editing keys", Mode::Legacy, {CSI + "1~" + CSI + "4~" + CSI + "2~" + CSI + "3~" + CSI + "5~" + CSI + "6~"},
     {K(scan::HOME).ext(), K(scan::END).ext(), K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::PGUP).ext(),
      K(scan::PGDN).ext()}},
    {"keypad 5", Mode::Legacy, {CSI + "G"}, {K(scan::KP5)}},
    {"unknown then key", Mode::Legacy, {CSI + "[Z" + "q"}, {K(0x10, 'q')}},
};
// clang-format on

std::vector<KeyEvent> run(const KeyMapOptions& o, const std::vector<std::string>& chunks) {
  // A new parser for every call, so that neither held bytes nor the clock of one case reach into
  // the next.
  InputParser parser(o);
  std::vector<KeyEvent> got;
  // The clock is invented and handed to the parser, so timeouts are tested without any waiting.
  std::int64_t t = 0;
  for (const std::string& chunk : chunks) {
    // Each feed gives the events that its bytes complete, and an unfinished sequence has to
    // survive until the next one. In "split csi" ESC comes at 0, [ at 1, 1;5 at 2 and C at 3, and
    // the four must still join into one Ctrl+Right. This needs an escape timeout longer than the 1
    // ms step.
    InputEvents events = parser.feed(chunk, t);
    got.insert(got.end(), events.keys.begin(), events.keys.end());
    ++t;
  }
  // Moves the clock well past the escape timeout, so that what could have been the start of a
  // sequence is decided: a lone ESC comes out as the Esc key, ESC ESC as two of them, and ESC [ as
  // Alt+[. For a single chunk t is 1 by now, and the clock goes to 1001.
  InputEvents rest = parser.advance(t + 1000);
  got.insert(got.end(), rest.keys.begin(), rest.keys.end());
  // Checked for every input that passes through here, garbage included: once the timeout is over,
  // no byte may stay behind to be mixed into later keys. EXPECT is needed rather than ASSERT,
  // which returns without a value and so does not compile in a function that returns one.
  EXPECT_EQ(parser.held(), 0u);
  // With nothing held there must be no time left to wait for either.
  EXPECT_FALSE(parser.deadline());
  return got;
}

// Both table tests walk this list, so each case listed runs once in its chunks and once byte by
// byte. It holds pointers, which spares copying the tables; they live as long as the program does.
const std::vector<std::pair<const char*, const std::vector<Case>*>> GROUPS = {
    {"general", &GENERAL},
    {"xterm", &XTERM},
    {"vte", &VTE},
    {"kitty", &KITTY},
    {"rxvt", &RXVT},
    {"st", &ST},
    {"tmux, screen", &TMUX_SCREEN},
    {"alacritty", &ALACRITTY},
    {"linux", &LINUX_CONSOLE},
};

// Feeds each case in the chunks it is written in and compares the whole list of events.
TEST(KeyMapper, EveryTerminalsKeys) {
  for (const auto& [group, cases] : GROUPS)
    for (const Case& c : *cases) {
      // All cases share the same checking lines, including the two inside run(), so a failure's
      // line number alone would not tell which one broke. The trace does, for example "xterm: ctrl
      // forms"; the group has to be in it because case names recur between tables.
      SCOPED_TRACE(std::string(group) + ": " + c.name);
      EXPECT_EQ(run(options(c.mode), c.chunks), c.want);
    }
}

// The parser may not draw conclusions from where a read happens to end. Each case, cut into single
// bytes, has to give the same events as in the test above: the two bytes of é still make one key,
// and ESC followed by [A in later feeds is still the Up key and not Esc.
TEST(KeyMapper, EveryCaseAlsoByteByByte) {
  for (const auto& [group, cases] : GROUPS)
    for (const Case& c : *cases) {
      SCOPED_TRACE(std::string(group) + ": " + c.name);
      // run() is not used here because its clock moves 1 ms with every feed. The overlong CSI case
      // alone is 204 bytes long and would be spread over some 200 ms, so that the escape timeout
      // could cut into it. Here every byte arrives at time 0.
      InputParser parser(options(c.mode));
      std::vector<KeyEvent> got;
      for (const std::string& chunk : c.chunks)
        for (const char byte : chunk) {
          // The length is given outright, so a zero byte is passed on like any other; the Ctrl+2
          // case consists of just that byte. The view covers only this loop's variable and ends
          // with its turn, so bytes that wait for more cannot be read back through it.
          const InputEvents e = parser.feed(std::string_view(&byte, 1), 0);
          got.insert(got.end(), e.keys.begin(), e.keys.end());
        }
      // The very edge of the timeout: all bytes came at 0, so what is still held is due exactly
      // now. A parser that waited for one millisecond more would lose the Esc key of the lone ESC
      // case.
      const InputEvents e = parser.advance(InputParser::ESC_TIMEOUT_MS);
      got.insert(got.end(), e.keys.begin(), e.keys.end());
      EXPECT_EQ(got, c.want);
    }
}

// No key of any terminal is F1 unless it is F1: every CSI, SS3 and Linux
// console sequence with the usual parameters, and the st forms.
TEST(KeyMapper, OnlyF1IsF1) {
  // Modifiers and releases do not matter to it: Shift+F1 counts, and so does the release in
  // 1;1:3P. An extended key with the same make code is another key and does not count.
  const auto is_f1 = [](const std::vector<KeyEvent>& keys) {
    for (const KeyEvent& k : keys)
      if (k.make == scan::F1 && !k.extended) return true;
    return false;
  };
  // The same bytes are tried in each mode, and the expected answer depends on the mode in one
  // place only, CSI P without parameters.
  for (const Mode mode : {Mode::Legacy, Mode::Kitty, Mode::St, Mode::Alacritty, Mode::Tmux}) {
    // 0x40 to 0x7E are the bytes that can end a CSI sequence, 63 of them. The loop's last step
    // reaches 0x7F, which still fits a signed char, so it ends.
    for (char final = 0x40; final <= 0x7E; ++final) {
      // Twenty parameter strings, with the plain, modified and event-type forms among them. "4h"
      // is an odd one: it brings its own final byte, so the sequence ends at h and the loop's byte
      // follows as a typed character. CSI 4hP is therefore an ended sequence and a P, and no F1.
      for (const std::string params :
           {"",   "1",  "2",   "3",   "4",     "5",   "6",   "7",  "8",     "11",
            "23", "25", "1;2", "1;5", "1;1:3", "2;2", "3;5", "4h", "57364", "57376"}) {
        // With no parameters and [ as the final byte this is only the start of a Linux console
        // key. run() lets it time out, and it must not become F1 either.
        const std::string bytes = CSI + params + final;
        // States by itself which sequences are F1. With P: no parameters under the kitty protocol
        // alone, and 1, 1;2, 1;5 or 1;1:3 in every mode. With ~, ^ or @: the parameter 11. The
        // test for "1;" includes the semicolon because a bare leading 1 would also let 11P
        // through, which is not F1. For st, CSI P is Del, hence false there.
        const bool f1 = (final == 'P' && (params.empty() ? mode == Mode::Kitty
                                                         : params == "1" || params.starts_with("1;"))) ||
                        ((final == '~' || final == '^' || final == '@') && params == "11");
        // The message leaves out the first byte, the escape, which could otherwise upset the
        // terminal that shows the test's output.
        EXPECT_EQ(is_f1(run(options(mode), {bytes})), f1) << bytes.substr(1);
      }
      // After SS3, P is F1 in all the modes tried, with no exception for the kitty protocol or st.
      const std::string ss3 = SS3 + final;
      EXPECT_EQ(is_f1(run(options(mode), {ss3})), final == 'P') << ss3.substr(1);
      // The Linux console's form, where A is F1. The same letter after a single bracket is the Up
      // key, so the second bracket must not get lost.
      const std::string linux_fn = CSI + "[" + final;
      EXPECT_EQ(is_f1(run(options(mode), {linux_fn})), final == 'A') << linux_fn.substr(1);
    }
    // The $ form needs a check of its own, since $ is 0x24 and lies below the final bytes of the
    // loop above. All three are F1 with a modifier, which is_f1 ignores.
    for (const std::string rxvt : {"11$", "11^", "11@"}) EXPECT_TRUE(is_f1(run(options(mode), {CSI + rxvt})));
    // Near misses with the same endings: 12 is F2, 23 is F11, 3 is Del and 8 is End. They show
    // that the number is matched whole, and that the ending adds a modifier without choosing the
    // key.
    for (const std::string rxvt : {"12$", "23^", "3$", "8^"})
      EXPECT_FALSE(is_f1(run(options(mode), {CSI + rxvt})));
  }
}

// A terminal's own sequences from its terminfo entry come first: the Linux
// console sends Shift+Tab as ESC Tab, which is Alt+Tab elsewhere.
TEST(KeyMapper, TerminfoSequencesComeFirst) {
  // The family stays Other and the kitty protocol off, so a difference from the usual mapping can
  // only come from the entries added here.
  KeyMapOptions o;
  // An entry maps a whole byte sequence to a finished event. This one has to win over the reading
  // of ESC as Alt for the key after it.
  o.terminfo.emplace("\x1b\t", KeyEvent{.make = scan::TAB, .shift = true});
  o.terminfo.emplace("\x1b[[A", KeyEvent{.make = scan::F1});
  // Without this entry the sequence is dropped while the kitty protocol is off, as the general
  // table expects, so the F1 below can only come from here.
  o.terminfo.emplace("\x1b[P", KeyEvent{.make = scan::F1});  // a terminal whose F1 is ESC [ P
  // Four keys in one chunk, so each entry must end where its bytes end and leave the rest. The
  // last, ESC ESC [ P, is in no entry: the first ESC adds Alt to the event that the entry gives
  // for the other three bytes.
  EXPECT_EQ(run(o, {ESC + "\t" + CSI + "[A" + CSI + "P" + ESC + CSI + "P"}),
            (std::vector<KeyEvent>{K(scan::TAB).shift(), K(F(1)), K(F(1)), K(F(1)).alt()}));
  // The counterpart with default options: the same two bytes are Alt+Tab when no entry claims
  // them.
  EXPECT_EQ(run({}, {ESC + "\t"}), std::vector<KeyEvent>{K(scan::TAB).alt()});
}

// The values are passed as arguments, so the test neither reads nor changes the environment it
// runs in. The rows also fix an order of precedence: tmux's variable decides before screen's, and
// screen's before the terminal's name.
TEST(KeyMapper, FamilyFromTheEnvironment) {
  const struct {
    // The order is that of family_of_term's arguments. All three are strings, so swapping two
    // would still compile.
    const char *term, *tmux, *sty;
    TerminalFamily want;
  } cases[] = {
      {"xterm-256color", "", "", TerminalFamily::Other},
      {"st-256color", "", "", TerminalFamily::St},
      {"alacritty", "", "", TerminalFamily::Alacritty},
      {"screen", "", "", TerminalFamily::Screen},
      {"screen.xterm-256color", "", "", TerminalFamily::Screen},
      {"xterm-256color", "", "4242.pts-1.host", TerminalFamily::Screen},
      {"tmux-256color", "", "", TerminalFamily::Tmux},
      // tmux's TERM is often "screen", and $STY may be left from a screen outside it.
      {"screen", "/tmp/tmux-0/default,1234,0", "4242.pts-1.host", TerminalFamily::Tmux},
  };
  // The sixth row has a name that alone gives Other, yet $STY makes it Screen. In the last row the
  // name and $STY both speak for Screen and tmux still wins.
  for (const auto& c : cases)
    EXPECT_EQ(family_of_term(c.term, c.tmux, c.sty), c.want) << c.term << " " << c.tmux;
}

// The protocol can be switched on while a parser is already in use, and the change must hold from
// the next bytes on.
TEST(KeyMapper, KittyProtocolSwitchedOnLate) {
  InputParser parser;
  // Read by the legacy rules, the sequence is complete but unknown and is dropped. It must not be
  // kept for later: after the switch exactly one F1 is expected, not two.
  EXPECT_TRUE(parser.feed(CSI + "P", 0).keys.empty());
  parser.set_kitty(true);
  EXPECT_EQ(parser.feed(CSI + "P", 1).keys, std::vector<KeyEvent>{K(F(1))});
}

}  // namespace
}  // namespace idm::host
