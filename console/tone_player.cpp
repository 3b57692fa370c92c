// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/tone_player.h"

#include <algorithm>

namespace idm::console {

namespace {
constexpr std::int64_t TIMER_CLOCK = host::TIMER_CLOCK_HZ;

// A non-negative single to the nearest whole number, halves to the even one.
// Exact: below 2^23 the fraction of a single is itself a single.
float round_half_even(float x) {
  if (x >= 8'388'608.0f) return x;
  const auto whole = static_cast<std::int64_t>(x);
  const float fraction = x - static_cast<float>(whole);
  const bool up = fraction > 0.5f || (fraction == 0.5f && (whole & 1) != 0);
  return static_cast<float>(whole + (up ? 1 : 0));
}
}  // namespace

void TonePlayer::start() {
  state_ = State{};
}

bool TonePlayer::State::step() {
  if (periods_left > 0 && --periods_left > 0) return true;
  if (queue.empty()) {
    // The queue ran dry: the speaker goes off in this period.
    running = false;
    tones_waiting = periods_left = 0;
    return false;
  }
  const Tone tone = queue.front();
  queue.pop_front();
  --tones_waiting;
  periods_left = tone.period_count;
  return true;
}

void TonePlayer::advance() {
  const std::int64_t current = host_.now() / PLAYER_PERIOD;
  while (state_.running && state_.next_period <= current) {
    // A long tone is carried out in one stride rather than period by period.
    if (state_.periods_left > 1) {
      const std::int64_t stride =
          std::min<std::int64_t>(state_.periods_left - 1, current - state_.next_period + 1);
      state_.periods_left = static_cast<std::uint16_t>(state_.periods_left - stride);
      state_.next_period += stride;
      continue;
    }
    state_.step();
    ++state_.next_period;
  }
}

template <typename Done>
host::HwTime TonePlayer::time_when(Done done) const {
  State s = state_;
  while (!done(s)) {
    if (s.periods_left > 1) {
      s.next_period += s.periods_left - 1;
      s.periods_left = 1;
      continue;
    }
    s.step();
    ++s.next_period;
  }
  // The state now is the one after period next_period - 1 was carried out.
  return (s.next_period - 1) * PLAYER_PERIOD;
}

std::uint16_t TonePlayer::tones_waiting() {
  advance();
  return state_.tones_waiting;
}

std::uint16_t TonePlayer::periods_left() {
  advance();
  return state_.periods_left;
}

bool TonePlayer::player_running() {
  advance();
  return state_.running;
}

void TonePlayer::play_tone(std::int16_t frequency, float duration) {
  // 1. A negative duration (or no number at all) is refused at once.
  if (!(duration >= 0.0f)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  // 2. Zero silences whatever sounds or waits.
  if (duration == 0.0f) {
    stop_sound();
    return;
  }
  // 3. Rounded to whole ticks, halves to even, at most 65,535.
  if (round_half_even(duration) > 65'535.0f) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  // 4. 22 units a tick, halves to even, limited.
  const float units_f = round_half_even(22.0f * duration);
  const auto units = static_cast<std::uint32_t>(std::min(units_f, 65'535.0f));
  if (units == 0) return;
  // 5. Wait until at most one tone waits and the sounding one has at most
  //    one period left. Keys are served meanwhile, but nothing is dispatched.
  auto drained = [](const State& s) { return (s.tones_waiting | s.periods_left) < 2; };
  for (;;) {
    advance();
    if (drained(state_)) break;
    frame_.wait_poll();
    host_.wait(time_when(drained));
  }
  // 6. The pitch; 0 is a silent interval far above hearing.
  std::uint16_t divisor = 0;
  if (frequency == 0)
    divisor = 18;
  else if (frequency >= 37)
    divisor = static_cast<std::uint16_t>(TIMER_CLOCK / frequency);
  else
    frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  // 7. One unit is 33 player periods' worth of 1.5 periods per unit.
  const auto periods = static_cast<std::uint16_t>(std::min<std::uint32_t>(units + units / 2, 65'535));
  // 8, 9. Queue it; the player starts if it was stopped.
  const bool was_running = state_.running;
  state_.queue.push_back(Tone{periods, divisor});
  ++state_.tones_waiting;
  start_player();
  if (!was_running) schedule_end_ = state_.next_period;
  host_.tones().tone(schedule_end_, divisor, periods);
  schedule_end_ += periods;
}

void TonePlayer::start_player() {
  if (state_.running) return;
  state_.running = true;
  // The first period comes at the next boundary of the grid.
  state_.next_period = host_.now() / PLAYER_PERIOD + 1;
}

void TonePlayer::stop_sound() {
  advance();
  const bool sounding = state_.running;
  const std::int64_t at = state_.next_period;
  state_.queue.clear();
  state_.tones_waiting = state_.periods_left = 0;
  state_.running = false;
  if (sounding) host_.tones().cut(at);
}

void TonePlayer::wait_until_stopped() {
  for (;;) {
    advance();
    if (!state_.running) return;
    host_.wait(time_when([](const State& s) { return !s.running; }));
  }
}

}  // namespace idm::console
