// The keyboard buffer: 15 keys; while line input reads, the keyboard thread
// waits for room instead of dropping a key, and that wait always ends.
#include "host/keyboard_buffer.h"

#include <gtest/gtest.h>

#include <thread>

namespace idm::host {
namespace {

KeyEvent key(std::uint8_t ch) {
  return KeyEvent{.make = 0x1E, .ch = ch};
}

void fill(KeyboardBuffer& b) {
  for (std::size_t i = 0; i < KeyboardBuffer::CAPACITY; ++i) ASSERT_TRUE(b.push(key('a')));
}

// Spins (without a time bound: the test run's own timeout catches a hang)
// until the pusher thread waits for room.
void until_waiting(const KeyboardBuffer& b, int n) {
  while (b.waiting_pushers() != n) std::this_thread::yield();
}

TEST(KeyboardBuffer, FullDropsWithoutAReader) {
  KeyboardBuffer b;
  fill(b);
  EXPECT_FALSE(b.push(key('x')));
  EXPECT_FALSE(b.push_or_wait(key('x')));  // nobody reads: the countdown
  EXPECT_EQ(b.size(), KeyboardBuffer::CAPACITY);
}

TEST(KeyboardBuffer, WithAReaderAFullBufferWaitsForRoom) {
  KeyboardBuffer b;
  ReaderScope reading(b);
  fill(b);
  bool pushed = false;
  std::thread pusher([&] { pushed = b.push_or_wait(key('z')); });
  until_waiting(b, 1);
  for (std::size_t i = 0; i < KeyboardBuffer::CAPACITY; ++i) EXPECT_EQ(b.pop()->ch, 'a');
  pusher.join();
  EXPECT_TRUE(pushed);
  EXPECT_EQ(b.pop()->ch, 'z');  // in order, nothing lost
}

TEST(KeyboardBuffer, TheWaitEndsWhenTheReaderLeavesOrTheProgramEnds) {
  for (const bool leave : {true, false}) {
    KeyboardBuffer b;
    std::optional<ReaderScope> reading;
    reading.emplace(b);
    fill(b);
    bool pushed = true;
    std::thread pusher([&] { pushed = b.push_or_wait(key('z')); });
    until_waiting(b, 1);
    if (leave)
      reading.reset();
    else
      b.stop_waiting();
    pusher.join();
    EXPECT_FALSE(pushed) << leave;  // dropped, as without a reader
    EXPECT_EQ(b.size(), KeyboardBuffer::CAPACITY);
  }
  // After the end, a full buffer never waits again.
  KeyboardBuffer b;
  ReaderScope reading(b);
  b.stop_waiting();
  fill(b);
  EXPECT_FALSE(b.push_or_wait(key('z')));
}

}  // namespace
}  // namespace idm::host
