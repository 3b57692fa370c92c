// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/sound/alsa_tone_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/sound/alsa_descriptors.h"
#include "tests/support/wave_analysis.h"

namespace idm::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::steady_clock;

constexpr std::int64_t P0 = 5000;  // the alert's first player period
constexpr std::int64_t PERIOD = 2048;
constexpr std::int64_t RATE = 48000;
constexpr std::int64_t ALERT_PERIODS = 1980;
constexpr HwTime STEP = TIMER_CLOCK_HZ / 1000;

std::int64_t samples_for(std::int64_t periods) {
  return static_cast<std::int64_t>(std::llround(static_cast<double>(periods) * PERIOD * RATE / 1193180.0));
}

double seconds_of(std::int64_t periods) {
  return static_cast<double>(periods * PERIOD) / TIMER_CLOCK_HZ;
}

struct Segment {
  std::int64_t start;
  std::uint16_t divisor;
  std::uint32_t periods;
};

std::vector<Segment> alert_from(std::int64_t start) {
  std::vector<Segment> tones;
  for (int i = 0; i < 24; ++i) {
    const bool low = i % 2 == 0;
    tones.push_back({start, static_cast<std::uint16_t>(low ? 1491 : 1325), low ? 66u : 99u});
    start += low ? 66 : 99;
  }
  return tones;
}

void post_all(ToneOutput& out, const std::vector<Segment>& tones) {
  for (const Segment& s : tones) out.tone(s.start, s.divisor, s.periods);
}

// A clock that moves only when the test moves it.
class FakeClock {
 public:
  explicit FakeClock(HwTime start) : now_(start) {}
  HwTime now() const { return now_.load(); }
  void set(HwTime t) { now_.store(t); }

 private:
  std::atomic<HwTime> now_;
};

// The sound thread's waits on a clock that moves only when the test moves
// it: a wait for a time ends when the clock has got there, not after real
// time. It also tells when the thread has caught up, and how often it woke.
class VirtualPacing : public SoundPacing {
 public:
  void thread_started() override { running_ = true; }
  void thread_ended() override { running_ = false; }

  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
            const std::function<bool()>& woken) override {
    enter(lock, wake, woken, false);
    wake.wait(lock, woken);
    leave();
  }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                  const std::function<bool()>& woken, const std::function<HwTime()>& now,
                  HwTime deadline) override {
    now_ = &now;
    enter(lock, wake, woken, true);
    wake.wait(lock, [&] {
      if (woken()) return true;
      seen_ = now();
      return seen_ >= deadline;
    });
    leave();
    now_ = nullptr;
  }

  // The clock has moved on.
  void clock_moved() {
    if (mutex_.load() == nullptr) return;
    { std::lock_guard lock(*mutex_.load()); }
    wake_.load()->notify_all();
  }
  // No sound thread, or one that waits having seen the clock as it stands
  // and every event posted.
  bool settled() const {
    if (!running_) return true;
    std::mutex* const mutex = mutex_.load();
    if (mutex == nullptr) return false;  // started, not yet waiting
    std::lock_guard lock(*mutex);
    if (!running_) return true;
    return waiting_ && !(*woken_)() && (now_ == nullptr || seen_ == (*now_)());
  }
  std::uint64_t wakeups() const {
    std::mutex* const mutex = mutex_.load();
    if (mutex == nullptr) return 0;
    std::lock_guard lock(*mutex);
    return wakeups_;
  }

 private:
  void enter(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
             const std::function<bool()>& woken, bool clock_wait) {
    mutex_ = lock.mutex();
    wake_ = &wake;
    woken_ = &woken;
    waiting_ = true;
    if (!clock_wait) now_ = nullptr;
  }
  void leave() {
    waiting_ = false;
    ++wakeups_;
  }

  std::atomic<bool> running_{false};
  std::atomic<std::mutex*> mutex_{nullptr};
  std::atomic<std::condition_variable*> wake_{nullptr};
  // With the output's mutex held:
  const std::function<bool()>* woken_ = nullptr;
  const std::function<HwTime()>* now_ = nullptr;
  bool waiting_ = false;
  HwTime seen_ = 0;
  std::uint64_t wakeups_ = 0;
};

