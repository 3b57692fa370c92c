// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal as it was found after every end a hostile environment can
// bring about: any signal whose default ends the process, a file-size limit,
// an end while stopped in the background, a terminal that stops reading, a
// standard output nobody reads, a window closed while printing, too few
// descriptors, endless input, a stop the program cannot see, and a paste of
// all three answers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "idminder_run.h"

namespace idm::e2e {
namespace {

constexpr int kEndMs = 5000;  // generous: every end must come well within it

std::string sh_quote(const std::string& s) {
  return "'" + s + "'";
}

// The state letter of a process in /proc, or 0 once it is gone.
char process_state(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// The children of `parent` whose command line starts with `name`.
std::vector<pid_t> children_named(pid_t parent, std::string_view name) {
  std::vector<pid_t> found;
  std::ifstream list("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
  pid_t pid = 0;
  while (list >> pid) {
    std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline");
    std::string first;
    std::getline(cmd, first, '\0');
    if (first.find(name) != std::string::npos) found.push_back(pid);
  }
  return found;
}

// --- Every signal whose default action ends the process ---------------------

struct SignalCase {
  const char* name;
  int signal;
  bool kitty;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class EndingSignal : public ::testing::TestWithParam<SignalCase> {};

// In a pause of the countdown; ended by that very signal, so the status says which.
TEST_P(EndingSignal, GivesTheTerminalBackAndEndsByIt) {
  const SignalCase& c = GetParam();
  RunOptions options;
  options.kitty = c.kitty;
  // No core files from the crash signals.
  options.argv = {"/bin/sh", "-c", "ulimit -c 0; exec \"$0\"", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_EQ(kill(t.pid(), c.signal), 0);
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + c.signal);
  expect_given_back(t);
  if (c.kitty) {
    EXPECT_GT(t.kitty_requests().size(), 1u);  // pushed, and popped again
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, EndingSignal,
    ::testing::Values(SignalCase{"Usr1", SIGUSR1, false}, SignalCase{"Usr2Kitty", SIGUSR2, true},
                      SignalCase{"Alrm", SIGALRM, false}, SignalCase{"Pwr", SIGPWR, false},
                      SignalCase{"Xcpu", SIGXCPU, false}, SignalCase{"Vtalrm", SIGVTALRM, false},
                      SignalCase{"Prof", SIGPROF, false}, SignalCase{"Io", SIGIO, false},
                      SignalCase{"Stkflt", SIGSTKFLT, false}, SignalCase{"RealTime", SIGRTMIN + 3, false},
                      SignalCase{"Segv", SIGSEGV, false}, SignalCase{"BusKitty", SIGBUS, true},
                      SignalCase{"Fpe", SIGFPE, false}, SignalCase{"Ill", SIGILL, false},
                      SignalCase{"Trap", SIGTRAP, false}, SignalCase{"Sys", SIGSYS, false},
                      SignalCase{"Xfsz", SIGXFSZ, false}, SignalCase{"Abrt", SIGABRT, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file-size limit reached by the redirected output raises SIGXFSZ in the
// thread that writes.
TEST(Hostile, FileSizeLimitOnRedirectedOutput) {
  TempDir dir;
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "ulimit -c 0; ulimit -f 1; exec \"$0\" > " + sh_quote(dir.file("log")),
                  IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return !(p.terminal_settings().c_lflag & ICANON); }));
  // The prompts and the echo go to the log; the count fills it.
  for (int i = 0; i < 400 && t.running(); ++i) {
    t.send("k\r");
    t.pump(20);
  }
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGXFSZ);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_GT(t.output().rfind("\x1b[23;0t"), t.output().find("\x1b[22;0t"));
}

// --- Job control -------------------------------------------------------------

// An interactive shell with job control in the pseudo-terminal runs the timer.
class Shell {
 public:
  explicit Shell(bool kitty) {
    StartOptions start;
    start.answer_kitty_query = kitty;
    start.env = {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}, {"HOME", home_.path()}, {"PS1", "PROMPT> "}};
    t_.start({"/bin/bash", "--norc", "--noprofile", "-i"}, start);
    EXPECT_TRUE(t_.wait_for_text("PROMPT> ", kWaitMs)) << t_.screen_text();
  }
  PtyTerminal& term() { return t_; }
  pid_t child() {
    for (int i = 0; i < 500; ++i) {
      const auto found = children_named(t_.pid(), "idminder");
      if (!found.empty()) return found.front();
      t_.pump(10);
    }
    return -1;
  }
  // The shell waits at its prompt, with nothing typed after it yet.
  bool at_prompt() const {
    const std::string row = t_.row_text(t_.cursor().row);
    return row.rfind("PROMPT> ", 0) == 0 && row.find_first_not_of(' ', 8) == std::string::npos;
  }

 private:
  TempDir home_;
  PtyTerminal t_;
};

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// Stopped, then ended from the shell while stopped: the shell continues it
// in the background, where it must end at once without touching the terminal.
TEST(Hostile, StoppedTimerEndedFromTheShell) {
  struct Case {
    const char* command;
    int signal;
    bool kitty;
  };
  for (const Case c : {Case{"kill %1", SIGTERM, false}, Case{"kill -HUP %1", SIGHUP, true}}) {
    SCOPED_TRACE(c.command);
    Shell shell(c.kitty);
    PtyTerminal& t = shell.term();
    t.send(std::string(IDMINDER_BINARY) + "\r");
    ASSERT_TRUE(t.wait_for_text(kQuestions[0], kWaitMs)) << t.screen_text();
    const pid_t pid = shell.child();
    ASSERT_GT(pid, 0);
    ::kill(pid, SIGTSTP);
    ASSERT_TRUE(t.wait_for_text("Stopped", kWaitMs)) << t.screen_text();
    ASSERT_TRUE(t.wait_until([&](const PtyTerminal&) { return shell.at_prompt(); }, kWaitMs))
        << t.screen_text();
    const termios at_prompt = t.terminal_settings();
    const std::size_t stopped_at = t.output().size();
    expect_modes_back(t);

    EXPECT_EQ(process_state(pid), 'T');
    t.send(std::string(c.command) + "\r");
    ASSERT_TRUE(t.wait_until(
        [&](const PtyTerminal&) {
          const char state = process_state(pid);
          return state == 0 || state == 'Z';
        },
        kEndMs))
        << process_state(pid) << "\n"
        << t.screen_text();
    ASSERT_TRUE(t.wait_until([&](const PtyTerminal&) { return shell.at_prompt(); }, kWaitMs))
        << t.screen_text();
    t.send("jobs\r");
    ASSERT_TRUE(t.wait_for_text("jobs", kWaitMs));
    ASSERT_TRUE(t.wait_until([&](const PtyTerminal&) { return shell.at_prompt(); }, kWaitMs))
        << t.screen_text();
    EXPECT_EQ(t.screen_text().find("Stopped (tty output)"), std::string::npos) << t.screen_text();
    // Nothing of the program's after the stop: no modes taken again.
    const std::string after = t.output().substr(stopped_at);
    EXPECT_EQ(after.find("\x1b[?25l"), std::string::npos);
    EXPECT_EQ(after.find("\x1b[>31u"), std::string::npos);
    EXPECT_EQ(after.find("\x1b[22;0t"), std::string::npos);
    EXPECT_TRUE(same_settings(at_prompt, t.terminal_settings()));
    expect_modes_back(t);
    t.send("exit\r");
    EXPECT_EQ(t.wait_exit(kEndMs), 0) << t.screen_text();
  }
}

// --- A terminal or an output that takes nothing --------------------------------

// The terminal's queue is full and it reads nothing; the end comes, and
// once it has put the settings back the terminal reads again and finds the
// modes given back.
TEST(Hostile, EndWhileTheTerminalReadsNothingThenReadsAgain) {
  RunOptions options;
  options.kitty = true;
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_GT(t.fill_output_queue(), 0u);
  ::kill(t.pid(), SIGTERM);
  // Seen without reading: the settings come back within the end's bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
  while (!t.terminal_settings_restored() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(t.terminal_settings_restored());
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGTERM);
  expect_given_back(t);
}

// Standard output into a pipe whose reader never reads and never closes:
// the pipe fills, and F1 still ends the program.
TEST(Hostile, StandardOutputNobodyReadsAndF1) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "\"$0\" | sleep 3600", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  ASSERT_TRUE(t.wait_until([](const PtyTerminal& p) { return !(p.terminal_settings().c_lflag & ICANON); }));
  pid_t timer = -1, reader = -1;
  ASSERT_TRUE(t.wait_until(
      [&](const PtyTerminal&) {
        const auto timers = children_named(t.pid(), IDMINDER_BINARY);
        const auto sleeps = children_named(t.pid(), "sleep");
        if (!timers.empty()) timer = timers.front();
        if (!sleeps.empty()) reader = sleeps.front();
        return timer > 0 && reader > 0;
      },
      kWaitMs));
  // The pipe as its reader holds it, to see how full it is.
  const int pipe = ::open(("/proc/" + std::to_string(reader) + "/fd/0").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(pipe, 0);
  t.send("k1abc\rw1aw\rbob\r");
  // The count, raced by keys, fills the pipe's 64 KiB until it takes no
  // more: nothing more arrives for a second while the keys go on.
  int queued = 0, before = -1;
  auto since = std::chrono::steady_clock::now();
  ASSERT_TRUE(run.press_until(
      [&] {
        if (::ioctl(pipe, FIONREAD, &queued) != 0) return false;
        const auto now = std::chrono::steady_clock::now();
        if (queued != before) before = queued, since = now;
        return queued > 60000 && now - since > std::chrono::seconds(1);
      },
      "a", 60000))
      << queued;
  ::close(pipe);  // not a reader that reads: the program must not wait for it
  bool ended = false;
  for (int i = 0; i < 50 && !ended; ++i) {
    t.send(keys::kF1);
    t.pump(200);
    const char state = process_state(timer);
    // Or its end has given the terminal back, and only the process's exit is
    // left (long in a sanitizer build, whose leak check runs then).
    ended = state == 0 || state == 'Z' || t.terminal_settings_restored();
  }
  EXPECT_TRUE(ended) << process_state(timer) << "\n" << t.screen_text();
  ::kill(reader, SIGTERM);
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGTERM);  // the shell's status: its last command's
  expect_given_back(t);
}

// --- The window closed while printing -------------------------------------------

TEST(Hostile, WindowClosedWithPrinterEchoOn) {
  TempDir dir;
  const std::string bin = dir.file("bin");
  ::mkdir(bin.c_str(), 0755);
  // A spooler that takes its time before it reads, as a real one may.
  const std::string lp = bin + "/lp";
  std::ofstream(lp) << "#!/bin/sh\nsleep 0.5\ncat > " << sh_quote(dir.file("job")) << "\n: > "
                    << sh_quote(dir.file("done")) << "\n";
  ::chmod(lp.c_str(), 0755);
  RunOptions options;
  options.argv = {"/usr/bin/env", "PATH=" + bin + ":/usr/bin:/bin", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  t.send("\x1bO5j");  // Ctrl with the keypad *: printer echo on
  ASSERT_TRUE(run.wait_for_pass(567)) << t.screen_text();
  ASSERT_TRUE(run.step_pass(567)) << t.screen_text();
  t.close_window();
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGHUP);
  // The spooler, in a session of its own, finishes the job after the program.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndMs);
  while (::access(dir.file("done").c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(::access(dir.file("done").c_str(), F_OK), 0);
  std::stringstream job;
  job << std::ifstream(dir.file("job")).rdbuf();
  EXPECT_NE(job.str().find("566 SECONDS LEFT UNTIL ID TIME"), std::string::npos) << job.str();
}

// --- Unlikely environments -------------------------------------------------------

// Whatever the test runner left open beyond 0, 1 and 2 closed first.
const std::string kOnlyStandardStreams = "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ";

// Too few descriptors to wait for keys and signals: a plain error, and the
// terminal not touched at all; with one more the program runs.
TEST(Hostile, TooFewDescriptors) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "the sanitizers' own run-time needs descriptors the limit does not leave";
#endif
  for (const int limit : {4, 5}) {
    SCOPED_TRACE(limit);
    RunOptions options;
    options.argv = {"/bin/sh", "-c",
                    kOnlyStandardStreams + "ulimit -n " + std::to_string(limit) + "; exec \"$0\"",
                    IDMINDER_BINARY};
    IdminderRun run(options);
    PtyTerminal& t = run.term();
    EXPECT_EQ(t.wait_exit(kEndMs), 1);
    EXPECT_TRUE(t.contains("idminder: ")) << t.screen_text();
    EXPECT_TRUE(t.contains("open files")) << t.screen_text();
    std::string why;
    EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
    EXPECT_EQ(t.output().find("\x1b[?25l"), std::string::npos);
  }
  // Too few left to read the terminal's key descriptions: no keypad mode then.
  RunOptions options;
  options.argv = {"/bin/sh", "-c", kOnlyStandardStreams + "ulimit -n 6; exec \"$0\"", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  ASSERT_TRUE(run.wait_for_prompt(0)) << t.screen_text();
  ::kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGTERM);
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
  EXPECT_TRUE(t.cursor().visible);
  EXPECT_GT(t.output().rfind("\x1b[23;0t"), t.output().find("\x1b[22;0t"));
}

// An input that never ends a line ends as an input's end would.
TEST(Hostile, EndlessInputWithoutALineEnd) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "exec \"$0\" < /dev/zero", IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  EXPECT_EQ(t.wait_exit(kEndMs), 0);
  EXPECT_TRUE(t.contains("Input past end of file")) << t.screen_text();
  std::string why;
  EXPECT_TRUE(t.terminal_settings_restored(&why)) << why;
}

// A /dev/tty that opens but is no terminal: the standard streams are one.
TEST(Hostile, DevTtyThatIsNoTerminal) {
  if (::geteuid() != 0 || ::system("unshare -m true 2>/dev/null") != 0)
    GTEST_SKIP() << "needs a mount namespace";
  RunOptions options;
  options.argv = {"unshare",      "-m", "/bin/sh", "-c", "mount --bind /dev/null /dev/tty && exec \"$0\"",
                  IDMINDER_BINARY};
  IdminderRun run(options);
  PtyTerminal& t = run.term();
  ASSERT_TRUE(run.wait_for_prompt(0)) << t.screen_text();
  ::kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.wait_exit(kEndMs), 128 + SIGTERM);
  expect_given_back(t);
}

// --- Time and keys ----------------------------------------------------------------

// Stopped for five seconds without seeing it coming: after the continue the
// passes that fell due run through at once.
TEST(Hostile, StopTheProgramCannotSeeLosesNoTime) {
  IdminderRun run;
  PtyTerminal& t = run.term();
  run.enter_stations("k1abc", "w1aw", "bob");
  ASSERT_TRUE(run.wait_for_pass(568)) << t.screen_text();
  ASSERT_EQ(::kill(t.pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(std::chrono::seconds(5));  // the stop itself, not a wait for the program
  ASSERT_EQ(::kill(t.pid(), SIGCONT), 0);
  // The passes that fell due come at once, back to back, as the times of
  // day they show tell; then the count waits for its next second.
  const auto time_of_day = [&] {
    const std::string hms = run.text(19, 50, 8);
    return std::stoi(hms.substr(0, 2)) * 3600 + std::stoi(hms.substr(3, 2)) * 60 +
           std::stoi(hms.substr(6, 2));
  };
  ASSERT_TRUE(run.wait_for_pass(567)) << t.screen_text();
  const int first = time_of_day();
  ASSERT_TRUE(run.wait_for_pass(564)) << t.screen_text();
  EXPECT_LE((time_of_day() - first + 86400) % 86400, 1) << t.screen_text();
  const int shown = run.seconds_shown().value_or(999);
  EXPECT_GE(shown, 562);
  EXPECT_LE(shown, 564);
  ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
  EXPECT_EQ(t.wait_exit(kEndMs), 0);
  expect_given_back(t);
}

// All three answers in one write, each longer than the keyboard buffer.
TEST(Hostile, PasteOfAllThreeAnswers) {
  for (const bool kitty : {false, true}) {
    SCOPED_TRACE(kitty ? "kitty" : "legacy");
    RunOptions options;
    options.kitty = kitty;
    IdminderRun run(options);
    PtyTerminal& t = run.term();
    const KeySet& k = run.keys();
    ASSERT_TRUE(run.wait_for_prompt(0)) << t.screen_text();
    const std::string first = "w1aw/portable/1234", second = "k2abc/mobile/56789", third = "bobbybobbybobby";
    t.send(k.text(first) + k.enter() + k.text(second) + k.enter() + k.text(third) + k.enter());
    ASSERT_TRUE(t.wait_for_text("SECONDS LEFT", kWaitMs)) << t.screen_text();
    EXPECT_TRUE(t.contains("W1AW/PORTABLE/1234")) << t.screen_text();
    EXPECT_TRUE(t.contains("K2ABC/MOBILE/56789")) << t.screen_text();
    EXPECT_TRUE(t.contains("BOBBYBOBBYBOBBY")) << t.screen_text();
    ASSERT_TRUE(run.press_f1_until_thanks(true)) << t.screen_text();
    EXPECT_EQ(t.wait_exit(kEndMs), 0);
    expect_given_back(t);
  }
}

}  // namespace
}  // namespace idm::e2e
