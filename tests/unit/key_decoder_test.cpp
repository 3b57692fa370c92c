/*
 * Feeds terminal bytes and a clock chosen by the test to a key decoder, and compares the events
 * that come out with expected lists. A table of named cases, each with a mode, its input chunks
 * and the events wanted, is played twice: chunk by chunk through run(), then byte by byte. The
 * tests after it drive the clock by hand, to pin when held bytes become a key or are dropped, how
 * much may be held, and that answers to terminal queries yield no keys. No decoder is shared
 * between cases or tests, so each starts with nothing held.
 */
#include "host/key_decoder.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace idm::host {

// GoogleTest finds this by argument-dependent lookup, so it must stay out of the unnamed namespace
// below; there it would be missed and a failed comparison would show raw bytes. The int() casts
// make both values print as numbers, and std::dec undoes std::hex before ch: K(0x1E, 'A').shift()
// prints as {make 0x1e shift ch 65}.
void PrintTo(const KeyEvent& e, std::ostream* os) {
  *os << "{make 0x" << std::hex << int(e.make) << std::dec << (e.extended ? " ext" : "")
      << (e.release ? " release" : "") << (e.repeat ? " repeat" : "") << (e.shift ? " shift" : "")
      << (e.ctrl ? " ctrl" : "") << (e.alt ? " alt" : "") << " ch " << int(e.ch) << "}";
}

