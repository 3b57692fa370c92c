// SPDX-License-Identifier: GPL-3.0-or-later
// The last resort gives the terminal back from a crash, in any thread, even
// a stack overflow (on the alternate stack), and the process then ends by the
// crash's own signal.
#include "host/terminal/last_resort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

namespace idm::host {
namespace {

// Volatile, so the compiler must read it on each call and cannot conclude that overflow() never
// returns.
volatile bool g_never = false;

// Each call takes more than 4096 bytes of stack. Adding pad[0] after the inner call leaves work to
// do on return, so the recursion cannot be turned into a loop that uses no stack.
[[gnu::noinline]] int overflow(int depth) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (g_never) return pad[0];
  return overflow(depth + 1) + pad[0];
}

enum class Crash { StackOverflow, StackOverflowInAThread, FileSizeLimit };

struct CrashCase {
  const char* name;
  Crash crash;
  int signal;
};

void PrintTo(const CrashCase& c, std::ostream* os) {
  *os << c.name;
}

class LastResort : public ::testing::TestWithParam<CrashCase> {};

TEST_P(LastResort, GivesTheTerminalBackAndEndsByTheSignal) {
  const CrashCase& c = GetParam();
  // O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ::grantpt(master);
  ::unlockpt(master);
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The settings before the child touches them: both what arm() is given to restore and what the
  // parent compares with at the end.
  termios found{};
  ASSERT_EQ(::tcgetattr(slave, &found), 0);
  char file[] = "/tmp/idm-last-resort-XXXXXX";
  const int out = ::mkstemp(file);
  ASSERT_GE(out, 0);

  // The crash has to kill a process, so it happens in a child. The parent keeps both terminal ends
  // open and can inspect them afterwards.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    // Terminal settings belong to the device, not the process, so the parent would still see raw
    // mode if the child died without restoring it.
    termios raw = found;
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    last_resort::install();
    last_resort::arm(slave, ::fcntl(slave, F_GETFL), found, "\x1b[?25hgiven back");
    switch (c.crash) {
      case Crash::StackOverflow: overflow(0); break;
      case Crash::StackOverflowInAThread:
        std::thread([] {
          // An alternate signal stack belongs to one thread, so this one must set its own; the
          // handler cannot run on the stack that has just overflowed.
          last_resort::use_alternate_stack();
          overflow(0);
        }).join();
        break;
      case Crash::FileSizeLimit: {
        // The first write of 4096 bytes is cut short at the 512-byte limit. The second starts at
        // the limit and raises SIGXFSZ, which is why there are two.
        const rlimit one_block{512, 512};
        ::setrlimit(RLIMIT_FSIZE, &one_block);
        const std::string text(4096, 'x');
        [[maybe_unused]] const ssize_t n = ::write(out, text.data(), text.size());
        [[maybe_unused]] const ssize_t m = ::write(out, text.data(), text.size());
        break;
      }
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(out);
  ::unlink(file);
  // A child that survived its crash would reach _exit(0) and fail here.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), c.signal);
  termios after{};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  EXPECT_EQ(after.c_lflag, found.c_lflag);
  EXPECT_EQ(after.c_iflag, found.c_iflag);
  EXPECT_EQ(after.c_oflag, found.c_oflag);
  EXPECT_EQ(std::memcmp(after.c_cc, found.c_cc, sizeof after.c_cc), 0);
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  char got[256] = {};
  // The master is non-blocking by now, so missing output fails the test instead of hanging it.
  // Reading one byte less than the zeroed array holds keeps the text terminated.
  const ssize_t n = ::read(master, got, sizeof got - 1);
  EXPECT_GT(n, 0);
  EXPECT_NE(std::string(got).find("given back"), std::string::npos) << got;
  ::close(slave);
  ::close(master);
}

INSTANTIATE_TEST_SUITE_P(Crashes, LastResort,
                         ::testing::Values(CrashCase{"StackOverflow", Crash::StackOverflow, SIGSEGV},
                                           CrashCase{"StackOverflowInAThread", Crash::StackOverflowInAThread,
                                                     SIGSEGV},
                                           CrashCase{"FileSizeLimit", Crash::FileSizeLimit, SIGXFSZ}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace idm::host
