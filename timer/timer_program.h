// SPDX-License-Identifier: GPL-3.0-or-later
// The timer program: the F1 binding, station entry, the main screen and the
// countdown cycle with its ID alert, and the exit handler. Each routine is a
// straight sequence of numbered statements; `step` marks the start of each
// one, which runs the frame's event check and fixes the statement's place.
#pragma once

#include <cstdint>
#include <string>

#include "console/console.h"

namespace idm::timer {

// The ID interval in minutes when none is chosen.
inline constexpr int DEFAULT_MINUTES = 10;

// The fixed texts of the picture.
namespace text {
inline constexpr std::string_view TITLE = "Amateur Radio 10 Minute Timer Program";
inline constexpr std::string_view CREDIT_AUTHOR = "          Written by Q7RVK           ";
inline constexpr std::string_view CREDIT_NOTICE = "   (C) 2026 - Free for Amateur Use   ";
inline constexpr std::string_view EXIT_KEY = "[F1] - Exit The IDMINDER PROGRAM";
inline constexpr std::string_view OTHER_CALL = "Other Station call is: ";
inline constexpr std::string_view NAME = "Name is: ";
inline constexpr std::string_view MINUTES_TEMPLATE = " MINUTES UNTIL ID: #.## ";
inline constexpr std::string_view SECONDS_TEXT = "SECONDS LEFT UNTIL ID TIME ";
inline constexpr std::string_view ID_NOW = "ID NOW";
inline constexpr std::string_view TIMER_RESET = "TIMER RESET";
inline constexpr std::string_view THANKS = "THANKS FOR USING Q7RVK IDMINDER!";
inline constexpr std::string_view PROMPT_MY_CALL = "Enter Your Call Sign: ";
inline constexpr std::string_view PROMPT_OTHER_CALL = "Enter Other Station Call Sign: ";
inline constexpr std::string_view PROMPT_OTHER_NAME = "Enter Other Station First Name: ";
}  // namespace text

// The ID interval and the parts of the picture that follow from it. Each
// line that changes with it is centred as the ten-minute picture centres
// it: a line of L characters starts at column 40 - L / 2.
struct Interval {
  explicit Interval(int minutes = DEFAULT_MINUTES);
  static int centred_column(std::size_t length) { return 40 - static_cast<int>(length / 2); }

  int minutes;
  float CYCLE_SECONDS;  // seconds counted in each cycle: 30 short of the interval
  // "Amateur Radio N Minute Timer Program", on row 12.
  std::string title;
  int title_col;
  // The minutes line's template, on row 7: two integer places once the
  // minutes left can reach 10.
  std::string minutes_template;
  int minutes_col;
  // The seconds line, on row 8, placed by its first and longest pass.
  int seconds_col;
};

// The code segments of the routines, the first half of a statement's place.
namespace segment {
inline constexpr std::uint16_t F1_BINDING = 0x0010, STATION_ENTRY = 0x0011, MAIN_SCREEN = 0x0012,
                               COUNTDOWN = 0x0013, EXIT_HANDLER = 0x0014;
}

class TimerProgram {
 public:
  explicit TimerProgram(console::Console& console, Interval interval = Interval())
      : interval(std::move(interval)), c_(console) {}

  // The whole program: it never returns; it ends through the frame.
  void run();

  // The routines, in program order.
  void f1_binding();
  void station_entry();
  void main_screen();  // cycle_start
  void countdown();    // ends by jumping back to cycle_start
  void exit_handler();

  const Interval interval;
  // The station strings, written once by station entry.
  std::string my_call, other_call, other_name;
  // The countdown values, single precision.
  float remaining = 0, seconds_left = 0, minutes_left = 0, pass_count = 0;

 private:
  // Marks statement `major`.`minor` of `routine`, on `frame` where a
  // routine holds the frame in a register of its own.
  static void step(console::Frame& frame, std::uint16_t routine, int major, int minor = 0) {
    frame.statement(console::Place{routine, static_cast<std::uint16_t>(major << 8 | minor)});
  }
  void step(std::uint16_t routine, int major, int minor = 0) { step(c_.frame, routine, major, minor); }

  console::Console& c_;
};

}  // namespace idm::timer
