// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/printer/lp_printer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "host/error_codes.h"

extern char** environ;

namespace idm::host {

namespace {

using error::DeviceResult, error::DEVICE_IO_ERROR, error::DEVICE_TIMEOUT, error::DEVICE_UNAVAILABLE,
    error::PERMISSION_DENIED;

// Text that does not end a line goes to the spooler in pieces of this size.
constexpr std::size_t CHUNK = 512;

using SteadyClock = std::chrono::steady_clock;

// What the end of a spooler says about the printer. CUPS's lp exits with 1
// when there is no print system, no default destination or the queue
// refuses the job: the queue cannot be used. 127 and 126 are the shell's
// "not found" and "not executable" of a spooler that is a script.
DeviceResult failure_of_exit(int status) {
  if (WIFSIGNALED(status)) return DEVICE_IO_ERROR;
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 0) return std::nullopt;
  return WEXITSTATUS(status) == 126 ? PERMISSION_DENIED : DEVICE_UNAVAILABLE;
}

std::uint16_t failure_of_spawn(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return DEVICE_UNAVAILABLE;
    case EACCES:
    case EPERM: return PERMISSION_DENIED;
    default: return DEVICE_IO_ERROR;
  }
}

// Without waiting: nothing while `pid` runs, else what its end means (no
// failure for a good end, or when someone else already reaped it).
std::optional<DeviceResult> ended(pid_t pid) {
  int status = 0;
  pid_t reaped;
  do reaped = waitpid(pid, &status, WNOHANG);
  while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return std::nullopt;
  return reaped == pid ? failure_of_exit(status) : DeviceResult{};
}

void sleep_briefly() {
  const timespec step{0, 2'000'000};
  // Woken early by a signal, the caller's loop looks again sooner: harmless.
  nanosleep(&step, nullptr);
}

}  // namespace

LpPrinter::~LpPrinter() {
  close();
  const auto deadline = SteadyClock::now() + END_WAIT;
  for (reap_ended(); !ended_.empty() && SteadyClock::now() < deadline; reap_ended()) sleep_briefly();
}

DeviceResult LpPrinter::start_job() {
  // A socket pair rather than a pipe: writes after the spooler died then
  // fail with EPIPE instead of raising SIGPIPE in the whole program.
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return DEVICE_IO_ERROR;
  // The set-up calls below take valid arguments and can fail only for want
  // of a few bytes of memory, which the program's own allocations would
  // meet first: their results are not looked at.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  // The spooler's own messages must not reach the timer's screen or its
  // redirected output.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Nothing else of the program's (the terminal, the sound device, a file a
  // library opened without close-on-exec) goes with it.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // Signals as a new process has them: the thread starting the spooler may
  // block some and the program ignores SIGPIPE, for its own reasons.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // In a session of its own: the hang-up of a closed window, which ends the
  // program, does not end the spooler before it has read the whole job.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  char* argv[] = {command_.data(), const_cast<char*>("-s"), nullptr};
  const int rc = posix_spawnp(&pid_, command_.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The spooler holds its own copy; closing ours cannot lose data.
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    pid_ = -1;
    return failure_of_spawn(rc);
  }
  fd_ = fds[1];
  return std::nullopt;
}

// Hands the spooler what it takes now, without waiting for it.
DeviceResult LpPrinter::offer_pending() {
  std::size_t taken = 0;
  while (taken < pending_.size()) {
    const ssize_t n =
        ::send(fd_, pending_.data() + taken, pending_.size() - taken, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      taken += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return write_failure();
    }
  }
  pending_.erase(0, taken);
  if (pending_.empty()) {
    stalled_since_.reset();
    return std::nullopt;
  }
  const auto now = clock_();
  if (taken > 0 || !stalled_since_) {
    stalled_since_ = now;
  } else if (now - *stalled_since_ >= STALL_LIMIT) {
    return DEVICE_TIMEOUT;
  }
  return std::nullopt;
}

// The spooler no longer takes text: it ended, or closed its input on the way
// out. Its exit status tells why, if it comes within a moment.
DeviceResult LpPrinter::write_failure() {
  const auto deadline = SteadyClock::now() + END_WAIT;
  while (pid_ >= 0) {
    if (const auto failure = ended(pid_)) {
      pid_ = -1;
      if (*failure) return *failure;
    } else if (SteadyClock::now() >= deadline) {
      break;
    } else {
      sleep_briefly();
    }
  }
  return DEVICE_IO_ERROR;
}

void LpPrinter::end_job() {
  // Whatever the spooler did not take is its failure, seen by its exit.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  pending_.clear();
  stalled_since_.reset();
  if (pid_ >= 0) ended_.push_back(pid_);
  pid_ = -1;
}

void LpPrinter::reap_ended() {
  std::erase_if(ended_, [&](pid_t pid) {
    const auto failure = ended(pid);
    if (failure && *failure && !ended_failure_) ended_failure_ = *failure;
    return failure.has_value();
  });
}

DeviceResult LpPrinter::write(std::uint8_t byte) {
  reap_ended();
  if (ended_failure_) {
    // An earlier job failed after it was closed; this is the next text.
    return std::exchange(ended_failure_, std::nullopt);
  }
  if (fd_ < 0) {
    if (const auto failure = start_job()) return failure;
  }
  if (pid_ >= 0) {
    if (const auto failure = ended(pid_)) {
      pid_ = -1;
      if (*failure) {
        end_job();
        return *failure;
      }
    }
  }
  pending_ += static_cast<char>(byte);
  // Lines go to the spooler as they end, so little is held back.
  if (byte == '\n' || pending_.size() % CHUNK == 0) {
    if (const auto failure = offer_pending()) {
      end_job();
      return failure;
    }
  }
  return std::nullopt;
}

void LpPrinter::close() {
  if (fd_ >= 0 && !pending_.empty()) {
    // The end of the job, as far as the spooler takes it now; text it
    // cannot take is reported with the next printed text.
    const auto failure = offer_pending();
    if (failure || !pending_.empty()) ended_failure_ = failure ? failure : DEVICE_TIMEOUT;
  }
  end_job();
}

}  // namespace idm::host
