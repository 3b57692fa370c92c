// SPDX-License-Identifier: GPL-3.0-or-later
#include "timer/timer_program.h"

namespace idm::timer {

void TimerProgram::f1_binding() {
  const auto S = [this](int n) { step(segment::F1_BINDING, n); };
  // Trapping first, the handler second: an F1 between the two is kept and
  // dispatched at the first check after the binding.
  // clang-format off
  S(1); c_.keys.enable_key_trap(1);
  S(2); c_.keys.arm_key_trap(1, [this] { exit_handler(); });
  // clang-format on
}

void TimerProgram::exit_handler() {
  auto& s = c_.screen;
  const auto S = [this](int n) { step(segment::EXIT_HANDLER, n); };
  // clang-format off
  S(1); s.clear_screen();
  S(2); s.set_color(14, 0);
  S(3); s.move_cursor(10, 24);
  S(4); s.write_line(text::THANKS);
  S(5); c_.clock.sleep_seconds(2);
  S(6); s.set_color(7, 0);
  S(7); s.clear_screen();
  S(8); c_.frame.end_program();
  // clang-format on
}

}  // namespace idm::timer
