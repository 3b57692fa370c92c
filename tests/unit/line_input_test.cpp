// SPDX-License-Identifier: GPL-3.0-or-later
// Line input: the editor's keys, the screen image of the line, the ends by
// Ctrl+C and Ctrl+Break, redirected input and output; and upper-casing.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "console/console.h"
#include "host/sim/sim_host.h"
#include "tests/support/cell_grid.h"

namespace idm::console {
namespace {

namespace scan = host::scan;
using host::KeyEvent;

// Keys as the keyboard buffer holds them.
KeyEvent chr(std::uint8_t ch) {
  // Leaves the make code at its default, so the editor has to recognise these keys by character
  // alone. That is how chr(8) can stand for Backspace and chr(2) for word left.
  return KeyEvent{.ch = ch};
}
KeyEvent ext(std::uint8_t make) {
  return KeyEvent{.make = make, .extended = true};
}
KeyEvent ctrl_ext(std::uint8_t make) {
  return KeyEvent{.make = make, .extended = true, .ctrl = true};
}
KeyEvent fkey(std::uint8_t make, bool shift = false, bool ctrl = false, bool alt = false) {
  // Carries no character, so such a key can be told only by its make code and modifiers.
  return KeyEvent{.make = make, .shift = shift, .ctrl = ctrl, .alt = alt};
}
KeyEvent alt_key(std::uint8_t make) {
  return KeyEvent{.make = make, .alt = true};
}

const KeyEvent ENTER{.make = scan::ENTER, .ch = 13};
const KeyEvent BACKSPACE{.make = scan::BACKSPACE, .ch = 8};
const KeyEvent TAB{.make = scan::TAB, .ch = 9};
// Unlike TAB it has no character, and the editor answers it with a bell instead of moving to a tab
// stop.
const KeyEvent SHIFT_TAB{.make = scan::TAB, .shift = true};
const KeyEvent ESC{.make = scan::ESC, .ch = 27};
const KeyEvent CTRL_C{.make = 0x2E, .ctrl = true, .ch = 3};
// Ctrl+Break arrives as Scroll Lock with Ctrl and no character, whereas Ctrl+C brings character 3;
// the editor must know both forms.
const KeyEvent CTRL_BREAK{.make = scan::SCROLL_LOCK, .ctrl = true};
const KeyEvent CTRL_T{.make = 0x14, .ctrl = true, .ch = 20};
const KeyEvent LEFT = ext(scan::LEFT), RIGHT = ext(scan::RIGHT), HOME = ext(scan::HOME), END = ext(scan::END),
               DEL = ext(scan::DEL), INS = ext(scan::INS);

// One step of a key script: a text typed key by key, or a single key.
struct Step {
  std::vector<KeyEvent> keys;
  // Stops at the terminating zero, so a text step cannot contain byte 0. The cast keeps bytes
  // above 127 as values from 128 to 255 where char is signed.
  Step(const char* text) {  // NOLINT: implicit on purpose, for readable tables
    for (const char* p = text; *p; ++p) keys.push_back(chr(static_cast<std::uint8_t>(*p)));
  }
  Step(const std::string& text) : Step(text.c_str()) {}
  Step(KeyEvent key) : keys{key} {}
};

// What the display showed at one moment of the run.
struct Picture : test::CellGrid {
  int row = 0, col = 0;
  // Hidden until a display is copied in, so a snapshot that was never taken does not pass for a
  // waiting editor, whose cursor is visible.
  host::CursorShape cursor = host::CursorShape::Hidden;
  Picture() = default;
  explicit Picture(const host::SimDisplay& d)
      : CellGrid(d.cells, d.cols), row(d.last.cursor_row), col(d.last.cursor_col), cursor(d.last.cursor) {}
};

// The gap between scripted keys. It leaves room for a look at the display half a STEP after a key,
// before the next one arrives.
constexpr host::HwTime STEP = host::sim_seconds(0.1);

// Scripts keys one after the other, each at its own moment after `at`;
// returns the moment of the last one.
host::HwTime script_keys(host::SimHost& h, const std::vector<Step>& steps, host::HwTime at = 0) {
  // The time is advanced before it is used, so the first key comes one STEP after the given
  // moment. Three keys from 0 arrive at 1, 2 and 3 STEPs, and the last is returned; an empty
  // script returns the moment unchanged.
  for (const Step& s : steps)
    for (const KeyEvent& k : s.keys) h.press_at(at += STEP, k);
  return at;
}

// Tests lay out the whole key script first and then call read(), which plays it in simulated time.
// script(), burst() and snapshot() share t, so the order of their calls is the order of events: a
// snapshot shows the line as left by the keys scripted before it.
struct LineInputTest : ::testing::Test {
  host::SimHost host;
  Console console{host};
  host::HwTime t = 0;  // time of the last scripted key

