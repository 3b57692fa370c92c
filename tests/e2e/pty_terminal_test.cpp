// SPDX-License-Identifier: GPL-3.0-or-later
// The harness itself, proven on small shell programs.
#include "pty_terminal.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

namespace idm::e2e {
namespace {

// Checks the pseudo-terminal harness by running short shell scripts in it and comparing what it
// reports with what the scripts are known to print. Simple cases run a script to its end through
// the shared helper, whose result of 0 rules out both a failed script and a timeout (-1), then
// inspect the final screen. Interactive cases start the program, wait for a state it has drawn,
// and only then send keys or resize. Each PtyTerminal serves one program, so table-driven tests
// build a new one per row.
int run_sh(PtyTerminal& t, const std::string& script, StartOptions options = {}) {
  t.start({"/bin/sh", "-c", script}, options);
  return t.wait_exit();
}

TEST(PtyTerminal, ReadsColoursAttributesAndGlyphs) {
  PtyTerminal t;
  // The shell's printf turns the octal escapes into bytes: \033 is ESC and \342\225\224 is the
  // UTF-8 form of ╔. Colours are expected as PC numbers, so 31;44 (ANSI red 1 on blue 4) reads
  // back as fg 4, bg 1.
  ASSERT_EQ(run_sh(t,
                   "printf '\\033[31;44mA\\033[1;5;7mB\\033[0m"
                   "\\033[38;2;255;255;85;48;2;0;0;170m\\342\\225\\224"
                   "\\033[93;100mC\\033[0mD\\344\\270\\255E'"),
            0);
  struct Expect {
    int col;
    std::u32string chars;
    int fg, bg;
    bool bold, blink, reverse;
  } table[] = {
      {1, U"A", 4, 1, false, false, false},   // ANSI red on blue
      {2, U"B", 4, 1, true, true, true},      // attributes add to the colours
      {3, U"╔", 14, 1, false, false, false},  // 24-bit yellow on blue
      {4, U"C", 14, 8, false, false, false},  // bright ANSI yellow on grey
      {5, U"D", 7, 0, false, false, false},   // defaults read as the PC's
      {6, U"中", 7, 0, false, false, false},
  };
  for (const auto& e : table) {
    SCOPED_TRACE(e.col);
    Cell c = t.cell(1, e.col);
    EXPECT_EQ(c.chars, e.chars);
    EXPECT_EQ(c.fg, e.fg);
    EXPECT_EQ(c.bg, e.bg);
    EXPECT_EQ(c.bold, e.bold);
    EXPECT_EQ(c.blink, e.blink);
    EXPECT_EQ(c.reverse, e.reverse);
  }
  EXPECT_TRUE(t.cell(1, 5).fg_default);
  EXPECT_FALSE(t.cell(1, 3).fg_default);
  EXPECT_EQ(t.cell(1, 6).width, 2);
  // The glyph in column 6 also covers column 7, whose cell reports width 0, so E lands in column
  // 8.
  EXPECT_EQ(t.cell(1, 7).width, 0);
  // substr counts bytes, not columns: five ASCII letters plus two three-byte glyphs make 11.
  EXPECT_EQ(t.row_text(1).substr(0, 11), "AB╔CD中E");
  EXPECT_TRUE(t.contains("CD中E"));
}

TEST(PtyTerminal, AnswersQueriesInOrder) {
  // The program reads the answers raw and prints them with ESC shown as E.
  struct Case {
    bool answer_kitty_query;
    const char* query;
    // Must match the answer's exact length, since head waits for that many bytes: ESC[?0u is 5 and
    // ESC[?1;2c is 7, hence 12 for both.
    int answer_bytes;
    const char* expected;
  } table[] = {
      {false, "\\033[3;7H\\033[6n", 6, "GOT E[3;7R"},
      {false, "\\033[?u\\033[c", 7, "GOT E[?1;2c"},
      {true, "\\033[?u\\033[c", 12, "GOT E[?0uE[?1;2c"},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.expected);
    PtyTerminal t;
    StartOptions options;
    options.answer_kitty_query = c.answer_kitty_query;
    // Without -icanon the answer would sit in the line buffer, as it has no newline; without -echo
    // it would also be drawn on the screen.
    ASSERT_EQ(run_sh(t,
                     std::string("stty -icanon -echo; printf '") + c.query + "'; a=$(head -c " +
                         std::to_string(c.answer_bytes) +
                         " | tr '\\033' E); stty icanon echo; printf '\\033[HGOT %s' \"$a\"",
                     options),
              0);
    EXPECT_EQ(t.row_text(1).substr(0, std::string(c.expected).size()), c.expected);
  }
}

TEST(PtyTerminal, RecordsKittyPushSetAndPop) {
  PtyTerminal t;
  t.start({"/bin/sh", "-c", "printf '\\033[>11u\\033[=4;2u'; read x; printf '\\033[<u'"});
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return p.kitty_requests().size() == 2; }));
  // Push sets the flags to 11, then Set with mode 2 adds 4: 11 | 4 = 15. The script is held at its
  // read, so the pop has not happened yet.
  EXPECT_EQ(t.kitty_flags(), 15);
  EXPECT_EQ(t.kitty_stack_depth(), 1u);
  t.send("\r");
  ASSERT_EQ(t.wait_exit(), 0);
  ASSERT_EQ(t.kitty_requests().size(), 3u);
  EXPECT_EQ(t.kitty_requests()[0].kind, KittyRequest::Push);
  EXPECT_EQ(t.kitty_requests()[0].value, 11);
  EXPECT_EQ(t.kitty_requests()[1].kind, KittyRequest::Set);
  EXPECT_EQ(t.kitty_requests()[1].mode, 2);
  EXPECT_EQ(t.kitty_requests()[2].kind, KittyRequest::Pop);
  EXPECT_EQ(t.kitty_flags(), 0);
  EXPECT_EQ(t.kitty_stack_depth(), 0u);
}

