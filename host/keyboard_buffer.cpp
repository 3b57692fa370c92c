// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/keyboard_buffer.h"

namespace idm::host {

// Filters key presses and queues them in a bounded deque guarded by one mutex. The producer asks
// room_or_drop first; a refusal sets waiting_, and every change that can end the wait goes through
// room_made, which clears the flag and runs the callback once. push itself does not block.
bool enters_buffer(const KeyEvent& key) {
  if (key.release) return false;
  switch (key.make) {
    case scan::CTRL:
    case scan::LSHIFT:
    case scan::RSHIFT:
    case scan::ALT:
    case scan::CAPS_LOCK:
    case scan::NUM_LOCK: return false;
    case scan::SCROLL_LOCK: return key.ctrl;
    default: return true;
  }
}

bool KeyboardBuffer::push(const KeyEvent& key) {
  std::lock_guard lock(mutex_);
  if (keys_.size() >= CAPACITY) return false;
  keys_.push_back(key);
  return true;
}

bool KeyboardBuffer::must_wait() const {
  return keys_.size() >= CAPACITY && (readers_ > 0 || keep_) && !stopped_;
}

bool KeyboardBuffer::room_or_drop() {
  std::lock_guard lock(mutex_);
  waiting_ = must_wait();
  return !waiting_;
}

// The callback is copied under the lock and run after unlocking, so it can call back into the
// buffer without deadlocking on the non-recursive mutex. Callers must not touch guarded members
// afterwards.
void KeyboardBuffer::room_made(std::unique_lock<std::mutex>& lock) {
  if (!waiting_ || must_wait()) return;
  waiting_ = false;
  const std::function<void()> callback = on_room_;
  lock.unlock();
  if (callback) callback();
}

std::optional<KeyEvent> KeyboardBuffer::pop() {
  std::unique_lock lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  const KeyEvent key = keys_.front();
  keys_.pop_front();
  room_made(lock);
  return key;
}

bool KeyboardBuffer::empty() const {
  std::lock_guard lock(mutex_);
  return keys_.empty();
}

std::size_t KeyboardBuffer::size() const {
  std::lock_guard lock(mutex_);
  return keys_.size();
}

void KeyboardBuffer::clear() {
  std::unique_lock lock(mutex_);
  keys_.clear();
  room_made(lock);
}

void KeyboardBuffer::attach_reader() {
  std::lock_guard lock(mutex_);
  ++readers_;
}

void KeyboardBuffer::detach_reader() {
  std::unique_lock lock(mutex_);
  --readers_;
  // With 15 keys queued and keep_ false, the last reader leaving ends the wait without freeing a
  // slot, so the next push drops its key.
  room_made(lock);
}

void KeyboardBuffer::keep_keys(bool keep) {
  std::unique_lock lock(mutex_);
  keep_ = keep;
  room_made(lock);
}

void KeyboardBuffer::stop_waiting() {
  std::unique_lock lock(mutex_);
  stopped_ = true;
  room_made(lock);
}

void KeyboardBuffer::on_room(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  on_room_ = std::move(callback);
}

}  // namespace idm::host
