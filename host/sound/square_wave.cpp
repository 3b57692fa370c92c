// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/square_wave.h"

#include <algorithm>

namespace idm::host {

namespace {

// Floor division, for times before the origin.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // C++ division truncates toward zero: -7 / 2 gives -3 with remainder -1, so one is subtracted to
  // reach -4.
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

SquareWave::SquareWave(std::uint32_t rate, HwTime origin) : rate_(rate), origin_(origin) {}

std::int64_t SquareWave::sample_of(HwTime t) const {
  // Both sides are doubled to add half a sample in integers; halves round up, so 2.5 becomes 3 and
  // -2.5 becomes -2.
  return floor_div(2 * (t - origin_) * rate_ + TIMER_CLOCK_HZ, 2 * TIMER_CLOCK_HZ);
}

std::int64_t SquareWave::end() const {
  return segments_.empty() ? 0 : segments_.back().end;
}

std::optional<std::int64_t> SquareWave::end_period() const {
  if (segments_.empty()) return std::nullopt;
  return segments_.back().end_period;
}

std::int64_t SquareWave::phase_at_end(const Segment& s) const {
  // Taking the sample count modulo the cycle first leaves the phase unchanged and keeps the
  // product small in long segments.
  return (s.start_phase + (s.end - s.begin) % s.cycle * TIMER_CLOCK_HZ) % s.cycle;
}

void SquareWave::add(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) {
  Segment s;
  // A count of 0 means 65,536 on the timer.
  s.divisor = divisor == 0 ? 65536 : divisor;
  s.cycle = s.divisor * rate_;
  // The pitch limit, cross-multiplied to avoid division: 20000 Hz at a rate of 48000, but 11025 Hz
  // at 22050.
  s.audible = s.divisor * std::min<std::int64_t>(20000, rate_ / 2) >= TIMER_CLOCK_HZ;
  const Segment* prev = segments_.empty() ? nullptr : &segments_.back();
  // Segments come in order; an overlap can only be a late arrival, which
  // continues the wave.
  if (prev && start < prev->end_period) start = prev->end_period;
  s.start_period = start;
  // A late segment keeps its full length: 20 periods due at 90 after an end at 100 cover 100 to
  // 120.
  s.end_period = start + periods;
  s.begin = sample_of(s.start_period * PERIOD_CLOCKS);
  s.end = sample_of(s.end_period * PERIOD_CLOCKS);
  // A quarter of the way through a cycle of divisor 1000, phase 250 * rate becomes 125 * rate for
  // divisor 500, again a quarter. After a gap the phase starts at 0.
  if (prev && prev->end_period == start) {
    // Keep the fraction of the cycle the wave had reached.
    s.start_phase = phase_at_end(*prev) * s.divisor / prev->divisor;
  }
  // Comes last, since growing the vector may invalidate `prev`.
  segments_.push_back(s);
}

void SquareWave::cut(std::int64_t at) {
  while (!segments_.empty() && segments_.back().start_period >= at) segments_.pop_back();
  if (!segments_.empty() && segments_.back().end_period > at) {
    Segment& s = segments_.back();
    s.end_period = at;
    s.end = sample_of(at * PERIOD_CLOCKS);
  }
}

void SquareWave::forget_before(std::int64_t n) {
  if (segments_.size() < 2) return;
  // `end` is exclusive, so a segment ending exactly at `n` goes too.
  const auto played =
      std::find_if(segments_.begin(), segments_.end() - 1, [n](const Segment& s) { return s.end > n; });
  segments_.erase(segments_.begin(), played);
}

void SquareWave::render(std::int64_t first, std::span<std::int16_t> out) const {
  std::fill(out.begin(), out.end(), std::int16_t{0});
  const std::int64_t last = first + static_cast<std::int64_t>(out.size());
  // The binary search relies on segment ends being in ascending order.
  auto it = std::upper_bound(segments_.begin(), segments_.end(), first,
                             [](std::int64_t n, const Segment& s) { return n < s.end; });
  for (; it != segments_.end() && it->begin < last; ++it) {
    const Segment& s = *it;
    if (!s.audible) continue;
    const std::int64_t from = std::max(first, s.begin);
    const std::int64_t to = std::min(last, s.end);
    // Worked out afresh from the segment's begin, so chunk boundaries do not affect the wave.
    std::int64_t phase = (s.start_phase + (from - s.begin) % s.cycle * TIMER_CLOCK_HZ) % s.cycle;
    for (std::int64_t n = from; n < to; ++n) {
      out[static_cast<std::size_t>(n - first)] = 2 * phase < s.cycle ? AMPLITUDE : -AMPLITUDE;
      phase += TIMER_CLOCK_HZ;
      // One subtraction is enough: an audible cycle is at least 2 * TIMER_CLOCK_HZ.
      if (phase >= s.cycle) phase -= s.cycle;
    }
  }
}

}  // namespace idm::host
