// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/wake_descriptor.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace idm::host {

WakeDescriptor::WakeDescriptor() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "cannot make a wake descriptor");
}

WakeDescriptor::~WakeDescriptor() {
  ::close(fd_);
}

void WakeDescriptor::wake() {
  const std::uint64_t one = 1;
  // Fails only with EAGAIN, when the count is at its maximum: the
  // descriptor is readable then all the same.
  [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeDescriptor::drain() {
  std::uint64_t count;
  // EAGAIN when another drain came first: nothing was left to use up.
  [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
}

}  // namespace idm::host
