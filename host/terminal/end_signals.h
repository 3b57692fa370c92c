// SPDX-License-Identifier: GPL-3.0-or-later
// The signals that end, stop or resize the program, read from one
// descriptor by one thread instead of interrupting whichever thread they hit.
// They are blocked in the thread that creates this object, before the
// terminal changes and before any other thread starts, so every later thread
// has them blocked too.
#pragma once

#include <optional>

namespace idm::host {

class EndSignals {
 public:
  EndSignals();
  ~EndSignals();  // unblocks them again: one still pending then acts at once
  EndSignals(const EndSignals&) = delete;
  EndSignals& operator=(const EndSignals&) = delete;

  int fd() const { return fd_; }
  // The next signal waiting, if any; never blocks.
  std::optional<int> take();

  static bool ends_program(int sig);
  // Ends the process by `sig` with its default action, so the exit status
  // says which signal it was (128 + the signal).
  [[noreturn]] static void die_by(int sig);
  // Stops the process as SIGTSTP does; returns once it is continued.
  static void stop_process();

 private:
  int fd_ = -1;
};

}  // namespace idm::host
