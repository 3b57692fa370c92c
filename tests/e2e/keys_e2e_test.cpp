// SPDX-License-Identifier: GPL-3.0-or-later
// Keys as particular terminals send them, through the real program: st's
// Delete, rxvt's Ctrl forms, non-US layouts on the kitty protocol, a
// character code page 437 lacks, a long paste, and line-feed answers.
#include <gtest/gtest.h>

#include <string>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

// The program started with TERM naming another terminal.
RunOptions with_term(const std::string& term) {
  RunOptions options;
  options.argv = {"/usr/bin/env", "TERM=" + term, IDMINDER_BINARY};
  return options;
}

// The text a kitty terminal sends under flags 31 for one key: the press
// with its text, then the release.
std::string kitty_key(const std::string& key, int mods, int text) {
  const std::string m = std::to_string(mods);
  return "\x1b[" + key + ";" + (mods == 1 ? "" : m) + ";" + std::to_string(text) + "u" + "\x1b[" +
         key.substr(0, key.find(':')) + ";" + m + ":3u";
}
std::string kitty_text(std::string_view ascii) {
  std::string out;
  for (const char c : ascii) out += kitty_key(std::to_string(int(c)), 1, c);
  return out;
}

TEST(Keys, StDeleteWithKeypadModeOffAndOnIsNoF1) {
  IdminderRun run(with_term("st-256color"));
  PtyTerminal& t = run.term();
  // ESC [ P is st's Delete with keypad transmit mode off, ESC [ 3 ~ with it on.
  run.answer(0, "w1awx\x1b[D\x1b[Py\x1b[D\x1b[3~\r");
  ASSERT_TRUE(run.wait_for_prompt(1)) << t.screen_text();  // no thank-you screen: no F1
  EXPECT_EQ(run.text(1, 1, 27), "Enter Your Call Sign: w1aw ");
  run.answer(1, "k2abc\r");
  run.answer(2, "bob\r");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  EXPECT_EQ(run.text(11, 38, 4), "W1AW");
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
}

// xterm's Shift+F3 (CSI 1 ; 2 R) is a key, not a cursor report: the line
// editor rings for it, and for Ctrl and Alt with F3 (bells close together
// ring once), and types nothing.
TEST(Keys, F3WithModifiersInLineInputRingsTheBell) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.answer(0, "ab\x1b[1;2R");
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return p.bell_count() == 1; })) << t.screen_text();
  t.send("\x1b[1;5R\x1b[1;3Rc\r");
  ASSERT_TRUE(run.wait_for_prompt(1)) << t.screen_text();
  EXPECT_EQ(run.text(1, 1, 27), "Enter Your Call Sign: abc  ");
}

TEST(Keys, RxvtCtrlLeftAndCtrlF1) {
  IdminderRun run(with_term("rxvt-unicode-256color"));
  PtyTerminal& t = run.term();
  // Ctrl+Left (ESC O d) to the start of the word, then x overwrites its c.
  run.answer(0, "ab cd\x1bOdx\r");
  ASSERT_TRUE(run.wait_for_prompt(1)) << t.screen_text();
  EXPECT_EQ(run.text(1, 1, 28), "Enter Your Call Sign: ab xd ");
  // Ctrl+F1 (ESC [ 11 ^) during a question: the thank-you screen comes after Enter.
  run.answer(1, "k2\x1b[11^abc\r");
  ASSERT_TRUE(t.wait_for_text("THANKS FOR USING Q7RVK IDMINDER!", kWaitMs)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

TEST(Keys, KittyGermanAndFrenchLayouts) {
  RunOptions options;
  options.kitty = true;
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  ASSERT_TRUE(run.wait_for_prompt(0)) << t.screen_text();
  EXPECT_EQ(t.kitty_flags(), 31);
  const std::string shift_press = "\x1b[57441;2u", shift_release = "\x1b[57441;2:3u";
  // French AZERTY: Shift with the & key gives 1. German: Shift+7 gives /.
  const std::string french_1 = shift_press + kitty_key("38:49:49", 2, '1') + shift_release;
  const std::string german_slash = shift_press + kitty_key("55:47", 2, '/') + shift_release;
  run.answer(0, kitty_text("dl") + french_1 + kitty_text("abc") + german_slash + kitty_text("p") +
                    "\x1b[13u\x1b[13;1:3u");
  run.answer(1, kitty_text("w1aw") + "\x1b[13u\x1b[13;1:3u");
  run.answer(2, kitty_text("bob") + "\x1b[13u\x1b[13;1:3u");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  EXPECT_EQ(run.text(11, 38, 8), "DL1ABC/P");
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
}

TEST(Keys, ACharacterCodePage437LacksEndsAPause) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("w1aw", "k2abc", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  // Euro signs race the count: 30 passes long before 30 seconds.
  ASSERT_TRUE(run.race_to_seconds_at_most(538, "\xe2\x82\xac")) << t.screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Keys, APasteLongerThanTheKeyboardBufferArrivesWhole) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  std::string pasted;
  for (int i = 0; i < 100; ++i) pasted += static_cast<char>('a' + i % 26);
  run.answer(0, pasted + "\r");
  // The whole answer and its Enter: it fills row 1 after the question and
  // runs on in row 2, and the next question follows in row 3.
  ASSERT_TRUE(
      t.wait_until([](const PtyTerminal& p) { return p.row_text(3).rfind(kQuestions[1], 0) == 0; }, kWaitMs))
      << t.screen_text();
  EXPECT_EQ(run.text(1, 23, 58), pasted.substr(0, 58));
  EXPECT_EQ(run.text(2, 1, 43), pasted.substr(58) + " ");
  t.send(std::string(keys::kF1) + "\r");
  ASSERT_TRUE(t.wait_for_text("THANKS FOR USING Q7RVK IDMINDER!", kWaitMs)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
}

TEST(Keys, LineFeedEndsRedirectedAnswers) {
  TempDir dir;
  dir.write("answers", "w1aw\nk2abc\nbob\n");
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" < " + dir.file("answers"), IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  EXPECT_EQ(run.text(11, 38, 4), "W1AW");
  EXPECT_EQ(run.text(4, 10, 28), "Other Station call is: K2ABC");
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(), 0);
}

}  // namespace
}  // namespace idm::e2e
