// SPDX-License-Identifier: GPL-3.0-or-later
// A descriptor that another thread makes readable: how one thread ends
// another's poll. Every wake before the next drain counts as one.
#pragma once

namespace idm::host {

class WakeDescriptor {
 public:
  // Throws std::system_error when the system has no descriptor to give.
  WakeDescriptor();
  ~WakeDescriptor();
  WakeDescriptor(const WakeDescriptor&) = delete;
  WakeDescriptor& operator=(const WakeDescriptor&) = delete;

  int fd() const { return fd_; }
  // Any thread.
  void wake();
  // After a poll found it readable: the wakes so far are used up.
  void drain();

 private:
  int fd_ = -1;
};

}  // namespace idm::host