namespace {

using Mode = KeyDecoder::Mode;

// Terse expected events: K(make, ch).ext().shift() ...
struct K {
  KeyEvent e;
  // ch stays 0 unless given, which is what the cases want for cursor and function keys, for Alt
  // combinations and for releases. Zero is also the real character of Ctrl+2, so ch alone does not
  // tell the two apart.
  explicit K(std::uint8_t make, std::uint8_t ch = 0) {
    e.make = make;
    e.ch = ch;
  }
  // Each of these setters turns on one flag and, through the comma operator, returns the same
  // object, so they chain in any order, as in K(scan::UP).ext().ctrl().
  K& ext() { return e.extended = true, *this; }
  K& shift() { return e.shift = true, *this; }
  K& ctrl() { return e.ctrl = true, *this; }
  K& alt() { return e.alt = true, *this; }
  // Marks the key as let go and has nothing to do with the cursor key: K(scan::UP).ext().up() is
  // cursor up being released.
  K& up() { return e.release = true, *this; }
  K& rep() { return e.repeat = true, *this; }
  // Implicit, so that a chain can stand directly in a list of KeyEvent. It returns a copy, which
  // outlives the temporary K that the chain refers to.
  operator KeyEvent() const { return e; }
};

// F1 to F10 count on from scan::F1, while F11 and F12 have a base of their own: F(3) is scan::F1 +
// 2 and F(12) is scan::F11 + 1. The range is not checked, so keep n within 1 to 12.
constexpr std::uint8_t F(int n) {
  return n <= 10 ? scan::F1 + n - 1 : scan::F11 + n - 11;
}

// One row of the table. All its chunks go to a single decoder built with the given mode, and the
// name is what a failure message shows, so keep names distinct.
struct Case {
  const char* name;
  Mode mode;
  // Modifiers in the sequences are sent as 1 plus a sum of Shift 1, Alt 2, Ctrl 4, Caps Lock 64
  // and Num Lock 128. In ESC [1;8P, 8 - 1 = 7 gives F1 with Shift, Alt and Ctrl. In the Kitty
  // cases a colon adds the event type, 2 for repeat and 3 for release, so ESC [97;1:3u is the a
  // key let go.
  std::vector<std::string> chunks;  // one feed each, 1 ms apart
  // The complete output in order, including what only the timeout after the last chunk brings out.
  // An empty list means the bytes must give no key at all.
  std::vector<KeyEvent> want;
};

// Must stay above CASES: objects in one source file are initialised in order of definition, and
// the table is built from this string. Keeping it apart from the text that follows also matters,
// because in a literal such as "\x1ba" the a would be read as one more hex digit.
const std::string ESC = "\x1b";

// clang-format off
const std::vector<Case> CASES = {
    // Legacy: characters and control bytes.
    {"letters", Mode::Legacy, {"aZ"}, {K(0x1E, 'a'), K(0x2C, 'Z').shift()}},
    {"digits and symbols", Mode::Legacy, {"1!~` /?"},
     {K(0x02, '1'), K(0x02, '!').shift(), K(0x29, '~').shift(), K(0x29, '`'), K(scan::SPACE, ' '),
      K(0x35, '/'), K(0x35, '?').shift()}},
    {"enter tab", Mode::Legacy, {"\r\t"}, {K(scan::ENTER, 13), K(scan::TAB, 9)}},
    {"both backspaces", Mode::Legacy, {"\x7f\b"}, {K(scan::BACKSPACE, 8), K(scan::BACKSPACE, 8)}},
    {"ctrl letters", Mode::Legacy, {"\x01\x03\x0a\x1a"},
     {K(0x1E, 1).ctrl(), K(0x2E, 3).ctrl(), K(0x24, 10).ctrl(), K(0x2C, 26).ctrl()}},
    {"ctrl 2", Mode::Legacy, {std::string(1, '\0')}, {K(0x03, 0).ctrl()}},
    {"ctrl backslash, bracket, 6, minus", Mode::Legacy, {"\x1c\x1d\x1e\x1f"},
     {K(0x2B, 28).ctrl(), K(0x1B, 29).ctrl(), K(0x07, 30).ctrl(), K(0x0C, 31).ctrl()}},
    {"lone esc after the timeout", Mode::Legacy, {ESC}, {K(scan::ESC, 27)}},
    {"esc esc", Mode::Legacy, {ESC + ESC + "[A"}, {K(scan::ESC, 27), K(scan::UP).ext()}},
    {"alt letter, shifted, digit", Mode::Legacy, {ESC + "a" + ESC + "A" + ESC + "1"},
     {K(0x1E).alt(), K(0x1E).alt().shift(), K(0x02).alt()}},
    {"alt backspace, ctrl+alt", Mode::Legacy, {ESC + "\x7f" + ESC + "\x03"},
     {K(scan::BACKSPACE).alt(), K(0x2E).ctrl().alt()}},
    {"alt [ after the timeout", Mode::Legacy, {ESC + "["}, {K(0x1A).alt()}},
    {"utf-8 e acute", Mode::Legacy, {"\xc3\xa9"}, {K(0, 0x82)}},
    {"unmapped characters dropped", Mode::Legacy, {"\xe2\x82\xac" "\xf0\x9f\x98\x80" "x"},
     {K(0x2D, 'x')}},

    // Legacy: xterm function and cursor keys.
    {"f1 forms", Mode::Legacy, {ESC + "OP" + ESC + "[11~" + ESC + "[P"},
     {K(scan::F1), K(scan::F1), K(scan::F1)}},
    {"f1 modifiers", Mode::Legacy, {ESC + "[1;2P" + ESC + "[1;3P" + ESC + "[1;5P" + ESC + "[1;8P"},
     {K(scan::F1).shift(), K(scan::F1).alt(), K(scan::F1).ctrl(), K(scan::F1).shift().alt().ctrl()}},
    {"f2 to f4", Mode::Legacy, {ESC + "OQ" + ESC + "OR" + ESC + "OS" + ESC + "[12~" + ESC + "[14~"},
     {K(F(2)), K(F(3)), K(F(4)), K(F(2)), K(F(4))}},
    {"f5 to f12", Mode::Legacy,
     {ESC + "[15~" + ESC + "[17~" + ESC + "[18~" + ESC + "[19~" + ESC + "[20~" + ESC + "[21~" +
      ESC + "[23~" + ESC + "[24~"},
     {K(F(5)), K(F(6)), K(F(7)), K(F(8)), K(F(9)), K(F(10)), K(F(11)), K(F(12))}},
    {"function keys with modifiers", Mode::Legacy,
     {ESC + "[1;5Q" + ESC + "[15;2~" + ESC + "[24;7~" + ESC + "O5S"},
     {K(F(2)).ctrl(), K(F(5)).shift(), K(F(12)).ctrl().alt(), K(F(4)).ctrl()}},
    {"shift+f3 is not a cursor report", Mode::Legacy, {ESC + "[1;2R" + ESC + "[1;6R"},
     {K(F(3)).shift(), K(F(3)).shift().ctrl()}},
    {"cursor reports dropped", Mode::Legacy, {ESC + "[1;1R" + ESC + "[12;40R" + ESC + "[3R" + "x"},
     {K(0x2D, 'x')}},
    {"cursor keys", Mode::Legacy, {ESC + "[A" + ESC + "[B" + ESC + "OC" + ESC + "OD"},
     {K(scan::UP).ext(), K(scan::DOWN).ext(), K(scan::RIGHT).ext(), K(scan::LEFT).ext()}},
    {"ctrl cursor keys", Mode::Legacy, {ESC + "[1;5C" + ESC + "[1;5D" + ESC + "[1;2A"},
     {K(scan::RIGHT).ext().ctrl(), K(scan::LEFT).ext().ctrl(), K(scan::UP).ext().shift()}},
    {"home forms", Mode::Legacy, {ESC + "[H" + ESC + "[1~" + ESC + "[7~" + ESC + "OH"},
     {K(scan::HOME).ext(), K(scan::HOME).ext(), K(scan::HOME).ext(), K(scan::HOME).ext()}},
    {"end forms", Mode::Legacy, {ESC + "[F" + ESC + "[4~" + ESC + "[8~" + ESC + "OF"},
     {K(scan::END).ext(), K(scan::END).ext(), K(scan::END).ext(), K(scan::END).ext()}},
    {"editing keys", Mode::Legacy, {ESC + "[2~" + ESC + "[3~" + ESC + "[5~" + ESC + "[6~" + ESC + "[Z"},
     {K(scan::INS).ext(), K(scan::DEL).ext(), K(scan::PGUP).ext(), K(scan::PGDN).ext(),
      K(scan::TAB).shift()}},
    {"ctrl editing keys", Mode::Legacy,
     {ESC + "[1;5F" + ESC + "[1;5H" + ESC + "[5;5~" + ESC + "[6;5~"},
     {K(scan::END).ext().ctrl(), K(scan::HOME).ext().ctrl(), K(scan::PGUP).ext().ctrl(),
      K(scan::PGDN).ext().ctrl()}},
    {"application keypad", Mode::Legacy, {ESC + "Oj" + ESC + "Ou" + ESC + "OM"},
     {K(scan::KP_STAR, '*'), K(scan::KP5, '5'), K(scan::ENTER, 13).ext()}},

    // Legacy: replies and garbage.
    {"replies dropped", Mode::Legacy, {ESC + "[?62;c" + ESC + "[?0u" + ESC + "[>1;2c" + "q"},
     {K(0x10, 'q')}},
    {"paste markers dropped", Mode::Legacy, {ESC + "[200~hi" + ESC + "[201~"},
     {K(0x23, 'h'), K(0x17, 'i')}},
    {"unknown csi then key", Mode::Legacy, {ESC + "[99;99X" + ESC + "[25~" + ESC + "[1;5Y" + "a"},
     {K(0x1E, 'a')}},
    {"broken csi keeps the control byte", Mode::Legacy, {ESC + "[1;5\x01"}, {K(0x1E, 1).ctrl()}},
    {"broken csi keeps the next sequence", Mode::Legacy, {ESC + "[12" + ESC + "[A"},
     {K(scan::UP).ext()}},
    {"broken ss3 keeps the next sequence", Mode::Legacy, {ESC + "O" + ESC + "[B"},
     {K(scan::DOWN).ext()}},
    {"bad utf-8 keeps the next byte", Mode::Legacy, {"\xff" "\xc3" "a" "\x80" "b"},
     {K(0x1E, 'a'), K(0x30, 'b')}},
    {"esc before bad utf-8 is esc", Mode::Legacy, {ESC + "\xff" + "c"},
     {K(scan::ESC, 27), K(0x2E, 'c')}},
    {"overlong csi skipped whole", Mode::Legacy, {ESC + "[" + std::string(200, '1') + "A" + "b"},
     {K(0x30, 'b')}},
    {"split csi", Mode::Legacy, {ESC, "[", "1;5", "C"}, {K(scan::RIGHT).ext().ctrl()}},
    {"split utf-8", Mode::Legacy, {"\xc3", "\xa9"}, {K(0, 0x82)}},

    // Linux console.
    {"linux f1 to f5", Mode::Legacy,
     {ESC + "[[A" + ESC + "[[B" + ESC + "[[C" + ESC + "[[D" + ESC + "[[E"},
     {K(F(1)), K(F(2)), K(F(3)), K(F(4)), K(F(5))}},
    {"linux editing keys", Mode::Legacy, {ESC + "[1~" + ESC + "[4~" + ESC + "[3~" + ESC + "[17~"},
     {K(scan::HOME).ext(), K(scan::END).ext(), K(scan::DEL).ext(), K(F(6))}},
    {"linux unknown then key", Mode::Legacy, {ESC + "[[Z" + "q"}, {K(0x10, 'q')}},

    // Kitty, as a real kitty sends them.
    {"kitty answers dropped", Mode::Kitty, {ESC + "[?0u" + ESC + "[?62;c"}, {}},
    {"kitty lone shift", Mode::Kitty, {ESC + "[57441;2u" + ESC + "[57441;2:3u"},
     {K(scan::LSHIFT).shift(), K(scan::LSHIFT).shift().up()}},
    {"kitty f1", Mode::Kitty, {ESC + "[P" + ESC + "[1;1:3P" + ESC + "[1;2P"},
     {K(scan::F1), K(scan::F1).up(), K(scan::F1).shift()}},
    {"kitty a", Mode::Kitty, {ESC + "[97u" + ESC + "[97;1:2u" + ESC + "[97;1:3u"},
     {K(0x1E, 'a'), K(0x1E, 'a').rep(), K(0x1E).up()}},
    {"kitty e acute", Mode::Kitty, {ESC + "[233u" + ESC + "[233;2u" + ESC + "[8364u"},
     {K(0, 0x82), K(0, 0x90).shift()}},

    // Kitty: characters with modifiers.
    {"kitty shifted", Mode::Kitty, {ESC + "[97;2u" + ESC + "[49;2u" + ESC + "[47;2u"},
     {K(0x1E, 'A').shift(), K(0x02, '!').shift(), K(0x35, '?').shift()}},
    {"kitty caps lock", Mode::Kitty, {ESC + "[97;65u" + ESC + "[97;66u" + ESC + "[49;65u"},
     {K(0x1E, 'A'), K(0x1E, 'a').shift(), K(0x02, '1')}},
    {"kitty ctrl", Mode::Kitty, {ESC + "[99;5u" + ESC + "[97;6u" + ESC + "[50;5u" + ESC + "[93;5u"},
     {K(0x2E, 3).ctrl(), K(0x1E, 1).ctrl().shift(), K(0x03, 0).ctrl(), K(0x1B, 29).ctrl()}},
    {"kitty alt", Mode::Kitty, {ESC + "[97;3u" + ESC + "[13;3u"},
     {K(0x1E).alt(), K(scan::ENTER).alt()}},
    {"kitty enter tab backspace esc space", Mode::Kitty,
     {ESC + "[13u" + ESC + "[9u" + ESC + "[127u" + ESC + "[27u" + ESC + "[32u"},
     {K(scan::ENTER, 13), K(scan::TAB, 9), K(scan::BACKSPACE, 8), K(scan::ESC, 27),
      K(scan::SPACE, ' ')}},
    {"kitty shift tab, ctrl enter, ctrl backspace", Mode::Kitty,
     {ESC + "[9;2u" + ESC + "[13;5u" + ESC + "[127;5u"},
     {K(scan::TAB).shift(), K(scan::ENTER, 10).ctrl(), K(scan::BACKSPACE, 127).ctrl()}},

    // Kitty: modifier and lock keys.
    {"kitty right ctrl and alt", Mode::Kitty,
     {ESC + "[57448;5u" + ESC + "[57449;3u" + ESC + "[57442;5:3u" + ESC + "[57443;3u"},
     {K(scan::CTRL).ext().ctrl(), K(scan::ALT).ext().alt(), K(scan::CTRL).ctrl().up(),
      K(scan::ALT).alt()}},
    {"kitty right shift", Mode::Kitty, {ESC + "[57447;2u" + ESC + "[57447;1:3u"},
     {K(scan::RSHIFT).shift(), K(scan::RSHIFT).up()}},
    {"kitty locks", Mode::Kitty, {ESC + "[57358u" + ESC + "[57359u" + ESC + "[57360;129u"},
     {K(scan::CAPS_LOCK), K(scan::SCROLL_LOCK), K(scan::NUM_LOCK)}},
    {"kitty print screen", Mode::Kitty, {ESC + "[57361u" + ESC + "[57361;5u"},
     {K(scan::KP_STAR).ext(), K(scan::KP_STAR).ext().ctrl()}},
    {"kitty pause is ctrl+num lock", Mode::Kitty, {ESC + "[57362u" + ESC + "[57362;1:3u"},
     {K(scan::NUM_LOCK).ctrl(), K(scan::NUM_LOCK).ctrl().up()}},
    {"kitty ctrl+pause is break", Mode::Kitty, {ESC + "[57362;5u"}, {K(scan::SCROLL_LOCK).ctrl()}},

    // Kitty: keypad.
    {"kitty keypad with num lock", Mode::Kitty,
     {ESC + "[57411u" + ESC + "[57404;129u" + ESC + "[57399u" + ESC + "[57413u"},
     {K(scan::KP_STAR, '*'), K(scan::KP5, '5'), K(0x52, '0'), K(0x4E, '+')}},
    {"kitty grey keypad keys", Mode::Kitty, {ESC + "[57414u" + ESC + "[57410u" + ESC + "[57414;1:3u"},
     {K(scan::ENTER, 13).ext(), K(0x35, '/').ext(), K(scan::ENTER).ext().up()}},
    {"kitty keypad without num lock", Mode::Kitty,
     {ESC + "[57417u" + ESC + "[57419u" + ESC + "[57426u" + ESC + "[57427~" + ESC + "[E"},
     {K(scan::LEFT), K(scan::UP), K(scan::DEL), K(scan::KP5), K(scan::KP5)}},

    // Kitty: functional keys in their legacy forms, with event types.
    {"kitty cursor events", Mode::Kitty, {ESC + "[A" + ESC + "[1;1:3A" + ESC + "[1;5:2D"},
     {K(scan::UP).ext(), K(scan::UP).ext().up(), K(scan::LEFT).ext().ctrl().rep()}},
    {"kitty tilde keys", Mode::Kitty, {ESC + "[2~" + ESC + "[2;1:3~" + ESC + "[6;5~"},
     {K(scan::INS).ext(), K(scan::INS).ext().up(), K(scan::PGDN).ext().ctrl()}},
    {"kitty f3 forms", Mode::Kitty, {ESC + "[13~" + ESC + "[13;2~" + ESC + "[R" + ESC + "[1;1:3R"},
     {K(F(3)), K(F(3)).shift(), K(F(3)), K(F(3)).up()}},
    {"kitty f12 release", Mode::Kitty, {ESC + "[24;1:3~"}, {K(F(12)).up()}},
    {"kitty f13 and media keys dropped", Mode::Kitty, {ESC + "[57376u" + ESC + "[57428u" + "z"},
     {K(0x2C, 'z')}},
    {"kitty split", Mode::Kitty, {ESC + "[5744", "1;2:", "3u"}, {K(scan::LSHIFT).shift().up()}},
};
// clang-format on

std::vector<KeyEvent> run(Mode mode, const std::vector<std::string>& chunks) {
  // One decoder for all the chunks, so that bytes held after one feed can be completed by the
  // next. The case "split csi" feeds ESC, [, 1;5 and C at 0, 1, 2 and 3 ms and must give a single
  // Ctrl+Right.
  KeyDecoder decoder(mode);
  std::vector<KeyEvent> got;
  std::int64_t t = 0;
  for (const std::string& chunk : chunks) {
    for (const KeyEvent& e : decoder.feed(chunk, t)) got.push_back(e);
    // The step is small so that a sequence spread over chunks stays within the timeout, which
    // counts from its first byte. A case with very many chunks would run into it.
    ++t;
  }
  // Moves the clock on by a second so that whatever is still held runs out. This is where a lone
  // ESC becomes the Esc key and ESC [ becomes Alt+[; input that ended complete adds nothing here.
  for (const KeyEvent& e : decoder.advance(t + 1000)) got.push_back(e);
  // Holds for each case, garbage included: no bytes stay behind and no timer stays armed. These
  // checks don't stop the function, so the events are still returned and compared.
  EXPECT_EQ(decoder.held(), 0u);
  EXPECT_FALSE(decoder.deadline());
  return got;
}

TEST(KeyDecoder, Table) {
  // Whole lists are compared, so an extra, missing or misplaced event fails just as a wrong field
  // does. A failing case does not keep the later ones from running.
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(c.mode, c.chunks), c.want);
  }
}