// An output on the virtual clock, with its pacing at hand.
class VirtualOutput {
 public:
  explicit VirtualOutput(const FakeClock& clock, AlsaToneOutput::Options options = {})
      : pacing_(std::make_shared<VirtualPacing>()),
        options_(with_pacing(options, pacing_)),
        out_([&clock] { return clock.now(); }, options_) {}

  AlsaToneOutput& output() { return out_; }
  operator ToneOutput&() { return out_; }
  void tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) {
    out_.tone(start, divisor, periods);
  }
  void cut(std::int64_t at) { out_.cut(at); }
  bool idle() const { return out_.idle(); }
  void clock_moved() { pacing_->clock_moved(); }
  bool settled() const { return pacing_->settled(); }
  std::uint64_t wakeups() const { return pacing_->wakeups(); }
  const AlsaToneOutput::Options& options() const { return options_; }

 private:
  static AlsaToneOutput::Options with_pacing(AlsaToneOutput::Options o, std::shared_ptr<SoundPacing> pacing) {
    o.pacing = std::move(pacing);
    return o;
  }

  std::shared_ptr<VirtualPacing> pacing_;
  AlsaToneOutput::Options options_;
  AlsaToneOutput out_;
};

// Drives an output on a virtual clock in lockstep: the clock moves a
// millisecond at a time, each step once the sound thread has caught up, so
// that what the thread does depends on the clock alone.
class Driver {
 public:
  Driver(FakeClock& clock, VirtualOutput& out) : clock_(clock), out_(out) {}

  // Each step waits for `caught_up` too, from now on: a sink that reads in
  // real time keeps up with a clock that moves only when the test moves it.
  void also_wait_for(std::function<bool()> caught_up) { caught_up_ = std::move(caught_up); }

