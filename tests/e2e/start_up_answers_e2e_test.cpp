// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal's answers to the start-up queries, through the real program:
// slow, split or late answers are still answers (never typed keys) and what
// they tell comes back at the end; the cursor colour of a terminal whose
// cursor is too dark for the black screen; only the queries GNU screen
// handles inside it.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

constexpr std::string_view kShowCursor = "\x1b[?25h";

// What the program sent from its last "cursor shown" on: the leave sequence.
std::string leave_part(const PtyTerminal& t) {
  const std::string& out = t.output();
  const auto at = out.rfind(kShowCursor);
  return at == std::string::npos ? std::string() : out.substr(at);
}

// Answers three questions and ends with F1 at the first pass.
void run_to_the_end(IdminderRun& run) {
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << run.term().screen_text();
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << run.term().screen_text();
  EXPECT_EQ(run.term().wait_exit(), 0);
}

TEST(StartUp, CursorColourSetForTheRunAndPutBack) {
  const std::vector<std::pair<std::string, std::string>> rxvt = {{"TERM", "rxvt-unicode-256color"},
                                                                 {"COLORFGBG", "0;default;15"}};
  const struct {
    const char* name;
    std::optional<std::string> told;  // the answer to OSC 12 ; ?
    int delay_ms;
    std::vector<std::pair<std::string, std::string>> env;
    std::optional<std::string> back;  // what puts it back, when the run changes it
  } cases[] = {
      {"black, as xterm's default", "rgb:0000/0000/0000", 0, {}, "\x1b]112\x1b\\"},
      {"dark blue, told after the start-up wait", "rgb:00/00/80", 300, {}, "\x1b]112\x1b\\"},
      {"light: left alone", "rgb:ffff/ffff/ffff", 0, {}, std::nullopt},
      // rxvt-unicode tells no cursor colour and knows no reset: its
      // foreground's, palette colour 0 here.
      {"rxvt-unicode's foreground", std::nullopt, 0, rxvt, "\x1b]12;rgb:0000/0000/0000\x1b\\"},
      {"not told at all", std::nullopt, 0, {}, std::nullopt},
  };
  const std::string run_colour = "\x1b]12;rgb:ffff/ffff/ffff\x1b\\";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.cursor_colour = c.told;
    options.env = c.env;
    options.palette = {"rgb:0000/0000/0000"};
    options.answer_pacing.delay_ms = c.delay_ms;
    IdminderRun run(options);
    ASSERT_TRUE(run.wait_for_prompt(0)) << run.term().screen_text();
    if (c.back) {
      // Set by the time the cursor shows at a question.
      ASSERT_TRUE(run.term().wait_until(
          [&](const PtyTerminal& t) { return t.output().find(run_colour) != std::string::npos; }));
    }
    run_to_the_end(run);
    const PtyTerminal& t = run.term();
    if (c.back) {
      EXPECT_NE(leave_part(t).find(*c.back), std::string::npos);
      EXPECT_LT(t.output().find(run_colour), t.output().rfind(*c.back));
    } else {
      EXPECT_EQ(t.output().find("\x1b]12;rgb"), std::string::npos);
      EXPECT_EQ(t.output().find("\x1b]112"), std::string::npos);
    }
    EXPECT_TRUE(t.cursor().visible);
  }
}

TEST(StartUp, OnlyTheQueriesGnuScreenHandlesInsideIt) {
  const struct {
    const char *term, *tmux, *sty;
    bool strings;  // DECRQSS, the palette and the cursor colour asked
  } cases[] = {
      {"screen", "", "", false},
      {"screen.xterm-256color", "", "", false},
      {"xterm-256color", "", "4242.pts-1.host", false},
      // tmux's own TERM is "screen" by default: tmux takes the strings itself.
      {"screen", "/tmp/tmux-0/default,4242,0", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + " " + c.tmux + " " + c.sty);
    RunOptions options;
    options.env = {{"TERM", c.term}, {"TMUX", c.tmux}, {"STY", c.sty}};
    IdminderRun run(options);
    run_to_the_end(run);
    const std::string& out = run.term().output();
    EXPECT_EQ(out.find("\x1bP$q") != std::string::npos, c.strings);
    EXPECT_EQ(out.find("\x1b]4;0;?") != std::string::npos, c.strings);
    EXPECT_EQ(out.find("\x1b]12;?") != std::string::npos, c.strings);
    EXPECT_NE(out.find("\x1b[6n"), std::string::npos);
    EXPECT_NE(out.find("\x1b[c"), std::string::npos);
    std::string why;
    EXPECT_TRUE(run.term().terminal_settings_restored(&why)) << why;
  }
}

