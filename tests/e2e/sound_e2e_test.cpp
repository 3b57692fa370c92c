// The ID alert as it reaches the sound system: the default ALSA device of
// the run writes a WAV file, measured from its level changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../unit/wave_analysis.h"
#include "idminder_run.h"

namespace idm::e2e {
namespace {

struct Wav {
  int format = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::int16_t> samples;
};

std::optional<Wav> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b{std::istreambuf_iterator<char>(in), {}};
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

constexpr double TIMER_CLOCK_HZ = 1193180;
constexpr double PLAYER_PERIOD = 2048 / TIMER_CLOCK_HZ;  // seconds

TEST(Sound, AlertOfARacedCycleIsCapturedWhole) {
  RunOptions options;
  options.capture_sound = true;
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  run.enter_stations("", "", "");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_TRUE(run.race([&] { return run.id_now_shown(); })) << t.screen_text();
  // The alert is over once the next cycle counts.
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  ASSERT_EQ(t.wait_exit(), 0);

  const auto wav = read_wav(run.sound_file());
  ASSERT_TRUE(wav) << run.sound_file();
  ASSERT_EQ(wav->format, 1);
  ASSERT_EQ(wav->bits, 16);
  ASSERT_EQ(wav->channels, 1);
  ASSERT_GT(wav->rate, 8000u);
  const double rate = wav->rate;
  auto samples = [&](double seconds) { return seconds * rate; };

  // Half a cycle of each pitch, in samples: divisors 1491 and 1325.
  const double halves[] = {rate * 1491 / (2 * TIMER_CLOCK_HZ), rate * 1325 / (2 * TIMER_CLOCK_HZ)};
  const auto m = test::measure_wave(wav->samples, rate, halves);
  ASSERT_GE(m.first_sound, 0) << "no sound captured";
  EXPECT_EQ(m.silent_inside, 0) << "a gap inside the alert";
  EXPECT_NEAR(static_cast<double>(m.end_of_sound - m.first_sound), samples(3.3985), 2.0);
  ASSERT_EQ(m.tones.size(), 24u);
  double at = static_cast<double>(m.first_sound);
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const bool low = i % 2 == 0;
    EXPECT_NEAR(m.tones[i].hz, low ? 800.25 : 900.51, 0.1);
    EXPECT_NEAR(m.tones[i].begin, at, 2.0);
    at += samples((low ? 66 : 99) * PLAYER_PERIOD);
    EXPECT_NEAR(m.tones[i].end, at, 2.0);
  }
}

}  // namespace
}  // namespace idm::e2e
