// SPDX-License-Identifier: GPL-3.0-or-later
// Whole countdown cycles of the timer program on the simulated host, from
// cycle_start, until the test's observer throws StopRun.
#pragma once

#include <gtest/gtest.h>

#include "console/console.h"
#include "timer/timer_program.h"

namespace idm::test {

// Thrown by a test's observer to end the run where it has seen enough.
struct StopRun {};

// The main screen and the countdown, again and again, in white on black as
// station entry leaves the colours.
inline void run_cycles_until_stopped(console::Console& console, timer::TimerProgram& program) {
  EXPECT_THROW(console.run([&] {
    console.screen.set_color(15, 0);
    for (;;) {
      program.main_screen();
      program.countdown();
    }
  }),
               StopRun);
}

}  // namespace idm::test
