#include "host/lp_printer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace idm::host {

namespace {
constexpr int DEVICE_IO_ERROR = 57, DEVICE_UNAVAILABLE = 68, PERMISSION_DENIED = 70;
}

int LpPrinter::start_job() {
  // A socket pair rather than a pipe: writes after the spooler died then
  // fail with EPIPE instead of raising SIGPIPE in the whole program.
  int pipe_fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipe_fds) != 0) return DEVICE_IO_ERROR;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], STDIN_FILENO);
  // The spooler's own messages must not reach the timer's screen.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  char* argv[] = {command_.data(), const_cast<char*>("-s"), nullptr};
  const int rc = posix_spawnp(&pid_, command_.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  if (rc != 0) {
    ::close(pipe_fds[1]);
    pid_ = -1;
    return rc == EACCES ? PERMISSION_DENIED : DEVICE_UNAVAILABLE;
  }
  fd_ = pipe_fds[1];
  return 0;
}

// The spooler exits at once when there is no print system or no default
// destination: that is an unavailable device.
int LpPrinter::job_status() {
  if (pid_ < 0) return 0;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return 0;
  pid_ = -1;
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return ok ? 0 : DEVICE_UNAVAILABLE;
}

int LpPrinter::flush() {
  std::size_t done = 0;
  while (done < pending_.size()) {
    const ssize_t n = ::send(fd_, pending_.data() + done, pending_.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      pending_.clear();
      if ((errno == EPIPE || errno == ECONNRESET) && pid_ >= 0) {
        // The spooler is gone; a refusal of the job means no usable printer.
        int status = 0;
        const bool reaped = waitpid(pid_, &status, 0) == pid_;
        pid_ = -1;
        if (reaped && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) return DEVICE_UNAVAILABLE;
      }
      return DEVICE_IO_ERROR;
    }
    done += static_cast<std::size_t>(n);
  }
  pending_.clear();
  return 0;
}

int LpPrinter::write(std::uint8_t byte) {
  if (fd_ < 0) {
    if (const int failure = start_job()) return failure;
  }
  if (const int failure = job_status()) {
    close();
    return failure;
  }
  pending_ += static_cast<char>(byte);
  // Lines go to the spooler as they end, so little is held back.
  if (byte == '\n' || pending_.size() >= 512) {
    if (const int failure = flush()) {
      close();
      return failure;
    }
  }
  return 0;
}

void LpPrinter::close() {
  if (fd_ >= 0) {
    if (!pending_.empty()) flush();
    ::close(fd_);
    fd_ = -1;
  }
  if (pid_ >= 0) {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
}

}  // namespace idm::host
