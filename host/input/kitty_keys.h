// SPDX-License-Identifier: GPL-3.0-or-later
// Keys of the kitty keyboard protocol (kitty, foot, WezTerm, Ghostty,
// Alacritty) and of xterm's modifyOtherKeys, which name a key by a code:
// its Unicode character, or one of the protocol's functional key codes.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "host/input/csi_params.h"
#include "host/input/pc_keys.h"

namespace idm::host::keys {

// The protocol's codes for keys that type no character.
namespace kitty_code {
inline constexpr int ENTER = 13, TAB = 9, ESCAPE = 27, BACKSPACE = 127, BACKSPACE_CTRL_H = 8;
inline constexpr int CAPS_LOCK = 57358, SCROLL_LOCK = 57359, NUM_LOCK = 57360, PRINT_SCREEN = 57361,
                     PAUSE = 57362, MENU = 57363;
// The keypad, in this order: KP_0 .. KP_9, then the rest up to KP_BEGIN.
inline constexpr int KP_0 = 57399, KP_DECIMAL = 57409, KP_DIVIDE = 57410, KP_MULTIPLY = 57411,
                     KP_SUBTRACT = 57412, KP_ADD = 57413, KP_ENTER = 57414, KP_EQUAL = 57415,
                     KP_SEPARATOR = 57416, KP_BEGIN = 57427;
inline constexpr int LEFT_SHIFT = 57441, LEFT_CONTROL = 57442, LEFT_ALT = 57443, LEFT_SUPER = 57444,
                     RIGHT_SHIFT = 57447, RIGHT_CONTROL = 57448, RIGHT_ALT = 57449, RIGHT_SUPER = 57450,
                     ISO_LEVEL3_SHIFT = 57453;
}  // namespace kitty_code

// A key of the keypad by its protocol code (KP_0 .. KP_BEGIN), as legacy
// terminals send it too in application keypad mode.
KeyEvent keypad_key(int code, Mods mods, Action action);

// The key of a code, or none for a code no key has.
std::optional<KeyEvent> kitty_key(int code, Mods mods, Action action);

// CSI code[:shifted[:base]] ; mods[:event] ; text u, with `params` the
// sequence's parameters.
void kitty_u_key(const Params& p, std::string_view params, Mods mods, Action action,
                 std::vector<KeyEvent>& out);

}  // namespace idm::host::keys