TEST(KeyDecoder, EveryCaseAlsoByteByByte) {
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    KeyDecoder decoder(c.mode);
    std::vector<KeyEvent> got;
    // Chunk borders vanish here, and each byte arrives alone at time 0, so nothing can expire
    // between two bytes. The view is given its length of 1 because the case "ctrl 2" sends a zero
    // byte, which a C string would take for its end.
    for (const std::string& chunk : c.chunks)
      for (const char byte : chunk)
        for (const KeyEvent& e : decoder.feed(std::string_view(&byte, 1), 0)) got.push_back(e);
    // Everything was fed at 0, so this is the very first moment at which held bytes count as
    // expired.
    for (const KeyEvent& e : decoder.advance(KeyDecoder::ESC_TIMEOUT_MS)) got.push_back(e);
    EXPECT_EQ(got, c.want);
  }
}

// Starting at 100 rather than 0 shows that the deadline is relative to the feed. The limit is
// inclusive: one millisecond earlier nothing comes out and the ESC stays held, and at the deadline
// itself it becomes a key.
TEST(KeyDecoder, LoneEscWaitsForTheTimeout) {
  KeyDecoder decoder;
  EXPECT_TRUE(decoder.feed(ESC, 100).empty());
  EXPECT_EQ(decoder.deadline(), 100 + KeyDecoder::ESC_TIMEOUT_MS);
  EXPECT_TRUE(decoder.advance(100 + KeyDecoder::ESC_TIMEOUT_MS - 1).empty());
  EXPECT_EQ(decoder.advance(100 + KeyDecoder::ESC_TIMEOUT_MS), std::vector<KeyEvent>{K(scan::ESC, 27)});
  EXPECT_FALSE(decoder.deadline());
}

