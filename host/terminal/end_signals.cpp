// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/end_signals.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace idm::host {

namespace {

// Every signal whose default action ends the process and that comes from
// outside: the real-time ones too (from SIGRTMIN on, past the C library's
// own). Crashes, which a thread raises at itself, are last_resort's.
constexpr int END[] = {SIGTERM, SIGHUP,  SIGINT,    SIGQUIT, SIGUSR1, SIGUSR2,  SIGALRM,
                       SIGPWR,  SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGSTKFLT};
constexpr int OTHERS[] = {SIGTSTP, SIGCONT, SIGWINCH};

void add_unless_ignored(sigset_t& set, int sig) {
  // A signal the caller chose to ignore (nohup) stays ignored.
  struct sigaction old {};
  ::sigaction(sig, nullptr, &old);
  if (old.sa_handler != SIG_IGN) sigaddset(&set, sig);
}

sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  for (const int sig : END) add_unless_ignored(set, sig);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) add_unless_ignored(set, sig);
  for (const int sig : OTHERS) sigaddset(&set, sig);
  return set;
}

void set_mask(int how, int sig) {
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  ::pthread_sigmask(how, &one, nullptr);
}

}  // namespace

EndSignals::EndSignals() {
  // A broken output is an error return of write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  const sigset_t set = watched();
  ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
  fd_ = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd_ < 0) {
    const int error = errno;
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    throw std::system_error(error, std::generic_category(), "cannot watch signals");
  }
}

EndSignals::~EndSignals() {
  if (fd_ >= 0) ::close(fd_);
  const sigset_t set = watched();
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::optional<int> EndSignals::take() {
  if (fd_ < 0) return std::nullopt;
  signalfd_siginfo info{};
  if (::read(fd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return std::nullopt;
  return static_cast<int>(info.ssi_signo);
}

bool EndSignals::ends_program(int sig) {
  if (sig >= SIGRTMIN && sig <= SIGRTMAX) return true;
  for (const int end : END)
    if (sig == end) return true;
  return false;
}

void EndSignals::die_by(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  set_mask(SIG_UNBLOCK, sig);
  ::raise(sig);
  ::_exit(128 + sig);  // only if the default action did not end it
}

void EndSignals::stop_process() {
  // Unblocked in this thread only for the moment of the stop.
  set_mask(SIG_UNBLOCK, SIGTSTP);
  ::raise(SIGTSTP);
  set_mask(SIG_BLOCK, SIGTSTP);
}

}  // namespace idm::host
