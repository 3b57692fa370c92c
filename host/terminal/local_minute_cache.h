// SPDX-License-Identifier: GPL-3.0-or-later
// The local date and time of the wall clock, from one conversion a minute.
#pragma once

#include <ctime>

namespace idm::host {

class LocalMinuteCache {
 public:
  // What localtime_r gives for `t`. The conversion runs once for each local
  // minute; the seconds within it are counted from the minute's start. A
  // change of the offset from UTC (daylight saving time, a new zone rule)
  // happens at a minute's boundary, where the next conversion sees it; a
  // clock set back leaves the minute and converts again.
  std::tm at(std::time_t t);

 private:
  std::time_t minute_start_ = 0, minute_end_ = 0;  // [start, end): none yet
  std::tm minute_{};                               // its tm_sec is 0
};

}  // namespace idm::host
