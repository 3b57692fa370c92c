// SPDX-License-Identifier: GPL-3.0-or-later
// The PC keyboard every terminal's keys are turned into: a US layout, the
// modifier state, and the key transitions built from them. Shared by the key
// tables of every terminal family.
#pragma once

#include <array>
#include <cstdint>

#include "host/key_event.h"

namespace idm::host::keys {

// A key of the US layout's typewriter block, by the character it types.
struct AsciiKey {
  std::uint8_t make = 0;
  bool shifted = false;  // the character needs Shift
  char base = 0;         // the character of the same key without Shift
};
extern const std::array<AsciiKey, 128> ASCII;

struct Mods {
  bool shift = false, ctrl = false, alt = false, caps = false;
};

enum class Action { Press, Repeat, Release };

// The kitty / xterm modifier parameter: 1 + a bitmask.
Mods decode_mods(int value);
// The kitty event type: 1 press, 2 repeat, 3 release.
Action decode_action(int value);

KeyEvent event(std::uint8_t make, bool extended, Mods mods, Action action, std::uint8_t ch);

constexpr std::uint8_t function_make(int n) {  // F1 .. F12
  return n <= 10 ? static_cast<std::uint8_t>(scan::F1 + n - 1)
                 : static_cast<std::uint8_t>(scan::F11 + n - 11);
}

// A typewriter key, named by its unshifted character.
KeyEvent text_key(char base, Mods mods, Action action);
// Keys that give no character: function, cursor and editing keys.
KeyEvent plain_key(std::uint8_t make, bool extended, Mods mods, Action action);
KeyEvent enter_key(bool extended, Mods mods, Action action);
KeyEvent tab_key(Mods mods, Action action);
KeyEvent backspace_key(Mods mods, Action action);
KeyEvent esc_key(Mods mods, Action action);
// A character no US key stands for: only its code page 437 code, or none
// at all (it is still a key press).
KeyEvent unicode_key(char32_t cp, Mods mods, Action action);
// One character below 0x80: a printable character or a control character.
KeyEvent ascii_byte(std::uint8_t b);

}  // namespace idm::host::keys
