// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/clock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/digit_pairs.h"
#include "host/pass_code.h"

namespace idm::console {

std::uint32_t pause_ticks(std::int32_t seconds) {
  if (seconds < 1 || seconds > 131'071) return 0;
  // 18 s + s / 5 rounded, which is (90 s + s + 2) / 5.
  return (91 * static_cast<std::uint32_t>(seconds) + 2) / 5;
}

namespace {

// Two decimal digits of a value from 0 to 99.
IDM_PASS_CODE char* two_digits(char* at, int value) {
  std::memcpy(at, &host::DIGIT_PAIRS[2 * value], 2);
  return at + 2;
}

// The tick that holds `t`: a shift, as the tick is 2^16 periods long.
static_assert(CLOCK_TICK == std::int64_t{1} << 16);
constexpr std::int64_t tick_of(host::HwTime t) {
  return t >> 16;
}

// A second rounded up to the next minute, out of the pass's way.
[[gnu::noinline, gnu::cold]] void carry_minute(int& hour, int& minute, int& second) {
  second = 0;
  if (++minute == 60) {
    minute = 0;
    ++hour;  // not wrapped: the last half second of the day reads 24:00:00
  }
}

}  // namespace

std::string format_date(const host::LocalTime& t) {
  // Years 1900 to 2099 come out as themselves; outside them only the last two
  // digits of the year are kept, behind the century 19 or 20.
  const int century = t.year - 1900 < 100 ? 19 : 20;
  const int yy = std::abs(t.year - (century == 19 ? 1900 : 2000)) % 100;
  char text[10];
  char* at = two_digits(text, std::abs(t.month % 100));
  *at++ = '-';
  at = two_digits(at, std::abs(t.day % 100));
  *at++ = '-';
  two_digits(two_digits(at, century), yy);
  return std::string(text, sizeof text);
}

IDM_PASS_CODE TimeText format_time(const host::LocalTime& t) {
  int hour = t.hour, minute = t.minute;
  const bool rounded_up = t.hundredths >= 50;
  int second = t.second + (rounded_up ? 1 : 0);
  // Only a second rounded up to 60 carries: a leap second reads :60.
  if (rounded_up && second == 60) [[unlikely]]
    carry_minute(hour, minute, second);
  if (static_cast<unsigned>(hour) > 99) [[unlikely]]
    hour = std::abs(hour % 100);
  TimeText text;
  char* at = two_digits(text.chars, hour);
  *at++ = ':';
  at = two_digits(at, minute);
  *at++ = ':';
  two_digits(at, second);
  return text;
}

IDM_PASS_CODE void Clock::sleep_seconds(std::int32_t seconds) {
  const std::uint32_t ticks = pause_ticks(seconds);
  if (ticks == 0) [[unlikely]] {
    sleep_untimed();
    return;
  }
  // The clock is read in one place, where the pause begins and after each
  // wait: an optimiser that copies the host's clock into its caller then
  // copies it once.
  std::int64_t end_tick = -1;  // known once the pause has begun
  bool catching_up = false;
  for (;;) {
    const host::HwTime now = host_.now();
    if (end_tick < 0) {
      // Ticks missed while the process was stopped are delivered at once: a
      // pause begins where the previous one fell due, until the count has
      // caught up with the clock.
      end_tick = tick_of(now);
      if (missed_from_tick_ != NONE_MISSED) [[unlikely]] {
        end_tick = catch_up_from(end_tick);
        catching_up = true;
      }
      end_tick += ticks;
      pause_.store(ACTIVE | TIMED, std::memory_order_release);
    }
    const host::HwTime end = end_tick * CLOCK_TICK;
    if (now >= end) {
      // The pause's last tick has come: end it, unless a key just did.
      std::uint8_t state = ACTIVE | TIMED;
      if (pause_.compare_exchange_strong(state, 0, std::memory_order_acq_rel) && tick_of(now) > end_tick)
          [[unlikely]]
        ended_late(end_tick, catching_up);
      return;
    }
    if (!(pause_.load(std::memory_order_acquire) & ACTIVE)) return;
    if (!paused_before_) [[unlikely]]
      first_pause();
    host_.wait(end);
  }
}

void Clock::sleep_untimed() {
  missed_from_tick_ = NONE_MISSED;
  pause_.store(ACTIVE, std::memory_order_release);
  while (pause_.load(std::memory_order_acquire) & ACTIVE) host_.wait(std::nullopt);
}

std::int64_t Clock::catch_up_from(std::int64_t now_tick) {
  const std::int64_t from = std::min(missed_from_tick_, now_tick);
  missed_from_tick_ = NONE_MISSED;
  return from;
}

void Clock::first_pause() {
  paused_before_ = true;
  host_.start_up_over();
}

void Clock::ended_late(std::int64_t end_tick, bool catching_up) {
  if (catching_up || host_.take_continued()) missed_from_tick_ = end_tick;
}

void Clock::on_key_down() {
  // The host wakes the wait once the key has been through the hook.
  pause_.exchange(0, std::memory_order_acq_rel);
}

}  // namespace idm::console
