// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal given back at every end, whatever happens outside: signals at
// awkward moments, a terminal that stops reading, job control, broken or
// closed standard streams, window-size storms and narrow windows.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

constexpr int kEndMs = 5000;  // generous: every end must come well within it

// The process has ended (a zombie not yet reaped), seen without reading its
// terminal: for a program whose output nobody reads.
bool ended_unread(pid_t pid, int limit_ms) {
  for (int waited = 0; waited < limit_ms; waited += 10) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos || (close + 2 < line.size() && line[close + 2] == 'Z')) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Polls `done` without reading the terminal, for a program nobody answers;
// the limit only catches a hang.
bool wait_without_pumping(const std::function<bool()>& done) {
  for (int waited = 0; waited < kEndMs; waited += 1) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

// Redraws for size changes nobody reads fill the terminal's queue: 400
// changes, spaced a little so that each can bring its own redraw.
void resize_without_reading(PtyTerminal& t) {
  for (int i = 0; i < 400; ++i) {
    t.resize(i % 2 ? 25 : 30, i % 2 ? 80 : 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// F1 until the program has ended (its end asks for a key after the thanks).
int end_with_f1(PtyTerminal& t) {
  for (int i = 0; i < 50 && t.running(); ++i) {
    t.send(keys::kF1);
    t.pump(100);
  }
  return t.wait_exit(kEndMs);
}

TEST(Session, SignalDuringTheStartUpWaitOfASilentTerminal) {
  // Nothing is pumped, so nothing answers the queries while start waits.
  for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGQUIT}) {
    IdminderRun run;
    PtyTerminal& t = run.term();
    // Raw mode comes just before the queries are written.
    ASSERT_TRUE(wait_without_pumping([&] { return !(t.terminal_settings().c_lflag & ICANON); }));
    ::kill(t.pid(), sig);
    EXPECT_EQ(t.wait_exit(kEndMs), 128 + sig) << sig;
    std::string why;
    EXPECT_TRUE(t.terminal_settings_restored(&why)) << sig << ": " << why;
    EXPECT_TRUE(t.cursor().visible) << sig;
  }
}

TEST(Session, TwoDifferentSignalsBackToBack) {
  for (const bool kitty : {false, true}) {
    RunOptions options;
    options.kitty = kitty;
    IdminderRun run(options);
    PtyTerminal& t = run.term();
    run.enter_stations("k1abc", "w1aw", "bob");
    ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
    ::kill(t.pid(), SIGTERM);
    ::kill(t.pid(), SIGHUP);
    const int status = t.wait_exit(kEndMs);
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGHUP) << status;
    expect_given_back(t);
  }
}

TEST(Session, SignalWhileTheTerminalReadsNothing) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  resize_without_reading(t);
  ::kill(t.pid(), SIGTERM);
  EXPECT_TRUE(ended_unread(t.pid(), kEndMs));
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGTERM);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

TEST(Session, EndByF1WhileTheTerminalReadsNothing) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  resize_without_reading(t);
  // Keys still reach it; its output does not reach anyone.
  bool ended = false;
  for (int i = 0; i < 40 && !ended; ++i) {
    t.send(keys::kF1);
    ended = ended_unread(t.pid(), 250);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(t.wait_exit(kEndMs), 0);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

TEST(Session, BurstOfResizesIsRedrawnABoundedNumberOfTimes) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  const std::size_t before = t.bytes_received();
  for (int i = 0; i < 1000; ++i) t.resize(i % 2 ? 24 : 26, i % 2 ? 79 : 81);
  t.resize(25, 80);
  ASSERT_TRUE(run.settle(300));
  // One whole picture is a few kilobytes; a redraw per size change would be
  // thousands of them.
  EXPECT_LT(t.bytes_received() - before, 200'000u);
  ASSERT_TRUE(run.step_pass(run.seconds_shown().value_or(0))) << t.screen_text();
  EXPECT_TRUE(t.contains("K1ABC")) << t.screen_text();
  EXPECT_EQ(end_with_f1(t), 0);
  expect_given_back(t);
}

TEST(Session, NarrowWindowShowsThePartThatFitsAndCounts) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  t.resize(25, 60);
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(t.wait_for_text("SECONDS LEFT", kWaitMs)) << t.screen_text();
  EXPECT_FALSE(t.contains("Illegal function call")) << t.screen_text();
  // The countdown goes on: the seconds figure changes.
  const std::string first = t.screen_text();
  ASSERT_TRUE(t.wait_until([&](const PtyTerminal& p) { return p.screen_text() != first; }, kWaitMs));
  EXPECT_EQ(end_with_f1(t), 0);
  expect_given_back(t);
}

