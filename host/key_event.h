// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace idm::host {

// PC keyboard make codes (scan code set 1) that the console services look at.
namespace scan {
inline constexpr std::uint8_t ESC = 0x01, BACKSPACE = 0x0E, TAB = 0x0F, ENTER = 0x1C, CTRL = 0x1D,
                              LSHIFT = 0x2A, RSHIFT = 0x36, KP_STAR = 0x37, ALT = 0x38, SPACE = 0x39,
                              CAPS_LOCK = 0x3A, F1 = 0x3B, F10 = 0x44, NUM_LOCK = 0x45, SCROLL_LOCK = 0x46,
                              HOME = 0x47, UP = 0x48, PGUP = 0x49, LEFT = 0x4B, KP5 = 0x4C, RIGHT = 0x4D,
                              END = 0x4F, DOWN = 0x50, PGDN = 0x51, INS = 0x52, DEL = 0x53, F11 = 0x57,
                              F12 = 0x58;
}  // namespace scan

// One key transition, as the keyboard side sees it: the key's make code with
// its extended prefix, press or release, the modifier state, and the
// character code the key puts into the keyboard buffer (0 for keys that give
// none, such as function and cursor keys).
struct KeyEvent {
  std::uint8_t make = 0;  // 0 only for a character no PC key stands for
  bool extended = false;  // sent with the 0xE0 prefix (grey cursor keys, right Ctrl, ...)
  bool release = false;
  bool repeat = false;  // an automatic repeat of a held key (it is also a press)
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  std::uint8_t ch = 0;  // code page 437 character code

  bool is_press() const { return !release; }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

}  // namespace idm::host
