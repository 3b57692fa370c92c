// SPDX-License-Identifier: GPL-3.0-or-later
// The key sequences of a terminal, as its terminfo entry gives them
// (kf1..kf12, kdch1, khome, kcuu1, kDC5, ...), read through the system's
// terminfo library and handed to the key mapper as a table.
#pragma once

#include <string_view>

#include "host/input/key_mapper.h"

namespace idm::host {

// Empty when the terminal has no entry. Only sequences that begin with ESC
// are taken: single bytes (kbs=^H) are read the same on every terminal.
KeySequences read_terminfo_keys(const char* term);

}  // namespace idm::host
