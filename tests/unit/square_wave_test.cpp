// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/square_wave.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "tests/support/wave_analysis.h"

namespace idm::host {
namespace {

constexpr std::int64_t P0 = 12345;  // the alert's first player period; any will do
// Twelve pairs of a 66-period and a 99-period tone, as add_alert() queues them: 12 * 165 = 1980.
constexpr int ALERT_PERIODS = 1980;

// round(periods * 2048 * rate / 1193180), worked out apart from the renderer.
std::int64_t samples_for(std::int64_t periods, std::int64_t rate) {
  // At 48000 Hz a period is about 82.39 samples. The whole distance is rounded once: 10 periods
  // give 823.88, so 824, where ten rounded periods would give 820.
  return static_cast<std::int64_t>(std::llround(static_cast<double>(periods) * 2048 * rate / 1193180.0));
}

// Queues 24 tones without gaps, each starting on the period where the one before ends: about 800
// Hz (1193180 / 1491) and 900 Hz in turn. `start` is a copy, so the caller has to work out the
// alert's end itself.
void add_alert(SquareWave& w, std::int64_t start) {
  for (int i = 0; i < 24; ++i) {
    const bool low = i % 2 == 0;
    w.add(start, low ? 1491 : 1325, low ? 66 : 99);
    start += low ? 66 : 99;
  }
}

std::vector<std::int16_t> render(const SquareWave& w, std::int64_t first, std::size_t count) {
  // Filled with 123 rather than 0, so that a sample render() leaves unwritten can't pass for
  // silence.
  std::vector<std::int16_t> out(count, 123);
  w.render(first, out);
  return out;
}

// Samples in half a cycle of the divisor's tone, left unrounded: 48000 * 1491 / 2386360 is about
// 29.99.
double half_cycle(double rate, int divisor) {
  return rate * divisor / (2.0 * 1193180);
}

class AlertAtRate : public ::testing::TestWithParam<int> {};

TEST_P(AlertAtRate, TwentyFourTonesBackToBackAtTheirPitchesAndLengths) {
  const int rate = GetParam();
  // The second argument is the clock tick at which sample 0 falls, while add() counts in periods
  // of 2048 ticks. With P0 in both, the alert begins at sample 0.
  SquareWave w(rate, P0 * 2048);
  add_alert(w, P0);
  const std::int64_t total = samples_for(ALERT_PERIODS, rate);
  EXPECT_EQ(w.end(), total);
  EXPECT_NEAR(static_cast<double>(total) / rate, 3.3985, 0.0001);

  const auto s = render(w, 0, static_cast<std::size_t>(total) + 1000);
  const auto m = test::expect_alert(s, rate, 0);
  EXPECT_EQ(m.end_of_sound, total);
}

INSTANTIATE_TEST_SUITE_P(Rates, AlertAtRate, ::testing::Values(48000, 44100));

TEST(SquareWave, StartsHighAndIsSilentOutsideItsSegments) {
  SquareWave w(48000, 100 * 2048);
  w.add(110, 1491, 5);
  const std::int64_t begin = samples_for(10, 48000);
  const std::int64_t end = samples_for(15, 48000);
  // Rendering may start before sample 0. The range runs from -500 to end + 999, so sample n stands
  // at index n + 500.
  const auto s = render(w, -500, static_cast<std::size_t>(end + 1500));
  for (std::int64_t n = -500; n < end + 1000; ++n) {
    const std::int16_t v = s[static_cast<std::size_t>(n + 500)];
    if (n < begin || n >= end) {
      ASSERT_EQ(v, 0) << n;
    } else {
      ASSERT_NE(v, 0) << n;
    }
  }
  EXPECT_EQ(s[static_cast<std::size_t>(begin + 500)], SquareWave::AMPLITUDE);
  EXPECT_EQ(*std::max_element(s.begin(), s.end()), SquareWave::AMPLITUDE);
  EXPECT_EQ(*std::min_element(s.begin(), s.end()), -SquareWave::AMPLITUDE);
}

// Whatever the phase the wave has reached when the pitch changes, the
// half-cycle that spans the change is neither clipped nor stretched beyond
// the two pitches' own half-cycles.
TEST(SquareWave, PitchChangeKeepsThePhase) {
  const int pairs[][2] = {{1491, 1325}, {1325, 1491}, {100, 5000}, {5000, 100}, {60, 65535}};
  for (const auto& pair : pairs) {
    // Moving the change one period at a time makes it meet the first wave at different phases.
    for (std::uint32_t first = 1; first <= 40; ++first) {
      SCOPED_TRACE(::testing::Message() << pair[0] << " -> " << pair[1] << " after " << first);
      SquareWave w(48000, 0);
      w.add(0, static_cast<std::uint16_t>(pair[0]), first);
      w.add(first, static_cast<std::uint16_t>(pair[1]), 40);
      const auto s = render(w, 0, static_cast<std::size_t>(w.end()));
      const auto m = test::measure_wave(s, 48000, {});
      EXPECT_EQ(m.silent_inside, 0);
      const double a = half_cycle(48000, pair[0]), b = half_cycle(48000, pair[1]);
      const double lo = std::min(a, b), hi = std::max(a, b);
      for (std::int64_t len : m.half_cycles) {
        // Half-cycles are counted in whole samples, so the bounds widen to whole numbers: 1491 and
        // 1325 give 29.99 and 26.65, which allows 26 to 30.
        ASSERT_GE(len, std::floor(lo));
        ASSERT_LE(len, std::ceil(hi));
      }
    }
  }
}

TEST(SquareWave, AnyRangeRendersTheSameSamples) {
  SquareWave w(48000, P0 * 2048);
  add_alert(w, P0);
  const auto whole = render(w, 0, static_cast<std::size_t>(w.end()));
  std::vector<std::int16_t> pieces(whole.size());
  // Back to front, in uneven pieces.
  std::size_t end = pieces.size();
  // The sizes run 1, 4, 13, 40 and on. The remainder plus 1 keeps them from 1 to 8191, so each
  // pass moves `end` down and the loop ends.
  for (std::size_t size = 1; end > 0; size = size * 3 % 8191 + 1) {
    const std::size_t begin = end > size ? end - size : 0;
    w.render(static_cast<std::int64_t>(begin), std::span(pieces).subspan(begin, end - begin));
    end = begin;
  }
  EXPECT_EQ(pieces, whole);
}

// A run that never ends (alerts raced back to back) forgets what it has
// played: the samples still to come are the same, and so are its end and
// the way a later tone joins it.
TEST(SquareWave, ForgettingPlayedSegmentsChangesNothingAhead) {
  SquareWave kept(48000, P0 * 2048), forgetting(48000, P0 * 2048);
  std::int64_t start = P0;
  for (int alert = 0; alert < 20; ++alert) {
    add_alert(kept, start);
    add_alert(forgetting, start);
    start = *kept.end_period();
    // The alert's last tone lasts 99 periods, about 8156 samples, so this point lies inside it: a
    // segment only partly played has to stay, phase included.
    const std::int64_t played = kept.end() - 1000;
    forgetting.forget_before(played);
    EXPECT_EQ(forgetting.end(), kept.end());
    EXPECT_EQ(forgetting.end_period(), kept.end_period());
    EXPECT_EQ(render(forgetting, played, 1000), render(kept, played, 1000)) << alert;
  }
  forgetting.forget_before(kept.end() + 1);  // all played: the last segment stays
  kept.add(start, 1491, 100);
  forgetting.add(start, 1491, 100);
  // The new tone lasts 100 periods, about 8239 samples, so these 5000 lie wholly inside it. They
  // agree only if both waves entered it at the same phase.
  EXPECT_EQ(render(forgetting, kept.end() - 5000, 5000), render(kept, kept.end() - 5000, 5000));
}

struct CutCase {
  const char* name;
  std::int64_t at;  // relative to the alert's first period
  // Periods of the alert still heard, which is `at` held between 0 and 1980: a cut at -5 leaves 0,
  // one at 5000 leaves all 1980.
  std::int64_t sound_periods;
};

class AlertCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(AlertCut, SilencesFromTheCutOn) {
  const CutCase c = GetParam();
  SquareWave whole(48000, P0 * 2048);
  add_alert(whole, P0);
  SquareWave w = whole;
  w.cut(P0 + c.at);
  const std::int64_t cut = samples_for(c.sound_periods, 48000);
  EXPECT_EQ(w.end(), cut);
  const std::size_t count = static_cast<std::size_t>(whole.end()) + 100;
  const auto expect = render(whole, 0, count);
  const auto s = render(w, 0, count);
  for (std::size_t n = 0; n < count; ++n) {
    ASSERT_EQ(s[n], static_cast<std::int64_t>(n) < cut ? expect[n] : 0) << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Cuts, AlertCut,
                         ::testing::Values(CutCase{"MidTone", 1000, 1000}, CutCase{"AtABoundary", 165, 165},
                                           CutCase{"BeforeTheStart", -5, 0}, CutCase{"AtTheStart", 0, 0},
                                           CutCase{"AtTheEnd", 1980, 1980},
                                           CutCase{"AfterTheEnd", 5000, 1980}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SquareWave, ToneAfterACutStartsAfresh) {
  SquareWave w(48000, 0);
  w.add(0, 1491, 66);
  w.cut(10);
  w.add(20, 1325, 10);
  const auto s = render(w, 0, static_cast<std::size_t>(w.end()));
  const std::int64_t resume = samples_for(20, 48000);
  for (std::int64_t n = samples_for(10, 48000); n < resume; ++n) ASSERT_EQ(s[n], 0) << n;
  // The wave starts high again, whatever phase the first tone had reached at the cut.
  EXPECT_EQ(s[resume], SquareWave::AMPLITUDE);
}

// A pitch above hearing is a silent interval that takes its time.
TEST(SquareWave, InaudibleDivisorIsSilenceOfItsLength) {
  SquareWave w(48000, 0);
  w.add(0, 1491, 10);
  // 1193180 / 18 is about 66 kHz. The 165 silent periods still count, so the next tone starts at
  // 10 + 165 = 175.
  w.add(10, 18, 165);
  w.add(175, 1325, 10);
  const auto s = render(w, 0, static_cast<std::size_t>(w.end()));
  const std::int64_t quiet = samples_for(10, 48000), loud = samples_for(175, 48000);
  for (std::int64_t n = 0; n < static_cast<std::int64_t>(s.size()); ++n) {
    ASSERT_EQ(s[n] == 0, n >= quiet && n < loud) << n;
  }
}

TEST(SquareWave, DivisorZeroCountsAs65536) {
  SquareWave w(48000, 0);
  // 200 periods are 409600 ticks, or 6.25 cycles of 65536, which leaves several whole half-cycles
  // to measure.
  w.add(0, 0, 200);
  const auto s = render(w, 0, static_cast<std::size_t>(w.end()));
  const double halves[] = {half_cycle(48000, 65536)};
  const auto m = test::measure_wave(s, 48000, halves);
  ASSERT_EQ(m.tones.size(), 1u);
  EXPECT_NEAR(m.tones[0].hz, 1193180.0 / 65536, 0.01);
}

}  // namespace
}  // namespace idm::host
