// SPDX-License-Identifier: GPL-3.0-or-later
// Samples of the speaker's square wave for a schedule of tone segments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "host/host.h"

namespace idm::host {

// Renders a tone schedule (player periods, as ToneOutput receives it) as
// 16-bit samples. Sample 0 is at HwTime `origin`; time t falls on sample
// round((t - origin) * rate / TIMER_CLOCK_HZ), so every segment boundary sits
// at an exact sample and lengths never drift.
//
// The wave is that of the PC's timer in square-wave mode: high for the first
// half of every divisor-long cycle of the timer clock. Its phase runs on
// across a pitch change (the fraction of the cycle is kept), so a tone that
// follows its predecessor joins it without a click or a clipped half-cycle.
// Pitches above hearing (or above what the rate can carry) are silence.
class SquareWave {
 public:
  static constexpr HwTime PERIOD_CLOCKS = PLAYER_PERIOD;  // timer clock periods per player period
  static constexpr std::int16_t AMPLITUDE = 8000;

  SquareWave(std::uint32_t rate, HwTime origin);

  // Segments arrive in order; one that starts where the previous one ended
  // continues its wave, one that starts later begins after silence.
  void add(std::int64_t start, std::uint16_t divisor, std::uint32_t periods);
  // Silence from player period `at` on; segments after it are dropped.
  void cut(std::int64_t at);

  std::uint32_t rate() const { return rate_; }
  HwTime origin() const { return origin_; }
  std::int64_t sample_of(HwTime t) const;
  // The first sample after the last segment (silent from there on), or 0.
  std::int64_t end() const;
  // The end of the last segment in player periods (after any cut).
  std::optional<std::int64_t> end_period() const;

  // Samples first .. first + out.size() - 1, in any order of calls (from
  // the first sample not yet forgotten on).
  void render(std::int64_t first, std::span<std::int16_t> out) const;
  // The segments that end by sample `n` are not needed again: a run that
  // never ends (tones queued back to back for hours) keeps only the
  // segments still to play. The last one stays, for the wave's end and phase.
  void forget_before(std::int64_t n);

 private:
  struct Segment {
    std::int64_t start_period = 0;
    std::int64_t end_period = 0;
    std::int64_t begin = 0;  // samples
    std::int64_t end = 0;
    std::int64_t divisor = 0;
    std::int64_t cycle = 0;        // one wave cycle, in phase units
    std::int64_t start_phase = 0;  // phase at `begin`, in [0, cycle)
    bool audible = false;
  };

  // Phase is counted in 1/rate-ths of a timer clock period, so one sample
  // advances it by exactly TIMER_CLOCK_HZ whatever the divisor.
  std::int64_t phase_at_end(const Segment& s) const;

  std::uint32_t rate_;
  HwTime origin_;
  std::vector<Segment> segments_;
};

}  // namespace idm::host
