// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/last_resort.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "host/terminal/bounded_write.h"

namespace idm::host::last_resort {

namespace {

struct Restore {
  int fd = -1;
  int fd_flags = 0;
  termios mode{};
  char bytes[1024] = {};
  std::size_t length = 0;
};
Restore g_restore;
std::atomic<bool> g_armed{false};

// Signals whose default ends the process and that a fault of the program's
// own raises in the thread that made it; the ones sent from outside are read
// through the signal descriptor instead.
constexpr int CRASH_SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXFSZ};

extern "C" void on_crash(int sig) {
  restore();
  // Blocked while this handler runs: ends the process by its default action
  // as the handler returns (a fault that repeats does so too).
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

std::terminate_handler g_previous_terminate = nullptr;

}  // namespace

void use_alternate_stack() {
  // Large enough for the restore; the default size is no constant in every
  // C library. Mapped, not allocated: its pages cost nothing until a crash.
  constexpr std::size_t SIZE = 64 * 1024;
  thread_local void* stack = nullptr;
  if (stack != nullptr) return;
  void* const mapped =
      ::mmap(nullptr, SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  // Without it a crash is still handled, only a stack overflow is not.
  if (mapped == MAP_FAILED) return;
  stack_t st{};
  st.ss_sp = mapped;
  st.ss_size = SIZE;
  if (::sigaltstack(&st, nullptr) != 0) {
    ::munmap(mapped, SIZE);
    return;
  }
  // Kept for the thread's life: the system still points at it.
  stack = mapped;
}

void install() {
  static const bool installed = [] {
    std::atexit(restore);
    g_previous_terminate = std::set_terminate([] {
      restore();
      if (g_previous_terminate) g_previous_terminate();
      std::abort();
    });
    struct sigaction sa {};
    sa.sa_handler = on_crash;
    sa.sa_flags = SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    for (const int sig : CRASH_SIGNALS) {
      struct sigaction old {};
      ::sigaction(sig, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // ignored by whoever started the program (XFSZ: then EFBIG)
      ::sigaction(sig, &sa, nullptr);
    }
    return true;
  }();
  (void)installed;
  use_alternate_stack();
}

void arm(int fd, int fd_flags, const termios& mode, std::string_view bytes) {
  g_armed.store(false);
  g_restore.fd = fd;
  g_restore.fd_flags = fd_flags;
  g_restore.mode = mode;
  g_restore.length = std::min(bytes.size(), sizeof g_restore.bytes);
  std::memcpy(g_restore.bytes, bytes.data(), g_restore.length);
  g_armed.store(true);
}

void disarm() {
  g_armed.store(false);
}

void write_for_end(int fd, std::string_view bytes, std::string_view fallback) {
  if (write_bounded(fd, bytes, WRITE_LIMIT_MS) == WriteResult::Done) return;
  // What the terminal has not taken is an old picture: dropped, so that the
  // leave sequence gets through the moment the terminal reads again.
  ::tcflush(fd, TCOFLUSH);
  write_bounded(fd, fallback, AFTER_FLUSH_LIMIT_MS);
}

void restore() {
  if (!g_armed.exchange(false)) return;
  const std::string_view bytes(g_restore.bytes, g_restore.length);
  write_for_end(g_restore.fd, bytes, bytes);
  ::tcsetattr(g_restore.fd, TCSANOW, &g_restore.mode);
  ::fcntl(g_restore.fd, F_SETFL, g_restore.fd_flags);
}

}  // namespace idm::host::last_resort
