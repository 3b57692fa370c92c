// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/input/pc_keys.h"

#include "host/cp437.h"

namespace idm::host::keys {
namespace {

// A run of keys with consecutive make codes. Both strings must have the same length, since the
// loops stop at the end of plain and read shifted at the same index.
struct Row {
  std::uint8_t first_make;
  const char* plain;
  const char* shifted;
};

constexpr Row ROWS[] = {
    {0x02, "1234567890-=", "!@#$%^&*()_+"},
    {0x10, "qwertyuiop[]", "QWERTYUIOP{}"},
    {0x1E, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {0x2B, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
};

// Characters that no row holds, such as the control characters, keep make 0. As an example, 'e' is
// at index 2 of the row from 0x10, so both 'e' and 'E' get make 0x12 and base 'e'.
constexpr std::array<AsciiKey, 128> build_ascii() {
  std::array<AsciiKey, 128> keys{};
  for (const Row& row : ROWS) {
    for (int i = 0; row.plain[i] != 0; ++i) {
      const auto make = static_cast<std::uint8_t>(row.first_make + i);
      keys[static_cast<unsigned char>(row.plain[i])] = {make, false, row.plain[i]};
      keys[static_cast<unsigned char>(row.shifted[i])] = {make, true, row.plain[i]};
    }
  }
  // Space is in no row, and it types the same character with Shift, so it is not marked as
  // shifted.
  keys[' '] = {scan::SPACE, false, ' '};
  return keys;
}

constexpr std::array<char, 128> build_shift_map() {
  std::array<char, 128> map{};
  // Start from the identity, so that characters without a shifted partner, such as space, map to
  // themselves.
  for (std::size_t c = 0; c < map.size(); ++c) map[c] = static_cast<char>(c);
  for (const Row& row : ROWS)
    for (int i = 0; row.plain[i] != 0; ++i) map[static_cast<unsigned char>(row.plain[i])] = row.shifted[i];
  return map;
}

constexpr std::array<char, 128> SHIFTED = build_shift_map();

bool is_letter(char c) {
  return c >= 'a' && c <= 'z';
}

// The control character a PC gives for Ctrl with the key of `base`.
std::uint8_t ctrl_char(char base) {
  // Letters give their place in the alphabet: 'c' gives 3.
  if (is_letter(base)) return static_cast<std::uint8_t>(base - 'a' + 1);
  switch (base) {
    case '[': return 27;
    case '\\': return 28;
    case ']': return 29;
    case '6': return 30;
    case '-': return 31;
    case ' ': return ' ';
    default: return 0;  // Ctrl+2 included: a scan code with character 0
  }
}

}  // namespace

// Built at compile time, so the table can be used even while other static objects are being
// initialized.
constinit const std::array<AsciiKey, 128> ASCII = build_ascii();

Mods decode_mods(int value) {
  // A value below 1 counts as no modifiers. For example, 6 leaves bits 5, which is Shift (1) with
  // Ctrl (4).
  const int bits = value >= 1 ? (value - 1) & 0xFF : 0;
  return {(bits & 1) != 0, (bits & 4) != 0, (bits & 2) != 0, (bits & 64) != 0};
}

// Any value other than 2 or 3 is a press, so a missing event type given as 0 is one too.
Action decode_action(int value) {
  if (value == 2) return Action::Repeat;
  if (value == 3) return Action::Release;
  return Action::Press;
}

// The other builders here all end in this function, so the rules for the character of releases and
// Alt keys are kept in one place.
KeyEvent event(std::uint8_t make, bool extended, Mods mods, Action action, std::uint8_t ch) {
  KeyEvent e;
  e.make = make;
  e.extended = extended;
  e.release = action == Action::Release;
  e.repeat = action == Action::Repeat;
  e.shift = mods.shift;
  e.ctrl = mods.ctrl;
  e.alt = mods.alt;
  // A release puts nothing into the buffer, and a PC key held with Alt
  // gives a scan code only.
  e.ch = (e.release || (e.alt && make != 0)) ? 0 : ch;
  return e;
}

// The base must be below 0x80, as it indexes both tables. Ctrl decides the character before Shift
// and Caps Lock are looked at.
KeyEvent text_key(char base, Mods mods, Action action) {
  std::uint8_t ch;
  if (mods.ctrl) {
    ch = ctrl_char(base);
  } else {
    char c = mods.shift ? SHIFTED[static_cast<unsigned char>(base)] : base;
    // Caps Lock reverses Shift, for letters only: with both, 'a' stays 'a', while '1' with Caps
    // Lock alone stays '1'.
    if (mods.caps && is_letter(base)) c = mods.shift ? base : SHIFTED[static_cast<unsigned char>(base)];
    ch = static_cast<std::uint8_t>(c);
  }
  return event(ASCII[static_cast<unsigned char>(base)].make, false, mods, action, ch);
}

KeyEvent plain_key(std::uint8_t make, bool extended, Mods mods, Action action) {
  return event(make, extended, mods, action, 0);
}

KeyEvent enter_key(bool extended, Mods mods, Action action) {
  return event(scan::ENTER, extended, mods, action, mods.ctrl ? 10 : 13);
}
KeyEvent tab_key(Mods mods, Action action) {
  return event(scan::TAB, false, mods, action, (mods.shift || mods.ctrl) ? 0 : 9);
}
KeyEvent backspace_key(Mods mods, Action action) {
  return event(scan::BACKSPACE, false, mods, action, mods.ctrl ? 127 : 8);
}
KeyEvent esc_key(Mods mods, Action action) {
  return event(scan::ESC, false, mods, action, 27);
}

KeyEvent unicode_key(char32_t cp, Mods mods, Action action) {
  // Latin-1 small letters have their capitals 0x20 below (not the division sign).
  if (mods.shift && cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) cp -= 0x20;
  // With make 0 the Alt rule in event() does not apply, so the character is kept under Alt. One
  // that code page 437 lacks becomes 0.
  return event(0, false, mods, action, cp437::from_unicode(cp).value_or(0));
}

// Takes only values below 0x80, the size of the table. Bytes that both a key of its own and a Ctrl
// combination can send, such as 9 for Tab and Ctrl+I, are read as the key.
KeyEvent ascii_byte(std::uint8_t b) {
  const Mods none;
  Mods ctrl;
  ctrl.ctrl = true;
  switch (b) {
    case 0: return event(0x03, false, ctrl, Action::Press, 0);  // Ctrl+2, Ctrl+Space
    case 8:
    case 127: return backspace_key(none, Action::Press);
    case 9: return tab_key(none, Action::Press);
    case 13: return enter_key(false, none, Action::Press);
    case 27: return esc_key(none, Action::Press);
    case 28: return text_key('\\', ctrl, Action::Press);
    case 29: return text_key(']', ctrl, Action::Press);
    case 30: return text_key('6', ctrl, Action::Press);
    case 31: return text_key('-', ctrl, Action::Press);
    default: break;
  }
  // The bytes left here are Ctrl with a letter: 3 becomes 'c', and ctrl_char() turns it back into
  // 3.
  if (b < 27) return text_key(static_cast<char>('a' + b - 1), ctrl, Action::Press);
  // Printable characters: 'A' gives the make code of 'a' with Shift set, and the byte itself as
  // the character.
  const AsciiKey& key = ASCII[b];
  Mods mods;
  mods.shift = key.shifted;
  return event(key.make, false, mods, Action::Press, b);
}

}  // namespace idm::host::keys
