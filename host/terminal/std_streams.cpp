#include "host/terminal/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "host/pass_code.h"
#include "host/terminal/bounded_write.h"

namespace idm::host {

void StdStreams::hold_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one. Not close-on-exec, as a standard
    // descriptor is not.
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

IDM_PASS_CODE void StdStreams::flush() {
  if (out_.empty()) return;
  // Standard output is shared with whoever else holds it: it stays blocking,
  // and a full pipe is waited for, as any filter waits for its reader.
  const WriteResult result = write_bounded(1, out_, -1);
  out_.clear();
  if (result == WriteResult::Broken && on_broken) on_broken();
}

}  // namespace idm::host
