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

std::optional<KeyEvent> KeyboardBuffer::pop() {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  KeyEvent key = keys_.front();
  keys_.pop_front();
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
  std::lock_guard lock(mutex_);
  keys_.clear();
}

}  // namespace idm::host
