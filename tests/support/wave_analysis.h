// SPDX-License-Identifier: GPL-3.0-or-later
// Measuring a rendered square wave the way one would measure a recording:
// from its level changes only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace idm::test {

struct MeasuredTone {
  double begin = 0;  // in samples
  double end = 0;
  double hz = 0;
};

struct WaveMeasurement {
  std::int64_t first_sound = -1;          // first non-zero sample, -1 when none
  std::int64_t end_of_sound = 0;          // one past the last non-zero sample
  std::int64_t silent_inside = 0;         // zero samples between those two
  std::vector<std::int64_t> half_cycles;  // lengths in samples, from the start of sound
  std::vector<MeasuredTone> tones;
};

// Splits the wave into tones by the half-cycle length nearest to one of the
// expected half-cycle lengths (in samples), fits each tone's level changes to
// a straight line, and places the boundary between two tones where their
// phase lines meet, which is exact for a wave whose phase runs on across the
// change of pitch.
inline WaveMeasurement measure_wave(std::span<const std::int16_t> s, double rate,
                                    std::span<const double> expected_half_cycles) {
  WaveMeasurement m;
  for (std::size_t n = 0; n < s.size(); ++n) {
    if (s[n] == 0) continue;
    if (m.first_sound < 0) m.first_sound = static_cast<std::int64_t>(n);
    m.end_of_sound = static_cast<std::int64_t>(n) + 1;
  }
  if (m.first_sound < 0) return m;
  // Level changes: the change seen first at sample n happened in (n - 1, n].
  std::vector<double> edges{static_cast<double>(m.first_sound)};
  std::vector<std::int64_t> edge_samples{m.first_sound};
  for (std::int64_t n = m.first_sound + 1; n < m.end_of_sound; ++n) {
    if (s[n] == 0) {
      ++m.silent_inside;
      continue;
    }
    if ((s[n] > 0) != (s[n - 1] > 0) && s[n - 1] != 0) {
      edges.push_back(static_cast<double>(n) - 0.5);
      edge_samples.push_back(n);
    }
  }
  for (std::size_t k = 1; k < edge_samples.size(); ++k) {
    m.half_cycles.push_back(edge_samples[k] - edge_samples[k - 1]);
  }
  if (expected_half_cycles.empty()) return m;

  std::vector<int> cls;
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    const double len = edges[k + 1] - edges[k];
    int best = 0;
    for (std::size_t c = 1; c < expected_half_cycles.size(); ++c) {
      if (std::abs(len - expected_half_cycles[c]) < std::abs(len - expected_half_cycles[best])) {
        best = static_cast<int>(c);
      }
    }
    cls.push_back(best);
  }

  // Runs of half-cycles of one class; a tone's line is fitted through the
  // edges between two half-cycles of its own class.
  struct Line {
    double c = 0, h = 0;  // edge k at c + k * h
  };
  std::vector<Line> lines;
  std::size_t k = 0;
  while (k < cls.size()) {
    std::size_t j = k;
    while (j < cls.size() && cls[j] == cls[k]) ++j;
    double sk = 0, st = 0, skk = 0, skt = 0, count = 0;
    for (std::size_t e = k + 1; e < j; ++e) {
      sk += e;
      st += edges[e];
      skk += static_cast<double>(e) * e;
      skt += e * edges[e];
      ++count;
    }
    Line line;
    if (count >= 2) {
      line.h = (count * skt - sk * st) / (count * skk - sk * sk);
      line.c = (st - line.h * sk) / count;
    }
    lines.push_back(line);
    k = j;
  }
  double begin = static_cast<double>(m.first_sound);
  for (std::size_t t = 0; t < lines.size(); ++t) {
    double end = static_cast<double>(m.end_of_sound);
    if (t + 1 < lines.size()) {
      const Line& a = lines[t];
      const Line& b = lines[t + 1];
      end = (a.c / a.h - b.c / b.h) / (1 / a.h - 1 / b.h);
    }
    m.tones.push_back({begin, end, rate / (2 * lines[t].h)});
    begin = end;
  }
  return m;
}

// A 16-bit PCM WAV file, as ALSA's file plugin writes it.
struct Wav {
  int format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

inline std::optional<Wav> parse_wav(const std::string& b) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
  };
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) return std::nullopt;
  Wav w;
  for (std::size_t at = 12; at + 8 <= b.size();) {
    const std::string id = b.substr(at, 4);
    const std::size_t size = std::min<std::size_t>(u32(at + 4), b.size() - at - 8);
    if (id == "fmt " && size >= 16) {
      w.format = u16(at + 8);
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.bits = u16(at + 22);
    } else if (id == "data") {
      w.samples.resize(size / 2);
      std::memcpy(w.samples.data(), b.data() + at + 8, w.samples.size() * 2);
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// The ID alert measured from a recording at `rate`: 24 tones back to back,
// alternating 800.25 Hz for 66 and 900.51 Hz for 99 player periods (2,048
// periods of the 1,193,180 Hz clock), with no gap, the first beginning at
// sample `first`. From `from_tone` on, the alert's later tones only.
inline WaveMeasurement expect_alert(std::span<const std::int16_t> samples, double rate, double first,
                                    std::size_t from_tone = 0) {
  constexpr double CLOCK = 1193180;
  const double halves[] = {rate * 1491 / (2 * CLOCK), rate * 1325 / (2 * CLOCK)};
  const auto m = measure_wave(samples, rate, halves);
  EXPECT_EQ(m.silent_inside, 0) << "a gap inside the alert";
  if (first < 0) first = static_cast<double>(m.first_sound);
  EXPECT_NEAR(static_cast<double>(m.first_sound), first, 2.0);
  double periods = 0;
  for (std::size_t i = from_tone; i < 24; ++i) periods += i % 2 == 0 ? 66 : 99;
  EXPECT_NEAR(static_cast<double>(m.end_of_sound - m.first_sound), periods * 2048 / CLOCK * rate, 2.0);
  EXPECT_EQ(m.tones.size(), 24u - from_tone);
  double at = first;
  for (std::size_t i = 0; i < std::min<std::size_t>(24 - from_tone, m.tones.size()); ++i) {
    SCOPED_TRACE(i);
    const bool low = (from_tone + i) % 2 == 0;
    EXPECT_NEAR(m.tones[i].hz, low ? 800.25 : 900.51, 0.1);
    EXPECT_NEAR(m.tones[i].begin, at, 2.0);
    at += (low ? 66 : 99) * 2048 / CLOCK * rate;
    EXPECT_NEAR(m.tones[i].end, at, 2.0);
  }
  return m;
}

}  // namespace idm::test
