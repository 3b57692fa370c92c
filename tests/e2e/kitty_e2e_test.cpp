// SPDX-License-Identifier: GPL-3.0-or-later
// The countdown on a terminal that speaks the kitty keyboard protocol, where
// presses, automatic repeats and releases arrive as events of their own.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

// Sends `key` `count` times, pumping between, until the program has read
// them all; returns the seconds the storm took.
double storm(IdminderRun& run, const std::string& key, int count) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    run.term().send(key);
    run.term().pump(0);
  }
  EXPECT_TRUE(run.term().wait_until([](const PtyTerminal& t) { return t.input_read(); }, kWaitMs));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(Kitty, PressesAndRepeatsEndPausesReleasesDoNot) {
  RunOptions options;
  options.kitty = true;
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  EXPECT_EQ(t.kitty_flags(), 31);
  EXPECT_EQ(t.kitty_stack_depth(), 1u);

  // Right after a pass began: a storm of Shift releases leaves the count
  // alone. Only the pauses' own ends may come meanwhile, one a second (and
  // one more: the pass may have begun up to a second before it was seen).
  const double storm_seconds = storm(run, KeySet::kShiftRelease, 150);
  EXPECT_GE(run.seconds_shown().value_or(0), 568 - 2 - static_cast<int>(storm_seconds)) << storm_seconds;

  // Lone Shift presses race it: 30 passes long before 30 seconds.
  ASSERT_TRUE(run.race_to_seconds_at_most(538, KeySet::kShiftPress)) << t.screen_text();
  // So do the automatic repeats of a held key.
  ASSERT_TRUE(run.race_to_seconds_at_most(400, KeySet::kRepeatA)) << t.screen_text();

  const int seconds = run.seconds_shown().value_or(0);
  ASSERT_TRUE(run.step_pass(seconds, KeySet::kShiftPress)) << t.screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks()) << t.screen_text();
  // Acted on in the countdown: the red of the seconds line is in force, or
  // the blue of the minutes line when a key still on its way from the storm
  // above had just begun a pass (the red screen after a quiet pause is the
  // exit tests' business).
  EXPECT_TRUE(t.cell(1, 1).bg == 4 || t.cell(1, 1).bg == 1) << t.cell(1, 1).bg;
  EXPECT_EQ(t.cell(10, 24).bg, 0);
  t.send(run.keys().f1());
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
  ASSERT_FALSE(t.kitty_requests().empty());
  EXPECT_EQ(t.kitty_requests().back().kind, KittyRequest::Pop);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

}  // namespace
}  // namespace idm::e2e
