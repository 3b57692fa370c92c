#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "host/key_event.h"

namespace idm::host {

// The keyboard buffer of the platform: key presses that the key hook passed
// on, in order. Bounded like a PC's buffer (15 keys); a key that finds it
// full is dropped, so a key held for hours does not grow memory.
// Whether the platform's own keyboard handling stores a key it is passed:
// presses of keys that give a code do; releases, the modifiers and the lock
// keys do not (Ctrl+Scroll Lock, the Break key, does, as an empty code).
bool enters_buffer(const KeyEvent& key);

class KeyboardBuffer {
 public:
  static constexpr std::size_t CAPACITY = 15;

  // Any thread. False when the buffer was full and the key was dropped.
  bool push(const KeyEvent& key);
  std::optional<KeyEvent> pop();
  bool empty() const;
  std::size_t size() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::deque<KeyEvent> keys_;
};

}  // namespace idm::host
