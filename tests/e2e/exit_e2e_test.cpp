// SPDX-License-Identifier: GPL-3.0-or-later
// The ways out: F1 during a pause, during a question and during the tones;
// Ctrl+C during a question. Every such end leaves exit code 0 and the terminal as
// it was found; an end by a signal leaves the picture as it was.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <utility>
#include <vector>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

constexpr std::string_view kThanks = "THANKS FOR USING Q7RVK IDMINDER!";

// The thank-you line at 10,24 in yellow on black; every other cell a blank
// on the background that was in force when F1 was acted on.
void expect_thanks_screen(const IdminderRun& run, int background) {
  EXPECT_EQ(differences(run,
                        [&](int row, int col) {
                          if (row == 10 && col >= 24 && col <= 55) {
                            return Look{std::string(1, kThanks[col - 24]), 14, 0};
                          }
                          return Look{" ", 7, background};
                        }),
            "");
}

// After the end: a blank screen in the terminal's own colours (not the
// program's black, where a black cursor on a white terminal would vanish),
// cursor shown at 1,1, terminal as before.
// `typed_ahead` keys the program never read go back to the terminal's
// input, where the restored line discipline echoes them at 1,1.
void expect_clean_end(IdminderRun& run, std::string_view typed_ahead = "") {
  PtyTerminal& t = run.term();
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(differences(run,
                        [&](int row, int col) {
                          if (row == 1 && col <= static_cast<int>(typed_ahead.size())) {
                            return Look{run.text(row, col, 1), 7, t.cell(row, col).bg};
                          }
                          return Look{};
                        }),
            "");
  for (const auto& [row, col] : {std::pair{1, 1}, std::pair{1, 80}, std::pair{25, 1}, std::pair{25, 80}})
    EXPECT_TRUE(t.cell(row, col).bg_default) << row << "," << col;
  if (typed_ahead.empty()) {
    EXPECT_EQ(t.cursor().row, 1);
    EXPECT_EQ(t.cursor().col, 1);
  }
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_FALSE(t.alt_screen());
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
}

// The flows that both kinds of terminal go through.
class ExitKeys : public ::testing::TestWithParam<bool> {
 protected:
  RunOptions options() const {
    RunOptions o;
    o.kitty = GetParam();
    return o;
  }
};

TEST_P(ExitKeys, F1DuringAPauseThanksOnRedThenEndsInTheTerminalsColours) {
  RunOptions options = this->options();
  // Settings no program would pick by itself, to see them come back exactly.
  termios settings = cooked_termios();
  settings.c_cc[VERASE] = 0x08;
  settings.c_cc[VMIN] = 3;
  settings.c_iflag |= IXANY;
  settings.c_lflag &= ~static_cast<tcflag_t>(ECHOCTL);
  cfsetispeed(&settings, B9600);
  cfsetospeed(&settings, B9600);
  options.initial_termios = settings;
  IdminderRun run(options);
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks()) << run.term().screen_text();
  expect_thanks_screen(run, 4);
  expect_clean_end(run);
}

TEST_P(ExitKeys, F1DuringAQuestionActsAfterEnter) {
  IdminderRun run(options());
  PtyTerminal& t = run.term();
  const KeySet& k = run.keys();
  run.answer(0, k.text("k1abc") + k.enter());
  run.answer(1, k.text("w1") + k.f1() + k.text("aw"));
  // Neither shown nor stored, and the question stays open.
  const std::string typed = std::string(kQuestions[1]) + "w1aw";
  ASSERT_TRUE(t.wait_for_text(typed, kWaitMs)) << t.screen_text();
  ASSERT_TRUE(run.settle(300));
  EXPECT_EQ(run.text(2, 1, 80), typed + std::string(80 - typed.size(), ' '));
  EXPECT_EQ(run.text(3, 1, 80), std::string(80, ' '));
  EXPECT_TRUE(t.running());

  t.send(k.enter());
  ASSERT_TRUE(t.wait_for_text(kThanks, kWaitMs)) << t.screen_text();
  expect_thanks_screen(run, 0);
  // A second F1 cuts the thank-you pause short and does not start it again.
  t.send(k.f1());
  expect_clean_end(run);
  const std::string& out = t.output();
  EXPECT_EQ(out.find(kThanks), out.rfind(kThanks));
  EXPECT_EQ(t.output().find("First Name"), std::string::npos);
}

TEST(Exit, F1DuringTheTonesActsBeforeTimerReset) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("", "", "");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_TRUE(run.race([&] { return run.id_now_shown(); })) << t.screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks()) << t.screen_text();
  // The blinking colours were in force: their blanks are black.
  expect_thanks_screen(run, 0);
  for (int col = 24; col <= 55; ++col) EXPECT_FALSE(t.cell(10, col).blink) << col;
  t.send(run.keys().f1());
  // The racing keys are still in the keyboard buffer, which holds 15.
  expect_clean_end(run, std::string(15, 'a'));
  const std::string row1 = run.text(1, 1, 80);
  const std::size_t keys = row1.find_first_not_of('a');
  EXPECT_LE(keys, 15u) << row1;
  EXPECT_EQ(row1.find_first_not_of(' ', keys), std::string::npos) << row1;
  EXPECT_EQ(t.output().find("TIMER RESET"), std::string::npos);
}

// An end by a signal leaves the picture as it was, in its own colours; the
// cursor put under it on the 25-row window scrolls it up one row.
TEST(Exit, SignalDuringTheCountLeavesThePicture) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  std::vector<Cell> before;
  for (int row = 2; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col) before.push_back(t.cell(row, col));
  ::kill(t.pid(), SIGTERM);
  ASSERT_EQ(t.wait_exit(), 128 + SIGTERM);
  EXPECT_FALSE(t.cell(1, 1).bg_default);
  for (int row = 1; row <= 24; ++row)
    for (int col = 1; col <= 80; ++col) {
      const Cell& was = before[static_cast<std::size_t>((row - 1) * 80 + col - 1)];
      const Cell now = t.cell(row, col);
      EXPECT_EQ(now.chars, was.chars) << row << "," << col;
      EXPECT_EQ(now.bg, was.bg) << row << "," << col;
      EXPECT_EQ(now.bg_default, was.bg_default) << row << "," << col;
    }
}

TEST_P(ExitKeys, CtrlCDuringAQuestionBreaksAndWaitsForAKey) {
  IdminderRun run(options());
  PtyTerminal& t = run.term();
  const KeySet& k = run.keys();
  run.answer(0, k.text("ab1"));
  ASSERT_TRUE(t.wait_for_text("Sign: ab1", kWaitMs));
  t.send(k.ctrl_c());
  ASSERT_TRUE(t.wait_for_text("Hit any key to return to system", kWaitMs)) << t.screen_text();
  EXPECT_EQ(t.row_text(1).rfind("Enter Your Call Sign: ab1*Break*", 0), 0u) << t.screen_text();
  EXPECT_EQ(t.row_text(2).rfind("Hit any key to return to system", 0), 0u) << t.screen_text();
  ASSERT_TRUE(run.settle(300));
  EXPECT_TRUE(t.running()) << "ended without the key";

  t.send(k.text("x"));
  ASSERT_EQ(t.wait_exit(), 0);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_EQ(t.output().find("Other Station"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Terminals, ExitKeys, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Kitty" : "Legacy"; });

}  // namespace
}  // namespace idm::e2e
