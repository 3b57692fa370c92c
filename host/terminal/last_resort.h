// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal given back from anywhere: abort, an uncaught exception, exit
// without an orderly end, and a crash (SEGV, BUS, FPE, ILL, TRAP, SYS, and
// XFSZ from a file-size limit). What it needs is fixed while the terminal is
// the program's and read only by async-signal-safe code; a crash is handled
// on an alternate signal stack, so that even a stack overflow gets there.
#pragma once

#include <termios.h>

#include <string_view>

namespace idm::host::last_resort {

// How long the restore may wait for a terminal that stopped reading: the
// whole of it first, then the leave sequence alone after dropping the output
// the terminal never took.
inline constexpr int WRITE_LIMIT_MS = 1000;
inline constexpr int AFTER_FLUSH_LIMIT_MS = 500;

// Once per process: the handlers of abort, terminate, exit and the crash
// signals, and the alternate stack of the calling thread.
void install();
// Every thread that may crash calls this once at its start.
void use_alternate_stack();

// The terminal `fd` goes back to `mode` and `fd_flags`, after `bytes` (cut
// to what fits). Replaces what was armed before.
void arm(int fd, int fd_flags, const termios& mode, std::string_view bytes);
// An orderly end has begun: nothing is restored from here on.
void disarm();
// Restores what was armed, once. Async-signal-safe.
void restore();

// Writes `bytes` within WRITE_LIMIT_MS; if the terminal took them not in
// time, drops its queued output and writes `fallback` within
// AFTER_FLUSH_LIMIT_MS. Async-signal-safe.
void write_for_end(int fd, std::string_view bytes, std::string_view fallback);

}  // namespace idm::host::last_resort
