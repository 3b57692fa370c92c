// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/line_input.h"
#include "timer/timer_program.h"

namespace idm::timer {

// Asks for the three station strings and keeps them in upper case for the main screen, the rig
// watch and the ID alert. run() calls it once, so the same strings serve every later cycle.
void TimerProgram::station_entry() {
  auto& s = c_.screen;
  auto& in = c_.input;
  const auto S = [this](int n) { step(segment::STATION_ENTRY, n); };
  // clang-format off
  S(1); s.clear_screen();
  S(2); s.set_color(15, 0);
  S(3); in.read_input(text::PROMPT_MY_CALL, my_call);
  S(4); in.read_input(text::PROMPT_OTHER_CALL, other_call);
  S(5); in.read_input(text::PROMPT_OTHER_NAME, other_name);
  S(6); other_name = console::to_upper(other_name);
  S(7); other_call = console::to_upper(other_call);
  S(8); my_call = console::to_upper(my_call);
  S(9); return;  // on to cycle_start
  // clang-format on
}

}  // namespace idm::timer
