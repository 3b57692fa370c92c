// SPDX-License-Identifier: GPL-3.0-or-later
// F1 acted on at every statement boundary: the thank-you screen's background
// is the background in force there.
#include <gtest/gtest.h>

#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "timer/timer_program.h"

namespace idm::timer {
namespace {

using console::Place;

struct Boundary {
  Place place;
  int background;  // of the cleared screen after the handler's first step
};

std::vector<Boundary> table() {
  std::vector<Boundary> rows;
  const auto add = [&](std::uint16_t seg, int from, int to, int bg) {
    for (int n = from; n <= to; ++n) rows.push_back({Place{seg, static_cast<std::uint16_t>(n << 8)}, bg});
  };
  const auto add_pass = [&](int from, int to, int bg) {
    for (int n = from; n <= to; ++n)
      rows.push_back({Place{segment::COUNTDOWN, static_cast<std::uint16_t>(5 << 8 | n)}, bg});
  };
  add(segment::STATION_ENTRY, 1, 2, 0);
  add(segment::STATION_ENTRY, 3, 8, 0);
  add(segment::MAIN_SCREEN, 1, 2, 0);
  add(segment::MAIN_SCREEN, 3, 28, 1);
  add(segment::MAIN_SCREEN, 29, 35, 4);
  add(segment::MAIN_SCREEN, 36, 42, 0);
  add(segment::COUNTDOWN, 1, 2, 0);
  add(segment::COUNTDOWN, 3, 5, 4);
  add_pass(1, 5, 4);
  add_pass(6, 8, 1);
  add_pass(9, 14, 4);
  add(segment::COUNTDOWN, 6, 6, 4);
  add(segment::COUNTDOWN, 7, 20, 0);
  for (int n = 1; n <= 9; ++n)  // the alert loop, the tones included
    rows.push_back({Place{segment::COUNTDOWN, static_cast<std::uint16_t>(12 << 8 | n)}, 0});
  return rows;
}

struct Outcome {
  int background = -1;
  std::uint8_t final_attr = 0;
  bool finished = false;
  int exit_code = -1;
};

// Runs the whole program with F1 pressed just before the check at `at`
// (on its first occurrence, or its 100th for statements of the pass).
Outcome run_with_f1_at(Place at, int occurrence = 1) {
  host::SimHost host;
  console::Console console(host);
  TimerProgram program(console);
  Outcome out;
  int seen = 0;
  for (int i = 0; i < 3; ++i) host.press_at(host::sim_seconds(1 + i), host::KeyEvent{.make = 0x1C, .ch = 13});
  console.frame.set_statement_observer([&](Place p) {
    if (p == at && ++seen == occurrence) host.sim_keyboard().deliver(host::KeyEvent{.make = host::scan::F1});
    if (p == Place{segment::EXIT_HANDLER, 2 << 8}) out.background = console.screen.cell(12, 40).attr >> 4 & 7;
  });
  host.time_limit = host::sim_seconds(10'000);
  out.exit_code = console.run([&] { program.run(); });
  out.final_attr = host.sim_display().cell(1, 1).attr;
  out.finished = host.sim_display().finished;
  return out;
}

TEST(ExitOnF1, BackgroundOfTheThankYouScreenAtEveryBoundary) {
  for (const Boundary& b : table()) {
    const bool in_pass =
        b.place.segment == segment::COUNTDOWN && (b.place.offset >> 8) == 5 && (b.place.offset & 0xFF) != 0;
    const Outcome out = run_with_f1_at(b.place, in_pass ? 100 : 1);
    EXPECT_EQ(out.background, b.background) << console::format_place(b.place);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.finished);
    EXPECT_EQ(out.final_attr, 0x07) << console::format_place(b.place);  // the black screen stays
  }
}

}  // namespace
}  // namespace idm::timer
