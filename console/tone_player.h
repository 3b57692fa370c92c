// SPDX-License-Identifier: GPL-3.0-or-later
// Speaker tones: a short queue of tones and the player that sounds them one
// after another, every PLAYER_PERIOD, with no gap between them.
#pragma once

#include <cstdint>
#include <deque>

#include "console/frame.h"
#include "host/host.h"

namespace idm::console {

using host::PLAYER_PERIOD;  // 2,048 timer clock periods, 32 per clock tick

struct Tone {
  std::uint16_t period_count = 0;
  std::uint16_t divisor = 0;
};

// The player is not a thread of its own: its periods lie on a fixed grid of
// the host's monotonic clock (period p starts at p * PLAYER_PERIOD, so every
// 32nd period is a clock tick boundary), and the program thread carries out
// the periods that have passed whenever it looks at the queue. What the
// speaker does in each period goes to the host's tone output as a schedule
// as soon as a tone is queued, so the sound never waits for the program.
class TonePlayer {
 public:
  TonePlayer(Frame& frame, host::Host& host) : frame_(frame), host_(host) {}

  // Frame actions: the queue's storage, and the cut-off at the end.
  void start();
  void end() { stop_sound(); }

  void play_tone(std::int16_t frequency, float duration);
  void start_player();
  void stop_sound();
  // The console bell waits here while tones play.
  void wait_until_stopped();

  // The queue's counters, brought up to the current player period.
  std::uint16_t tones_waiting();
  std::uint16_t periods_left();
  bool player_running();

 private:
  struct State {
    std::deque<Tone> queue;
    std::uint16_t tones_waiting = 0;
    std::uint16_t periods_left = 0;
    bool running = false;
    std::int64_t next_period = 0;  // the first period not yet carried out
    // One player period. False when the player stopped in it.
    bool step();
  };
  void advance();
  // The start time of the first period at which `done` holds, carrying the
  // player forward on a copy of its state.
  template <typename Done>
  host::HwTime time_when(Done done) const;

  Frame& frame_;
  host::Host& host_;
  State state_;
  std::int64_t schedule_end_ = 0;  // the period at which the last queued tone ends
};

}  // namespace idm::console