std::vector<std::string> a_palette() {
  std::vector<std::string> colours;
  for (int n = 0; n < 16; ++n)
    colours.push_back("rgb:1d1d/1f1f/21" + std::string(n < 10 ? "0" : "") + std::to_string(n));
  return colours;
}

// Answers split in two 40 ms apart, or at 9600 baud (longer than the
// start-up wait): the first answer holds only what was typed.
TEST(StartUp, SlowOrSplitAnswersAreNoTypedKeys) {
  const struct {
    const char* name;
    StartOptions::Pacing pacing;
  } cases[] = {
      {"in two, 40 ms apart", {.split_gap_ms = 40}},
      {"9600 baud", {.bytes_per_second = 960}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.cursor_colour = "rgb:0000/0000/0000";
    options.palette = a_palette();
    options.answer_pacing = c.pacing;
    IdminderRun run(options);
    PtyTerminal& t = run.term();
    ASSERT_TRUE(run.wait_for_prompt(0)) << t.screen_text();
    ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return !p.answers_pending(); }));
    run.answer(0, "k1abc\r");
    ASSERT_TRUE(run.wait_for_prompt(1)) << t.screen_text();
    EXPECT_EQ(run.text(1, 1, 30), "Enter Your Call Sign: k1abc   ");
    EXPECT_EQ(t.bell_count(), 0);
    run.answer(1, "w1aw\r");
    run.answer(2, "bob\r");
    ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
    ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
    EXPECT_EQ(t.wait_exit(), 0);
    EXPECT_NE(leave_part(t).find("\x1b]4;0;rgb:1d1d/1f1f/2100"), std::string::npos);
  }
}

// Answers 300 ms late, after the start-up wait: on a truecolor terminal the
// user's palette and the cursor shape still come back as they were told.
TEST(StartUp, LateAnswersStillGiveBackThePaletteAndTheCursorShape) {
  RunOptions options;
  options.env = {{"COLORTERM", "truecolor"}};
  options.palette = a_palette();
  options.answer_pacing.delay_ms = 300;
  // Its answer comes after the palette's, and is seen in the output: the
  // program has taken the palette in by then.
  options.cursor_colour = "rgb:0000/0000/0000";
  IdminderRun run(options);
  ASSERT_TRUE(run.term().wait_until(
      [](const PtyTerminal& t) { return t.output().find("\x1b]12;rgb:ffff") != std::string::npos; }));
  run_to_the_end(run);
  const PtyTerminal& t = run.term();
  const std::string back = leave_part(t);
  for (int n = 0; n < 16; ++n) {
    const std::string colour = ";" + std::to_string(n) + ";" + a_palette()[static_cast<std::size_t>(n)];
    EXPECT_NE(back.find(colour), std::string::npos) << colour;
  }
  EXPECT_EQ(t.output().find("\x1b]104"), std::string::npos);
  // libvterm tells its cursor as DECSCUSR 1 (a blinking block); not told, it would be 0.
  // The leave sequence shows the cursor first, then puts its shape back.
  EXPECT_LT(t.output().rfind("\x1b[?25h"), t.output().rfind("\x1b[1 q"));
  EXPECT_NE(t.output().rfind("\x1b[1 q"), std::string::npos);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

// The cursor shape comes back as told, or where a terminal tells none, as
// its own default: DECSCUSR 0 for most, a steady block (2) for st and
// rxvt-unicode, which blink for 0.
TEST(StartUp, CursorShapeGivenBackAsFound) {
  const struct {
    const char* term;
    bool told;
    std::string_view want;
  } cases[] = {
      {"xterm-256color", true, "\x1b[1 q"},  // libvterm's blinking block
      {"xterm-256color", false, "\x1b[0 q"},
      {"rxvt-unicode-256color", false, "\x1b[2 q"},
      {"st-256color", false, "\x1b[2 q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.term) + (c.told ? " told" : " silent"));
    RunOptions options;
    options.env = {{"TERM", c.term}};
    options.answer_cursor_style = c.told;
    IdminderRun run(options);
    run_to_the_end(run);
    // The leave sequence shows the cursor first, then puts its shape back.
    EXPECT_LT(run.term().output().rfind(std::string(kShowCursor)),
              run.term().output().rfind(std::string(c.want)));
    EXPECT_TRUE(run.term().cursor().visible);
  }
}

}  // namespace
}  // namespace idm::e2e
