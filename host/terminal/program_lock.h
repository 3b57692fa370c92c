// SPDX-License-Identifier: GPL-3.0-or-later
// A lock between the program thread and the others, made for a program
// thread that takes it on every pass while the others almost never do: the
// program thread takes it with two atomic operations and no library or
// system call while no other thread holds or wants it. The other threads
// take a mutex among themselves and then wait until the program thread is
// out. Only one thread may use the program side.
#pragma once

#include <atomic>
#include <mutex>

namespace idm::host {

class ProgramLock {
 public:
  void lock_program() {
    busy_.store(true, std::memory_order_seq_cst);
    if (others_.load(std::memory_order_seq_cst) != 0) [[unlikely]]
      queue_program();
  }
  void unlock_program() {
    if (program_queued_) [[unlikely]] {
      unqueue_program();
      return;
    }
    leave_busy();
  }

  void lock_other() {
    others_mutex_.lock();
    others_.fetch_add(1, std::memory_order_seq_cst);
    while (busy_.load(std::memory_order_seq_cst)) busy_.wait(true, std::memory_order_seq_cst);
  }
  void unlock_other() {
    others_.fetch_sub(1, std::memory_order_seq_cst);
    others_mutex_.unlock();
  }

  // For std::lock_guard on the other threads' side.
  void lock() { lock_other(); }
  void unlock() { unlock_other(); }

 private:
  // The program side's rare cases, out of the way of the code that takes
  // the lock once a pass.
  [[gnu::noinline, gnu::cold]] void queue_program() {
    // Another thread holds the lock or is about to: step back and queue.
    leave_busy();
    others_mutex_.lock();
    program_queued_ = true;
  }
  [[gnu::noinline, gnu::cold]] void wake_others() { busy_.notify_all(); }
  [[gnu::noinline, gnu::cold]] void unqueue_program() {
    program_queued_ = false;
    others_mutex_.unlock();
  }
  void leave_busy() {
    busy_.store(false, std::memory_order_seq_cst);
    if (others_.load(std::memory_order_seq_cst) != 0) [[unlikely]]
      wake_others();
  }

  std::atomic<bool> busy_{false};
  std::atomic<int> others_{0};
  std::mutex others_mutex_;
  bool program_queued_ = false;  // the program side holds others_mutex_
};

// The program side of a ProgramLock, for one scope.
class ProgramSide {
 public:
  explicit ProgramSide(ProgramLock& lock) : lock_(lock) { lock_.lock_program(); }
  ~ProgramSide() { lock_.unlock_program(); }
  ProgramSide(const ProgramSide&) = delete;
  ProgramSide& operator=(const ProgramSide&) = delete;

 private:
  ProgramLock& lock_;
};

}  // namespace idm::host
