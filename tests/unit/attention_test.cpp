// SPDX-License-Identifier: GPL-3.0-or-later
// The ID interval's picture, and the bell, notification and window title
// of the alert, over whole cycles on virtual time.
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

struct CycleRun {
  host::SimHost host;
  console::Console console{host};
  TimerProgram program;

  explicit CycleRun(int minutes = DEFAULT_MINUTES, bool attention = true)
      : program(console, Interval(minutes)) {
    console.attention.set_enabled(attention);
    program.my_call = "W1AW";
    program.other_call = "K2ABC";
    program.other_name = "BOB";
  }
  host::SimDisplay& display() { return host.sim_display(); }
  bool at(int major, int minor = 0) {
    return console.frame.place() == Place{segment::COUNTDOWN, static_cast<std::uint16_t>(major << 8 | minor)};
  }

  // Runs `cycles` whole cycles from cycle_start; `each` runs at every present.
  void cycles(int cycles, const std::function<void()>& each = {}) {
    int started = 0;
    display().on_present = [&] {
      if (console.frame.place() == Place{segment::MAIN_SCREEN, 1 << 8} && started++ == cycles)
        throw test::StopRun{};
      if (each) each();
    };
    test::run_cycles_until_stopped(console, program);
  }
};

TEST(IntervalLayout, EachIntervalCentredAsTheTenMinutePicture) {
  const struct {
    int minutes;
    float cycle_seconds;
    const char* title;
    int title_col;
    const char* minutes_template;
    int minutes_col, seconds_col;
  } cases[] = {
      // The ten-minute picture itself.
      {10, 570, "Amateur Radio 10 Minute Timer Program", 22, " MINUTES UNTIL ID: #.## ", 28, 24},
      {1, 30, "Amateur Radio 1 Minute Timer Program", 22, " MINUTES UNTIL ID: #.## ", 28, 25},
      {2, 90, "Amateur Radio 2 Minute Timer Program", 22, " MINUTES UNTIL ID: #.## ", 28, 25},
      {3, 150, "Amateur Radio 3 Minute Timer Program", 22, " MINUTES UNTIL ID: #.## ", 28, 24},
      {9, 510, "Amateur Radio 9 Minute Timer Program", 22, " MINUTES UNTIL ID: #.## ", 28, 24},
      {11, 630, "Amateur Radio 11 Minute Timer Program", 22, " MINUTES UNTIL ID: ##.## ", 28, 24},
      {18, 1050, "Amateur Radio 18 Minute Timer Program", 22, " MINUTES UNTIL ID: ##.## ", 28, 24},
      {99, 5910, "Amateur Radio 99 Minute Timer Program", 22, " MINUTES UNTIL ID: ##.## ", 28, 24},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    const Interval interval(c.minutes);
    EXPECT_EQ(interval.CYCLE_SECONDS, c.cycle_seconds);
    EXPECT_EQ(interval.title, c.title);
    EXPECT_EQ(interval.title_col, c.title_col);
    EXPECT_EQ(interval.minutes_template, c.minutes_template);
    EXPECT_EQ(interval.minutes_col, c.minutes_col);
    EXPECT_EQ(interval.seconds_col, c.seconds_col);
  }
  EXPECT_EQ(Interval().title, text::TITLE);
  EXPECT_EQ(Interval().minutes_template, text::MINUTES_TEMPLATE);
}

// Fifteen minutes: 870 passes, the title, two-digit minutes, and the alert's
// blank-outs still covering the longer lines.
TEST(IntervalLayout, FifteenMinuteCycle) {
  CycleRun run(15);
  int passes = 0;
  std::string first7, first8, last7, title, after7, after8;
  run.cycles(1, [&] {
    // The minutes line changes every pass, so it presents every pass (a
    // line written as it was presents nothing); the seconds line of a pass
    // is complete when the next one writes its minutes.
    if (run.at(5, 6)) {
      ++passes;
      if (passes == 1) {
        first7 = run.display().row_text(7);
        title = run.display().row_text(12);
      }
      if (passes == 2) first8 = run.display().row_text(8);
      last7 = run.display().row_text(7);
    }
    if (run.at(19)) {
      after7 = run.display().row_text(7);
      after8 = run.display().row_text(8);
    }
  });
  EXPECT_EQ(passes, 870);
  EXPECT_EQ(title.substr(21, 37), "Amateur Radio 15 Minute Timer Program");
  EXPECT_EQ(first7.substr(27, 25), " MINUTES UNTIL ID: 14.47 ");
  EXPECT_EQ(first8.substr(23, 32), " 868 SECONDS LEFT UNTIL ID TIME ");
  EXPECT_EQ(last7.substr(27, 25), " MINUTES UNTIL ID: -0.02 ");
  EXPECT_EQ(after7, std::string(80, ' '));
  EXPECT_EQ(after8, std::string(35, ' ') + "TIMER RESET" + std::string(34, ' '));
}

