// SPDX-License-Identifier: GPL-3.0-or-later
// The calendar clock texts and the pause counted in clock ticks.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"

namespace idm::console {

inline constexpr std::int64_t TIMER_CLOCK_HZ = host::TIMER_CLOCK_HZ;
// The clock tick: 65,536 timer clock periods (54.925 ms). Ticks are the
// boundaries of a free-running grid on the host's monotonic clock, the same
// grid for the whole run, never restarted by a pause.
inline constexpr std::int64_t CLOCK_TICK = 65'536;

// The number of clock ticks a pause of `seconds` waits: 18.2 per second,
// rounded. 0 means no tick limit (0, negative, or 131,072 and more).
std::uint32_t pause_ticks(std::int32_t seconds);

// The time of day as HH:MM:SS, held in place: the countdown shows one every
// second, and a string would be made and freed for each.
struct TimeText {
  char chars[8];
  std::string_view view() const { return {chars, sizeof chars}; }
  operator std::string_view() const { return view(); }
  friend bool operator==(const TimeText& t, std::string_view text) { return t.view() == text; }
};

std::string format_date(const host::LocalTime& t);
TimeText format_time(const host::LocalTime& t);

class Clock {
 public:
  explicit Clock(host::Host& host) : host_(host) {}

  std::string date_text() { return format_date(host_.local_time()); }
  TimeText time_text() { return format_time(host_.local_time()); }

  // Pauses until the pause's last tick boundary, or until a key goes down.
  void sleep_seconds(std::int32_t seconds);

  // Keyboard side, any thread: a key went down.
  void on_key_down();

 private:
  // The rare cases of a pause, out of the way of the countdown's: no tick
  // limit, a pause that begins where a missed one fell due (the tick it
  // begins on), the first timed pause, a pause that ended a tick or more late.
  [[gnu::noinline, gnu::cold]] void sleep_untimed();
  [[gnu::noinline, gnu::cold]] std::int64_t catch_up_from(std::int64_t now_tick);
  [[gnu::noinline, gnu::cold]] void first_pause();
  [[gnu::noinline, gnu::cold]] void ended_late(std::int64_t end_tick, bool catching_up);

  host::Host& host_;
  bool paused_before_ = false;  // a timed pause has waited
  // A pause fell due while the process was stopped: the tick it ended on,
  // where the next one begins; NONE_MISSED when none did.
  static constexpr std::int64_t NONE_MISSED = -1;
  std::int64_t missed_from_tick_ = NONE_MISSED;
  static constexpr std::uint8_t ACTIVE = 1, TIMED = 2;
  // The pause: whether one is active and whether it is timed, as two bits
  // of one word, so that whoever ends the pause clears both in one step.
  // The waiting program thread compares the clock with the tick the pause
  // ends at instead of counting every tick, so it sleeps through the pause
  // in one wait.
  std::atomic<std::uint8_t> pause_{0};
};

}  // namespace idm::console
