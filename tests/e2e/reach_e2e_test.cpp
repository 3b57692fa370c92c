// SPDX-License-Identifier: GPL-3.0-or-later
// The alert beyond the screen in the real binary: one bell, a desktop
// notification only on a terminal known to post one, the window title
// during the count and the terminal's own title back at every end; the
// command line and the interval it sets.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

constexpr std::string_view kSaveTitle = "\x1b[22;0t", kRestoreTitle = "\x1b[23;0t";
constexpr std::string_view kSetTitle = "\x1b]2;";
constexpr std::string_view kNotifications[] = {"\x1b]99;", "\x1b]777;", "\x1b]9;"};
const std::string kDot = "\u00B7";

RunOptions run_options(std::vector<std::string> argv, std::optional<std::string> answer = std::nullopt,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
  RunOptions options;
  options.argv = std::move(argv);
  options.xtversion_answer = std::move(answer);
  options.env = std::move(env);
  return options;
}

// The alert's bell has come, and its title where the count had one (the
// notification is sent with them).
bool alert_reached(const PtyTerminal& t) {
  return t.bell_count() > 0 && (t.titles().empty() || t.titles().back().rfind("ID NOW", 0) == 0);
}

bool has(const std::string& bytes, std::string_view what) {
  return bytes.find(what) != std::string::npos;
}

bool any_notification(const std::string& bytes) {
  for (auto n : kNotifications)
    if (has(bytes, n)) return true;
  return false;
}

// A one-minute run (30 passes) raced to "ID NOW".
struct AlertRun {
  IdminderRun run;
  explicit AlertRun(RunOptions options) : run(with_minutes(std::move(options))) {}
  static RunOptions with_minutes(RunOptions options) {
    if (options.argv.empty()) options.argv = {IDMINDER_BINARY, "--minutes", "1"};
    return options;
  }
  // To "ID NOW" and the bell that goes with it; with `rings` false, a
  // while past it for the bell that must not come.
  void to_id_now(bool rings = true) {
    run.enter_stations("w1aw", "k2abc", "bob");
    ASSERT_TRUE(run.race([&] { return run.id_now_shown(); })) << run.term().screen_text();
    if (rings) {
      ASSERT_TRUE(run.term().wait_until(alert_reached, kWaitMs)) << run.term().screen_text();
    } else {
      ASSERT_TRUE(run.settle());
    }
  }
  void end_by_f1() {
    ASSERT_TRUE(run.press_f1_until_thanks(true));
    EXPECT_EQ(run.term().wait_exit(kWaitMs), 0);
  }
};

TEST(Reach, OneBellAtIdNowAndTheTitleAlongTheCount) {
  AlertRun a({});
  PtyTerminal& t = a.run.term();
  a.run.enter_stations("w1aw", "k2abc", "bob");
  ASSERT_TRUE(a.run.wait_for_pass(28));
  ASSERT_FALSE(t.titles().empty());
  EXPECT_EQ(t.titles().back(), "ID in <1 min " + kDot + " K2ABC " + kDot + " IDMINDER");
  EXPECT_EQ(t.bell_count(), 0);
  ASSERT_TRUE(a.run.race([&] { return a.run.id_now_shown(); })) << t.screen_text();
  ASSERT_TRUE(t.wait_until(alert_reached, kWaitMs)) << t.screen_text();
  // libvterm counts a BEL only outside any string or sequence.
  EXPECT_EQ(t.bell_count(), 1);
  EXPECT_EQ(t.titles().back(), "ID NOW " + kDot + " K2ABC " + kDot + " IDMINDER");
  // The terminal's title was saved before the first was set, and comes back.
  const std::string& out = t.output();
  ASSERT_TRUE(has(out, kSaveTitle));
  EXPECT_LT(out.find(kSaveTitle), out.find(kSetTitle));
  a.end_by_f1();
  EXPECT_GT(t.output().rfind(kRestoreTitle), t.output().rfind(kSetTitle));
  EXPECT_TRUE(t.terminal_settings_restored());
}

TEST(Reach, TitlePutBackOnSigterm) {
  IdminderRun run(run_options({IDMINDER_BINARY, "--minutes", "3"}));
  PtyTerminal& t = run.term();
  run.enter_stations("w1aw", "k2abc", "bob");
  ASSERT_TRUE(run.wait_for_pass(148));
  ASSERT_FALSE(t.titles().empty());
  EXPECT_EQ(t.titles().back(), "ID in 2 min " + kDot + " K2ABC " + kDot + " IDMINDER");
  kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.wait_exit(kWaitMs), 128 + SIGTERM);
  EXPECT_GT(t.output().rfind(kRestoreTitle), t.output().rfind(kSetTitle));
  EXPECT_TRUE(t.terminal_settings_restored());
}

