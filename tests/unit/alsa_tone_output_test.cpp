#include "host/alsa_tone_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/unit/wave_analysis.h"

namespace idm::host {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t P0 = 5000;  // the alert's first player period
constexpr std::int64_t PERIOD = 2048;
constexpr std::int64_t RATE = 48000;

std::int64_t samples_for(std::int64_t periods) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(periods) * PERIOD * RATE / 1193180.0));
}

void play_alert(ToneOutput& out, std::int64_t start) {
  for (int i = 0; i < 24; ++i) {
    const bool low = i % 2 == 0;
    out.tone(start, low ? 1491 : 1325, low ? 66 : 99);
    start += low ? 66 : 99;
  }
}

// A clock that moves only when the test moves it.
class FakeClock {
 public:
  explicit FakeClock(HwTime start) : now_(start) {}
  HwTime now() const { return now_.load(); }
  void advance(HwTime by) { now_.fetch_add(by); }

 private:
  std::atomic<HwTime> now_;
};

// Runs the clock on in steps of a millisecond until the output has nothing
// left to do, or up to `limit`. False when the limit was reached.
// Moves the fake clock on until the output is idle, at most to `limit`; there
// it gives the sound thread a generous real time to notice (a loaded machine
// or a sanitizer may keep it from running for a while).
bool run_until_idle(FakeClock& clock, const AlsaToneOutput& out, HwTime limit, bool patient = true) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(patient ? 30 : 0);
  while (!out.idle()) {
    if (clock.now() >= limit && std::chrono::steady_clock::now() >= give_up) return false;
    if (clock.now() < limit) clock.advance(std::min(TIMER_CLOCK_HZ / 1000, limit - clock.now()));
    std::this_thread::sleep_for(std::chrono::microseconds(20));
  }
  return true;
}

AlsaToneOutput::Options fast_options() {
  AlsaToneOutput::Options o;
  o.max_sleep = std::chrono::microseconds(100);
  return o;
}

// A directory to serve as HOME of a child process that talks to ALSA: the
// library reads its configuration once per process, from $HOME/.asoundrc.
class Sandbox {
 public:
  Sandbox() {
    std::string pattern = (fs::temp_directory_path() / "idm-alsa-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~Sandbox() { fs::remove_all(dir_); }

  fs::path capture() const { return dir_ / "capture.wav"; }
  fs::path output() const { return dir_ / "output.txt"; }

  void capture_default_device() const {
    std::ofstream(dir_ / ".asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \""
                                      << capture().string() << "\" format \"wav\" }\n";
  }

  // Runs `body` in a child process with this HOME, its standard output and
  // error going to output(); returns the child's exit code.
  template <class Body>
  int run(Body body) const {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", dir_.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      const int fd = open(output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string read(const fs::path& p) const {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

 private:
  fs::path dir_;
};

using test::parse_wav;

struct AlertCase {
  const char* name;
  HwTime clock_start;  // where the clock stands when the alert is queued
};

class AlertThroughAlsa : public ::testing::TestWithParam<AlertCase> {};

// The stream begins when the device is ready, so a late start shifts the
// whole alert; what is heard is the same either way.
TEST_P(AlertThroughAlsa, CapturedFileHoldsTheWholeAlert) {
  Sandbox box;
  box.capture_default_device();
  const HwTime clock_start = GetParam().clock_start;
  const int rc = box.run([&] {
    FakeClock clock(clock_start);
    AlsaToneOutput out([&] { return clock.now(); }, fast_options());
    play_alert(out, P0);
    return run_until_idle(clock, out, (P0 + 1980) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 1;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(box.read(box.output()), "");

  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->bits, 16);
  EXPECT_EQ(wav->rate, 48000u);
  const std::int64_t total = samples_for(1980);
  EXPECT_EQ(static_cast<std::int64_t>(wav->samples.size()), total);
  EXPECT_NEAR(static_cast<double>(total) / RATE, 3.3985, 0.0001);

  const auto m = test::expect_alert(wav->samples, RATE, 0);
  EXPECT_EQ(m.end_of_sound, total);
}

INSTANTIATE_TEST_SUITE_P(Starts, AlertThroughAlsa,
                         ::testing::Values(AlertCase{"ClockBeforeTheFirstTone", (P0 - 100) * PERIOD},
                                           AlertCase{"ClockOnTheFirstTone", P0* PERIOD},
                                           AlertCase{"DeviceReadyLate", (P0 + 500) * PERIOD + 777}),
                         [](const auto& info) { return std::string(info.param.name); });

// A cut known before the stream reaches it ends the stream exactly there.
TEST(AlsaToneOutput, CutEndsTheStreamAtItsPeriod) {
  Sandbox box;
  box.capture_default_device();
  const int rc = box.run([&] {
    FakeClock clock(P0 * PERIOD);
    AlsaToneOutput out([&] { return clock.now(); }, fast_options());
    play_alert(out, P0);
    out.cut(P0 + 1000);
    return run_until_idle(clock, out, (P0 + 1980) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 1;
  });
  ASSERT_EQ(rc, 0);
  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(static_cast<std::int64_t>(wav->samples.size()), samples_for(1000));
  EXPECT_EQ(std::count(wav->samples.begin(), wav->samples.end(), 0), 0);
}

// A cut behind what is already written stops the stream at once: nothing
// after the clock's lead reaches the device.
TEST(AlsaToneOutput, LateCutDropsTheRest) {
  Sandbox box;
  box.capture_default_device();
  const AlsaToneOutput::Options options = fast_options();
  const int rc = box.run([&] {
    FakeClock clock(P0 * PERIOD);
    AlsaToneOutput out([&] { return clock.now(); }, options);
    play_alert(out, P0);
    if (run_until_idle(clock, out, (P0 + 500) * PERIOD, false)) return 1;  // must still be playing
    out.cut(P0 + 400);
    return run_until_idle(clock, out, (P0 + 1980) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  const auto n = static_cast<std::int64_t>(wav->samples.size());
  EXPECT_GE(n, samples_for(400));
  EXPECT_LE(n, (500 * PERIOD + options.ahead) * RATE / TIMER_CLOCK_HZ);
}

// Without a usable default device the schedule still runs its course on the
// clock, in silence and without a word on the terminal.
TEST(AlsaToneOutput, NoDeviceIsSilentAndKeepsTime) {
  Sandbox box;  // no .asoundrc: and this machine has no sound card
  const int rc = box.run([&] {
    FakeClock clock(P0 * PERIOD);
    AlsaToneOutput out([&] { return clock.now(); }, fast_options());
    play_alert(out, P0);
    if (!run_until_idle(clock, out, (P0 + 1980) * PERIOD + 60 * TIMER_CLOCK_HZ)) return 1;
    return clock.now() >= (P0 + 1980) * PERIOD ? 0 : 2;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(box.read(box.output()), "");
  EXPECT_FALSE(fs::exists(box.capture()));
}

// The device is open only while sound is scheduled, and an output waiting
// for a tone far ahead goes away at once.
TEST(AlsaToneOutput, OpensTheDeviceOnlyForSound) {
  Sandbox box;
  box.capture_default_device();
  const int rc = box.run([&] {
    FakeClock clock(0);
    {
      AlsaToneOutput out([&] { return clock.now(); });
      if (!out.idle()) return 1;
      out.cut(10);
      if (!run_until_idle(clock, out, 60 * TIMER_CLOCK_HZ)) return 2;
      if (fs::exists(box.capture())) return 3;
      out.tone(1'000'000, 1491, 66);
      if (out.idle()) return 4;
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(box.read(box.output()), "");
}

}  // namespace
}  // namespace idm::host
