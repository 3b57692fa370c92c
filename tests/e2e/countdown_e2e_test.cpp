// SPDX-License-Identifier: GPL-3.0-or-later
// A whole countdown cycle raced by key presses: the message rows pass by
// pass around the places where the seconds line gets shorter, the last
// pass, the blinking "ID NOW", "TIMER RESET" and the next cycle's picture;
// and the one write a pass makes.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

// Rows 7, 8 and 19 as they stand during the pause after the pass showing
// `seconds`: the seconds line is never erased between passes, so the cells a
// shorter line leaves keep the blanks of the first, longest one.
void expect_countdown_rows(const IdminderRun& run, int seconds) {
  SCOPED_TRACE("seconds " + std::to_string(seconds));
  const PtyTerminal& t = run.term();
  std::string row7 = std::string(27, ' ') + minutes_line(seconds);
  std::string row8 = std::string(23, ' ') + seconds_line(seconds);
  row8.resize(55, ' ');
  row7.resize(80, ' ');
  row8.resize(80, ' ');
  EXPECT_EQ(run.text(7, 1, 80), row7);
  EXPECT_EQ(run.text(8, 1, 80), row8);
  for (int col = 1; col <= 80; ++col) {
    SCOPED_TRACE(col);
    const bool minutes = col >= 28 && col <= 51, secs = col >= 24 && col <= 55;
    EXPECT_EQ(t.cell(7, col).bg, minutes ? 1 : 0);
    EXPECT_EQ(t.cell(8, col).bg, secs ? 4 : 0);
    if (row7[col - 1] != ' ') {
      EXPECT_EQ(t.cell(7, col).fg, 14);
    }
    if (row8[col - 1] != ' ') {
      EXPECT_EQ(t.cell(8, col).fg, 15);
    }
  }
  const std::string time = run.text(19, 50, 8);
  EXPECT_TRUE(has_form(time, "99:99:99")) << time;
}

TEST(Countdown, WholeCycleRacedByKeys) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");

  // Passes 1 and 2.
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  expect_countdown_rows(run, 568);
  ASSERT_TRUE(run.step_pass(568)) << t.screen_text();
  expect_countdown_rows(run, 567);
  // Outside a question Ctrl+C is a key like any other: it ends the pause.
  ASSERT_TRUE(run.step_pass(567, std::string(keys::kCtrlC))) << t.screen_text();
  expect_countdown_rows(run, 566);
  EXPECT_TRUE(t.running());

  // From 100 to 99 the seconds line loses a character.
  ASSERT_TRUE(run.race_to_seconds_at_most(104));
  ASSERT_GE(run.seconds_shown().value_or(0), 101) << "the race ran past 100";
  ASSERT_TRUE(run.step_to_seconds(98, [&](int s) { expect_countdown_rows(run, s); }));

  // From 10 to 9 once more, then the last passes.
  ASSERT_TRUE(run.race_to_seconds_at_most(14));
  ASSERT_GE(run.seconds_shown().value_or(0), 11) << "the race ran past 10";
  ASSERT_TRUE(run.step_to_seconds(0, [&](int s) { expect_countdown_rows(run, s); }));

  // The last pass has no pause: its seconds line goes at once, its minutes
  // line stays through the tones.
  const std::size_t before_last = t.bytes_received();
  t.send("a");
  ASSERT_TRUE(t.wait_until([&](const PtyTerminal&) { return run.id_now_shown(); }, kWaitMs))
      << t.screen_text();
  const std::string last = t.output().substr(before_last);
  EXPECT_NE(last.find("-1"), std::string::npos);
  EXPECT_LT(last.find("-1"), last.find("ID NOW"));
  EXPECT_EQ(run.text(7, 28, 24), " MINUTES UNTIL ID: -.02 ");
  EXPECT_EQ(run.text(8, 22, 40), std::string(16, ' ') + "ID NOW" + std::string(18, ' '));
  for (int col = 22; col <= 61; ++col) EXPECT_EQ(t.cell(8, col).bg, 0) << col;

  // "ID NOW" blinks: its cells show the glyphs and blanks in turn.
  std::set<std::string> looks;
  ASSERT_TRUE(t.wait_until(
      [&](const PtyTerminal&) {
        const std::string look = run.text(8, 38, 6);
        if (look == "ID NOW") {
          for (int col = 38; col <= 43; ++col) {
            EXPECT_EQ(t.cell(8, col).fg, 12) << col;
            EXPECT_EQ(t.cell(8, col).bg, 0) << col;
          }
        }
        looks.insert(look);
        return looks.count("ID NOW") && looks.count("      ");
      },
      kWaitMs))
      << "looks seen: " << looks.size();
  EXPECT_EQ(looks.size(), 2u);

  // After the tones: both rows blank, "TIMER RESET" alone and steady.
  ASSERT_TRUE(t.wait_for_text("TIMER RESET", kWaitMs)) << t.screen_text();
  EXPECT_EQ(run.text(7, 1, 80), std::string(80, ' '));
  EXPECT_EQ(run.text(8, 1, 80), std::string(35, ' ') + "TIMER RESET" + std::string(34, ' '));
  for (int col = 1; col <= 80; ++col) {
    EXPECT_EQ(t.cell(7, col).bg, 0) << col;
    EXPECT_EQ(t.cell(8, col).bg, 0) << col;
  }
  for (int col = 36; col <= 46; ++col) {
    EXPECT_EQ(t.cell(8, col).fg, 15) << col;
    EXPECT_FALSE(t.cell(8, col).blink) << col;
  }

  // The next cycle: the picture drawn again, the count from the top.
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  expect_countdown_rows(run, 568);
  EXPECT_EQ(run.text(11, 20, 41), "║                 K1ABC                 ║");
  EXPECT_EQ(run.text(4, 1, 80).find("Other Station call is: W1AW"), 9u);
  EXPECT_EQ(run.text(4, 51, 12), "Name is: BOB");
  EXPECT_TRUE(has_form(run.text(19, 20, 10), "99-99-9999"));

  ASSERT_TRUE(run.press_f1_until_thanks(true));
  EXPECT_EQ(t.wait_exit(), 0);
}

// The write system calls the program's main thread has made so far, which
// are its writes of output (the other threads wake it, read the terminal,
// blink and sound); nothing when the kernel does not tell.
std::optional<long> main_thread_writes(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("syscw:", 0) == 0) return std::stol(line.substr(6));
  return std::nullopt;
}

// Everything a pass draws (minutes, seconds, time of day, the title) goes to
// the terminal in one write, made as its pause begins.
TEST(Countdown, OneWriteAPass) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  const std::optional<long> before = main_thread_writes(t.pid());
  ASSERT_TRUE(before) << "no write count for the program";
  int passes = 0;
  ASSERT_TRUE(run.step_to_seconds(548, [&](int) { ++passes; })) << t.screen_text();
  EXPECT_EQ(main_thread_writes(t.pid()).value_or(0) - *before, passes);
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
}  // namespace idm::e2e
