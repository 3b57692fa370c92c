// SPDX-License-Identifier: GPL-3.0-or-later
#include "console/key_trap.h"

namespace idm::console {

namespace scan = host::scan;

int KeyTrap::key_number(std::uint8_t make) {
  if (make >= scan::F1 && make <= scan::F10) return make - scan::F1 + 1;
  switch (make) {
    case scan::UP: return 11;
    case scan::LEFT: return 12;
    case scan::RIGHT: return 13;
    case scan::DOWN: return 14;
    case scan::F11: return 30;
    case scan::F12: return 31;
    default: return 0;
  }
}

void KeyTrap::start() {
  for (int k = 0; k < KEY_COUNT; ++k) {
    entries_[k].usable = (k >= 1 && k <= 14) || k == 30 || k == 31;
    entries_[k].trapping = false;
    entries_[k].hit = false;
  }
  keys_waiting_ = echo_request_ = pause_request_ = paused_ = false;
  // A full list of the frame's event sources is a table too small, as a
  // full table of the run-time's is: its error.
  if (!frame_.add_poller([this] { poll_keys(); })) frame_.raise_error(error::OUT_OF_MEMORY);
  frame_.set_wait_poller([this] { poll_keys(); });
  installed_ = true;
  host_.keyboard().install_hook([this](const host::KeyEvent& key) { return keyboard_hook(key); });
}

void KeyTrap::end() {
  installed_ = false;
  host_.keyboard().remove_hook();
}

void KeyTrap::enable_key_trap(int key) {
  if (key < 0 || (key > 25 && key != 30 && key != 31)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  const int first = key == 0 ? 1 : key, last = key == 0 ? KEY_COUNT - 1 : key;
  for (int k = first; k <= last; ++k) {
    if (key == 0 && !entries_[k].usable) continue;
    if (frame_.slot(k).state == TrapState::Off) entries_[k].trapping.store(true, std::memory_order_release);
    frame_.set_trap_state(k, TrapState::On);
  }
}

void KeyTrap::arm_key_trap(int key, Handler handler) {
  if (key < 1 || (key > 25 && key != 30 && key != 31)) frame_.raise_error(error::ILLEGAL_FUNCTION_CALL);
  frame_.bind_trap_handler(key, std::move(handler));
}

void KeyTrap::raise_flags() {
  // Called from the key hook: the host wakes the program after it.
  keys_waiting_.store(true, std::memory_order_release);
  frame_.request_poll();
}

bool KeyTrap::keyboard_hook(const host::KeyEvent& key) {
  if (!installed_.load(std::memory_order_acquire)) return false;
  const bool extended = key.extended;
  const std::uint8_t make = key.make;
  // Every press, modifiers and repeats included, ends a running pause.
  if (key.is_press()) clock_.on_key_down();
  // Ctrl+PrtSc (also Ctrl with the keypad *) switches printer echo.
  if (key.ctrl && make == scan::KP_STAR && key.is_press()) {
    echo_request_.store(true, std::memory_order_release);
    raise_flags();
  }
  const bool paused = paused_.load(std::memory_order_acquire);
  // While frozen, a release counts as a press of the same key.
  const bool press = key.is_press() || paused;
  if (!press) return false;
  // A trapped key, whatever the modifiers.
  if (!extended) {
    const int k = key_number(make);
    if (k != 0 && entries_[k].usable.load(std::memory_order_acquire) &&
        entries_[k].trapping.load(std::memory_order_acquire)) {
      entries_[k].hit.store(true, std::memory_order_release);
      raise_flags();
      return true;
    }
  }
  // Ctrl+Num Lock (the Pause key) freezes the program; with Alt it does nothing.
  if (key.ctrl && make == scan::NUM_LOCK) {
    if (!key.alt && !paused) pause_request_.store(true, std::memory_order_release);
    raise_flags();
    return true;
  }
  if (paused) {
    // The extended prefix byte of a grey key is itself a key that resumes.
    if (extended) {
      pause_request_.store(true, std::memory_order_release);
      raise_flags();
      return true;
    }
    switch (make) {
      case scan::INS:
      case scan::CAPS_LOCK:
      case scan::NUM_LOCK:
      case scan::SCROLL_LOCK:
      case scan::ALT: return true;
      case scan::CTRL:
      case scan::LSHIFT:
      case scan::RSHIFT: return false;
      default:
        pause_request_.store(true, std::memory_order_release);
        raise_flags();
        return true;
    }
  }
  return false;
}

void KeyTrap::poll_keys() {
  for (;;) {
    if (keys_waiting_.exchange(false, std::memory_order_acq_rel)) {
      bool served = false;
      if (echo_request_.exchange(false, std::memory_order_acq_rel)) {
        screen_.toggle_printer_echo();
        served = true;
      } else {
        for (int k = 1; k < KEY_COUNT && !served; ++k) {
          Entry& e = entries_[k];
          if (e.usable.load(std::memory_order_acquire) && e.trapping.load(std::memory_order_acquire) &&
              e.hit.exchange(false, std::memory_order_acq_rel)) {
            frame_.record_occurrence(k);
            served = true;
          }
        }
        if (!served && pause_request_.exchange(false, std::memory_order_acq_rel)) {
          paused_.store(!paused_.load(std::memory_order_acquire), std::memory_order_release);
          served = true;
        }
      }
      if (served) {
        keys_waiting_.store(true, std::memory_order_release);
        continue;
      }
    }
    if (!paused_.load(std::memory_order_acquire)) return;
    // Frozen: the program stands still here until a key ends the freeze.
    if (!keys_waiting_.load(std::memory_order_acquire)) host_.wait(std::nullopt);
  }
}

}  // namespace idm::console
