// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/terminal_host.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>

#include "host/pass_code.h"
#include "host/terminal/start_up_pages.h"
#include "host/terminal/system_call.h"

namespace idm::host {

namespace {

constexpr std::int64_t NS_PER_SECOND = 1'000'000'000;

// The monotonic clock, which steady_clock reads, in nanoseconds: read
// straight from the C library, without the C++ library's call around it.
IDM_PASS_CODE std::int64_t monotonic_ns() {
  timespec ts;  // filled in whole: the clock always exists
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::int64_t{ts.tv_sec} * NS_PER_SECOND + ts.tv_nsec;
}

// The wait's one system call: until the monotonic time `until` (in
// nanoseconds) or until `fd` is readable; the kernel's answer.
[[gnu::always_inline]] inline long poll_wake(int fd, std::int64_t until) {
  const auto left = static_cast<std::uint64_t>(std::max<std::int64_t>(0, until - monotonic_ns()));
  // A countdown's wait is shorter than a second: its timeout needs no division.
  timespec timeout{0, static_cast<long>(left)};
  if (left >= NS_PER_SECOND) [[unlikely]]
    timeout = {static_cast<time_t>(left / NS_PER_SECOND), static_cast<long>(left % NS_PER_SECOND)};
  pollfd p{fd, POLLIN, 0};
  // A timeout the kernel ends is never early (it counts from its own later
  // reading of this clock): the clock is not read again after it.
  // No signal mask (0): the mask's size is then not looked at.
  return system_call(SYS_ppoll, reinterpret_cast<long>(&p), 1, reinterpret_cast<long>(&timeout), 0);
}

// The ends of the section the linker makes of all IDM_PASS_CODE functions.
extern "C" [[gnu::visibility("hidden")]] const char __start_idm_pass[];
extern "C" [[gnu::visibility("hidden")]] const char __stop_idm_pass[];

bool locale_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    std::string lower(value);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
  }
  return false;
}

bool colorterm_truecolor() {
  const char* value = std::getenv("COLORTERM");
  return value != nullptr && (std::strcmp(value, "truecolor") == 0 || std::strcmp(value, "24bit") == 0);
}

std::unique_ptr<EndSignals> watch_signals(const TerminalHost::Options& options) {
  StdStreams::hold_standard_descriptors();
  if (!options.catch_signals || options.tty_fd == TerminalHost::NO_TERMINAL) {
    ::signal(SIGPIPE, SIG_IGN);
    return nullptr;
  }
  return std::make_unique<EndSignals>();
}

SessionOptions session_options(const TerminalHost::Options& options) {
  SessionOptions s;
  s.tty_fd = options.tty_fd;
  s.query_timeout_ms = options.query_timeout_ms;
  s.save_title = options.titles;
  s.changes_palette = options.truecolor.value_or(colorterm_truecolor());
  return s;
}

}  // namespace

TerminalHost::TerminalHost() : TerminalHost(Options{}) {}

TerminalHost::TerminalHost(const Options& options)
    : start_ns_(monotonic_ns()),
      signals_(watch_signals(options)),
      session_(session_options(options), signals_.get()),
      display_(session_, TerminalCaps{options.utf8.value_or(locale_is_utf8()),
                                      options.truecolor.value_or(colorterm_truecolor())}),
      event_loop_(session_, display_, signals_.get(), loop_wake_, *this),
      exit_when_lost_(options.exit_when_lost),
      utf8_(options.utf8.value_or(locale_is_utf8())) {
  display_.on_finish = [this](std::string last) { end_session(std::move(last)); };
  display_.on_new_timer = [this] { event_loop_.poke(); };
  streams_.before_wait = [this] { display_.flush(); };
  // A paste of all three answers arrives whole: keys wait for the next
  // question until the countdown begins.
  event_loop_.buffer().keep_keys(true);
  if (session_.active()) {
    event_loop_.start();
  } else {
    // Without a terminal there is no event loop to read the signals: they
    // act as their defaults, and there is no terminal to give back.
    signals_.reset();
  }
}

TerminalHost::~TerminalHost() {
  flush_streams();
  event_loop_.buffer().stop_waiting();
  event_loop_.stop();
  leave_terminal(picture_so_far());
}

void TerminalHost::leave_terminal(std::string last_picture, std::string give_back) {
  ContactLog* log = contact_log_.load();
  if (log != nullptr) log->finish();
  session_.leave(last_picture, give_back);
  if (log != nullptr) log->tell_failure();
}

// For an end that did not draw a final picture: what was collected, and the
// cursor under the picture.
std::string TerminalHost::picture_so_far() {
  return display_.take_collected() + TerminalSession::below_picture(session_.rows());
}

// The orderly end: the final picture, the keys typed but never read given
// back to whatever reads the terminal next, the terminal as it was found.
void TerminalHost::end_session(std::string last_picture) {
  flush_streams();
  event_loop_.buffer().stop_waiting();
  const bool stopped = event_loop_.stop();
  leave_terminal(std::move(last_picture), event_loop_.take_printable(utf8_));
  // Signals act as their defaults from here on (unless a stalled event
  // loop, left behind, may still read them).
  if (stopped) signals_.reset();
}

void TerminalHost::end_by_signal(int sig) {
  leave_terminal(picture_so_far());
  EndSignals::die_by(sig);
}

void TerminalHost::end_for_lost_terminal() {
  leave_terminal(picture_so_far());  // the writes fail at once: the terminal is gone
  std::_Exit(0);
}

