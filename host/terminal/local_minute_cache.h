// SPDX-License-Identifier: GPL-3.0-or-later
// The local date and time of the wall clock, from one conversion a minute.
#pragma once

#include <cstdint>
#include <ctime>

#include "host/host.h"

namespace idm::host {

class LocalMinuteCache {
 public:
  // What localtime_r gives for `t`. The conversion runs once for each local
  // minute; the seconds within it are counted from the minute's start. A
  // change of the offset from UTC (daylight saving time, a new zone rule)
  // happens at a minute's boundary, where the next conversion sees it; a
  // clock set back leaves the minute and converts again.
  // Inline: the countdown asks once a second, and a conversion is rare.
  std::tm at(std::time_t t) {
    const std::uint64_t second = second_of(t);
    if (second >= minute_length_) [[unlikely]]
      return convert(t);
    std::tm parts = minute_;
    parts.tm_sec = static_cast<int>(second);
    return parts;
  }

  // The same as the host's local time, `hundredths` of a second added: the
  // minute's fields kept in that form, so that the countdown's once a second
  // copies them whole.
  LocalTime local_time(std::time_t t, int hundredths) {
    const std::uint64_t second = second_of(t);
    if (second >= minute_length_) [[unlikely]]
      return converted_local_time(t, hundredths);
    LocalTime time = minute_time_;
    time.second = static_cast<int>(second);
    time.hundredths = hundredths;
    return time;
  }

 private:
  // One unsigned comparison of this for start <= t < start + length.
  std::uint64_t second_of(std::time_t t) const {
    return static_cast<std::uint64_t>(t) - static_cast<std::uint64_t>(minute_start_);
  }
  [[gnu::noinline, gnu::cold]] std::tm convert(std::time_t t);
  [[gnu::noinline, gnu::cold]] LocalTime converted_local_time(std::time_t t, int hundredths);

  std::time_t minute_start_ = 0;
  std::uint64_t minute_length_ = 0;  // 60 seconds, or 0: none yet
  std::tm minute_{};                 // its tm_sec is 0
  LocalTime minute_time_;            // the same
};

}  // namespace idm::host
