// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/error_codes.h"
#include "host/terminal/bounded_write.h"

namespace idm::host {

void StdStreams::hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one. Not close-on-exec, as a standard
    // descriptor is not.
    // Without /dev/null the descriptor stays closed: nothing better is left.
    const int held = ::open("/dev/null", O_RDWR);
    if (held >= 0 && held != fd) ::close(held);
  }
}

bool StdStreams::input_is_console() {
  return ::isatty(0) == 1;
}

bool StdStreams::output_is_console() {
  return ::isatty(1) == 1;
}

std::optional<std::uint8_t> StdStreams::read_byte() {
  while (in_pos_ >= in_len_) {
    if (in_end_) return std::nullopt;
    // Reading may wait for the writer: whatever the program showed goes out first.
    if (before_wait) before_wait();
    const ssize_t n = ::read(0, in_, sizeof in_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      in_end_ = true;
      return std::nullopt;
    }
    in_pos_ = 0;
    in_len_ = static_cast<std::size_t>(n);
  }
  return static_cast<std::uint8_t>(in_[in_pos_++]);
}

void StdStreams::write(std::string_view bytes) {
  out_.append(bytes);
}

error::DeviceResult StdStreams::flush_collected() {
  // Standard output is shared with whoever else holds it, so it stays
  // blocking; a reader that stopped without closing costs a bounded wait,
  // as the terminal's does, and after one write it did not take in time
  // the next ones only try. The output it missed is lost.
  const WriteResult result = write_blocking_bounded(1, out_, stalled_ ? 0 : WRITE_LIMIT_MS);
  stalled_ = result == WriteResult::Stalled;
  out_.clear();
  if (result == WriteResult::Broken) return error::DEVICE_IO_ERROR;
  return std::nullopt;
}

}  // namespace idm::host
