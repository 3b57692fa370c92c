// SPDX-License-Identifier: GPL-3.0-or-later
// Run-time error codes, shared by the console services that raise them and
// the devices that report them, and the codes of the other ends.
#pragma once

#include <cstdint>
#include <optional>

namespace idm::host::error {

inline constexpr std::uint16_t ILLEGAL_FUNCTION_CALL = 5, OUT_OF_MEMORY = 7, DEVICE_TIMEOUT = 24,
                               DEVICE_FAULT = 25, OUT_OF_PAPER = 27, DEVICE_IO_ERROR = 57,
                               INPUT_PAST_END = 62, DEVICE_UNAVAILABLE = 68, PERMISSION_DENIED = 70,
                               BREAK = 0x800D;
// Errors of the run-time start.
inline constexpr std::uint16_t NEEDS_NEWER_SYSTEM = 0x9800, START_FAILED = 0x9801,
                               START_OUT_OF_MEMORY = 0x9802;

// What a device call reports, the one way every device reports: nothing when
// it worked, else the run-time error code of its failure.
using DeviceResult = std::optional<std::uint16_t>;

}  // namespace idm::host::error
