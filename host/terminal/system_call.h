// SPDX-License-Identifier: GPL-3.0-or-later
// A system call made straight, for the countdown's write and wait: the C
// library's write and ppoll are cancellation points, whose bookkeeping this
// program never needs, and its syscall() is one more call and sets errno.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace idm::host {

// The kernel's answer: the call's result, or minus the error number.
// Async-signal-safe; errno is left alone. Three or four arguments: the
// registers of the others are not set.
inline long system_call(long number, long a, long b, long c) {
#if defined(__x86_64__)
  long result;
  asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c) : "rcx", "r11", "memory");
  return result;
#else
  const int saved = errno;
  const long result = ::syscall(number, a, b, c);
  const long answer = result == -1 ? -errno : result;
  errno = saved;
  return answer;
#endif
}

inline long system_call(long number, long a, long b, long c, long d) {
#if defined(__x86_64__)
  long result;
  register long r10 asm("r10") = d;
  asm volatile("syscall"
               : "=a"(result)
               : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10)
               : "rcx", "r11", "memory");
  return result;
#else
  const int saved = errno;
  const long result = ::syscall(number, a, b, c, d);
  const long answer = result == -1 ? -errno : result;
  errno = saved;
  return answer;
#endif
}

}  // namespace idm::host
