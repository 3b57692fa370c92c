// SPDX-License-Identifier: GPL-3.0-or-later
// Long runs of the whole program on virtual time: a day of countdown cycles
// stays on the clock tick grid, and neither a day of cycles nor a key held
// for an hour makes the program's state or its memory grow.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "timer/timer_program.h"

#if defined(__SANITIZE_ADDRESS__)
#define IDM_ASAN 1
#elif defined(__SANITIZE_THREAD__)
#define IDM_TSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IDM_ASAN 1
#elif __has_feature(thread_sanitizer)
#define IDM_TSAN 1
#endif
#endif
#if defined(IDM_ASAN) || defined(IDM_TSAN)
// From the sanitizer runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace idm::timer {
namespace {

using console::CLOCK_TICK;
using console::Place;
using host::HwTime;

// Bytes the process has allocated and not freed. The sanitizers replace
// malloc, and only their own count sees their allocations.
std::size_t allocated_bytes() {
#if defined(IDM_ASAN) || defined(IDM_TSAN)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

constexpr Place CYCLE_START{segment::MAIN_SCREEN, 1 << 8};
constexpr Place AFTER_PASS_PAUSE{segment::COUNTDOWN, 5 << 8 | 14};
constexpr Place AFTER_RESET_PAUSE{segment::COUNTDOWN, 21 << 8};
constexpr HwTime DAY = host::sim_seconds(86'400);
constexpr std::size_t TONES_PER_ALERT = 24;
// What a cycle start may find allocated beyond what an earlier one found.
constexpr std::size_t MEMORY_SLACK = 1024;

struct CycleStart {
  HwTime at;
  std::size_t memory;
  std::size_t buffered_keys;
};

// The whole program, answered by three Enter presses, run until `until` of
// virtual time has passed at a cycle start; F1 then ends it.
struct LongRunTest : ::testing::Test {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program{console};
  std::vector<CycleStart> cycles;
  std::vector<std::size_t> alert_tones;  // tone segments of each alert
  int pauses = 0, pauses_off_grid = 0;
  bool count_pauses = true;

  void SetUp() override {
#ifdef IDM_TSAN
    // The simulated run has one thread, so the thread checker finds nothing
    // here, and checking the copy of every picture makes a day take over ten seconds.
    GTEST_SKIP() << "single-threaded; covered by the plain and address-checked builds";
#endif
  }

  void run_until(HwTime until) {
    // The records of the test itself must not grow the memory it measures.
    cycles.reserve(1'000);
    alert_tones.reserve(1'000);
    for (int i = 0; i < 3; ++i)
      host.press_at(host::sim_seconds(1.3 + i), host::KeyEvent{.make = host::scan::ENTER, .ch = 13});
    bool exiting = false;
    console.frame.set_statement_observer([&](Place p) {
      if (count_pauses && (p == AFTER_PASS_PAUSE || p == AFTER_RESET_PAUSE)) {
        ++pauses;
        if (host.now() % CLOCK_TICK != 0) ++pauses_off_grid;
      }
      if (p != CYCLE_START || exiting) return;
      // The recording of the tones is the test's, not the program's: cleared every cycle.
      auto& tones = host.sim_tones();
      if (!cycles.empty()) alert_tones.push_back(tones.segments.size());
      tones.segments.clear();
      tones.cuts.clear();
      cycles.push_back({host.now(), allocated_bytes(), host.sim_keyboard().buffer().size()});
      if (host.now() >= until) {
        exiting = true;
        host.sim_keyboard().deliver(host::KeyEvent{.make = host::scan::F1});
      }
    });
    host.time_limit = until + host::sim_seconds(3'600);
    EXPECT_EQ(console.run([&] { program.run(); }), 0);
    EXPECT_TRUE(host.sim_display().finished);
  }

  // Memory at the cycle starts of the second half against the first of them.
  void expect_no_memory_growth() {
    ASSERT_GE(cycles.size(), 4u);
    const std::size_t half = cycles.size() / 2;
    std::size_t most = half;
    for (std::size_t k = half; k < cycles.size(); ++k)
      if (cycles[k].memory > cycles[most].memory) most = k;
    EXPECT_LE(cycles[most].memory, cycles[half].memory + MEMORY_SLACK)
        << "cycle " << most << " against cycle " << half;
  }
};

TEST_F(LongRunTest, DayOfCyclesWithoutDriftOrGrowth) {
  run_until(DAY);
  ASSERT_GE(cycles.size(), 150u);
  EXPECT_EQ(pauses_off_grid, 0) << "of " << pauses << " pauses";
  EXPECT_EQ(pauses, static_cast<int>(cycles.size() - 1) * 570);

  // The first cycle starts when the last answer is given, off the grid; its
  // first pause ends on the grid, so it is short by the part of a tick
  // before that. From then on every cycle is the same whole number of ticks.
  const HwTime grid_start = cycles[0].at / CLOCK_TICK * CLOCK_TICK;
  ASSERT_NE(cycles[0].at, grid_start);
  const HwTime length = cycles[2].at - cycles[1].at;
  EXPECT_EQ(length % CLOCK_TICK, 0);
  int off = 0;
  for (std::size_t k = 1; k < cycles.size(); ++k)
    if (cycles[k].at != grid_start + static_cast<HwTime>(k) * length) ++off;
  EXPECT_EQ(off, 0) << "of " << cycles.size() << " cycles";

  for (std::size_t tones : alert_tones) ASSERT_EQ(tones, TONES_PER_ALERT);
  expect_no_memory_growth();
}

TEST_F(LongRunTest, KeyHeldForAnHourFillsNothing) {
  // 'a' held down from 10 s on: a repeat every 33 ms for an hour. Each
  // repeat is scheduled by the one before, so the script does not grow.
  constexpr HwTime REPEAT = host::sim_seconds(0.033);
  constexpr HwTime HELD_FROM = host::sim_seconds(10), HELD_UNTIL = HELD_FROM + host::sim_seconds(3'600);
  const host::KeyEvent key{.make = 0x1E, .repeat = true, .ch = 'a'};
  std::function<void()> repeat = [&] {
    host.sim_keyboard().deliver(key);
    if (host.now() + REPEAT < HELD_UNTIL) host.at(host.now() + REPEAT, repeat);
  };
  host.at(HELD_FROM, repeat);
  count_pauses = false;  // every repeat ends the running pause
  run_until(HELD_UNTIL);

  // The count runs fast while the key is down: far more cycles than an hour holds.
  EXPECT_GT(cycles.size(), 60u);  // ten times the six of an hour at full length
  for (const CycleStart& c : cycles) ASSERT_LE(c.buffered_keys, host::KeyboardBuffer::CAPACITY);
  EXPECT_EQ(cycles.back().buffered_keys, host::KeyboardBuffer::CAPACITY);
  expect_no_memory_growth();
}

}  // namespace
}  // namespace idm::timer