  // False when the sound thread does not settle within a generous real time
  // (stuck in the library, or a loaded machine).
  bool settle() const {
    const auto give_up = steady_clock::now() + std::chrono::seconds(30);
    while (!out_.settled() || (caught_up_ && !caught_up_())) {
      if (steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    return true;
  }

  bool run_to(HwTime t) {
    while (clock_.now() < t) {
      if (!settle()) return false;
      clock_.set(std::min(t, clock_.now() + STEP));
      out_.clock_moved();
    }
    return settle();
  }

  // Runs on until the output is idle, at most to `limit`.
  bool run_until_idle(HwTime limit) {
    for (;;) {
      if (!settle()) return false;
      if (out_.idle()) return true;
      if (clock_.now() >= limit) return false;
      clock_.set(std::min(limit, clock_.now() + STEP));
      out_.clock_moved();
    }
  }

  // Posts the tones as the tone player does: the first two at once, each
  // later one when the tone two places ahead has one period left. Stops
  // early when `stop` holds after a step.
  template <class Stop>
  bool play_paced(const std::vector<Segment>& tones, Stop stop) {
    if (!run_to((tones[0].start - 1) * PERIOD)) return false;
    for (std::size_t i = 0; i < tones.size(); ++i) {
      if (i >= 2) {
        const Segment& ahead = tones[i - 2];
        const HwTime when = (ahead.start + ahead.periods - 1) * PERIOD;
        while (clock_.now() < when) {
          if (!run_to(std::min(when, clock_.now() + STEP))) return false;
          if (stop()) return true;
        }
      }
      out_.tone(tones[i].start, tones[i].divisor, tones[i].periods);
    }
    return settle();
  }
  bool play_paced(const std::vector<Segment>& tones) {
    return play_paced(tones, [] { return false; });
  }

  // Plays the alert paced, noting the sound thread's wake-ups when the
  // output first goes idle (the run given up); false as play_paced.
  bool play_alert_noting_give_up(std::optional<std::uint64_t>& wakeups_at_give_up) {
    const auto given_up = [&] {
      if (!wakeups_at_give_up && out_.idle()) wakeups_at_give_up = out_.wakeups();
      return false;
    };
    if (!play_paced(alert_from(P0), given_up)) return false;
    given_up();
    return true;
  }

 private:
  FakeClock& clock_;
  VirtualOutput& out_;
  std::function<bool()> caught_up_;
};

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
  fs::path fifo() const { return dir_ / "sink"; }
  fs::path output() const { return dir_ / "output.txt"; }

  void default_device(const std::string& definition) const {
    std::ofstream(dir_ / ".asoundrc") << "pcm.!default { " << definition << " }\n";
  }
  void capture_default_device() const {
    default_device("type file slave.pcm \"null\" file \"" + capture().string() + "\" format \"wav\"");
  }
  // Raw samples into a named pipe, as a sound server that may stop reading.
  void default_device_into_fifo() const {
    mkfifo(fifo().c_str(), 0600);
    default_device("type file slave.pcm \"null\" file \"" + fifo().string() + "\" format \"raw\"");
  }

  // Runs `body` in a child process with this HOME, its standard output and
  // error going to output(); returns the child's exit code, or -1 when it has
  // not ended within a generous real time (it is killed then).
  template <class Body>
  int run(Body body) const {
    return wait_for(start(body));
  }

  // The same child, started; the caller waits for it with wait_for().
  template <class Body>
  pid_t start(Body body) const {
    const pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", dir_.c_str(), 1);
      unsetenv("XDG_CONFIG_HOME");
      const int fd = open(output().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(fd, 1);
      dup2(fd, 2);
      _exit(body());
    }
    return pid;
  }

  static int wait_for(pid_t pid) {
    const auto give_up = steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (steady_clock::now() > give_up) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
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
    VirtualOutput out(clock);
    Driver drive(clock, out);
    post_all(out, alert_from(P0));
    return drive.run_until_idle((P0 + ALERT_PERIODS) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 1;
  });
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(box.read(box.output()), "");

  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format, 1);
  EXPECT_EQ(wav->channels, 1);
  EXPECT_EQ(wav->bits, 16);
  EXPECT_EQ(wav->rate, 48000u);
  const std::int64_t total = samples_for(ALERT_PERIODS);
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

// Tones that come as the tone player sends them, two ahead of what sounds,
// join into the same unbroken alert.
TEST(AlsaToneOutput, PacedTonesJoinIntoTheWholeAlert) {
  Sandbox box;
  box.capture_default_device();
  const int rc = box.run([&] {
    FakeClock clock(0);
    VirtualOutput out(clock);
    Driver drive(clock, out);
    if (!drive.play_paced(alert_from(P0))) return 1;
    return drive.run_until_idle((P0 + ALERT_PERIODS) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 2;
  });
  ASSERT_EQ(rc, 0);
  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(static_cast<std::int64_t>(wav->samples.size()), samples_for(ALERT_PERIODS));
  test::expect_alert(wav->samples, RATE, 0);
}

// A cut known before the stream reaches it ends the stream exactly there.
TEST(AlsaToneOutput, CutEndsTheStreamAtItsPeriod) {
  Sandbox box;
  box.capture_default_device();
  const int rc = box.run([&] {
    FakeClock clock(P0 * PERIOD);
    VirtualOutput out(clock);
    Driver drive(clock, out);
    post_all(out, alert_from(P0));
    out.cut(P0 + 1000);
    return drive.run_until_idle((P0 + ALERT_PERIODS) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 1;
  });
  ASSERT_EQ(rc, 0);
  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(static_cast<std::int64_t>(wav->samples.size()), samples_for(1000));
  EXPECT_EQ(std::count(wav->samples.begin(), wav->samples.end(), 0), 0);
}

// A cut behind what is already written stops the stream at once: nothing
// after the clock's lead reaches the device, and the output is idle with
// no more time passing.
TEST(AlsaToneOutput, LateCutDropsTheRest) {
  Sandbox box;
  box.capture_default_device();
  const AlsaToneOutput::Options options;
  const int rc = box.run([&] {
    FakeClock clock(P0 * PERIOD);
    VirtualOutput out(clock, options);
    Driver drive(clock, out);
    post_all(out, alert_from(P0));
    if (!drive.run_to((P0 + 500) * PERIOD) || out.idle()) return 1;  // must still be playing
    out.cut(P0 + 400);
    if (!drive.settle()) return 2;
    return out.idle() ? 0 : 3;
  });
  ASSERT_EQ(rc, 0);
  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  const auto n = static_cast<std::int64_t>(wav->samples.size());
  EXPECT_GE(n, samples_for(400));
  EXPECT_LE(n, (500 * PERIOD + options.ahead) * RATE / TIMER_CLOCK_HZ);
}

struct WakeCase {
  const char* name;
  std::vector<Segment> tones;
  bool paced;  // posted as the tone player does, or all at once
};

class SoundThreadWakeUps : public ::testing::TestWithParam<WakeCase> {};

// The sound thread sleeps while it plays: it wakes at most 12 times for
// every second of sound, and not at all once the sound is over.
TEST_P(SoundThreadWakeUps, AtMostTwelveASecondOfSound) {
  Sandbox box;
  box.capture_default_device();
  const WakeCase& c = GetParam();
  std::int64_t periods = 0;
  for (const Segment& s : c.tones) periods += s.periods;
  const double seconds = seconds_of(periods);
  const int rc = box.run([&] {
    FakeClock clock((c.tones[0].start - 1) * PERIOD);
    VirtualOutput out(clock);
    Driver drive(clock, out);
    if (c.paced ? !drive.play_paced(c.tones) : (post_all(out, c.tones), false)) return 1;
    const HwTime end = (c.tones.back().start + c.tones.back().periods) * PERIOD;
    if (!drive.run_until_idle(end + 60 * TIMER_CLOCK_HZ)) return 2;
    const std::uint64_t woken = out.wakeups();
    std::printf("%llu wake-ups in %.3f s of sound\n", static_cast<unsigned long long>(woken), seconds);
    std::fflush(stdout);
    if (static_cast<double>(woken) > 12 * seconds) return 3;
    if (!drive.run_to(clock.now() + 10 * TIMER_CLOCK_HZ)) return 4;
    return out.wakeups() == woken ? 0 : 5;
  });
  EXPECT_EQ(rc, 0) << box.read(box.output());
  const auto wav = parse_wav(box.read(box.capture()));
  ASSERT_TRUE(wav);
  EXPECT_EQ(static_cast<std::int64_t>(wav->samples.size()), samples_for(periods));
}

INSTANTIATE_TEST_SUITE_P(Schedules, SoundThreadWakeUps,
                         ::testing::Values(WakeCase{"PacedAlert", alert_from(P0), true},
                                           WakeCase{"AlertAtOnce", alert_from(P0), false},
                                           WakeCase{"TwentySecondTone", {{P0, 1491, 11652}}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a usable default device the run is given up at once, in silence
// and without a word on the terminal: the tones that continue it do not
// wake the sound thread.
TEST(AlsaToneOutput, NoDeviceGivesTheRunUpWithoutWakingAgain) {
  Sandbox box;
  box.default_device("type hw card \"NoSuchCard\"");
  const int rc = box.run([&] {
    FakeClock clock(0);
    VirtualOutput out(clock);
    Driver drive(clock, out);
    std::optional<std::uint64_t> at_give_up;
    if (!drive.play_alert_noting_give_up(at_give_up)) return 1;
    if (!at_give_up || *at_give_up > 2) return 2;
    if (!drive.run_until_idle((P0 + ALERT_PERIODS) * PERIOD)) return 3;
    return out.wakeups() == *at_give_up ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(box.read(box.output()), "");
  EXPECT_FALSE(fs::exists(box.capture()));
}

// The device is open only while sound is scheduled, a cut with nothing
// sounding starts nothing, and an output waiting for a tone far ahead goes
// away at once.
TEST(AlsaToneOutput, OpensTheDeviceOnlyForSound) {
  Sandbox box;
  box.capture_default_device();
  const int rc = box.run([&] {
    FakeClock clock(0);
    {
      VirtualOutput out(clock);
      Driver drive(clock, out);
      out.cut(10);
      if (!out.idle() || out.wakeups() != 0) return 1;
      if (!drive.run_until_idle(60 * TIMER_CLOCK_HZ)) return 2;
      if (fs::exists(box.capture())) return 3;
      out.tone(1'000'000, 1491, 66);
      if (out.idle()) return 4;
    }
    return 0;
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(box.read(box.output()), "");
}

// What the device opened is close-on-exec while it plays, so a print
// spooler started meanwhile inherits none of it, and all of it is closed
// when the run ends.
TEST(AlsaToneOutput, DeviceDescriptorsAreCloseOnExecAndGoWithTheRun) {
  Sandbox box;
  box.capture_default_device();
  const int rc = box.run([&] {
    const std::vector<int> before = alsa::open_descriptors();
    FakeClock clock(P0 * PERIOD);
    VirtualOutput out(clock);
    Driver drive(clock, out);
    post_all(out, alert_from(P0));
    if (!drive.run_to((P0 + 100) * PERIOD) || out.idle()) return 1;
    int added = 0;
    for (const int fd : alsa::open_descriptors()) {
      if (std::binary_search(before.begin(), before.end(), fd)) continue;
      ++added;
      if ((fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) return 10 + fd;
    }
    if (added == 0) return 2;
    if (!drive.run_until_idle((P0 + ALERT_PERIODS) * PERIOD + 60 * TIMER_CLOCK_HZ)) return 3;
    return alsa::open_descriptors() == before ? 0 : 4;
  });
  EXPECT_EQ(rc, 0);
}

// A named pipe, with the end that would read it.
class HeldFifo {
 public:
  explicit HeldFifo(const fs::path& path) : fd_(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {}
  ~HeldFifo() { close(fd_); }
  bool ok() const { return fd_ >= 0; }
  // Nothing waits in the pipe: its reader has taken all that was written.
  // Any end of the pipe tells.
  static bool empty(int fd) {
    int queued = 0;
    return ioctl(fd, FIONREAD, &queued) == 0 && queued == 0;
  }
  // Reads what is there now; false at the end (no writer and nothing left).
  bool drain(std::string* into = nullptr) {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n > 0) {
        if (into) into->append(buf, static_cast<std::size_t>(n));
        continue;
      }
      return n < 0 && errno == EAGAIN;
    }
  }

 private:
  int fd_;
};

// A sink that stops taking samples (a pipe that is held open and never
// read) gives the run up: the rest of the alert does not wake the sound
// thread. Once the sink reads again, the next alert reaches it whole, to
// the last sample the library held back until the end.
TEST(AlsaToneOutput, StalledSinkIsGivenUpAndTriedAgainAtTheNextAlert) {
  Sandbox box;
  box.default_device_into_fifo();
  HeldFifo sink(box.fifo());
  ASSERT_TRUE(sink.ok());
  int to_parent[2], to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  const std::int64_t second = P0 + ALERT_PERIODS + 10'000;
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("HOME", box.fifo().parent_path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    const int code = [&] {
      FakeClock clock(0);
      VirtualOutput out(clock);
      Driver drive(clock, out);
      std::optional<std::uint64_t> at_give_up;
      if (!drive.play_alert_noting_give_up(at_give_up)) return 1;
      if (!at_give_up) return 2;  // still playing into the stalled pipe
      if (out.wakeups() != *at_give_up) return 3;
      char c = 'g';
      if (write(to_parent[1], &c, 1) != 1 || read(to_child[0], &c, 1) != 1) return 4;
      // The reader drains the pipe in real time, which the virtual clock
      // would outrun by far: it moves on only once the pipe is empty, as
      // it would with a sound server that keeps up.
      const int pipe_end = open(box.fifo().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (pipe_end < 0) return 7;
      drive.also_wait_for([pipe_end] { return HeldFifo::empty(pipe_end); });
      if (!drive.play_paced(alert_from(second))) return 5;
      return drive.run_until_idle((second + ALERT_PERIODS) * PERIOD + 60 * TIMER_CLOCK_HZ) ? 0 : 6;
    }();
    _exit(code);
  }
  // The first alert's stale samples go; from then on everything is kept.
  char c = 0;
  ASSERT_EQ(read(to_parent[0], &c, 1), 1);
  sink.drain();
  ASSERT_EQ(write(to_child[1], &c, 1), 1);
  std::string raw;
  int status = 0;
  const auto give_up = steady_clock::now() + std::chrono::seconds(60);
  while (waitpid(pid, &status, WNOHANG) == 0 && steady_clock::now() < give_up) {
    sink.drain(&raw);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  sink.drain(&raw);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);
  if (steady_clock::now() >= give_up) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status)) << status;
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::vector<std::int16_t> samples(raw.size() / 2);
  std::memcpy(samples.data(), raw.data(), samples.size() * 2);
  EXPECT_EQ(static_cast<std::int64_t>(samples.size()), samples_for(ALERT_PERIODS));
  test::expect_alert(samples, RATE, 0);
}

// A cut while a reader takes the pipe drops what the library still holds
// rather than writing it out, which the pipe could not take at once.
TEST(AlsaToneOutput, CutIntoAPipeThatIsReadStopsCleanly) {
  Sandbox box;
  box.default_device_into_fifo();
  HeldFifo sink(box.fifo());
  ASSERT_TRUE(sink.ok());
  const pid_t pid = box.start([&] {
    FakeClock clock(0);
    VirtualOutput out(clock);
    Driver drive(clock, out);
    const auto playing_at_400 = [&] { return clock.now() >= (P0 + 400) * PERIOD; };
    if (!drive.play_paced(alert_from(P0), playing_at_400) || out.idle()) return 1;
    out.cut(P0 + 400);
    return drive.settle() && out.idle() ? 0 : 2;
  });
  // The reader starts after the fork: the child has one thread of its own.
  std::atomic<bool> done{false};
  std::string raw;
  std::thread reader([&] {
    while (!done.load()) {
      sink.drain(&raw);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    sink.drain(&raw);
  });
  const int rc = Sandbox::wait_for(pid);
  done.store(true);
  reader.join();
  EXPECT_EQ(rc, 0);
  EXPECT_LE(static_cast<std::int64_t>(raw.size()) / 2, samples_for(ALERT_PERIODS));
}

// A pipe that no one opens for reading blocks the library inside its open
// for good; the output goes away all the same, leaving that thread behind.
TEST(AlsaToneOutput, EndsWhileTheLibraryIsStuckInOpen) {
  Sandbox box;
  box.default_device_into_fifo();
  const int rc = box.run([&] {
    FakeClock clock(P0 * PERIOD);
    auto out = std::make_unique<VirtualOutput>(clock);
    post_all(*out, alert_from(P0));
    // Wait until the sound thread is in that open.
    const auto give_up = steady_clock::now() + std::chrono::seconds(30);
    for (bool in_open = false; !in_open;) {
      if (steady_clock::now() > give_up) return 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        long call = -1;
        std::ifstream(task.path() / "syscall") >> call;
        in_open = in_open || (name == "idm-sound" && call == SYS_openat);
      }
    }
    out.reset();
    return 0;
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
}  // namespace idm::host
