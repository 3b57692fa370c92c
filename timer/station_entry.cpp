#include "timer/timer_program.h"

namespace idm::timer {

void TimerProgram::station_entry() {
  auto& s = c_.screen;
  const auto S = [this](int n) { step(segment::STATION_ENTRY, n); };
  // clang-format off
  S(1); s.clear_screen();
  S(2); s.set_color(15, 0);
  // clang-format on
}

}  // namespace idm::timer
