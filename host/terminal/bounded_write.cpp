// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/bounded_write.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <ctime>

namespace idm::host {

namespace {

long long monotonic_ms() {
  timespec ts{};
  // The monotonic clock always exists; with a valid pointer this cannot fail.
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

WriteResult write_bounded(int fd, std::string_view bytes, int limit_ms) {
  if (bytes.empty()) return WriteResult::Done;
  return write_bounded_rest(fd, bytes, write_once(fd, bytes), limit_ms);
}

WriteResult write_bounded_rest(int fd, std::string_view bytes, long first, int limit_ms) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  long long deadline = -1;  // taken at the first wait: most writes need none
  for (long n = first;; n = write_once(fd, {data, size})) {
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      if (size == 0) return WriteResult::Done;
      continue;
    }
    if (n == -EINTR) continue;
    if (n < 0 && n != -EAGAIN) return WriteResult::Broken;
    if (deadline < 0) deadline = monotonic_ms() + limit_ms;
    const long long left = limit_ms < 0 ? -1 : deadline - monotonic_ms();
    if (limit_ms >= 0 && left <= 0) return WriteResult::Stalled;
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready == 0) return WriteResult::Stalled;
    // A failed poll (a signal) only tries the write again, within the limit.
    if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return WriteResult::Broken;
  }
}

WriteResult write_blocking_bounded(int fd, std::string_view bytes, int limit_ms) {
  const char* data = bytes.data();
  std::size_t size = bytes.size();
  const long long deadline = monotonic_ms() + limit_ms;
  while (size > 0) {
    const long long left = limit_ms < 0 ? -1 : std::max(0LL, deadline - monotonic_ms());
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return WriteResult::Stalled;
    if (ready < 0 || (p.revents & (POLLERR | POLLNVAL))) return WriteResult::Broken;
    // POLLHUP without POLLERR: a closed reader, which the write reports as EPIPE.
    const ssize_t n = ::write(fd, data, std::min<std::size_t>(size, PIPE_BUF));
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return WriteResult::Broken;
  }
  return WriteResult::Done;
}

}  // namespace idm::host
