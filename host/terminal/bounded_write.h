// SPDX-License-Identifier: GPL-3.0-or-later
// Writing to a device that may stop taking data: every write has a limit.
#pragma once

#include <cstddef>
#include <string_view>

#include "host/terminal/system_call.h"

namespace idm::host {

enum class WriteResult {
  Done,     // everything written
  Stalled,  // the device took no more within the limit; the rest is dropped
  Broken,   // the device is gone or can no longer be written (EPIPE, ENOSPC, EIO)
};

// Writes `bytes` to `fd` (non-blocking or not), waiting for room at most
// `limit_ms` in all (for ever when negative). Async-signal-safe.
WriteResult write_bounded(int fd, std::string_view bytes, int limit_ms);

// One write attempt, straight to the kernel: the bytes taken, or minus the
// error number. A caller that finds it took all of `bytes` is done at once;
// any other answer goes on to write_bounded_rest.
inline long write_once(int fd, std::string_view bytes) {
  return system_call(SYS_write, fd, reinterpret_cast<long>(bytes.data()), static_cast<long>(bytes.size()));
}
// write_bounded after a first write_once of `bytes` that answered `first`.
WriteResult write_bounded_rest(int fd, std::string_view bytes, long first, int limit_ms);

// The same for a descriptor that is blocking and must stay so (shared with
// other processes): it is written only when poll says there is room, at
// most PIPE_BUF bytes at a time, which a pipe with room takes whole.
WriteResult write_blocking_bounded(int fd, std::string_view bytes, int limit_ms);

}  // namespace idm::host
