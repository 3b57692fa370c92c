// SPDX-License-Identifier: GPL-3.0-or-later
// Keys as terminals send them without the kitty protocol: xterm and the
// terminals that follow it (VTE, foot, WezTerm, Alacritty, tmux, GNU
// screen), rxvt-unicode's own forms, st with keypad transmit mode off, and
// the Linux console. Each family's forms are tables in legacy_keys.cpp.
#pragma once

#include <optional>
#include <vector>

#include "host/input/tokenizer.h"
#include "host/key_event.h"

namespace idm::host::keys {

struct LegacyOptions {
  bool st = false;     // st: ESC [ P is Delete, and other keypad-off forms
  bool kitty = false;  // the kitty protocol is on: bare ESC [ P is F1
};

// ESC O (modifier) final.
std::optional<KeyEvent> ss3_key(const Token& token);
// ESC [ [ final.
std::optional<KeyEvent> linux_console_key(const Token& token);
// ESC [ params final, kitty's CSI u keys included.
void csi_key(const Token& token, LegacyOptions options, std::vector<KeyEvent>& out);

}  // namespace idm::host::keys
