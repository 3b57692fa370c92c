// SPDX-License-Identifier: GPL-3.0-or-later
// The keyboard buffer: 15 keys; while someone will read it, the keyboard
// side holds a key back instead of dropping it, and is told when room comes.
#include "host/keyboard_buffer.h"

#include <gtest/gtest.h>

namespace idm::host {
namespace {

KeyEvent key(std::uint8_t ch) {
  return KeyEvent{.make = 0x1E, .ch = ch};
}

void fill(KeyboardBuffer& b) {
  for (std::size_t i = 0; i < KeyboardBuffer::CAPACITY; ++i) ASSERT_TRUE(b.push(key('a')));
}

TEST(KeyboardBuffer, FullDropsWithoutAReader) {
  KeyboardBuffer b;
  int told = 0;
  b.on_room([&] { ++told; });
  fill(b);
  EXPECT_TRUE(b.room_or_drop());  // nobody reads: the countdown
  EXPECT_FALSE(b.push(key('x')));
  EXPECT_EQ(b.size(), KeyboardBuffer::CAPACITY);
  b.pop();
  EXPECT_EQ(told, 0);
}

TEST(KeyboardBuffer, WhileSomeoneWillReadAFullBufferHoldsTheKeyBackUntilRoom) {
  for (const bool reader : {true, false}) {
    SCOPED_TRACE(reader ? "a reader" : "kept for the next question");
    KeyboardBuffer b;
    int told = 0;
    b.on_room([&] { ++told; });
    if (reader)
      b.attach_reader();
    else
      b.keep_keys(true);
    EXPECT_TRUE(b.room_or_drop());
    fill(b);
    EXPECT_FALSE(b.room_or_drop());
    EXPECT_FALSE(b.room_or_drop());
    EXPECT_EQ(told, 0);
    EXPECT_EQ(b.pop()->ch, 'a');
    EXPECT_EQ(told, 1);  // once, however often it was asked
    EXPECT_TRUE(b.room_or_drop());
    EXPECT_TRUE(b.push(key('z')));
    for (std::size_t i = 1; i < KeyboardBuffer::CAPACITY; ++i) EXPECT_EQ(b.pop()->ch, 'a');
    EXPECT_EQ(b.pop()->ch, 'z');  // in order, nothing lost
    EXPECT_EQ(told, 1);
  }
}

TEST(KeyboardBuffer, TheWaitEndsWhenNobodyWillReadOrTheProgramEnds) {
  enum class End { ReaderLeaves, KeepingEnds, ProgramEnds, Cleared };
  for (const End end : {End::ReaderLeaves, End::KeepingEnds, End::ProgramEnds, End::Cleared}) {
    SCOPED_TRACE(static_cast<int>(end));
    KeyboardBuffer b;
    int told = 0;
    b.on_room([&] { ++told; });
    if (end == End::KeepingEnds)
      b.keep_keys(true);
    else
      b.attach_reader();
    fill(b);
    ASSERT_FALSE(b.room_or_drop());
    switch (end) {
      case End::ReaderLeaves: b.detach_reader(); break;
      case End::KeepingEnds: b.keep_keys(false); break;
      case End::ProgramEnds: b.stop_waiting(); break;
      case End::Cleared: b.clear(); break;
    }
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(b.room_or_drop());
    EXPECT_EQ(b.push(key('z')), end == End::Cleared);  // dropped, as without a reader
  }
  // After the end, a full buffer never holds a key back again.
  KeyboardBuffer b;
  ReaderScope reading(b);
  b.keep_keys(true);
  b.stop_waiting();
  fill(b);
  EXPECT_TRUE(b.room_or_drop());
}

}  // namespace
}  // namespace idm::host