TEST(Reach, KittyNotificationWhenTheTerminalAnswersAsKitty) {
  AlertRun a(run_options({}, "kitty(0.26.5)"));
  a.to_id_now();
  EXPECT_EQ(a.run.term().xtversion_queries(), 1);
  const std::string& out = a.run.term().output();
  EXPECT_TRUE(has(out, "\x1b]99;i=idminder:d=0:o=unfocused;IDMINDER\x1b\\"));
  EXPECT_TRUE(has(
      out, "\x1b]99;i=idminder:d=1:o=unfocused:p=body;ID NOW: identify as W1AW (QSO with K2ABC, BOB)\x1b\\"));
  EXPECT_LT(out.find(kSaveTitle), out.find("\x1b]99;"));
  a.end_by_f1();
}

TEST(Reach, KittyNotificationByTheEnvironmentWhenNothingAnswers) {
  AlertRun a(run_options({}, std::nullopt, {{"TERM", "xterm-kitty"}}));
  a.to_id_now();
  EXPECT_TRUE(
      has(a.run.term().output(), "\x1b]99;i=idminder:d=1:o=unfocused:p=body;ID NOW: identify as W1AW"));
  a.end_by_f1();
}

TEST(Reach, NoNotificationOnATerminalNotKnownToPostOne) {
  const struct {
    const char* what;
    std::optional<std::string> answer;
    std::vector<std::pair<std::string, std::string>> env;
  } cases[] = {
      {"no answer", std::nullopt, {}},
      {"xterm", "XTerm(390)", {}},
      {"tmux in kitty",
       "tmux 3.4",
       {{"TERM", "tmux-256color"}, {"TMUX", "/tmp/t,1,0"}, {"KITTY_WINDOW_ID", "1"}}},
      {"Linux console", std::nullopt, {{"TERM", "linux"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AlertRun a(run_options({}, c.answer, c.env));
    a.to_id_now();
    EXPECT_FALSE(any_notification(a.run.term().output()));
    EXPECT_EQ(a.run.term().bell_count(), 1);
    a.end_by_f1();
  }
}

TEST(Reach, NoNotifyLeavesBellNotificationAndTitleOut) {
  AlertRun a(run_options({IDMINDER_BINARY, "--minutes", "1", "--no-notify"}, "kitty(0.26.5)",
                         {{"TERM", "xterm-kitty"}}));
  a.to_id_now(false);
  PtyTerminal& t = a.run.term();
  a.end_by_f1();
  EXPECT_EQ(t.bell_count(), 0);
  EXPECT_TRUE(t.titles().empty());
  for (auto code : {kSaveTitle, kRestoreTitle, kSetTitle}) EXPECT_FALSE(has(t.output(), code));
  EXPECT_FALSE(any_notification(t.output()));
}

TEST(Reach, FifteenMinutes) {
  IdminderRun run(run_options({IDMINDER_BINARY, "--minutes", "15"}));
  PtyTerminal& t = run.term();
  run.enter_stations("w1aw", "k2abc", "bob");
  ASSERT_TRUE(run.wait_for_pass(868)) << t.screen_text();
  EXPECT_EQ(run.text(12, 22, 37), "Amateur Radio 15 Minute Timer Program");
  EXPECT_EQ(run.text(7, 28, 25), " MINUTES UNTIL ID: 14.47 ");
  EXPECT_EQ(run.text(8, 24, 32), " 868 SECONDS LEFT UNTIL ID TIME ");
  ASSERT_FALSE(t.titles().empty());
  EXPECT_EQ(t.titles().back(), "ID in 14 min " + kDot + " K2ABC " + kDot + " IDMINDER");
  ASSERT_TRUE(run.press_f1_until_thanks(true));
  EXPECT_EQ(t.wait_exit(kWaitMs), 0);
}

// --help, --version and a bad command line write their text and end
// without a single escape code or a change of the terminal's modes.
TEST(Reach, CommandLineEndsBeforeTheTerminalIsTouched) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string starts;
  } cases[] = {
      {{"--help"}, 0, "Usage: idminder [OPTION]...\r\n"},
      {{"--version"}, 0, "idminder " IDMINDER_VERSION "\r\n"},
      {{"--bogus"}, 2, "idminder: unknown option '--bogus' (see 'idminder --help')\r\n"},
      {{"--minutes", "0"},
       2,
       "idminder: invalid number of minutes '0': a whole number from 1 to 99 (see 'idminder --help')\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> argv = {IDMINDER_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    IdminderRun run(run_options(argv));
    EXPECT_EQ(run.term().wait_exit(kWaitMs), c.exit_code);
    const std::string& out = run.term().output();
    EXPECT_EQ(out.substr(0, c.starts.size()), c.starts);
    if (c.exit_code != 0) {
      EXPECT_EQ(out, c.starts);  // one line
    }
    EXPECT_FALSE(has(out, "\x1b"));
    std::string why;
    EXPECT_TRUE(run.term().terminal_settings_restored(&why)) << why;
  }
}

}  // namespace
}  // namespace idm::e2e
