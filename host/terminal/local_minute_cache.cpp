// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/local_minute_cache.h"

#include "host/pass_code.h"

namespace idm::host {

IDM_PASS_CODE std::tm LocalMinuteCache::at(std::time_t t) {
  if (t >= minute_start_ && t < minute_end_) {
    std::tm parts = minute_;
    parts.tm_sec = static_cast<int>(t - minute_start_);
    return parts;
  }
  std::tm parts{};
  ::localtime_r(&t, &parts);
  // A leap second (tm_sec 60, with a zone that counts them) is not kept:
  // its minute has 61 seconds.
  if (parts.tm_sec < 60) {
    minute_ = parts;
    minute_.tm_sec = 0;
    minute_start_ = t - parts.tm_sec;
    minute_end_ = minute_start_ + 60;
  } else {
    minute_end_ = minute_start_;
  }
  return parts;
}

}  // namespace idm::host
