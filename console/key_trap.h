// SPDX-License-Identifier: GPL-3.0-or-later
// The function-key trap: the keyboard side (keyboard_hook, on the host's
// keyboard thread) raises flags for trapped keys; the program side
// (poll_keys, run by the frame's checks and waits) turns them into
// occurrences in the frame's event slots.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "console/clock.h"
#include "console/frame.h"
#include "console/text_screen.h"
#include "host/host.h"

namespace idm::console {

class KeyTrap {
 public:
  static constexpr int KEY_COUNT = 32;

  KeyTrap(Frame& frame, host::Host& host, TextScreen& screen, Clock& clock)
      : frame_(frame), host_(host), screen_(screen), clock_(clock) {}

  // Frame actions.
  void start();
  void end();

  void enable_key_trap(int key);
  void arm_key_trap(int key, Handler handler);
  void poll_keys();

  // Keyboard side: every key transition. True when the key was consumed.
  bool keyboard_hook(const host::KeyEvent& key);

  bool paused() const { return paused_.load(std::memory_order_acquire); }

  // The key number a make code stands for, or 0.
  static int key_number(std::uint8_t make);

 private:
  void raise_flags();

  struct Entry {
    std::atomic<bool> usable{false};
    std::atomic<bool> trapping{false};
    std::atomic<bool> hit{false};
  };

  Frame& frame_;
  host::Host& host_;
  TextScreen& screen_;
  Clock& clock_;
  std::array<Entry, KEY_COUNT> entries_{};
  std::atomic<bool> keys_waiting_{false};
  std::atomic<bool> echo_request_{false};
  std::atomic<bool> pause_request_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> installed_{false};
};

}  // namespace idm::console
