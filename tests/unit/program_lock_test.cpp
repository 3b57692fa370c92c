// The program side and the other side of the display's lock exclude each
// other, whichever comes first and however often.
#include "host/terminal/program_lock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace idm::host {
namespace {

TEST(ProgramLock, BothSidesExcludeEachOther) {
  ProgramLock lock;
  long counter = 0;  // not atomic: only the lock keeps the increments whole
  constexpr int ROUNDS = 100'000;
  std::vector<std::thread> others;
  for (int t = 0; t < 2; ++t)
    others.emplace_back([&] {
      for (int i = 0; i < ROUNDS; ++i) {
        lock.lock_other();
        ++counter;
        lock.unlock_other();
      }
    });
  for (int i = 0; i < ROUNDS; ++i) {
    ProgramSide side(lock);
    ++counter;
  }
  for (auto& t : others) t.join();
  EXPECT_EQ(counter, 3L * ROUNDS);
}

}  // namespace
}  // namespace idm::host
