#include "timer/timer_program.h"

namespace idm::timer {

void TimerProgram::run() {
  f1_binding();
  station_entry();
  for (;;) {
    main_screen();  // cycle_start
    countdown();    // continues at cycle_start
  }
}

}  // namespace idm::timer
