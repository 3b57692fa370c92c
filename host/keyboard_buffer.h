#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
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
// full is dropped, so a key held for hours does not grow memory. While line
// input reads from it, a keyboard thread may wait for room instead
// (push_or_wait), so that a paste longer than the buffer arrives whole: the
// rest waits in the terminal's own input queue.
class KeyboardBuffer {
 public:
  static constexpr std::size_t CAPACITY = 15;

  // Any thread. False when the buffer was full and the key was dropped.
  bool push(const KeyEvent& key);
  // The keyboard thread: like push, but while a reader is attached and the
  // buffer is full, waits until there is room, the reader leaves or
  // stop_waiting() is called.
  bool push_or_wait(const KeyEvent& key);
  std::optional<KeyEvent> pop();
  bool empty() const;
  std::size_t size() const;
  void clear();

  // Line input reads the buffer from now on / no more.
  void attach_reader();
  void detach_reader();
  // Ends every wait for room, now and later: the program is ending.
  void stop_waiting();
  // How many keyboard threads wait for room now.
  int waiting_pushers() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<KeyEvent> keys_;
  int readers_ = 0;
  int waiting_ = 0;
  bool stopped_ = false;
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
