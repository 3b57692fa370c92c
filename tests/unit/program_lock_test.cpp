// SPDX-License-Identifier: GPL-3.0-or-later
// The program side and the other side of the display's lock exclude each
// other, whichever comes first and however often.
#include "host/terminal/program_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace idm::host {
namespace {

// Read, a moment, write: an increment that another thread can get between.
void slow_increment(volatile long& counter) {
  const long was = counter;
  for (int k = 0; k < 20; ++k) std::atomic_signal_fence(std::memory_order_seq_cst);
  counter = was + 1;
}

TEST(ProgramLock, BothSidesExcludeEachOther) {
  ProgramLock lock;
  volatile long counter = 0;  // not atomic: only the lock keeps the increments whole
  constexpr int ROUNDS = 100'000;
  std::atomic<int> started{0};  // all run at once, not one after the other
  std::vector<std::thread> others;
  for (int t = 0; t < 2; ++t)
    others.emplace_back([&] {
      started.fetch_add(1);
      while (started.load() < 3) {
      }
      for (int i = 0; i < ROUNDS; ++i) {
        lock.lock_other();
        slow_increment(counter);
        lock.unlock_other();
      }
    });
  started.fetch_add(1);
  while (started.load() < 3) {
  }
  for (int i = 0; i < ROUNDS; ++i) {
    ProgramSide side(lock);
    slow_increment(counter);
  }
  for (auto& t : others) t.join();
  EXPECT_EQ(counter, 3L * ROUNDS);
}

}  // namespace
}  // namespace idm::host
