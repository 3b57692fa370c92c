// SPDX-License-Identifier: GPL-3.0-or-later
// A countdown pass allocates nothing: the event check, the arithmetic, the
// two numbers, the time of day and the pause, counted over hundreds of
// simulated seconds once the program has warmed up.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "timer/timer_program.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void* allocate(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  const auto alignment = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align) {
  return allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}

namespace idm::timer {
namespace {

using console::Place;

constexpr Place AFTER_PASS_PAUSE{segment::COUNTDOWN, 5 << 8 | 14};
constexpr int WARM_UP_PASSES = 5, COUNTED_PASSES = 500;

// Runs the program to its countdown and counts the allocations of
// COUNTED_PASSES passes after WARM_UP_PASSES; `script` adds events.
long allocations_in_passes(const std::function<void(host::SimHost&)>& script) {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program{console};
  for (int i = 0; i < 3; ++i)
    host.press_at(host::sim_seconds(1.3 + i), host::KeyEvent{.make = host::scan::ENTER, .ch = 13});
  script(host);
  int passes = 0;
  g_allocations = 0;
  console.frame.set_statement_observer([&](Place p) {
    if (p != AFTER_PASS_PAUSE) return;
    ++passes;
    if (passes == WARM_UP_PASSES) g_counting = true;
    if (passes == WARM_UP_PASSES + COUNTED_PASSES) {
      g_counting = false;
      host.sim_keyboard().deliver(host::KeyEvent{.make = host::scan::F1});
    }
  });
  host.time_limit = host::sim_seconds(3'600);
  EXPECT_EQ(console.run([&] { program.run(); }), 0);
  g_counting = false;
  EXPECT_EQ(passes, WARM_UP_PASSES + COUNTED_PASSES);
  return g_allocations.load();
}

TEST(UpdateAllocations, TimedPassesAllocateNothing) {
  EXPECT_EQ(allocations_in_passes([](host::SimHost&) {}), 0) << "in " << COUNTED_PASSES << " counted seconds";
}

// Keys that end the pauses: the key trap and the keyboard buffer are on the
// path too (the script's own events are made before the run).
TEST(UpdateAllocations, PassesEndedByKeysAllocateNothing) {
  const auto keys = [](host::SimHost& host) {
    for (int i = 0; i < 2 * COUNTED_PASSES; ++i)
      host.press_at(host::sim_seconds(10 + 0.3 * i), host::KeyEvent{.make = 0x1E, .ch = 'a'});
  };
  EXPECT_EQ(allocations_in_passes(keys), 0) << "in " << COUNTED_PASSES << " counted seconds";
}

}  // namespace
}  // namespace idm::timer
