// SPDX-License-Identifier: GPL-3.0-or-later
// The speaker on ALSA's default playback device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "host/host.h"
#include "host/sound/sound_pacing.h"

namespace idm::host {

// Plays the tone schedule through ALSA's "default" PCM. tone() and cut() only
// note the schedule and return; a sound thread of its own, started with the
// first tone, opens the device when a run of back-to-back segments begins,
// writes the square wave well ahead of the host clock `now`, and closes the
// device when the run ends or is cut. The null and file devices take samples
// as fast as they come, so the clock, not the device, sets the pace.
//
// Nothing outside can hold the program: the sound thread never holds a lock
// while it calls the library, every wait on the device is bounded, and the
// end waits for the thread only a moment. A device that cannot be opened, or
// does not take its samples in time, is given up for the rest of the run:
// the tones that continue it do not even wake the thread, and the next run
// tries the device again.
class AlsaToneOutput : public ToneOutput {
 public:
  struct Options {
    std::uint32_t rate = 48000;
    // How far the written samples run ahead of the clock. The thread tops up
    // when half of it has played: a long tone wakes it four times a second.
    HwTime ahead = TIMER_CLOCK_HZ / 2;
    // The room asked of the device, deeper than `ahead` so that a top-up
    // does not find it full; a cut drops what it holds.
    unsigned buffer_us = 1'000'000;
    // How the sound thread waits; real time when not given.
    std::shared_ptr<SoundPacing> pacing;
  };

  // How long the end waits for the sound thread before leaving it behind,
  // stuck in a library call that does not return.
  static constexpr std::chrono::milliseconds END_WAIT{500};

  // `now` is called from the sound thread and must be safe there; never
  // after the destructor has begun.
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
  struct Event;
  struct Shared;
  class SoundThread;

  void post(const Event& event);
  void start_thread();

  std::shared_ptr<Shared> shared_;  // kept alive by a thread left behind
  std::thread thread_;
};

}  // namespace idm::host