  // Keys one after the other, each at its own moment.
  void script(const std::vector<Step>& steps) { t = script_keys(host, steps, t); }
  // Keys typed ahead: all at the same moment, so the editor finds them waiting together.
  void burst(const Step& step) {
    // Advances once for the whole step and gives every key that same time, in contrast to
    // script(), which spaces them out.
    t += STEP;
    for (const KeyEvent& k : step.keys) host.press_at(t, k);
  }
  // What the display shows while the editor waits after the keys scripted so far.
  Picture& snapshot() {
    // Only reserves the picture; the callback fills it during the run. The reference returned here
    // is therefore not worth reading until read() or console.run() has finished.
    auto& p = pictures.emplace_back();
    // Half a STEP after the last key, the editor has dealt with that key and the next has not come
    // yet.
    host.at(t + STEP / 2, [this, &p] {
      const auto& d = host.sim_display();
      p = Picture(d);
    });
    return p;
  }
  // A deque, because adding at its end leaves references to earlier elements valid. The callbacks
  // and the tests hold such references while more snapshots are added.
  std::deque<Picture> pictures;

  // Clears the screen and reads one line after `prompt`, from `row`.
  std::string read(std::string_view prompt = "? ", int row = 1) {
    // Tells a value that read_input never wrote from an empty answer.
    std::string value = "unset";
    console.run([&] {
      console.screen.clear_screen();
      console.screen.move_cursor(row, 1);
      console.input.read_input(prompt, value);
    });
    return value;
  }
  int bells() { return host.sim_display().bells; }
  std::string row(int r) { return host.sim_display().row_text(r); }
};

struct EditCase {
  const char* name;
  std::vector<Step> keys;
  std::string value;
  // Expected rings. The case of bell keys sends 17 refused keys and expects 17, with the text
  // around them unharmed.
  int bells = 0;
};

TEST_F(LineInputTest, EditingKeys) {
  // Positions count from 0. In "overwrite", two LEFTs go from 3 to 1, and x replaces b: "axc". In
  // "word left over separators", the cursor goes from 8 back over the comma and blank to c at 4,
  // giving "ab, Xd, ". A tab at 3 fills five blanks up to 8, so d lands there; at 0 in overwrite
  // mode it blanks eight letters of "abcdefghij" and leaves "ij", while in insert mode it pushes
  // the text right.
  const std::vector<EditCase> cases = {
      {"enter alone", {}, ""},
      {"overwrite", {"abc", LEFT, LEFT, "x"}, "axc"},
      {"insert", {"abc", LEFT, LEFT, INS, "x"}, "axbc"},
      {"insert keeps on while typing", {"abc", HOME, INS, "xy"}, "xyabc"},
      {"ins twice is overwrite", {"abc", HOME, INS, INS, "x"}, "xbc"},
      {"cursor move ends insert", {"abc", LEFT, INS, LEFT, "x"}, "axc"},
      {"ctrl+j ends insert", {"abc", LEFT, INS, chr(10), "x"}, "abx"},
      {"ctrl+r is ins", {"abc", LEFT, chr(18), "x"}, "abxc"},
      {"home then backspace", {"a", HOME, BACKSPACE}, ""},
      {"backspace at index 0 deletes under cursor", {"abc", HOME, BACKSPACE}, "bc"},
      {"backspace", {"abc", BACKSPACE, BACKSPACE}, "a"},
      {"backspace on empty line", {BACKSPACE, "a"}, "a"},
      {"ctrl+h is backspace", {"abc", chr(8)}, "ab"},
      {"del", {"abc", HOME, DEL}, "bc"},
      {"del at end", {"abc", DEL}, "abc"},
      {"right at end appends a blank", {"ab", RIGHT}, "ab "},
      {"right moves", {"abc", HOME, RIGHT, "x"}, "axc"},
      {"ctrl+backslash is right", {"ab", chr(28)}, "ab "},
      {"ctrl+] is left", {"abc", chr(29), "x"}, "abx"},
      {"left at index 0", {"ab", HOME, LEFT, "x"}, "xb"},
      {"ctrl+k home, ctrl+n end", {"abc", chr(11), "x", chr(14), "y"}, "xbcy"},
      {"end", {"abc", HOME, END, "d"}, "abcd"},
      {"word left", {"one two", ctrl_ext(scan::LEFT), "X"}, "one Xwo"},
      {"word left twice", {"one two", ctrl_ext(scan::LEFT), chr(2), "X"}, "Xne two"},
      {"word left over separators", {"ab, cd, ", chr(2), "X"}, "ab, Xd, "},
      {"word right", {"ab, cd", HOME, ctrl_ext(scan::RIGHT), "X"}, "ab, Xd"},
      {"word right from inside a word", {"abc de", HOME, RIGHT, chr(6), "X"}, "abc Xe"},
      {"word right stops at the end", {"ab cd", HOME, chr(6), chr(6), "X"}, "ab cdX"},
      {"ctrl+end", {"abcdef", LEFT, LEFT, LEFT, ctrl_ext(scan::END)}, "abc"},
      {"ctrl+e", {"abcdef", HOME, RIGHT, chr(5), "x"}, "ax"},
      {"esc", {"abc", ESC, "x"}, "x"},
      {"ctrl+u", {"abc", chr(21), "xy"}, "xy"},
      {"tab from 0", {TAB}, "        "},
      {"tab to next multiple of 8", {"abc", TAB, "d"}, "abc     d"},
      {"tab at a multiple of 8", {"abcdefgh", chr(9), "i"}, "abcdefgh        i"},
      {"tab overwrites", {"abcdefghij", HOME, TAB}, "        ij"},
      {"tab inserts", {"ab", HOME, INS, TAB}, "        ab"},
      {"quotes and commas stay", {"\"Bo\", jr"}, "\"Bo\", jr"},
      {"leading and trailing blanks stay", {"  ab  "}, "  ab  "},
      {"control characters are typing keys",
       {chr(1), chr(4), chr(26), chr(30), chr(31), chr(127)},
       "\x01\x04\x1a\x1e\x1f\x7f"},
      {"keypad numbers give code page 437 bytes", {chr(0x82), chr(0xA4)}, "\x82\xa4"},
      {"up rings", {"ab", ext(scan::UP), "c"}, "abc", 1},
      {"bell keys",
       {"ab", ext(scan::DOWN), ext(scan::PGUP), ext(scan::PGDN), ctrl_ext(scan::HOME), ctrl_ext(scan::PGUP),
        ctrl_ext(scan::PGDN), chr(12), chr(7), SHIFT_TAB, KeyEvent{.make = 0x03, .ctrl = true}, alt_key(0x1E),
        alt_key(0x02), alt_key(0x0C), alt_key(0x0D), fkey(0x3C, true), fkey(0x3F, false, true),
        fkey(scan::F12, false, false, true), "c"},
       "abc",
       17},
      {"ignored keys",
       {"ab", fkey(0x3C), fkey(scan::F10), fkey(scan::F11), fkey(scan::F12), KeyEvent{.make = scan::KP5},
        ctrl_ext(scan::UP), KeyEvent{.make = scan::LEFT, .extended = true, .alt = true}, KeyEvent{.make = 0},
        KeyEvent{.make = 0x12}, "c"},  // a euro sign, bare and from a kitty key
       "abc",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host restarts the clock, the bell count and the key queue, so that cases cannot
    // influence one another.
    host::SimHost h;
    Console con{h};
    host::HwTime at = script_keys(h, c.keys);
    // The table leaves Enter out; without it here read_input would not return.
    h.press_at(at + STEP, ENTER);
    std::string value = "unset";
    con.run([&] { con.input.read_input("? ", value); });
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(h.sim_display().bells, c.bells);
  }
}

TEST_F(LineInputTest, ScreenShowsTheEditedLineAndBlanksWhatItNoLongerUses) {
  struct Case {
    const char* name;
    std::vector<Step> keys;
    std::string shown;  // row 1 from column 1, then blanks
    // The prompt takes two columns, so position 0 is column 3. After the insert in "axbc" the
    // cursor stands at position 2, which is column 5.
    int col;            // of the cursor
  };
  const std::vector<Case> cases = {
      {"insert moves the rest right", {"abc", LEFT, LEFT, INS, "x"}, "? axbc", 5},
      {"del moves the rest left", {"abcdef", HOME, DEL}, "? bcdef", 3},
      {"backspace", {"abcdef", LEFT, BACKSPACE}, "? abcdf", 7},
      {"esc blanks the line", {"abcdef", ESC}, "? ", 3},
      {"ctrl+end", {"abcdef", LEFT, LEFT, chr(5)}, "? abcd", 7},
      {"tab", {"abc", TAB, "d"}, "? abc     d", 12},
      {"control characters as glyphs", {chr(1), chr(30), chr(31), chr(127)}, "? \x01\x1e\x1f\x7f", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SimHost h;
    Console con{h};
    host::HwTime at = script_keys(h, c.keys);
    Picture p;
    // Taken while the editor still waits, because Enter moves the cursor off the line.
    h.at(at + STEP / 2, [&] {
      const auto& d = h.sim_display();
      p = Picture(d);
    });
    h.press_at(at + STEP, ENTER);
    std::string value;
    con.run([&] { con.input.read_input("? ", value); });
    // Compares the full 80 columns, so a character left behind by a shorter line is noticed. After
    // Esc, 78 blanks must follow the prompt.
    EXPECT_EQ(p.row_text(1), c.shown + std::string(80 - c.shown.size(), ' '));
    EXPECT_EQ(p.row, 1);
    EXPECT_EQ(p.col, c.col);
  }
}

TEST_F(LineInputTest, CursorShapeFollowsTheModeWhileWaitingAndIsHiddenAfter) {
  script({"ab"});
  const Picture& overwrite = snapshot();
  script({INS});
  const Picture& insert = snapshot();
  // A cursor move ends insert mode, so the shape has to fall back from HalfBlock to Line without a
  // second INS.
  script({LEFT});
  const Picture& moved = snapshot();
  script({ENTER});
  std::string value;
  // Starts with a shape other than the expected one, so the check cannot pass unless the display
  // was really read.
  host::CursorShape after = host::CursorShape::Line;
  console.run([&] {
    console.input.read_input("? ", value);
    // Read inside the run, straight after read_input returns, before the end of the program can
    // touch the cursor.
    after = host.sim_display().last.cursor;
  });
  EXPECT_EQ(overwrite.cursor, host::CursorShape::Line);
  EXPECT_EQ(insert.cursor, host::CursorShape::HalfBlock);
  EXPECT_EQ(moved.cursor, host::CursorShape::Line);
  EXPECT_EQ(after, host::CursorShape::Hidden);
}

TEST_F(LineInputTest, TheLimitIs255Characters) {
  struct Case {
    const char* name;
    std::size_t typed;   // one key at a time
    std::string ahead;   // then typed ahead together
    std::size_t length;  // of the value
    int bells;
  };
  // Type-ahead is accepted or refused as a group. 250 typed plus 5 waiting make 255 and go in; 250
  // plus 6 would make 256, so none of the six is stored and the bell rings once, not six times.
  const std::vector<Case> cases = {
      {"256th refused", 256, "", 255, 1},
      {"255 fit", 255, "", 255, 0},
      {"typed ahead that fit go in", 250, "abcde", 255, 0},
      {"typed ahead that do not all fit: none go in", 250, "abcdef", 250, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SimHost h;
    Console con{h};
    host::HwTime at = 0;
    for (std::size_t i = 0; i < c.typed; ++i) h.press_at(at += STEP, chr('0' + i % 10));
    at += STEP;
    // These share one moment, so the editor finds them waiting together, unlike the keys typed
    // above.
    for (char ch : c.ahead) h.press_at(at, chr(static_cast<std::uint8_t>(ch)));
    h.press_at(at + STEP, ENTER);
    std::string value;
    con.run([&] {
      con.screen.clear_screen();
      con.input.read_input("? ", value);
    });
    EXPECT_EQ(value.size(), c.length);
    EXPECT_EQ(h.sim_display().bells, c.bells);
  }
}

TEST_F(LineInputTest, TypedAheadCharactersGoInTogether) {
  int partial = 0;
  host.sim_display().on_present = [&] {
    const std::string r = host.sim_display().row_text(1);
    // rfind with position 0 tests how the row begins. A row that shows the a without the rest of
    // "abcdef" means the group was drawn piece by piece.
    if (r.rfind("? a", 0) == 0 && r.rfind("? abcdef", 0) != 0) ++partial;
  };
  burst({"abcdef"});
  script({ENTER});
  EXPECT_EQ(read(), "abcdef");
  EXPECT_EQ(partial, 0);
}

TEST_F(LineInputTest, InsertedTypeAheadThatDoesNotFitKeepsTheLine) {
  // Insert mode at the start of the line must apply the same limit: 250 + 6 exceeds 255, so the
  // old text is neither shifted nor cut, and one bell sounds.
  script({std::string(250, 'q'), HOME, INS});
  burst({"abcdef"});
  script({ENTER});
  EXPECT_EQ(read(), std::string(250, 'q'));
  EXPECT_EQ(bells(), 1);
}

// The first question's prompt is 22 characters long; the second question
// follows where the first answer's line end left the cursor.
TEST_F(LineInputTest, LongAnswersAndWhereTheNextQuestionStarts) {
  struct Case {
    const char* name;
    std::size_t length;
    std::vector<Step> before_enter;
    int wait_row, wait_col;  // the cursor just before Enter
    // One below the row where the cursor stood at Enter, not below the end of the answer.
    int second_row;
  };
  // The answer starts in column 23, so 58 characters fill row 1. With 57 the cursor waits in
  // column 80; with 58 it has already moved to row 2, column 1, and the next question goes to row
  // 3. With 70 characters and HOME, Enter is pressed in row 1, so the second question starts in
  // row 2, on top of the answer's remainder.
  const std::vector<Case> cases = {
      {"empty", 0, {}, 1, 23, 2},
      {"57 characters", 57, {}, 1, 80, 2},
      {"58 characters end in column 80", 58, {}, 2, 1, 3},
      {"59 characters", 59, {}, 2, 2, 3},
      {"enter in row 1 of a long answer", 70, {HOME}, 1, 23, 2},
      {"left from column 1 goes to column 80 above", 59, {LEFT, LEFT}, 1, 80, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SimHost h;
    Console con{h};
    host::HwTime at = 0;
    std::string answer;
    for (std::size_t i = 0; i < c.length; ++i) answer += static_cast<char>('a' + i % 26);
    for (char ch : answer) h.press_at(at += STEP, chr(static_cast<std::uint8_t>(ch)));
    // Continues from the last typed character; started from 0, these moves would mix with the
    // typing.
    at = script_keys(h, c.before_enter, at);
    int wait_row = 0, wait_col = 0;
    h.at(at + STEP / 2, [&] {
      wait_row = h.sim_display().last.cursor_row;
      wait_col = h.sim_display().last.cursor_col;
    });
    h.press_at(at += STEP, ENTER);
    // Answers the second question, which would otherwise wait with no key to come.
    h.press_at(at += STEP, ENTER);
    std::string first, second = "unset";
    con.run([&] {
      con.screen.clear_screen();
      con.input.read_input("Enter Your Call Sign: ", first);
      con.input.read_input("Enter Other Station Call Sign: ", second);
    });
    EXPECT_EQ(first, answer);
    EXPECT_EQ(second, "");
    EXPECT_EQ(wait_row, c.wait_row);
    EXPECT_EQ(wait_col, c.wait_col);
    EXPECT_EQ(h.sim_display().row_text(c.second_row).substr(0, 31), "Enter Other Station Call Sign: ");
    // Only the part of the answer in row 1 is compared, at most 58 characters, since the second
    // question may have replaced the rest.
    EXPECT_EQ(h.sim_display().row_text(1).substr(0, 22 + std::min<std::size_t>(c.length, 58)),
              "Enter Your Call Sign: " + answer.substr(0, 58));
  }
}

TEST_F(LineInputTest, PromptEndingInColumn80StartsTheLineOnTheNextRow) {
  script({"xy"});
  const Picture& p = snapshot();
  script({ENTER});
  // The prompt fills row 1 exactly, so the line has to begin in row 2, column 1. After "xy" the
  // cursor is in column 3, and Enter moves on to row 3.
  EXPECT_EQ(read(std::string(80, '>')), "xy");
  EXPECT_EQ(p.row_text(1), std::string(80, '>'));
  EXPECT_EQ(p.row_text(2).substr(0, 3), "xy ");
  EXPECT_EQ(p.row, 2);
  EXPECT_EQ(p.col, 3);
  EXPECT_EQ(console.screen.cursor_row(), 3);
}

TEST_F(LineInputTest, LineThatRunsPastRow24ScrollsAndKeepsItsCells) {
  // "? " at row 24 leaves 78 cells on the row: the 79th character scrolls.
  std::string answer(80, '-');
  script({answer});
  const Picture& typed = snapshot();
  // After the scroll the start of the line is in row 23. HOME must go there, not to row 24 where
  // the line began, so the editor's idea of its first row has to move with the screen.
  script({HOME, "X"});
  const Picture& edited = snapshot();
  script({ENTER});
  EXPECT_EQ(read("? ", 24), "X" + answer.substr(1));
  EXPECT_EQ(typed.row_text(23), "? " + answer.substr(0, 78));
  // 78 of the 80 dashes fit beside the prompt, so two are left for row 24 and the cursor stands in
  // column 3.
  EXPECT_EQ(typed.row_text(24).substr(0, 3), "-- ");
  EXPECT_EQ(typed.row, 24);
  EXPECT_EQ(typed.col, 3);
  EXPECT_EQ(edited.row_text(23).substr(0, 4), "? X-");
  EXPECT_EQ(edited.row, 23);
  EXPECT_EQ(edited.col, 4);
  // Enter is pressed in row 23 after HOME, so moving to row 24 needs no second scroll.
  EXPECT_EQ(host.sim_display().scrolls, 1);
}

TEST_F(LineInputTest, LineEndingInColumn80OfRow24ShowsTheCursorOnAFreshRow) {
  // The prompt and 78 characters fill row 24 to the last column. The screen must scroll before
  // another character is typed, just to give the cursor a place.
  script({std::string(78, '-')});
  const Picture& p = snapshot();
  script({ENTER});
  read("? ", 24);
  EXPECT_EQ(p.row_text(23), "? " + std::string(78, '-'));
  EXPECT_EQ(p.row_text(24), std::string(80, ' '));
  EXPECT_EQ(p.row, 24);
  EXPECT_EQ(p.col, 1);
}

TEST_F(LineInputTest, CtrlTSwitchesTheLabelLine) {
  script({CTRL_T});
  const Picture& on = snapshot();
  script({CTRL_T});
  const Picture& off = snapshot();
  script({"a", ENTER});
  EXPECT_EQ(read(), "a");
  // Labels are eight columns apart: 1, 2 and 3 stand in columns 1, 9 and 17, and 10 in column 73,
  // which is offset 72 in the string.
  EXPECT_EQ(on.row_text(25).substr(0, 18), "1       2       3 ");
  EXPECT_EQ(on.row_text(25).substr(72, 3), "10 ");
  EXPECT_EQ(off.row_text(25), std::string(80, ' '));
}

TEST_F(LineInputTest, F1IsSwallowedAndWaitsForTheNextCheck) {
  script({"ab", fkey(scan::F1), "c"});
  const Picture& p = snapshot();
  script({ENTER});
  std::string value;
  bool recorded = false;
  console.run([&] {
    // Enabled but not armed, so the press can be recorded while no handler exists to take it.
    console.keys.enable_key_trap(1);
    console.screen.clear_screen();
    console.input.read_input("? ", value);
    // Looked at inside the program body, where the mark left by the press is still waiting.
    recorded = console.frame.slot(1).occurred;
  });
  EXPECT_EQ(value, "abc");
  EXPECT_TRUE(recorded);
  EXPECT_EQ(p.row_text(1).substr(0, 6), "? abc ");
}

TEST_F(LineInputTest, CtrlNumLockFreezesTheWait) {
  // The key that ends the freeze is taken by it and is not typed.
  script({"ab", KeyEvent{.make = scan::NUM_LOCK, .ctrl = true}, "q", "c", ENTER});
  // q appears in the script but not in the answer, while c, which follows it, is typed normally.
  EXPECT_EQ(read(), "abc");
}

TEST_F(LineInputTest, BreakKeysEndTheProgramAfterTheTypedText) {
  struct Case {
    const char* name;
    std::vector<Step> keys;
  };
  const std::vector<Case> cases = {
      {"ctrl+c", {"w1aw", CTRL_C}},
      {"ctrl+break", {"w1aw", CTRL_BREAK}},
      {"cursor inside the text", {"w1aw", HOME, INS, CTRL_C}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SimHost h;
    Console con{h};
    host::HwTime at = script_keys(h, c.keys);
    // Answers the key prompt that follows the break. It comes two seconds later, so the clock can
    // show that the prompt waited for it.
    h.press_at(at + host::sim_seconds(2), chr('z'));
    bool returned = false;
    std::string value = "unset";
    const int code = con.run([&] {
      con.screen.clear_screen();
      con.input.read_input("? ", value);
      returned = true;
    });
    // A break is still an ordinary end for the caller: run() returns 0, and the reason is found in
    // the frame's error code.
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(returned);
    // The typed text reached the screen but not the variable, because read_input never completed.
    EXPECT_EQ(value, "unset");
    EXPECT_EQ(con.frame.error_code(), error::BREAK);
    // With HOME and INS before the break, the cursor is at the start, yet the mark must follow the
    // whole text and not split or overwrite it.
    EXPECT_EQ(h.sim_display().row_text(1).substr(0, 14), "? w1aw*Break* ");
    EXPECT_EQ(h.sim_display().row_text(2).substr(0, 32), "Hit any key to return to system ");
    EXPECT_GE(h.now(), at + host::sim_seconds(2));  // the key prompt waited for the key
  }
}

TEST_F(LineInputTest, TypedAheadTextIsPutInBeforeTheBreak) {
  burst("ab");
  // Has the same time as the burst, so the editor meets the letters and the break together and
  // must not let the break overtake them.
  host.press_at(t, CTRL_C);
  host.press_at(t + host::sim_seconds(1), chr('z'));
  read();
  EXPECT_EQ(row(1).substr(0, 11), "? ab*Break*");
}

TEST_F(LineInputTest, RedirectedOutputGetsPromptAndFinishedLine) {
  host.sim_stdio().output_console = false;
  script({"w1ax", LEFT, "w", ENTER});
  EXPECT_EQ(read(), "w1aw");
  // The output receives the prompt and the corrected line once, with no trace of the x or the
  // cursor move.
  EXPECT_EQ(host.sim_stdio().output, "? w1aw\r\n");
  EXPECT_EQ(row(1), std::string(80, ' '));
}

TEST_F(LineInputTest, BreakWithRedirectedOutputGoesToTheOutputWithoutKeyPrompt) {
  host.sim_stdio().output_console = false;
  script({"w1aw", CTRL_C});
  // Kept so the clock can be compared with the moment of the Ctrl+C. No key for a prompt is
  // scripted, because none may appear.
  const host::HwTime break_time = t;
  read();
  EXPECT_EQ(host.sim_stdio().output, "? w1aw*Break*");
  EXPECT_EQ(host.now(), break_time);  // ended at once
}

TEST_F(LineInputTest, RedirectedInput) {
  struct Case {
    const char* name;
    std::string input;
    bool output_console;
    // A line cut off by the end of the input is missing here, although its text may be on the
    // screen.
    std::vector<std::string> values;  // of the reads that returned
    std::uint16_t error;
    std::string row1, row2, output;
  };
  // A CR directly followed by LF counts as one line end; other neighbours count separately, so LF
  // CR ends two lines. Input bytes pass through the editor as keys do: in "edited like keys", abx
  // loses its x and gains c, Esc clears that, then w1 loses the 1, and 1, a, w complete "w1aw".
  // Text without a line end before the input stops, like the second line's k2, is shown, but the
  // read fails with INPUT_PAST_END.
  const std::vector<Case> cases = {
      {"cr lf", "w1aw\r\nk2abc\r\n", true, {"w1aw", "k2abc"}, 0, "? w1aw", "? k2abc", ""},
      {"cr only", "w1aw\rk2abc\r", true, {"w1aw", "k2abc"}, 0, "? w1aw", "? k2abc", ""},
      {"lf only", "w1aw\nk2abc\n", true, {"w1aw", "k2abc"}, 0, "? w1aw", "? k2abc", ""},
      {"mixed line ends", "w1aw\nk2abc\r\n", true, {"w1aw", "k2abc"}, 0, "? w1aw", "? k2abc", ""},
      {"cr then cr lf is two lines", "w1aw\r\r\n", true, {"w1aw", ""}, 0, "? w1aw", "? ", ""},
      {"lf lf is two lines", "w1aw\n\nk2", true, {"w1aw", ""}, 0, "? w1aw", "? ", ""},
      {"lf cr is two lines", "w1aw\n\r", true, {"w1aw", ""}, 0, "? w1aw", "? ", ""},
      {"second line ends early", "w1aw\r\nk2", true, {"w1aw"}, error::INPUT_PAST_END, "? w1aw", "? k2", ""},
      {"no line end at the end of the input",
       "w1aw\nk2",
       true,
       {"w1aw"},
       error::INPUT_PAST_END,
       "? w1aw",
       "? k2",
       ""},
      {"empty input", "", true, {}, error::INPUT_PAST_END, "? ", "Input past end of file", ""},
      {"edited like keys", "abx\bc\x1bw1\x08\x31\x61w\r\r", true, {"w1aw", ""}, 0, "? w1aw", "? ", ""},
      {"redirected output too",
       "w1aw\r\nk2abc\r\n",
       false,
       {"w1aw", "k2abc"},
       0,
       "",
       "",
       "? w1aw\r\n? k2abc\r\n"},
      {"redirected output, early end",
       "w1aw",
       false,
       {},
       error::INPUT_PAST_END,
       "",
       "",
       "? w1aw\r\nInput past end of file in module IDMINDER at address 0000:0000\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::SimHost h;
    h.sim_stdio().input_console = false;
    h.sim_stdio().input = c.input;
    h.sim_stdio().output_console = c.output_console;
    Console con{h};
    std::vector<std::string> values;
    const int code = con.run([&] {
      con.screen.clear_screen();
      // Reads twice, so the second read shows what the first left of the line end. An early end of
      // the input leaves the loop, and only finished reads are in values.
      for (int i = 0; i < 2; ++i) {
        std::string v;
        con.input.read_input("? ", v);
        values.push_back(v);
      }
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(con.frame.error_code(), c.error);
    const auto starts = [&](int r, const std::string& text) {
      const std::string shown = h.sim_display().row_text(r);
      EXPECT_EQ(shown.substr(0, text.size()), text) << "row " << r;
      // Requires a blank after the text, so that "? w1aw" does not match a longer line. The length
      // test keeps the index inside the 80-column row.
      if (text.size() < 80 && text.rfind("Input", 0) != 0) {
        EXPECT_EQ(shown[text.size()], ' ') << "row " << r;
      }
    };
    // The rows are compared only when output goes to the screen; their empty entries in the
    // redirected cases are placeholders.
    if (c.output_console) {
      starts(1, c.row1);
      starts(2, c.row2);
    }
    EXPECT_EQ(h.sim_stdio().output, c.output);
    EXPECT_EQ(h.now(), 0);  // no key prompt, no wait
  }
}

TEST(ToUpper, ChangesOnlyTheLettersAToZ) {
  struct Case {
    std::string text, upper;
  };
  // Bytes above 127 must come back unchanged, whatever letter the code page gives them. The last
  // case passes its length explicitly, because a string built from the bare literal would end at
  // the zero byte and never test the b after it.
  const std::vector<Case> cases = {
      {"", ""},
      {"w1aw/p", "W1AW/P"},
      {"ab1cd/P", "AB1CD/P"},
      {"Jos\x82", "JOS\x82"},            // é stays é
      {"\xa4\x84\x81", "\xa4\x84\x81"},  // ñ, ä, ü stay
      {"`az{@AZ[", "`AZ{@AZ["},          // the neighbours of the letters stay
      {"\"bo\", jr ", "\"BO\", JR "},
      {std::string("a\0b", 3), std::string("A\0B", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(to_upper(c.text), c.upper) << c.text;
}

}  // namespace
}  // namespace idm::console
