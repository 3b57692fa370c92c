// SPDX-License-Identifier: GPL-3.0-or-later
// The program started with no terminal at all (a new session, the standard
// streams pipes and a file): it runs with its screen in memory only, and an
// end signal still ends it, by that signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

extern char** environ;

namespace {

// Waits for the child's end for at most `limit`; nullopt-like -1 when it did not end.
int wait_status(pid_t pid, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Reads `fd` until what it gave holds `text`; false when it ends first or
// gives nothing for `limit`.
bool read_until(int fd, std::string_view text, std::chrono::seconds limit) {
  std::string got;
  while (got.find(text) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

TEST(NoTerminal, EndSignalEndsTheProgramBySignal) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A new session has no controlling terminal, so /dev/tty cannot be opened.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    char* argv[] = {const_cast<char*>(IDMINDER_BINARY), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(::posix_spawn(&pid, IDMINDER_BINARY, &actions, &attr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    // Answers, then the countdown runs (its screen written to the output);
    // the input stays open.
    const std::string answers = "W1AW\nK2ABC\nBOB\n";
    ASSERT_EQ(::write(in[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
    EXPECT_TRUE(read_until(out[0], "SECONDS LEFT UNTIL ID TIME", std::chrono::seconds(30)));
    ::kill(pid, sig);
    const int status = wait_status(pid, std::chrono::seconds(10));
    ::close(in[1]);
    ::close(out[0]);
    ASSERT_NE(status, -1) << "signal " << sig << " did not end the program";
    ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << sig << ", status " << status;
    EXPECT_EQ(WTERMSIG(status), sig);
  }
}

}  // namespace
