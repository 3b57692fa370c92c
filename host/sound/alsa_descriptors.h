// SPDX-License-Identifier: GPL-3.0-or-later
// The descriptors the sound library opens on its own: ALSA's plugins open
// their files and devices without close-on-exec, and the file plugin writes
// samples into a pipe with blocking writes.
#pragma once

#include <vector>

namespace idm::host::alsa {

// The descriptors open in this process now, in ascending order; empty when
// /proc/self/fd cannot be read.
std::vector<int> open_descriptors();

// For every descriptor open now but not in `before` that is not already
// close-on-exec (this program opens all of its own close-on-exec): sets
// close-on-exec, so that no child process inherits the sound device, and
// makes a write-only pipe non-blocking, so that a reader that stops reading
// makes the library's write fail instead of holding the sound thread.
// Returns those pipes.
std::vector<int> adopt_new_descriptors(const std::vector<int>& before);

}  // namespace idm::host::alsa
