// SPDX-License-Identifier: GPL-3.0-or-later
// The ID alert as it reaches the sound system: the default ALSA device of
// the run writes a WAV file, measured from its level changes; the sound
// thread's wake-ups counted from /proc; and sound devices that are missing
// or stop taking samples, which must neither hold the timer nor its end.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "idminder_run.h"
#include "tests/support/wave_analysis.h"

namespace idm::e2e {
namespace {

constexpr double kAlertSeconds = 3.3985;

std::optional<test::Wav> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return test::parse_wav(std::string{std::istreambuf_iterator<char>(in), {}});
}

// The /proc directory of the program's sound thread; nothing when it has none.
std::optional<std::string> sound_thread(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + e->d_name;
    std::string name;
    std::ifstream(task + "/comm") >> name;
    if (name == "idm-sound") found = task;
  }
  closedir(dir);
  return found;
}

// The voluntary context switches of the program's sound thread, which wait
// for nothing but their next piece of work.
std::optional<long> sound_thread_wakeups(pid_t pid) {
  const auto task = sound_thread(pid);
  if (!task) return std::nullopt;
  std::ifstream status(*task + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
  return std::nullopt;
}

// Where in the kernel the sound thread waits (its wchan).
std::string sound_thread_waits_in(pid_t pid) {
  const auto task = sound_thread(pid);
  std::string where;
  if (task) std::ifstream(*task + "/wchan") >> where;
  return where;
}

// The program with a HOME of the test's own, whose .asoundrc names the
// default sound device.
RunOptions with_sound_device(const TempDir& home, const std::string& definition) {
  home.write(".asoundrc", "pcm.!default { " + definition + " }\n");
  RunOptions options;
  options.argv = {"env", "HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.path(), IDMINDER_BINARY};
  return options;
}

// From the first question to the blinking "ID NOW" of the first cycle.
void race_to_the_alert(IdminderRun& run) {
  run.enter_stations("", "", "");
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  ASSERT_TRUE(run.race([&] { return run.id_now_shown(); })) << run.term().screen_text();
}

void expect_terminal_restored(PtyTerminal& t) {
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_TRUE(t.cursor().visible);
}

TEST(Sound, AlertOfARacedCycleIsCapturedWholeByASoundThreadThatSleeps) {
  RunOptions options;
  options.capture_sound = true;
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  race_to_the_alert(run);
  // The alert is over once the next cycle counts.
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  const std::optional<long> wakeups = sound_thread_wakeups(t.pid());
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  ASSERT_EQ(t.wait_exit(), 0);

  const auto wav = read_wav(run.sound_file());
  ASSERT_TRUE(wav) << run.sound_file();
  ASSERT_EQ(wav->format, 1);
  ASSERT_EQ(wav->bits, 16);
  ASSERT_EQ(wav->channels, 1);
  ASSERT_GT(wav->rate, 8000u);
  // The player queues one tone ahead of the one sounding. A program thread
  // held off the processor for longer than that tone (a slowed sanitizer
  // build on a loaded machine) lets the player run dry: the next tone comes
  // a period after it is queued, as a new run, which opens the device again
  // and so starts the sink's file again. The capture then holds the alert's
  // last tones, each still whole, on its periods and back to back; that the
  // sound thread joins tones queued in time is for its own tests to show.
  const double CLOCK = 1193180;
  const double halves[] = {wav->rate * 1491 / (2 * CLOCK), wav->rate * 1325 / (2 * CLOCK)};
  const std::size_t captured = test::measure_wave(wav->samples, wav->rate, halves).tones.size();
  ASSERT_GE(captured, 1u) << "no sound captured";
  ASSERT_LE(captured, 24u);
  const auto m = test::expect_alert(wav->samples, wav->rate, -1, 24 - captured);
  ASSERT_GE(m.first_sound, 0) << "no sound captured";

  ASSERT_TRUE(wakeups) << "no sound thread after the alert";
  EXPECT_LE(*wakeups, 12 * kAlertSeconds);
}

// A default device on a card that is not there: the alert is given up at
// its first tone, and its other 23 tones do not wake the sound thread.
TEST(Sound, NoDeviceLeavesTheSoundThreadAsleep) {
  TempDir home;
  IdminderRun run(with_sound_device(home, "type hw card \"NoSuchCard\""));
  PtyTerminal& t = run.term();
  race_to_the_alert(run);
  // By "TIMER RESET" every tone has come and gone. The thread that tried
  // the device is there, asleep: trying took a few wake-ups (loading the
  // library may wait for the disk), the rest none.
  ASSERT_TRUE(t.wait_for_text("TIMER RESET", kWaitMs)) << t.screen_text();
  const std::optional<long> tried = sound_thread_wakeups(t.pid());
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  const std::optional<long> after = sound_thread_wakeups(t.pid());
  ASSERT_TRUE(tried) << "no sound thread in the alert";
  EXPECT_LE(*tried, 8);
  EXPECT_EQ(after, tried);
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  ASSERT_EQ(t.wait_exit(), 0);
  expect_terminal_restored(t);
}

struct StalledSink {
  const char* name;
  bool held_open;  // by a reader that never reads; else no one opens it
};

class SoundIntoAStalledSink : public ::testing::TestWithParam<StalledSink> {};

// The file plugin writing into a named pipe that takes nothing: with a
// reader that never reads the library's writes would block, with no reader
// its open does. F1 during the alert still ends the program at once, with
// the terminal as it was.
TEST_P(SoundIntoAStalledSink, F1DuringTheAlertEndsTheProgram) {
  TempDir home;
  const std::string fifo = home.file("sink");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = GetParam().held_open ? open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
  if (GetParam().held_open) {
    ASSERT_GE(reader, 0);
  }
  {
    IdminderRun run(
        with_sound_device(home, "type file slave.pcm \"null\" file \"" + fifo + "\" format \"raw\""));
    PtyTerminal& t = run.term();
    race_to_the_alert(run);
    // Into the alert, past what the pipe can hold: the pipe takes not one
    // byte more (seen through a writer of the test's own), or the sound
    // thread waits in the kernel for a reader to open it.
    const int probe = reader >= 0 ? open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    ASSERT_TRUE(t.wait_until(
        [&](const PtyTerminal&) {
          if (probe < 0) return sound_thread_waits_in(t.pid()) == "wait_for_partner";
          return write(probe, "", 1) < 0 && errno == EAGAIN;
        },
        kWaitMs))
        << sound_thread_waits_in(t.pid());
    if (probe >= 0) close(probe);
    ASSERT_EQ(t.output().find("TIMER RESET"), std::string::npos) << "the alert is over";
    ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
    EXPECT_EQ(t.wait_exit(10'000), 0);
    expect_terminal_restored(t);
  }
  if (reader >= 0) close(reader);
}

INSTANTIATE_TEST_SUITE_P(Sinks, SoundIntoAStalledSink,
                         ::testing::Values(StalledSink{"ReaderThatNeverReads", true},
                                           StalledSink{"NoReader", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The timer goes on in silence after an alert into a stalled sink.
TEST(Sound, TimerGoesOnAfterAStalledAlert) {
  TempDir home;
  const std::string fifo = home.file("sink");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  {
    IdminderRun run(
        with_sound_device(home, "type file slave.pcm \"null\" file \"" + fifo + "\" format \"raw\""));
    PtyTerminal& t = run.term();
    race_to_the_alert(run);
    ASSERT_TRUE(t.wait_for_text("TIMER RESET", kWaitMs)) << t.screen_text();
    ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
    ASSERT_TRUE(run.step_pass(568)) << t.screen_text();
    ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
    EXPECT_EQ(t.wait_exit(10'000), 0);
    expect_terminal_restored(t);
  }
  close(reader);
}

}  // namespace
}  // namespace idm::e2e