// The bytes at 20 ms must not push the deadline back to 20 plus the timeout.
TEST(KeyDecoder, TimeoutCountsFromTheStartOfTheSequence) {
  KeyDecoder decoder;
  decoder.feed(ESC, 0);
  decoder.feed("[1", 20);
  EXPECT_EQ(decoder.deadline(), KeyDecoder::ESC_TIMEOUT_MS);
  // Within the timeout the rest completes the sequence.
  EXPECT_EQ(decoder.feed(";5A", 24), std::vector<KeyEvent>{K(scan::UP).ext().ctrl()});
}

// feed() has to settle what has expired before it reads new bytes. Otherwise ESC and a would join
// into Alt+A, where two separate keys are wanted, Esc first.
TEST(KeyDecoder, LateByteDoesNotCompleteAnExpiredEsc) {
  KeyDecoder decoder;
  decoder.feed(ESC, 0);
  // No advance() in between: the byte still came after the timeout.
  EXPECT_EQ(decoder.feed("a", KeyDecoder::ESC_TIMEOUT_MS + 5),
            (std::vector<KeyEvent>{K(scan::ESC, 27), K(0x1E, 'a')}));
}

// The second ESC arrives in the same feed that completes cursor down, so its wait starts at 10.
// Had it kept the first sequence's start at 0, it would expire 10 ms early.
TEST(KeyDecoder, NextSequenceGetsItsOwnTimeout) {
  KeyDecoder decoder;
  decoder.feed(ESC, 0);
  EXPECT_EQ(decoder.feed("[B" + ESC, 10), std::vector<KeyEvent>{K(scan::DOWN).ext()});
  EXPECT_EQ(decoder.deadline(), 10 + KeyDecoder::ESC_TIMEOUT_MS);
}