TEST(Session, StandardOutputIntoAPipeWhoseReaderCloses) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "\"$0\" | head -c 1 >/dev/null; echo \"status $?\"", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  // Typed once the terminal is raw (before, the terminal's own line
  // discipline would turn Enter into a line feed).
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return !(p.terminal_settings().c_lflag & ICANON); }));
  // Typed answers echo to standard output; once its reader has gone, the
  // next write finds the pipe broken.
  for (int i = 0; i < 100 && t.running(); ++i) {
    t.send("k\r");
    t.pump(50);
  }
  EXPECT_EQ(t.wait_exit(kEndMs), 0) << t.screen_text();  // the shell's status
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_NE(t.output().find("can no longer be written"), std::string::npos) << t.screen_text();
}

TEST(Session, ClosedStandardOutputAtStartHoldsNullThere) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" >&-", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  // Once the shell has become the program, its standard output is closed
  // until the program puts something there.
  const std::string proc = "/proc/" + std::to_string(t.pid());
  char target[256] = {};
  ASSERT_TRUE(t.wait_until(
      [&](const PtyTerminal&) {
        std::error_code error;
        return std::filesystem::read_symlink(proc + "/exe", error) ==
                   std::filesystem::canonical(IDMINDER_BINARY, error) &&
               ::readlink((proc + "/fd/1").c_str(), target, sizeof target - 1) > 0;
      },
      kWaitMs));
  EXPECT_STREQ(target, "/dev/null");
  ::kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGTERM);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

// An interactive shell with job control in the pseudo-terminal runs the timer.
class ShellRun {
 public:
  explicit ShellRun(bool kitty = false) {
    StartOptions start;
    start.answer_kitty_query = kitty;
    start.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"HOME", home_.path()}, {"PS1", "PROMPT> "}};
    t_.start({"/bin/bash", "--norc", "--noprofile", "-i"}, start);
    EXPECT_TRUE(t_.wait_for_text("PROMPT> ", kWaitMs)) << t_.screen_text();
  }
  PtyTerminal& term() { return t_; }
  // The timer's process, the shell's one child.
  pid_t child() {
    for (int i = 0; i < 500; ++i) {
      std::ifstream children("/proc/" + std::to_string(t_.pid()) + "/task/" + std::to_string(t_.pid()) +
                             "/children");
      pid_t pid = 0;
      if (children >> pid && pid > 0) return pid;
      t_.pump(10);
    }
    return -1;
  }

 private:
  TempDir home_;
  PtyTerminal t_;
};

termios settings_of(const PtyTerminal& t) {
  return t.terminal_settings();
}

