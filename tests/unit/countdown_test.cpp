// SPDX-License-Identifier: GPL-3.0-or-later
// Whole countdown cycles on virtual time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "tests/support/cycle_run.h"
#include "timer/timer_program.h"

namespace idm::timer {
namespace {

using console::Place;

struct PassView {
  std::string row7, row8, row19;
  std::uint8_t attr7, attr8;
  host::HwTime at;
};

// Runs the program from cycle_start for `cycles` cycles and records, at the
// end of every pass, the three rows the countdown writes.
struct CountdownTest : ::testing::Test {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program{console};
  std::vector<std::vector<PassView>> passes;  // per cycle
  std::vector<host::HwTime> cycle_starts;
  int sleeps = 0;

  void run_cycles(int cycles) {
    auto& display = host.sim_display();
    // A write that changes nothing presents nothing, so the passes are
    // recorded between statements: once the clock line is written.
    console.frame.set_statement_observer([&](Place place) {
      if (place == Place{segment::MAIN_SCREEN, 1 << 8}) {
        if (static_cast<int>(cycle_starts.size()) == cycles) throw test::StopRun{};
        cycle_starts.push_back(host.now());
        passes.emplace_back();
      }
      if (place == Place{segment::COUNTDOWN, 5 << 8 | 12})
        passes.back().push_back({display.row_text(7).substr(20, 40), display.row_text(8).substr(20, 40),
                                 display.row_text(19).substr(9, 60), display.cell(7, 28).attr,
                                 display.cell(8, 24).attr, host.now()});
    });
    host.on_wait = [&](std::optional<host::HwTime> deadline) {
      if (deadline && console.frame.place() == Place{segment::COUNTDOWN, 5 << 8 | 13}) ++sleeps;
    };
    test::run_cycles_until_stopped(console, program);
  }
};

TEST_F(CountdownTest, RowsAtThePassesOfTheTable) {
  run_cycles(1);
  ASSERT_EQ(passes[0].size(), 570u);
  struct Row {
    int pass;
    const char* minutes;
    const char* seconds;
  };
  // Rows 7 and 8 from column 21; the seconds line starts at column 24.
  const Row rows[] = {
      {1, "    9.47 ", "568 SECONDS LEFT UNTIL ID TIME "},
      {2, "    9.45 ", "567 SECONDS LEFT UNTIL ID TIME "},
      {469, "    1.67 ", "100 SECONDS LEFT UNTIL ID TIME "},
      {470, "    1.65 ", "99 SECONDS LEFT UNTIL ID TIME "},
      {560, "    0.15 ", "9 SECONDS LEFT UNTIL ID TIME "},
      {569, "    0.00 ", "0 SECONDS LEFT UNTIL ID TIME "},
      {570, "    -.02 ", "-1 SECONDS LEFT UNTIL ID TIME "},
  };
  for (const auto& r : rows) {
    const PassView& v = passes[0][static_cast<std::size_t>(r.pass - 1)];
    EXPECT_EQ(v.row7.substr(7, 24), std::string(" MINUTES UNTIL ID: ") + (r.minutes + 4)) << r.pass;
    // The seconds line is not erased between passes: what a longer line
    // left behind is its trailing blank, so no stray character shows.
    std::string line = std::string(r.pass == 570 ? "" : " ") + r.seconds;
    line.resize(32, ' ');
    EXPECT_EQ(v.row8.substr(3, 32), line) << r.pass;
    EXPECT_EQ(v.row8.substr(0, 3), "   ");
    EXPECT_EQ(v.attr7, 0x1E);
    EXPECT_EQ(v.attr8, 0x4F);
  }
}

TEST_F(CountdownTest, ClockBoxShowsDateAndRunningTime) {
  host.set_start_time(host::LocalTime{2024, 1, 5, 23, 59, 0, 0});
  run_cycles(1);
  const auto& first = passes[0].front().row19;
  EXPECT_EQ(first.substr(10, 10), "01-05-2024");
  EXPECT_EQ(first.substr(40, 8), "23:59:00");
  // The date stays as written while the time follows the clock past midnight.
  const auto& last = passes[0].back().row19;
  EXPECT_EQ(last.substr(10, 10), "01-05-2024");
  EXPECT_EQ(last.substr(40, 8), "00:08:23");
}

TEST_F(CountdownTest, AlertSequenceAndTheNextCycle) {
  run_cycles(2);
  ASSERT_EQ(passes.size(), 2u);
  EXPECT_EQ(sleeps, 2 * 569);
  // 24 tones, alternating, back to back.
  const auto& seg = host.sim_tones().segments;
  ASSERT_EQ(seg.size(), 48u);
  for (std::size_t i = 1; i < 24; ++i) EXPECT_EQ(seg[i].start, seg[i - 1].start + seg[i - 1].periods);
  // The second cycle redraws the same picture and counts again from 568.
  EXPECT_EQ(passes[1].size(), 570u);
  EXPECT_EQ(passes[1][0].row8, passes[0][0].row8);
  // The pass after every pause starts on a clock tick boundary.
  for (std::size_t i = 1; i < 570; ++i) EXPECT_EQ(passes[0][i].at % console::CLOCK_TICK, 0) << i;
}

TEST_F(CountdownTest, ScreenDuringAndAfterTheAlert) {
  auto& display = host.sim_display();
  std::string id_row, reset_row7, reset_row8;
  std::uint8_t id_attr = 0, reset_attr = 0, blank_attr = 0;
  host::HwTime reset_at = 0;
  display.on_present = [&] {
    const Place place = console.frame.place();
    if (place == Place{segment::COUNTDOWN, 11 << 8}) {
      id_row = display.row_text(8);
      id_attr = display.cell(8, 38).attr;
    }
    if (place == Place{segment::COUNTDOWN, 19 << 8}) {
      reset_row7 = display.row_text(7);
      reset_row8 = display.row_text(8);
      reset_attr = display.cell(8, 36).attr;
      blank_attr = display.cell(8, 30).attr;
      reset_at = host.now();
      throw test::StopRun{};
    }
  };
  EXPECT_THROW(console.run([&] {
    console.screen.set_color(15, 0);
    program.main_screen();
    program.countdown();
  }),
               test::StopRun);
  EXPECT_EQ(id_row, std::string(37, ' ') + "ID NOW" + std::string(37, ' '));
  EXPECT_EQ(id_attr, 0x8C);
  EXPECT_EQ(reset_row7, std::string(80, ' '));
  EXPECT_EQ(reset_row8, std::string(35, ' ') + "TIMER RESET" + std::string(34, ' '));
  EXPECT_EQ(reset_attr, 0x0F);
  EXPECT_EQ(blank_attr, 0x8C);  // blanks in the blinking colour show as black
  // "TIMER RESET" appears while the last 166 periods of the alert still sound.
  const auto& seg = host.sim_tones().segments;
  EXPECT_EQ((seg.back().start + seg.back().periods) * console::PLAYER_PERIOD - reset_at,
            166 * console::PLAYER_PERIOD);
}

TEST_F(CountdownTest, KeyPressesRaceTheCount) {
  // A key every 0.1 s: each ends the running pause at once.
  for (int i = 1; i <= 600; ++i)
    host.press_at(host::sim_seconds(0.1 * i), host::KeyEvent{.make = 0x1E, .ch = 'a'});
  run_cycles(1);
  // Virtual time: 100 pauses ended by keys in about 10 s, not 99 s.
  EXPECT_LT(passes[0][100].at / console::CLOCK_TICK, 200);  // clock ticks, 200 is 11 s
}

}  // namespace
}  // namespace idm::timer
