// SPDX-License-Identifier: GPL-3.0-or-later
// The input parser as the terminal host uses it: the passing of time, the
// bound on held bytes, and the answers to the start-up queries, which are
// never keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/input/parser.h"

namespace idm::host {
namespace {

const std::string ESC_S = "\x1b";
constexpr std::int64_t TIMEOUT = InputParser::ESC_TIMEOUT_MS;

KeyMapOptions kitty_on() {
  KeyMapOptions o;
  o.kitty = true;
  return o;
}

KeyEvent key(std::uint8_t make, std::uint8_t ch = 0) {
  return KeyEvent{.make = make, .ch = ch};
}
const KeyEvent ESC_KEY = key(scan::ESC, 27);

TEST(InputParser, LoneEscWaitsForTheTimeout) {
  InputParser p;
  EXPECT_TRUE(p.feed(ESC_S, 100).empty());
  EXPECT_EQ(p.deadline(), 100 + TIMEOUT);
  EXPECT_TRUE(p.advance(100 + TIMEOUT - 1).empty());
  EXPECT_EQ(p.advance(100 + TIMEOUT).keys, std::vector<KeyEvent>{ESC_KEY});
  EXPECT_FALSE(p.deadline());
}

TEST(InputParser, TimeoutCountsFromTheStartOfTheSequence) {
  InputParser p;
  p.feed(ESC_S, 0);
  EXPECT_EQ(p.deadline(), TIMEOUT);
  // Begun: no longer a key of its own, so it waits long for its end.
  p.feed("[1", 20);
  EXPECT_EQ(p.deadline(), InputParser::SEQUENCE_TIMEOUT_MS);
  const KeyEvent ctrl_up{.make = scan::UP, .extended = true, .ctrl = true};
  EXPECT_EQ(p.feed(";5A", InputParser::SEQUENCE_TIMEOUT_MS - 1).keys, std::vector<KeyEvent>{ctrl_up});
}

TEST(InputParser, LateByteDoesNotCompleteAnExpiredEsc) {
  InputParser p;
  p.feed(ESC_S, 0);
  // No advance() in between: the byte still came after the timeout.
  EXPECT_EQ(p.feed("a", TIMEOUT + 5).keys, (std::vector<KeyEvent>{ESC_KEY, key(0x1E, 'a')}));
}

TEST(InputParser, NextSequenceGetsItsOwnTimeout) {
  InputParser p;
  p.feed(ESC_S, 0);
  EXPECT_EQ(p.feed("[B" + ESC_S, 10).keys.size(), 1u);
  EXPECT_EQ(p.deadline(), 10 + TIMEOUT);
}

// An introducer alone at the timeout is Alt with its character; a
// sequence cut short (at its longer timeout) is dropped, and what comes next
// is read afresh.
TEST(InputParser, WhatAnUnfinishedSequenceIsAtTheTimeout) {
  constexpr std::int64_t LONG = InputParser::SEQUENCE_TIMEOUT_MS;
  const struct {
    std::string bytes;
    std::int64_t timeout;
    std::vector<KeyEvent> want;
  } cases[] = {
      {ESC_S + "[", TIMEOUT, {KeyEvent{.make = 0x1A, .alt = true}}},
      {ESC_S + "O", TIMEOUT, {KeyEvent{.make = 0x18, .shift = true, .alt = true}}},
      {ESC_S + "P", TIMEOUT, {KeyEvent{.make = 0x19, .shift = true, .alt = true}}},
      {ESC_S + "]", TIMEOUT, {KeyEvent{.make = 0x1B, .alt = true}}},
      {ESC_S + "_", TIMEOUT, {KeyEvent{.make = 0x0C, .shift = true, .alt = true}}},
      {ESC_S + "[57441;2", LONG, {}},
      {ESC_S + "]4;1;rgb:", LONG, {}},
      {ESC_S + "P>|kit", LONG, {}},
      {ESC_S + "_Gi=1", LONG, {}},
      {"\xc3", LONG, {}},
  };
  for (const auto& c : cases) {
    InputParser p(kitty_on());
    EXPECT_TRUE(p.feed(c.bytes, 0).empty()) << c.bytes.substr(1);
    EXPECT_EQ(p.deadline(), c.timeout) << c.bytes.substr(1);
    EXPECT_TRUE(p.advance(c.timeout - 1).empty()) << c.bytes.substr(1);
    EXPECT_EQ(p.advance(c.timeout).keys, c.want) << c.bytes.substr(1);
    EXPECT_EQ(p.held(), 0u);
    EXPECT_EQ(p.feed("9", LONG + 100).keys, std::vector<KeyEvent>{key(0x0A, '9')}) << c.bytes.substr(1);
  }
}

TEST(InputParser, HeldBytesStayBounded) {
  for (const std::string& start : {ESC_S + "[", ESC_S + "]4;", ESC_S + "P1$r", ESC_S + "_G"}) {
    InputParser p;
    p.feed(start, 0);
    for (int i = 0; i < 1000; ++i) {
      p.feed("12;", 0);
      ASSERT_LE(p.held(), InputTokenizer::MAX_STRING);
    }
    EXPECT_EQ(p.held(), 0u);
    // The overlong sequence is skipped to its end; what follows is kept.
    const std::string end = start[1] == '[' ? "~" : "\x1b\\";
    EXPECT_EQ(p.feed(end + "x", 1).keys, std::vector<KeyEvent>{key(0x2D, 'x')}) << start.substr(1);
    EXPECT_FALSE(p.deadline());
  }
}

TEST(InputParser, EscInsideAStringBreaksItOff) {
  InputParser p;
  const InputEvents e = p.feed("\x1b]4;1;rgb:00/00/00\x1b[A", 0);
  EXPECT_TRUE(e.answers.empty());
  const KeyEvent up{.make = scan::UP, .extended = true};
  EXPECT_EQ(e.keys, std::vector<KeyEvent>{up});
}

TEST(InputParser, AltWithCharactersThatBeginStrings) {
  InputParser p;
  const InputEvents e = p.feed("\x1bPx\x1b]y", 0);
  ASSERT_EQ(e.keys.size(), 4u);
  EXPECT_TRUE(e.keys[0].alt && e.keys[2].alt);
  EXPECT_EQ(e.keys[1].ch, 'x');
  EXPECT_EQ(e.keys[3].ch, 'y');
}

// ---- Answers --------------------------------------------------------------

using namespace answer;

struct AnswerCase {
  const char* name;
  std::string bytes;
  std::vector<Answer> want;
};

const std::vector<AnswerCase> ANSWERS = {
    {"kitty flags", "\x1b[?0u\x1b[?31u", {KittyFlags{0}, KittyFlags{31}}},
    {"cursor position",
     "\x1b[12;40R\x1b[?3;7;1R\x1b[?1;2R",
     {CursorPosition{12, 40}, CursorPosition{3, 7}, CursorPosition{1, 2}}},
    {"primary device attributes",
     "\x1b[?62;22c\x1b[?1;2c",
     {DeviceAttributes{"62;22"}, DeviceAttributes{"1;2"}}},
    {"secondary device attributes are no answer", "\x1b[>1;4000;0c", {}},
    {"cursor style", "\x1bP1$r2 q\x1b\\\x1bP1$r6 q\x1b\\", {CursorStyle{2}, CursorStyle{6}}},
    {"cursor style refused or unknown", "\x1bP0$r\x1b\\\x1bP1$r9 q\x1b\\\x1bP1$r q\x1b\\", {}},
    {"terminal version",
     "\x1bP>|kitty(0.26.5)\x1b\\\x1bP>|XTerm(379)\x1b\\",
     {TerminalVersion{"kitty(0.26.5)"}, TerminalVersion{"XTerm(379)"}}},
    {"terminal version with blanks",
     "\x1bP>|WezTerm 20230712-072601-f4abf8fd\x1b\\",
     {TerminalVersion{"WezTerm 20230712-072601-f4abf8fd"}}},
    {"palette, BEL and ST",
     "\x1b]4;1;rgb:aaaa/0000/0000\x07\x1b]4;15;rgb:ff/ff/ff\x1b\\",
     {PaletteColour{1, 0xAAAA, 0, 0, "rgb:aaaa/0000/0000"},
      PaletteColour{15, 0xFFFF, 0xFFFF, 0xFFFF, "rgb:ff/ff/ff"}}},
    {"palette, one and three digits",
     "\x1b]4;3;rgb:f/800/0\x07",
     {PaletteColour{3, 0xFFFF, 0x8008, 0, "rgb:f/800/0"}}},
    {"cursor colour",
     "\x1b]12;rgb:0000/0000/0000\x1b\\\x1b]12;rgb:ff/80/0\x07",
     {CursorColour{0, 0, 0, "rgb:0000/0000/0000"}, CursorColour{0xFFFF, 0x8080, 0, "rgb:ff/80/0"}}},
    {"cursor colour garbage", "\x1b]12;?\x07\x1b]12;#000000\x07\x1b]12;rgb:0/0\x07", {}},
    {"palette garbage",
     "\x1b]4;1;rgb:12345/0/0\x07\x1b]4;x;rgb:0/0/0\x07\x1b]4;2;#ffffff\x07\x1b]11;rgb:0/0/0\x07",
     {}},
    {"a slow terminal's answers among keys",
     "\x1b[?0u\x1b[1;1R\x1bP1$r1 q\x1b\\\x1b[?62;c",
     {KittyFlags{0}, CursorPosition{1, 1}, CursorStyle{1}, DeviceAttributes{"62;"}}},
};

TEST(InputParser, Answers) {
  for (const AnswerCase& c : ANSWERS) {
    SCOPED_TRACE(c.name);
    InputParser p;
    const InputEvents e = p.feed(c.bytes + "q", 0);
    EXPECT_EQ(e.answers, c.want);
    // Never a key: only the q after them.
    EXPECT_EQ(e.keys, std::vector<KeyEvent>{key(0x10, 'q')});
    EXPECT_EQ(p.held(), 0u);
  }
}

// However the bytes are split (within the timeout), they give the same keys
// and answers: every split into two pieces, and byte by byte.
TEST(InputParser, EverySplitGivesTheSameResult) {
  std::string all = "a\x1b[1;5D";
  for (const AnswerCase& c : ANSWERS) all += c.bytes + "\xc3\xa9";
  all += "\x1b[97;5u\x1b[39:34;2;34u\x1bOP";
  InputParser whole_parser(kitty_on());
  const InputEvents whole = whole_parser.feed(all, 0);
  ASSERT_FALSE(whole.answers.empty());
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    InputParser p(kitty_on());
    InputEvents got = p.feed(all.substr(0, cut), 0);
    InputEvents rest = p.feed(all.substr(cut), 0);
    got.keys.insert(got.keys.end(), rest.keys.begin(), rest.keys.end());
    got.answers.insert(got.answers.end(), rest.answers.begin(), rest.answers.end());
    EXPECT_EQ(got.keys, whole.keys) << "cut at " << cut;
    EXPECT_EQ(got.answers, whole.answers) << "cut at " << cut;
  }
  InputParser p(kitty_on());
  InputEvents got;
  for (const char b : all) {
    InputEvents e = p.feed(std::string_view(&b, 1), 0);
    got.keys.insert(got.keys.end(), e.keys.begin(), e.keys.end());
    got.answers.insert(got.answers.end(), e.answers.begin(), e.answers.end());
  }
  EXPECT_EQ(got.keys, whole.keys);
  EXPECT_EQ(got.answers, whole.answers);
}

// ---- While the start-up answers are on their way -------------------------

// xterm's F3 with Shift, Alt and Ctrl has the form of a cursor position
// report of row 1: only the report asked for is one.
TEST(InputParser, RowOneCursorReportOnlyWhileOneIsAwaited) {
  const std::uint8_t f3 = scan::F1 + 2;
  const struct {
    int modifier;
    KeyEvent want;
  } cases[] = {
      {2, {.make = f3, .shift = true}},
      {3, {.make = f3, .alt = true}},
      {4, {.make = f3, .shift = true, .alt = true}},
      {5, {.make = f3, .ctrl = true}},
      {6, {.make = f3, .shift = true, .ctrl = true}},
      {7, {.make = f3, .ctrl = true, .alt = true}},
      {8, {.make = f3, .shift = true, .ctrl = true, .alt = true}},
  };
  for (const auto& c : cases) {
    const std::string bytes = "\x1b[1;" + std::to_string(c.modifier) + "R";
    SCOPED_TRACE(bytes.substr(1));
    InputParser idle;
    InputEvents e = idle.feed(bytes, 0);
    EXPECT_EQ(e.keys, std::vector<KeyEvent>{c.want});
    EXPECT_TRUE(e.answers.empty());

    InputParser starting;
    starting.queries_sent(0);
    e = starting.feed(bytes, 5);
    EXPECT_EQ(e.answers, (std::vector<Answer>{CursorPosition{1, c.modifier}}));
    EXPECT_TRUE(e.keys.empty());
    // One report was asked for: the same bytes again are the key.
    EXPECT_EQ(starting.feed(bytes, 6).keys, std::vector<KeyEvent>{c.want});
  }
  const KeyEvent shift_f3{.make = f3, .shift = true};
  // The device attributes come after the report: once they are in, none is awaited.
  InputParser answered;
  answered.queries_sent(0);
  EXPECT_EQ(answered.feed("\x1b[?62;c", 10).answers.size(), 1u);
  EXPECT_FALSE(answered.awaiting_answers());
  EXPECT_EQ(answered.feed("\x1b[1;2R", 20).keys, std::vector<KeyEvent>{shift_f3});
  // Nor once the limit has passed.
  InputParser silent;
  silent.queries_sent(0);
  EXPECT_EQ(silent.feed("\x1b[1;2R", InputParser::ANSWERS_LIMIT_MS).keys, std::vector<KeyEvent>{shift_f3});
  // Reports of other rows, and of row 1, column 1, are never keys.
  InputParser other;
  const InputEvents e = other.feed("\x1b[5;2R\x1b[1;1R", 0);
  EXPECT_TRUE(e.keys.empty());
  EXPECT_EQ(e.answers, (std::vector<Answer>{CursorPosition{5, 2}, CursorPosition{1, 1}}));
}

// A lone ESC while answers are awaited is most likely an answer's start: it
// waits as long as a begun sequence, until the answers are in.
TEST(InputParser, LoneEscWaitsLongWhileAnswersAreAwaited) {
  InputParser p;
  p.queries_sent(0);
  p.feed(ESC_S, 100);
  EXPECT_EQ(p.deadline(), 100 + InputParser::SEQUENCE_TIMEOUT_MS);
  EXPECT_TRUE(p.advance(100 + TIMEOUT).empty());
  EXPECT_EQ(p.feed("[?62;c", 140).answers.size(), 1u);
  p.feed(ESC_S, 200);
  EXPECT_EQ(p.deadline(), 200 + TIMEOUT);
  // Held at the limit: the limit ends the wait.
  InputParser q;
  q.queries_sent(0);
  q.feed(ESC_S, InputParser::ANSWERS_LIMIT_MS - 100);
  EXPECT_EQ(q.deadline(), InputParser::ANSWERS_LIMIT_MS);
  EXPECT_EQ(q.advance(InputParser::ANSWERS_LIMIT_MS).keys, std::vector<KeyEvent>{ESC_KEY});
}

// What a terminal answers to the start-up queries, the device attributes last.
std::string start_up_answers() {
  std::string all = "\x1b[?0u\x1b[28;7R\x1bP1$r2 q\x1b\\\x1bP>|XTerm(379)\x1b\\";
  for (int n = 0; n < 16; ++n) all += "\x1b]4;" + std::to_string(n) + ";rgb:1d1d/1f1f/2121\x1b\\";
  return all + "\x1b]12;rgb:0000/0000/0000\x07\x1b[?64;1;9;15;21;22c";
}

// Slow or split, the answers are answers, never typed keys: in two pieces
// 40 ms apart (cut anywhere), at 9600 baud, and 300 ms late at 9600 baud.
TEST(InputParser, SlowOrSplitAnswersAreNeverKeys) {
  const std::string all = start_up_answers();
  InputParser whole_parser;
  const InputEvents whole = whole_parser.feed(all, 0);
  ASSERT_EQ(whole.answers.size(), 22u);  // the cursor colour too
  ASSERT_TRUE(whole.keys.empty());
  // The event loop's way: advance() at each deadline, then the bytes.
  const auto deliver = [](InputParser& p, std::string_view bytes, std::int64_t at, InputEvents& got) {
    for (auto due = p.deadline(); due && *due <= at; due = p.deadline()) {
      const InputEvents e = p.advance(*due);
      got.keys.insert(got.keys.end(), e.keys.begin(), e.keys.end());
    }
    const InputEvents e = p.feed(bytes, at);
    got.keys.insert(got.keys.end(), e.keys.begin(), e.keys.end());
    got.answers.insert(got.answers.end(), e.answers.begin(), e.answers.end());
  };
  for (std::size_t cut = 0; cut <= all.size(); ++cut) {
    InputParser p;
    p.queries_sent(0);
    InputEvents got;
    deliver(p, std::string_view(all).substr(0, cut), 5, got);
    deliver(p, std::string_view(all).substr(cut), 45, got);
    EXPECT_TRUE(got.keys.empty()) << "cut at " << cut;
    EXPECT_EQ(got.answers, whole.answers) << "cut at " << cut;
    EXPECT_FALSE(p.awaiting_answers());
  }
  for (const std::int64_t late : {0, 300}) {
    SCOPED_TRACE(late);
    InputParser p;
    p.queries_sent(0);
    InputEvents got;
    // 9600 baud: 960 bytes a second.
    for (std::size_t i = 0; i < all.size(); ++i)
      deliver(p, std::string_view(all).substr(i, 1), late + static_cast<std::int64_t>(i * 1000 / 960), got);
    EXPECT_TRUE(got.keys.empty());
    EXPECT_EQ(got.answers, whole.answers);
    EXPECT_EQ(p.held(), 0u);
  }
}

}  // namespace
}  // namespace idm::host