TEST(Session, StoppedFromOutsideGivesTheTerminalBackAndTakesItAgain) {
  for (const bool kitty : {false, true}) {
    SCOPED_TRACE(kitty ? "kitty" : "legacy");
    const KeySet k{kitty};
    ShellRun shell(kitty);
    PtyTerminal& t = shell.term();
    t.send(std::string(IDMINDER_BINARY) + "\r");
    ASSERT_TRUE(t.wait_for_text(kQuestions[0], kWaitMs)) << t.screen_text();
    const pid_t pid = shell.child();
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(settings_of(t).c_lflag & ECHO);
    EXPECT_EQ(t.kitty_stack_depth(), kitty ? 1u : 0u);

    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(t.wait_for_text("Stopped", kWaitMs)) << t.screen_text();
    EXPECT_TRUE(t.cursor().visible);
    EXPECT_EQ(t.kitty_stack_depth(), 0u);
    EXPECT_NE(t.output().rfind("\x1b[?1l\x1b>"), std::string::npos);  // keypad off while stopped

    t.send("fg\r");
    // Taken again: raw, the modes back, the whole picture redrawn, keys read.
    ASSERT_TRUE(
        t.wait_until([](const PtyTerminal& p) { return !(p.terminal_settings().c_lflag & ECHO); }, kWaitMs));
    ASSERT_TRUE(t.wait_for_text(kQuestions[0], kWaitMs)) << t.screen_text();
    EXPECT_EQ(t.kitty_stack_depth(), kitty ? 1u : 0u);
    t.send(k.text("w1aw") + k.enter());
    ASSERT_TRUE(t.wait_for_text(kQuestions[1], kWaitMs)) << t.screen_text();
    t.send(k.text("k2abc") + k.enter() + k.text("bob") + k.enter());
    ASSERT_TRUE(t.wait_for_text("SECONDS LEFT", kWaitMs)) << t.screen_text();
    // F1 until the thank-you line shows, and no more: presses sent after it
    // stay in the terminal's input for the shell, which echoes them ahead of
    // its prompt.
    for (int i = 0; i < 50 && !t.contains("THANKS FOR USING"); ++i) {
      t.send(k.f1());
      t.pump(100);
    }
    ASSERT_TRUE(t.wait_until(
        [](const PtyTerminal& p) {
          std::string text = p.screen_text();
          std::erase(text, '\n');  // a prompt wrapped by echoed keys still counts
          return text.find("PROMPT>") != std::string::npos;
        },
        kWaitMs))
        << t.screen_text();
    EXPECT_TRUE(t.cursor().visible);
    EXPECT_EQ(t.kitty_stack_depth(), 0u);
    // F1 presses sent after the end reach the shell: its line killed first.
    t.send(
        "\x15"
        "exit\r");
    EXPECT_EQ(t.wait_exit(kEndMs), 0) << t.screen_text();
  }
}

TEST(Session, TypedKeysLeftForTheShellArePrintableOnlyAndNotEchoed) {
  ShellRun shell;
  PtyTerminal& t = shell.term();
  t.send(std::string(IDMINDER_BINARY) + "\r");
  ASSERT_TRUE(t.wait_for_text(kQuestions[0], kWaitMs)) << t.screen_text();
  for (const char* answer : {"k1abc\r", "w1aw\r", "bob\r"}) t.send(answer);
  ASSERT_TRUE(t.wait_for_text("SECONDS LEFT", kWaitMs)) << t.screen_text();
  // Typed in the countdown, never read by it: an Enter and a Ctrl+D among them.
  t.send("xy\rz\x04");
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return p.input_read(); }, kWaitMs));
  t.send(keys::kF1);
  ASSERT_TRUE(t.wait_for_text("PROMPT> xyz", kWaitMs)) << t.screen_text();
  EXPECT_FALSE(t.contains("command not found")) << t.screen_text();
  // Only at the prompt, not on the final picture.
  std::size_t seen = 0;
  for (int row = 1; row <= t.rows(); ++row)
    if (t.row_text(row).find("xyz") != std::string::npos || t.row_text(row).find("xy") != std::string::npos)
      ++seen;
  EXPECT_EQ(seen, 1u) << t.screen_text();
  t.send(
      "\x15"
      "exit\r");  // the line killed, the shell ended
  EXPECT_EQ(t.wait_exit(kEndMs), 0);
}

}  // namespace
}  // namespace idm::e2e

namespace idm::e2e {
namespace {

TEST(Session, BellsOfAnOverlongRedirectedAnswerAreCoalesced) {
  // Every character past the editor's limit rings; 100,000 of them arrive at once.
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "head -c 100000 /dev/zero | tr '\\0' a | exec \"$0\"", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  const int status = t.wait_exit(kEndMs * 4);
  EXPECT_EQ(status, 0);
  EXPECT_GT(t.bell_count(), 0);
  EXPECT_LE(t.bell_count(), 40);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

}  // namespace
}  // namespace idm::e2e