TEST(KeyDecoder, HeldBytesStayBounded) {
  KeyDecoder decoder;
  // The clock stands still at 0 through the loop, so only the bound, not the timeout, can limit
  // what is kept of these 3002 bytes, none of which ends the sequence.
  decoder.feed(ESC + "[", 0);
  for (int i = 0; i < 1000; ++i) {
    decoder.feed("12;", 0);
    // An ASSERT, so that a breach stops the test at once instead of being reported up to a
    // thousand times.
    ASSERT_LE(decoder.held(), KeyDecoder::MAX_HELD);
  }
  // The bytes are gone, but the decoder must still know that it is inside a sequence, or the ~ fed
  // next would come out as a typed key.
  EXPECT_EQ(decoder.held(), 0u);
  // The overlong sequence ends at its final byte; what follows is kept.
  EXPECT_EQ(decoder.feed("~x", 1), std::vector<KeyEvent>{K(0x2D, 'x')});
  EXPECT_FALSE(decoder.deadline());
}

// The skipping of an overlong sequence must end with the timeout too. A 9 could just as well be
// one more parameter digit, so without that end the key typed at 100 would be swallowed.
TEST(KeyDecoder, OverlongSequenceCutOffByTheTimeout) {
  KeyDecoder decoder;
  decoder.feed(ESC + "[" + std::string(100, '9'), 0);
  EXPECT_EQ(decoder.deadline(), KeyDecoder::ESC_TIMEOUT_MS);
  EXPECT_TRUE(decoder.advance(KeyDecoder::ESC_TIMEOUT_MS).empty());
  EXPECT_EQ(decoder.feed("9", 100), std::vector<KeyEvent>{K(0x0A, '9')});
}

