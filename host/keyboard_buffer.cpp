#include "host/keyboard_buffer.h"

namespace idm::host {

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

bool KeyboardBuffer::push_or_wait(const KeyEvent& key) {
  std::unique_lock lock(mutex_);
  if (keys_.size() >= CAPACITY && readers_ > 0 && !stopped_) {
    ++waiting_;
    room_.wait(lock, [this] { return keys_.size() < CAPACITY || readers_ == 0 || stopped_; });
    --waiting_;
  }
  if (keys_.size() >= CAPACITY) return false;
  keys_.push_back(key);
  return true;
}

std::optional<KeyEvent> KeyboardBuffer::pop() {
  std::optional<KeyEvent> key;
  {
    std::lock_guard lock(mutex_);
    if (keys_.empty()) return std::nullopt;
    key = keys_.front();
    keys_.pop_front();
  }
  room_.notify_all();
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
  {
    std::lock_guard lock(mutex_);
    keys_.clear();
  }
  room_.notify_all();
}

void KeyboardBuffer::attach_reader() {
  std::lock_guard lock(mutex_);
  ++readers_;
}

void KeyboardBuffer::detach_reader() {
  {
    std::lock_guard lock(mutex_);
    --readers_;
  }
  room_.notify_all();
}

void KeyboardBuffer::stop_waiting() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  room_.notify_all();
}

int KeyboardBuffer::waiting_pushers() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace idm::host
