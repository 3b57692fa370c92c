// SPDX-License-Identifier: GPL-3.0-or-later
// The terminal host on a pseudo-terminal, with this test as the terminal:
// it answers the start-up queries and reads what the host sends.
#include "host/terminal/terminal_host.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace idm::host {
namespace {

// The far side of a pseudo-terminal: collects the output, answers the
// queries as a kitty terminal with the cursor on row 28 would, telling the
// colours of its palette that `palette` holds.
class FakeTerminal {
 public:
  explicit FakeTerminal(std::string palette = "\x1b]4;1;rgb:1234/5678/9abc\x1b\\")
      : palette_(std::move(palette)) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    winsize size{30, 100, 0, 0};
    ::ioctl(slave_, TIOCSWINSZ, &size);
    reader_ = std::thread([this] { collect(); });
  }
  ~FakeTerminal() {
    close_master();
    ::close(slave_);
  }
  int slave() const { return slave_; }
  void type(std::string_view bytes) {
    [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size());
  }
  std::string output() {
    std::lock_guard lock(mutex_);
    return output_;
  }
  // Waits (boundedly, against a hang) until the output holds `text`.
  bool shows(std::string_view text) {
    for (int i = 0; i < 500; ++i) {
      if (output().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // The window closes.
  void close_master() {
    stop_reading();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  // While a death test forks, no other thread may run: one that holds a
  // lock (the allocator's) at the fork leaves the child waiting forever.
  void stop_reading() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
  }
  void read_again() {
    stop_ = false;
    reader_ = std::thread([this] { collect(); });
  }

 private:
  void collect() {
    const int fd = master_;
    bool answered = false;
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard lock(mutex_);
      output_.append(buf, static_cast<std::size_t>(n));
      if (!answered && output_.find("\x1b[c") != std::string::npos) {
        answered = true;
        // Its version, and its palette.
        const std::string answer = "\x1b[?0u\x1b[28;7R\x1bP>|kitty(0.26.5)\x1b\\" + palette_ + "\x1b[?62;c";
        [[maybe_unused]] auto w = ::write(fd, answer.data(), answer.size());
      }
    }
  }

  std::string palette_;
  int master_ = -1;
  int slave_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

bool same_mode(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TerminalHost::Options options_for(int fd) {
  TerminalHost::Options options;
  options.tty_fd = fd;
  options.utf8 = true;
  options.truecolor = false;
  options.catch_signals = false;
  options.exit_when_lost = false;   // the test process goes on after the fake terminal closes
  options.query_timeout_ms = 5000;  // the fake terminal always answers
  return options;
}

TEST(TerminalHost, TakesOverAndGivesBackAPseudoTerminal) {
  FakeTerminal term;
  termios before{};
  ::tcgetattr(term.slave(), &before);
  TerminalHost host(options_for(term.slave()));

  termios raw{};
  ::tcgetattr(term.slave(), &raw);
  EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(raw.c_iflag & (IXON | ICRNL));
  EXPECT_TRUE(host.kitty_keyboard());
  EXPECT_EQ(host.session().terminal_name(), "kitty(0.26.5)");
  Display& display = host.display();
  Keyboard& keyboard = host.keyboard();
  const DisplayInfo info = display.info();
  EXPECT_EQ(info.rows, 30);
  EXPECT_EQ(info.cols, 80);
  EXPECT_EQ(info.cursor_row, 25);  // the shell's lines moved up to make room
  EXPECT_EQ(info.cursor_col, 7);
  EXPECT_TRUE(term.shows("\x1b[30;1H"));
  EXPECT_TRUE(term.shows("\x1b[25;7H"));
  EXPECT_TRUE(term.shows("\x1b[>31u\x1b[22;0t\x1b[?25l"));  // kitty flags, title saved, cursor hidden

  // A key reaches the hook, and the program is woken.
  std::atomic<int> keys{0};
  keyboard.install_hook([&](const KeyEvent& key) {
    if (key.ch == 'a') ++keys;
    return true;
  });
  term.type("\x1b[97u");
  while (keys == 0) host.wait(host.now() + 5 * TIMER_CLOCK_HZ);
  EXPECT_EQ(keys, 1);
  EXPECT_TRUE(keyboard.buffer().empty());
  keyboard.remove_hook();

  std::vector<Cell> cells(25 * 80, Cell{' ', 0x1E});
  ScreenImage image{25, 80, cells.data(), 3, 4, CursorShape::Hidden, 0, 0x1E, true};
  display.present(image);
  host.wait(host.now());  // the output goes when the program waits
  EXPECT_TRUE(term.shows("\x1b[0;44m"));
  display.finish(image);
  display.finish(image);  // a second end changes nothing
  // The modes first, so that a terminal taking only the start of the end
  // still gets them: the cursor, the keyboard protocol, the title.
  EXPECT_TRUE(term.shows("\x1b[?25h\x1b[<u"));
  EXPECT_TRUE(term.shows("\x1b[3;4H\x1b[0m\x1b[0 q"));
  EXPECT_LT(term.output().rfind("\x1b[23;0t"), term.output().rfind("\x1b[3;4H"));
  // Exactly the colour it told, not a reset of all of them.
  EXPECT_TRUE(term.shows("\x1b]4;1;rgb:1234/5678/9abc\a"));
  EXPECT_EQ(term.output().find("\x1b]104"), std::string::npos);
  termios after{};
  ::tcgetattr(term.slave(), &after);
  EXPECT_TRUE(same_mode(before, after));
}

// alacritty 0.11 ignores an OSC 4 of more than 16 parameters: all 16 colours
// told come back, in sequences of at most 7.
TEST(TerminalHost, GivesBackAWholePaletteInShortSequences) {
  std::string told;
  for (int n = 0; n < 16; ++n) told += "\x1b]4;" + std::to_string(n) + ";rgb:1d1d/1f1f/2121\x1b\\";
  FakeTerminal term(told);
  TerminalHost host(options_for(term.slave()));
  std::vector<Cell> cells(25 * 80, Cell{' ', 0x1E});
  const ScreenImage image{25, 80, cells.data(), 1, 1, CursorShape::Hidden, 0, 0x1E, true};
  host.display().present(image);
  host.display().finish(image);
  // The last colour ends the leave sequence.
  ASSERT_TRUE(term.shows(";15;rgb:1d1d/1f1f/2121\a"));
  const std::string out = term.output();
  int colours = 0;
  for (std::size_t at = out.rfind("\x1b[?25h"); (at = out.find("\x1b]4;", at)) != std::string::npos; ++at) {
    const std::string set = out.substr(at, out.find('\a', at) - at);
    const auto separators = std::count(set.begin(), set.end(), ';');
    EXPECT_LE(separators, 15) << set;
    colours += static_cast<int>(separators / 2);
  }
  EXPECT_EQ(colours, 16);
}

TEST(TerminalHost, NoticesTheTerminalGoingAway) {
  FakeTerminal term;
  TerminalHost host(options_for(term.slave()));
  term.close_master();
  for (int i = 0; i < 50 && !host.terminal_lost(); ++i) host.wait(host.now() + TIMER_CLOCK_HZ / 10);
  EXPECT_TRUE(host.terminal_lost());
}

TEST(TerminalHost, WaitEndsAtItsDeadlineOrOnWake) {
  TerminalHost::Options options;
  options.tty_fd = TerminalHost::NO_TERMINAL;
  TerminalHost host(options);
  const HwTime start = host.now();
  host.wait(start + 1000);
  EXPECT_GE(host.now(), start + 1000);  // never early
  host.wake();
  host.wait(std::nullopt);  // the wake is kept for this wait
}

}  // namespace
}  // namespace idm::host

namespace idm::host {
namespace {

// An abort or an exception nobody catches still gives the terminal back.
TEST(TerminalHostDeathTest, AbortAndUncaughtExceptionRestoreTheTerminal) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a forked child of a threaded process cannot run under ThreadSanitizer";
#endif
  GTEST_FLAG_SET(death_test_style, "fast");  // the child shares this pseudo-terminal
  for (const bool exception : {false, true}) {
    FakeTerminal term;
    termios before{};
    ::tcgetattr(term.slave(), &before);
    term.stop_reading();
    EXPECT_DEATH(
        {
          TerminalHost::Options options = options_for(term.slave());
          options.query_timeout_ms = 50;  // nobody answers in the child
          TerminalHost host(options);
          // An exception escaping a thread's function ends in std::terminate.
          if (exception) std::thread([] { throw std::runtime_error("nobody catches this"); }).join();
          std::abort();
        },
        "");
    term.read_again();
    termios after{};
    ::tcgetattr(term.slave(), &after);
    EXPECT_TRUE(same_mode(before, after)) << exception;
    EXPECT_TRUE(term.shows("\x1b[?25h")) << exception;  // the cursor shown again
  }
}

}  // namespace
}  // namespace idm::host