// The final u never comes. Once parameters have followed, the remains give no event, unlike a bare
// ESC [, which the table expects as Alt+[. The sequence fed next must be read from a clean start.
TEST(KeyDecoder, IncompleteSequenceDroppedAtTheTimeout) {
  KeyDecoder decoder(Mode::Kitty);
  decoder.feed(ESC + "[57441;2", 0);
  EXPECT_TRUE(decoder.advance(KeyDecoder::ESC_TIMEOUT_MS).empty());
  EXPECT_EQ(decoder.held(), 0u);
  EXPECT_EQ(decoder.feed(ESC + "[97u", 30), std::vector<KeyEvent>{K(0x1E, 'a')});
}

}  // namespace
}  // namespace idm::host

namespace idm::host {
namespace {

TEST(KeyDecoderAnswers, LateQueryAnswersAreNoKeys) {
  KeyDecoder d;
  // Answers a slow terminal sends after the start-up wait, then a real key.
  const std::vector<KeyEvent> keys = d.feed("\x1b[?0u\x1b[1;1R\x1bP1$r1 q\x1b\\\x1b[?62;ca", 0);
  // Four answers came before the a, and none may leave a key. ASSERT, because the next line
  // indexes the list.
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys[0].ch, 'a');
  // The 0 is the value carried by ESC [?0u, a real reply and distinct from nullopt, which means
  // there is none to take. Taking it clears it.
  EXPECT_EQ(d.take_kitty_reply(), 0);
  EXPECT_EQ(d.take_kitty_reply(), std::nullopt);  // reported once
  // Split across reads, the string is still dropped whole.
  EXPECT_TRUE(d.feed("\x1bP1$r", 100).empty());
  const std::vector<KeyEvent> after = d.feed("2 q\x1b\\b", 101);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].ch, 'b');
  // Alt+Shift+P is still a key.
  const std::vector<KeyEvent> alt = d.feed("\x1bPx", 200);
  // An x after ESC P does not begin an answer, so the bytes are given out as two keys within the
  // same feed, with no wait for a string end.
  ASSERT_EQ(alt.size(), 2u);
  EXPECT_TRUE(alt[0].alt);
}

}  // namespace
}  // namespace idm::host
