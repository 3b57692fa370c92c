// The speaker on ALSA's default playback device.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/host.h"

namespace idm::host {

// Plays the tone schedule through ALSA's "default" PCM. tone() and cut() only
// note the schedule and return; a sound thread of its own opens the device
// when a run of back-to-back segments begins, writes the square wave a little
// ahead of the host clock `now` and closes the device when the run ends or is
// cut. The null and file devices take samples as fast as they come, so the
// clock, not the device, sets the pace. Without a usable device the sound is
// dropped silently and nothing else changes.
class AlsaToneOutput : public ToneOutput {
 public:
  struct Options {
    std::uint32_t rate = 48000;
    // How far the written samples run ahead of the clock.
    HwTime ahead = TIMER_CLOCK_HZ * 40 / 1000;
    // Longest real-time sleep between two top-ups while sound plays; short
    // for a clock that runs faster than real time.
    std::chrono::microseconds max_sleep{20'000};
  };

  // `now` is called from the sound thread and must be safe there.
  explicit AlsaToneOutput(std::function<HwTime()> now);
  AlsaToneOutput(std::function<HwTime()> now, Options options);
  ~AlsaToneOutput() override;

  AlsaToneOutput(const AlsaToneOutput&) = delete;
  AlsaToneOutput& operator=(const AlsaToneOutput&) = delete;

  void tone(std::int64_t start, std::uint16_t divisor, std::uint32_t periods) override;
  void cut(std::int64_t at) override;

  // Nothing scheduled and no stream open.
  bool idle() const;

 private:
  struct Event {
    bool is_cut = false;
    std::int64_t start = 0;  // the cut's period for a cut
    std::uint16_t divisor = 0;
    std::uint32_t periods = 0;
  };
  class Schedule;

  void post(const Event& event);
  void sound_thread();
  // Plays the schedule's next run to its end; false once the object is
  // going away.
  bool play(Schedule& schedule);
  // Takes the events posted so far; false once the object is going away.
  bool take(std::vector<Event>& events);
  // Sleeps up to `how_long` of the host clock, less when an event comes.
  void nap(HwTime how_long);

  const std::function<HwTime()> now_;
  const Options options_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Event> events_;
  bool busy_ = false;  // the sound thread holds a schedule
  bool stop_ = false;

  std::thread thread_;  // last: starts once the rest is set up
};

}  // namespace idm::host
