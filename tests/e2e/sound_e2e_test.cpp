// The ID alert as it reaches the sound system: the default ALSA device of
// the run writes a WAV file, measured from its level changes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "../unit/wave_analysis.h"
#include "idminder_run.h"

namespace idm::e2e {
namespace {

std::optional<test::Wav> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return test::parse_wav(std::string{std::istreambuf_iterator<char>(in), {}});
}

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
  const auto m = test::expect_alert(wav->samples, wav->rate, -1);
  ASSERT_GE(m.first_sound, 0) << "no sound captured";
}

}  // namespace
}  // namespace idm::e2e
