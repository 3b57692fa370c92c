// SPDX-License-Identifier: GPL-3.0-or-later
// Writing to a device that may stop taking data: every write has a limit.
#pragma once

#include <cstddef>
#include <string_view>

namespace idm::host {

enum class WriteResult {
  Done,     // everything written
  Stalled,  // the device took no more within the limit; the rest is dropped
  Broken,   // the device is gone or can no longer be written (EPIPE, ENOSPC, EIO)
};

// Writes `bytes` to `fd` (non-blocking or not), waiting for room at most
// `limit_ms` in all (for ever when negative). Async-signal-safe.
WriteResult write_bounded(int fd, std::string_view bytes, int limit_ms);

// The same for a descriptor that is blocking and must stay so (shared with
// other processes): it is written only when poll says there is room, at
// most PIPE_BUF bytes at a time, which a pipe with room takes whole.
WriteResult write_blocking_bounded(int fd, std::string_view bytes, int limit_ms);

}  // namespace idm::host
