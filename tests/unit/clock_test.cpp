// SPDX-License-Identifier: GPL-3.0-or-later
// Date and time texts, and the pause counted in clock ticks.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"

namespace idm::console {
namespace {

// Checks the clock's texts and pauses against a simulated host, so that even a pause of a day and
// more ends at once. Tables of inputs cover the pure functions for tick counts, times and dates.
// The SleepTest cases schedule key events on the host first, then call sleep_seconds and read from
// host.now() when the pause ended. Since virtual time moves only while something waits, the order
// of scheduling before sleeping matters.
TEST(PauseTicks, EighteenPointTwoPerSecondRounded) {
  // The rate is exactly 18.2: 3 seconds give 54.6 and so 55 ticks, 4 give 72.8 and so 73. Zero,
  // negative values and 131'072 upwards yield 0, the mark of an untimed pause.
  const std::pair<std::int32_t, std::uint32_t> cases[] = {
      {1, 18}, {2, 36}, {3, 55},      {4, 73},       {5, 91}, {60, 1092}, {131'071, 2'385'492},
      {0, 0},  {-1, 0}, {131'072, 0}, {INT32_MIN, 0}};
  for (auto [seconds, ticks] : cases) EXPECT_EQ(pause_ticks(seconds), ticks) << seconds;
}

TEST(TimeText, RoundsToTheNearestSecondWithoutWrappingTheHour) {
  struct Case {
    int h, m, s, cs;
    const char* text;
  };
  const Case cases[] = {{12, 34, 56, 49, "12:34:56"}, {12, 34, 56, 50, "12:34:57"},
                        {12, 59, 59, 70, "13:00:00"}, {23, 59, 59, 50, "24:00:00"},
                        {23, 59, 59, 99, "24:00:00"}, {0, 0, 0, 0, "00:00:00"},
                        {23, 59, 60, 10, "23:59:60"}};  // a leap second
  for (const auto& c : cases)
    EXPECT_EQ(format_time(host::LocalTime{2024, 1, 5, c.h, c.m, c.s, c.cs}), c.text);
}

TEST(DateText, MonthDayYear) {
  EXPECT_EQ(format_date(host::LocalTime{2024, 1, 5}), "01-05-2024");
  EXPECT_EQ(format_date(host::LocalTime{1999, 12, 31}), "12-31-1999");
  EXPECT_EQ(format_date(host::LocalTime{2099, 7, 4}), "07-04-2099");
}

struct SleepTest : ::testing::Test {
  host::SimHost host;
  Console console{host};
  // These tests do not go through console.run, so the fixture sets the services and starts the
  // keys itself.
  void SetUp() override {
    console.frame.set_services({});
    console.keys.start();
  }
  void advance_to(host::HwTime t) {
    // The empty event gives the host something to stop at; the loop covers a wait that returns
    // early.
    host.at(t, [] {});
    while (host.now() < t) host.wait(t);
  }
};

TEST_F(SleepTest, EndsOnTheTthTickBoundaryAfterItBegan) {
  for (std::int32_t seconds : {1, 2, 3, 5, 60}) {
    advance_to(host.now() + 12'345);  // somewhere between two ticks
    const host::HwTime begin = host.now();
    console.clock.sleep_seconds(seconds);
    EXPECT_EQ(host.now() % CLOCK_TICK, 0);
    // Boundaries crossed are counted, not time elapsed: the part of a tick left at the start
    // counts as one.
    EXPECT_EQ(host.now() / CLOCK_TICK - begin / CLOCK_TICK, pause_ticks(seconds)) << seconds;
  }
}

TEST_F(SleepTest, TheFirstTimedPauseEndsStartUpOnceBeforeItWaits) {
  std::vector<int> seen_at_waits;
  host.on_wait = [&](std::optional<host::HwTime>) { seen_at_waits.push_back(host.start_up_overs); };
  const host::HwTime key_at = host.now() + host::sim_seconds(5);
  host.press_at(key_at, host::KeyEvent{.make = 0x1E, .ch = 'a'});
  console.clock.sleep_seconds(0);  // untimed: waits for the key
  EXPECT_EQ(host.start_up_overs, 0);
  for (int i = 0; i < 3; ++i) console.clock.sleep_seconds(1);
  EXPECT_EQ(host.start_up_overs, 1);
  ASSERT_GE(seen_at_waits.size(), 2u);
  // The first wait belongs to the untimed pause, the second to the first timed one, by when
  // start-up must already be over.
  EXPECT_EQ(seen_at_waits[0], 0);
  EXPECT_EQ(seen_at_waits[1], 1);
}

TEST_F(SleepTest, LongestTimedPause) {
  console.clock.sleep_seconds(131'071);
  EXPECT_EQ(host.now(), 2'385'492 * CLOCK_TICK);
}

TEST_F(SleepTest, UntimedPausesWaitForAKeyPress) {
  for (std::int32_t seconds : {0, -1, 131'072}) {
    const host::HwTime key_at = host.now() + host::sim_seconds(100'000);
    host.press_at(key_at, host::KeyEvent{.make = 0x1E, .ch = 'a'});
    console.clock.sleep_seconds(seconds);
    EXPECT_EQ(host.now(), key_at) << seconds;
  }
}

TEST_F(SleepTest, AnyPressEndsItAReleaseDoesNot) {
  const host::HwTime t = host::sim_seconds(0.3);
  host.at(t, [&] { host.sim_keyboard().deliver(host::KeyEvent{.make = 0x1E, .release = true}); });
  // The Shift press at 0.6 s falls well before the 18 ticks of a full second are up.
  host.at(2 * t,
          [&] { host.sim_keyboard().deliver(host::KeyEvent{.make = host::scan::LSHIFT, .shift = true}); });
  console.clock.sleep_seconds(1);
  EXPECT_EQ(host.now(), 2 * t);
  EXPECT_TRUE(host.keyboard().buffer().empty());  // a lone Shift is not stored
}

TEST_F(SleepTest, KeyWaitingBeforeThePauseDoesNotShortenIt) {
  host.sim_keyboard().deliver(host::KeyEvent{.make = 0x1E, .ch = 'a'});
  console.clock.sleep_seconds(1);
  EXPECT_EQ(host.now(), 18 * CLOCK_TICK);
  EXPECT_EQ(host.keyboard().buffer().size(), 1u);
}

}  // namespace
}  // namespace idm::console
