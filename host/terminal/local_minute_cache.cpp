// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/local_minute_cache.h"

namespace idm::host {

std::tm LocalMinuteCache::convert(std::time_t t) {
  std::tm parts{};
  ::localtime_r(&t, &parts);
  // A leap second (tm_sec 60, with a zone that counts them) is not kept:
  // its minute has 61 seconds.
  if (parts.tm_sec < 60) {
    minute_ = parts;
    minute_.tm_sec = 0;
    minute_time_ =
        LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, 0, 0};
    minute_start_ = t - parts.tm_sec;
    minute_length_ = 60;
  } else {
    minute_length_ = 0;
  }
  return parts;
}

LocalTime LocalMinuteCache::converted_local_time(std::time_t t, int hundredths) {
  const std::tm parts = convert(t);
  return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour,
                   parts.tm_min,         parts.tm_sec,     hundredths};
}

}  // namespace idm::host
