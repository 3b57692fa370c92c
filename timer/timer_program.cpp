// SPDX-License-Identifier: GPL-3.0-or-later
#include "timer/timer_program.h"

#include <string>

#include "console/number_output.h"

namespace idm::timer {

// Derives the layout from the interval, then runs entry once and the screen and countdown in turn.
// Members initialise in declaration order, so CYCLE_SECONDS, title and minutes_template must stay
// declared ahead of the columns computed from them.
Interval::Interval(int m)
    : minutes(m),
      CYCLE_SECONDS(static_cast<float>(m * 60 - 30)),
      title("Amateur Radio " + std::to_string(m) + " Minute Timer Program"),
      title_col(centred_column(title.size())),
      minutes_template(m > 10 ? " MINUTES UNTIL ID: ##.## " : std::string(text::MINUTES_TEMPLATE)),
      minutes_col(centred_column(minutes_template.size())),
      seconds_col(centred_column(console::format_number(CYCLE_SECONDS - 2.0f).size() + 1 +
                                 text::SECONDS_TEXT.size())) {}

void TimerProgram::run() {
  f1_binding();
  station_entry();
  c_.rig_watch.station_entered(my_call, other_call, other_name);
  for (;;) {
    // Repainting first clears the last cycle's TIMER RESET text.
    main_screen();  // cycle_start
    countdown();    // continues at cycle_start
  }
}

}  // namespace idm::timer
