// SPDX-License-Identifier: GPL-3.0-or-later
// What happens to the timer from outside: its window resized while it
// counts, and signals that end it.
#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <string>
#include <vector>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

struct Snapshot {
  std::vector<std::string> rows;
  std::vector<std::vector<int>> bg;
};

// The 80 x 25 picture, without the running time, which moves on by itself.
Snapshot snapshot(const IdminderRun& run) {
  Snapshot s;
  for (int row = 1; row <= 25; ++row) {
    std::string text = run.text(row, 1, 80);
    if (row == 19) text = run.text(19, 1, 49) + run.text(19, 58, 23);
    s.rows.push_back(text);
    std::vector<int> bg;
    for (int col = 1; col <= 80; ++col) bg.push_back(run.term().cell(row, col).bg);
    s.bg.push_back(bg);
  }
  return s;
}

TEST(Robustness, ResizedWindowIsRedrawnAndKeepsCounting) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_TRUE(run.step_pass(568)) << t.screen_text();
  const Snapshot before = snapshot(run);

  // Shrinking loses the bottom rows and the right columns on the terminal's
  // side; only a redraw from the program's cells brings them back.
  const std::size_t before_shrink = t.bytes_received();
  t.resize(20, 60);
  ASSERT_TRUE(
      t.wait_until([&](const PtyTerminal& p) { return p.bytes_received() > before_shrink; }, kWaitMs));
  t.resize(30, 100);
  ASSERT_TRUE(t.wait_until(
      [&](const PtyTerminal&) {
        const Snapshot now = snapshot(run);
        return now.rows == before.rows && now.bg == before.bg;
      },
      kWaitMs))
      << t.screen_text();
  // Beside and below the picture nothing shows.
  for (int row = 1; row <= 30; ++row) {
    for (int col = row <= 25 ? 81 : 1; col <= 100; ++col) {
      EXPECT_EQ(run.text(row, col, 1), " ") << row << "," << col;
    }
  }
  // The count goes on in the same place.
  ASSERT_TRUE(run.step_pass(567)) << t.screen_text();
  EXPECT_EQ(run.text(7, 28, 24), minutes_line(566));
  EXPECT_EQ(run.text(8, 24, 32), seconds_line(566));
  EXPECT_EQ(t.cell(8, 24).bg, 4);

  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
}

struct SignalCase {
  const char* name;
  int signal;
  bool kitty;
  bool in_question;  // else in a pause of the countdown
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalFromOutside : public ::testing::TestWithParam<SignalCase> {};

// The process ends by the signal, with the terminal put back first: its
// settings, the keyboard protocol and the cursor.
TEST_P(SignalFromOutside, RestoresTheTerminal) {
  const SignalCase& c = GetParam();
  RunOptions options;
  options.kitty = c.kitty;
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  if (c.in_question) {
    // The question is written when the program begins to wait for its keys.
    ASSERT_TRUE(run.wait_for_prompt(0)) << t.screen_text();
  } else {
    run.enter_stations("k1abc", "w1aw", "bob");
    ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  }
  ASSERT_EQ(kill(t.pid(), c.signal), 0);
  EXPECT_EQ(t.wait_exit(), 128 + c.signal);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
  EXPECT_TRUE(t.cursor().visible);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalFromOutside,
                         ::testing::Values(SignalCase{"TermInAPause", SIGTERM, false, false},
                                           SignalCase{"HupInAPauseKitty", SIGHUP, true, false},
                                           SignalCase{"TermInAQuestionKitty", SIGTERM, true, true},
                                           SignalCase{"IntInAQuestion", SIGINT, false, true},
                                           SignalCase{"QuitInAPause", SIGQUIT, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace idm::e2e