TEST(PtyTerminal, TellsWhetherTerminalSettingsWereRestored) {
  struct Case {
    const char* script;
    bool restored;
  } table[] = {
      {"stty raw -echo", false},
      {"s=$(stty -g); stty raw -echo; stty \"$s\"", true},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.script);
    PtyTerminal t;
    ASSERT_EQ(run_sh(t, c.script), 0);
    std::string why;
    EXPECT_EQ(t.terminal_settings_restored(&why), c.restored) << why;
    if (!c.restored) {
      // Raw mode clears ICANON, a c_lflag bit, so that field has to be among the differences.
      EXPECT_NE(why.find("c_lflag"), std::string::npos) << why;
    }
  }
}

TEST(PtyTerminal, FollowsCursorAndKeys) {
  PtyTerminal t;
  t.start({"/bin/sh", "-c",
           "printf '\\033[5;10H\\033[?25l\\033[4 q'; read x; printf '\\033[?25h\\033[2;3H%s' \"$x\""});
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return !p.cursor().visible; }));
  Cursor c = t.cursor();
  EXPECT_EQ(c.row, 5);
  EXPECT_EQ(c.col, 10);
  EXPECT_EQ(c.shape, CursorShape::Underline);
  EXPECT_FALSE(c.blinking);
  t.send("hey");
  t.send(keys::kEnter);
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_EQ(t.row_text(2).substr(0, 5), "  hey");
  // The echo starts at column 10, where the cursor was parked; the nine blanks before it are one
  // byte each, giving offset 9.
  EXPECT_EQ(t.row_text(5).substr(9, 3), "hey");  // the echo of the cooked terminal
}

TEST(PtyTerminal, ResizeReachesTheProgram) {
  PtyTerminal t;
  t.start({"/bin/sh", "-c",
           "trap 'printf \"\\nSIZE %s\" \"$(stty size)\"; exit 0' WINCH; printf READY; "
           "while :; do sleep 0.05; done"});
  // READY is printed after the trap is set; a resize before that could be missed, as SIGWINCH is
  // ignored by default, and the loop would never end.
  ASSERT_TRUE(t.wait_for_text("READY"));
  t.resize(30, 100);
  ASSERT_EQ(t.wait_exit(), 0);
  EXPECT_TRUE(t.contains("SIZE 30 100")) << t.screen_text();
  EXPECT_EQ(t.rows(), 30);
}

TEST(PtyTerminal, ReportsHowTheProgramEnded) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } table[] = {
      {{"/bin/sh", "-c", "printf abc; exit 3"}, 3},
      {{"/bin/sh", "-c", "kill -TERM $$"}, 128 + SIGTERM},
      {{"/nonexistent/program"}, 127},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.argv.back());
    PtyTerminal t;
    t.start(c.argv);
    EXPECT_EQ(t.wait_exit(), c.status);
    EXPECT_FALSE(t.running());
  }
  PtyTerminal t;
  t.start({"/bin/sh", "-c", "printf abc"});
  ASSERT_EQ(t.wait_exit(), 0);
  // The text has no newline, which output processing could expand to CR LF, so the byte count is
  // exact.
  EXPECT_EQ(t.bytes_received(), 3u);
  EXPECT_EQ(t.output(), "abc");
}

TEST(PtyTerminal, KillsAProgramStillRunning) {
  pid_t pid;
  {
    PtyTerminal t;
    t.start({"sleep", "1000"});
    pid = t.pid();
    // A timeout only gives up waiting; the program is left running until the destructor ends it at
    // the closing brace.
    EXPECT_EQ(t.wait_exit(100), -1);
    EXPECT_TRUE(t.running());
  }
  // Signal 0 only probes for the process. ESRCH shows it was reaped as well as killed, since a
  // zombie would still be found.
  EXPECT_EQ(kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace idm::e2e
