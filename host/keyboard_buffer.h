// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "host/key_event.h"

namespace idm::host {

// Whether the platform's own keyboard handling stores a key it is passed:
// presses of keys that give a code do; releases, the modifiers and the lock
// keys do not (Ctrl+Scroll Lock, the Break key, does, as an empty code).
bool enters_buffer(const KeyEvent& key);

// The keyboard buffer of the platform: key presses that the key hook passed
// on, in order. Bounded like a PC's buffer (15 keys); a key that finds it
// full is dropped, so a key held for hours does not grow memory. While
// someone will read it (line input reads, or keys are kept for the next
// question), the keyboard side holds such a key back instead and offers it
// again when room appears, so that a paste longer than the buffer arrives
// whole: the rest waits in the terminal's own input queue.
class KeyboardBuffer {
 public:
  static constexpr std::size_t CAPACITY = 15;

  // Any thread. False when the buffer was full and the key was dropped.
  bool push(const KeyEvent& key);
  // The keyboard side, before a key that enters the buffer: true when it
  // may go on (there is room, or nobody will read and a push drops it);
  // false when it must wait, and then `on_room` is called once it may.
  bool room_or_drop();
  std::optional<KeyEvent> pop();
  bool empty() const;
  std::size_t size() const;
  void clear();

  // Line input reads the buffer from now on / no more.
  void attach_reader();
  void detach_reader();
  // Keys wait for a reader even while none is attached: between the
  // questions of one station entry.
  void keep_keys(bool keep);
  // Nothing waits for room from now on: the program is ending.
  void stop_waiting();
  // Called, on the thread that made room, after room_or_drop said wait.
  void on_room(std::function<void()> callback);

 private:
  bool must_wait() const;  // mutex held
  void room_made(std::unique_lock<std::mutex>& lock);

  mutable std::mutex mutex_;
  std::deque<KeyEvent> keys_;
  std::function<void()> on_room_;
  int readers_ = 0;
  bool keep_ = false;
  bool stopped_ = false;
  bool waiting_ = false;  // room_or_drop said wait, and no room came since
};

// Attaches line input to the buffer for the time of one input.
class ReaderScope {
 public:
  explicit ReaderScope(KeyboardBuffer& buffer) : buffer_(buffer) { buffer_.attach_reader(); }
  ~ReaderScope() { buffer_.detach_reader(); }
  ReaderScope(const ReaderScope&) = delete;
  ReaderScope& operator=(const ReaderScope&) = delete;

 private:
  KeyboardBuffer& buffer_;
};

}  // namespace idm::host