void TerminalHost::end_for_broken_output() {
  leave_terminal(picture_so_far());
  static constexpr std::string_view MESSAGE = "idminder: standard output can no longer be written\n";
  // Standard error may be gone as well; nothing is left to tell then.
  [[maybe_unused]] const ssize_t n = ::write(2, MESSAGE.data(), MESSAGE.size());
  std::_Exit(BROKEN_OUTPUT_EXIT);
}

void TerminalHost::keys_delivered() {
  wake();
}

void TerminalHost::signal_arrived(int sig) {
  if (sig == SIGWINCH) {
    display_.window_changed(std::chrono::steady_clock::now());
  } else if (sig == SIGTSTP) {
    display_.suspend();
    EndSignals::stop_process();
  } else if (EndSignals::ends_program(sig)) {
    end_by_signal(sig);
  }
  // SIGCONT: continued() follows.
}

void TerminalHost::continued() {
  // The clock delivers the ticks it missed while stopped.
  continued_.store(true);
  wake();
  if (session_.suspended()) {
    display_.resume();  // not while the program is still in the background
  } else if (!session_.in_foreground()) {
    display_.suspend_quietly();
  } else if (session_.reclaim_raw_mode()) {
    // Stopped without seeing it coming (SIGSTOP), and the shell's settings
    // were put on the terminal meanwhile.
    display_.redraw();
  }
}

void TerminalHost::terminal_gone() {
  lost_.store(true);
  // With no terminal there is nobody to show the timer to.
  if (exit_when_lost_) end_for_lost_terminal();
  wake();
}

std::int64_t TerminalHost::utc_seconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

IDM_PASS_CODE Display& TerminalHost::display() {
  return display_;
}

IDM_PASS_CODE HwTime TerminalHost::now() {
  // Never negative: the clock is monotonic. Unsigned, the divisions need no
  // sign corrections.
  const auto ns = static_cast<std::uint64_t>(monotonic_ns() - start_ns_);
  // Whole seconds and the rest apart: exact, and without a 128-bit division.
  return static_cast<HwTime>(ns / NS_PER_SECOND * TIMER_CLOCK_HZ +
                             ns % NS_PER_SECOND * TIMER_CLOCK_HZ / NS_PER_SECOND);
}

IDM_PASS_CODE LocalTime TerminalHost::local_time() {
  timespec ts;  // as in monotonic_ns
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return local_minute_.local_time(ts.tv_sec,
                                  static_cast<int>(static_cast<unsigned long>(ts.tv_nsec) / 10'000'000));
}

IDM_PASS_CODE void TerminalHost::send_output() {
  display_.flush();
  if (streams_.flush()) [[unlikely]]
    end_for_broken_output();
}

void TerminalHost::flush_streams() {
  if (streams_.flush()) [[unlikely]]
    end_for_broken_output();
}

IDM_PASS_CODE void TerminalHost::wait(std::optional<HwTime> deadline) {
  if (!deadline) [[unlikely]] {
    wait_for_wake();
    return;
  }
  // The monotonic time the wait ends at, rounded up so that the wait never
  // ends before the deadline; whole seconds and the rest apart, as in now().
  // One past is the start's time. Made before the output is sent, so that
  // only this is kept across it.
  const auto at = static_cast<std::uint64_t>(std::max<HwTime>(*deadline, 0));
  const std::int64_t until =
      start_ns_ +
      static_cast<std::int64_t>(at / TIMER_CLOCK_HZ * NS_PER_SECOND +
                                (at % TIMER_CLOCK_HZ * NS_PER_SECOND + TIMER_CLOCK_HZ - 1) / TIMER_CLOCK_HZ);
  send_output();
  const long ready = poll_wake(wake_.fd(), until);
  warm_pass_code();
  if (ready != 0) [[unlikely]]
    woken(ready, until);
}

void TerminalHost::woken(long ready, std::int64_t until) {
  if (ready == -EINTR) {
    do {
      ready = poll_wake(wake_.fd(), until);
    } while (ready == -EINTR);
    warm_pass_code();
  }
  // A failure other than a signal is for want of memory: the caller looks
  // at the clock and waits again.
  if (ready > 0) wake_.drain();
}

void TerminalHost::wait_for_wake() {
  send_output();
  long ready;
  do {
    pollfd p{wake_.fd(), POLLIN, 0};
    ready = system_call(SYS_ppoll, reinterpret_cast<long>(&p), 1, 0, 0);
  } while (ready == -EINTR);
  warm_pass_code();
  if (ready > 0) wake_.drain();
}

bool TerminalHost::take_continued() {
  // A timed wait ended a tick or more late: perhaps the process was
  // stopped, and the event loop has not read the continue yet.
  notice_late_wake();
  return continued_.exchange(false);
}

void TerminalHost::notice_late_wake() {
  sigset_t pending;
  if (::sigpending(&pending) == 0 && sigismember(&pending, SIGCONT) == 1) {
    continued_.store(true);
  } else {
    // The loop may hold the continue it has just read: once it has told
    // it, continued_ says so.
    while (event_loop_.taking_signals()) std::this_thread::yield();
  }
}

void warm_pass_code() {
  // Into the second-level cache, all requests in flight at once: the first
  // level is too small to hold it beside the pass's data.
  // The section is never empty: this very function's caller is in it.
  const char* at = __start_idm_pass;
  do {
    __builtin_prefetch(at, 0, 2);
    at += 64;
  } while (at < __stop_idm_pass);
}

void TerminalHost::start_up_over() {
  event_loop_.buffer().keep_keys(false);
  release_start_up_pages();
}

void TerminalHost::wake() {
  wake_.wake();
}

}  // namespace idm::host
