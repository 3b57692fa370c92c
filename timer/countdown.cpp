// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>

#include "console/number_output.h"
#include "host/pass_code.h"
#include "timer/timer_program.h"

namespace idm::timer {

IDM_PASS_CODE void TimerProgram::countdown() {
  auto& s = c_.screen;
  // The frame held in a register for the whole routine, not loaded again
  // at every statement.
  auto& frame = c_.frame;
  const auto S = [&frame](int major, int minor = 0) { step(frame, segment::COUNTDOWN, major, minor); };
  const std::string blanks_40(40, ' '), blanks_42(42, ' ');
  // clang-format off
  S(1);  remaining = interval.CYCLE_SECONDS;  // 570 at ten minutes
  S(2);  s.set_color(15, 4);
  S(3);  s.move_cursor(19, 20);
  S(4);  s.write_line(c_.clock.date_text()); c_.rig_watch.hold_count();
  S(5);  pass_count = 1.0f;
  for (;;) {
    if (pass_count > interval.CYCLE_SECONDS) break;  // 570 at ten minutes
    S(5, 1);  remaining = remaining + -1.0f;
    S(5, 2);  seconds_left = remaining + -1.0f;
    S(5, 3);  minutes_left = seconds_left / 60.0f;
    S(5, 4);  s.move_cursor(7, interval.minutes_col);  // column 28 at ten minutes
    S(5, 5);  s.set_color(14, 1);
              // The template is " MINUTES UNTIL ID: #.## " at ten minutes.
    S(5, 6);  console::write_using_line(s, c_.frame, interval.minutes_template, minutes_left);
              // The window title follows the minutes line: an operator in another window sees the count.
              c_.attention.countdown_pass(seconds_left, other_call);
    S(5, 7);  s.move_cursor(8, interval.seconds_col);  // column 24 at ten minutes
    S(5, 8);  s.set_color(15, 4);
    S(5, 9);  console::write_number(s, seconds_left); s.write_line(text::SECONDS_TEXT);
    S(5, 10); s.move_cursor(19, 50);
    S(5, 11); s.write_line(c_.clock.time_text()); c_.rig_watch.pass_shown();
    S(5, 12); if (remaining == 0.0f) break;
    S(5, 13); c_.clock.sleep_seconds(1);
    S(5, 14); pass_count = pass_count + 1.0f;
  }
  // The ID alert.
  S(6);  s.set_color(7, 0);
  S(7);  s.move_cursor(8, 22);
  S(8);  s.write_line(blanks_40);
  S(9);  s.move_cursor(8, 38);
  S(10); s.set_color(28, 0);
  S(11); s.write_line(text::ID_NOW);
         // Bell, notification and title as soon as "ID NOW" stands, ahead of the tones:
         // they reach an operator who is looking at another window or machine.
         c_.attention.id_now(my_call, other_call, other_name);
  S(12); pass_count = 1.0f;
  for (;;) {
    if (pass_count > 3.0f) break;
    S(12, 1); c_.tones.play_tone(800, 2.0f);
    S(12, 2); c_.tones.play_tone(900, 3.0f);
    S(12, 3); c_.tones.play_tone(800, 2.0f);
    S(12, 4); c_.tones.play_tone(900, 3.0f);
    S(12, 5); c_.tones.play_tone(800, 2.0f);
    S(12, 6); c_.tones.play_tone(900, 3.0f);
    S(12, 7); c_.tones.play_tone(800, 2.0f);
    S(12, 8); c_.tones.play_tone(900, 3.0f);
    S(12, 9); pass_count = pass_count + 1.0f;
  }
  S(13); s.move_cursor(7, 24);
  S(14); s.write_line(blanks_42);
  S(15); s.move_cursor(8, 25);
  S(16); s.write_line(blanks_42);
  S(17); s.move_cursor(8, 36);
  S(18); s.set_color(15, 0);
  S(19); s.write_line(text::TIMER_RESET);
  S(20); c_.clock.sleep_seconds(1);
  S(21); return;  // back to cycle_start
  // clang-format on
}

}  // namespace idm::timer
