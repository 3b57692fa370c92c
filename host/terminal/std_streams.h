// SPDX-License-Identifier: GPL-3.0-or-later
// The standard streams, for redirected input and output. Output is collected
// and written when the program next waits; input is read ahead in blocks.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "host/error_codes.h"
#include "host/host.h"
#include "host/terminal/bounded_write.h"

namespace idm::host {

class StdStreams : public StdIO {
 public:
  // How long one write may wait for a reader that takes nothing.
  static constexpr int WRITE_LIMIT_MS = 500;

  // Holds /dev/null on any of descriptors 0, 1 and 2 that is closed, so that
  // no file opened later lands there and takes the program's output.
  static void hold_standard_descriptors();

  bool input_is_console() override;
  bool output_is_console() override;
  std::optional<std::uint8_t> read_byte() override;
  void write(std::string_view bytes) override;

  // Writes what was collected; DEVICE_IO_ERROR when standard output can no
  // longer be written (its reader went away, the disk is full). A reader
  // that only stalls is no failure: the output it missed is dropped.
  // Inline: the countdown's every wait asks, and there is seldom anything.
  error::DeviceResult flush() {
    if (out_.empty()) [[likely]]
      return std::nullopt;
    return flush_collected();
  }
  // Called before reading blocks: the program is about to wait.
  std::function<void()> before_wait;

 private:
  error::DeviceResult flush_collected();

  std::string out_;
  char in_[4096];
  std::size_t in_pos_ = 0, in_len_ = 0;
  bool in_end_ = false;
  bool stalled_ = false;
};

}  // namespace idm::host