TEST(Attention, TitleFollowsTheWholeMinutesLeft) {
  CycleRun run;
  std::vector<std::pair<std::string, float>> titles;  // with the seconds left when set
  run.display().on_title = [&](std::string_view t) { titles.emplace_back(t, run.program.seconds_left); };
  std::vector<int> bells_at_id_now;
  run.cycles(2, [&] {
    if (run.at(11)) bells_at_id_now.push_back(run.display().bells);
  });
  const std::string tail = " \u00B7 K2ABC \u00B7 IDMINDER";
  std::vector<std::pair<std::string, float>> want;
  for (int cycle = 0; cycle < 2; ++cycle) {
    want.push_back({"ID in 9 min" + tail, 568});
    for (int m = 8; m >= 1; --m)
      want.push_back({"ID in " + std::to_string(m) + " min" + tail, m * 60.0f + 59});
    want.push_back({"ID in <1 min" + tail, 59});
    want.push_back({"ID NOW" + tail, -1});
  }
  EXPECT_EQ(titles, want);
  EXPECT_EQ(run.display().bells, 2);
  EXPECT_EQ(run.display().notifications, 2);
  EXPECT_EQ(run.display().notification_title, "IDMINDER");
  EXPECT_EQ(run.display().notification_body, "ID NOW: identify as W1AW (QSO with K2ABC, BOB)");
}

TEST(Attention, TextsFromTheStationStrings) {
  using console::Attention;
  const struct {
    std::string my_call, other_call, other_name, body, alert_title;
  } cases[] = {
      {"W1AW", "K2ABC", "BOB", "ID NOW: identify as W1AW (QSO with K2ABC, BOB)",
       "ID NOW \u00B7 K2ABC \u00B7 IDMINDER"},
      {"W1AW", "", "", "ID NOW: identify as W1AW", "ID NOW \u00B7 IDMINDER"},
      {"", "K2ABC", "", "ID NOW: identify your station (QSO with K2ABC)",
       "ID NOW \u00B7 K2ABC \u00B7 IDMINDER"},
      {"W1AW", "", "BOB", "ID NOW: identify as W1AW (QSO with BOB)", "ID NOW \u00B7 IDMINDER"},
      // The blanks typed around an answer are not part of it.
      {"  W1AW ", "  B1CD/P  ", "   ", "ID NOW: identify as W1AW (QSO with B1CD/P)",
       "ID NOW \u00B7 B1CD/P \u00B7 IDMINDER"},
      // Control characters typed into an answer are left out; code page 437
      // letters come out as UTF-8 (0x90 is É).
      {"W1\x1b]0;X\aAW",
       "K2\x07"
       "ABC",
       "\x90MILE", "ID NOW: identify as W1]0;XAW (QSO with K2ABC, \u00C9MILE)",
       "ID NOW \u00B7 K2ABC \u00B7 IDMINDER"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(Attention::notification_body(c.my_call, c.other_call, c.other_name), c.body);
    EXPECT_EQ(Attention::alert_title(c.other_call), c.alert_title);
  }
  EXPECT_EQ(Attention::countdown_title(0, "K2ABC"), "ID in <1 min \u00B7 K2ABC \u00B7 IDMINDER");
  EXPECT_EQ(Attention::countdown_title(98, ""), "ID in 98 min \u00B7 IDMINDER");
  EXPECT_EQ(Attention::title_minutes(5908), 98);
  EXPECT_EQ(Attention::title_minutes(60), 1);
  EXPECT_EQ(Attention::title_minutes(59.9f), 0);
  EXPECT_EQ(Attention::title_minutes(-1), 0);
}

// Off, nothing reaches the display beyond the picture, and the picture and
// the tones are the same as with it on.
TEST(Attention, OffLeavesThePictureAndSoundAsTheyAre) {
  const auto record = [](bool attention, std::vector<std::vector<host::Cell>>& pictures, CycleRun& run) {
    run.console.attention.set_enabled(attention);
    run.cycles(1, [&] { pictures.push_back(run.display().cells); });
  };
  CycleRun on, off;
  std::vector<std::vector<host::Cell>> with, without;
  record(true, with, on);
  record(false, without, off);
  EXPECT_EQ(off.display().titles, 0);
  EXPECT_EQ(off.display().bells, 0);
  EXPECT_EQ(off.display().notifications, 0);
  EXPECT_GT(on.display().titles, 0);
  EXPECT_TRUE(with == without);
  EXPECT_EQ(on.host.sim_tones().segments, off.host.sim_tones().segments);
}

}  // namespace
}  // namespace idm::timer
