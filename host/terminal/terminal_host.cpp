#include "host/terminal/terminal_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/terminal/start_up_pages.h"

namespace idm::host {

namespace {

using Clock = std::chrono::steady_clock;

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
    : start_(Clock::now()),
      signals_(watch_signals(options)),
      session_(session_options(options), signals_.get()),
      display_(session_, TerminalCaps{options.utf8.value_or(locale_is_utf8()),
                                      options.truecolor.value_or(colorterm_truecolor())}),
      event_loop_(session_, display_, signals_.get(),
                  TerminalEventLoop::Events{[this] { wake(); }, [this](int sig) { on_signal(sig); },
                                            [this] {
                                              lost_.store(true);
                                              if (exit_when_lost_) {
                                                // Nothing to give back: the terminal is gone.
                                                if (ContactLog* log = contact_log_.load()) {
                                                  log->finish();
                                                  log->tell_failure();
                                                }
                                                std::_Exit(0);
                                              }
                                              wake();
                                            }}),
      exit_when_lost_(options.exit_when_lost),
      utf8_(options.utf8.value_or(locale_is_utf8())) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  display_.on_finish = [this](std::string last) { end_session(std::move(last)); };
  display_.on_new_timer = [this] { event_loop_.poke(); };
  streams_.before_wait = [this] { display_.flush(); };
  streams_.on_broken = [this] { end_for_broken_output(); };
  if (session_.active()) {
    event_loop_.start();
  } else {
    // Without a terminal there is no keyboard thread to read the signals:
    // they act as their defaults, and there is no terminal to give back.
    signals_.reset();
  }
}

TerminalHost::~TerminalHost() {
  streams_.flush();
  event_loop_.stop();
  leave_terminal(display_.take_collected() + TerminalSession::below_picture(session_.rows()));
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

// The orderly end: the final picture, the keys typed but never read given
// back to whatever reads the terminal next, the terminal as it was found.
void TerminalHost::end_session(std::string last_picture) {
  streams_.flush();
  const bool stopped = event_loop_.stop();
  leave_terminal(last_picture, event_loop_.take_printable(utf8_));
  // Signals act as their defaults from here on (unless a stalled keyboard
  // thread, left behind, may still read them).
  if (stopped) signals_.reset();
}

void TerminalHost::on_signal(int sig) {
  if (sig == SIGWINCH) {
    display_.window_changed(Clock::now());
  } else if (sig == SIGTSTP) {
    display_.suspend_and_stop([] { EndSignals::stop_process(); });
  } else if (sig == SIGCONT) {
    // Continued after a stop the program did not see coming (SIGSTOP).
    if (session_.reclaim_raw_mode()) display_.redraw();
  } else if (EndSignals::ends_program(sig)) {
    leave_terminal(display_.take_collected() + TerminalSession::below_picture(session_.rows()));
    EndSignals::die_by(sig);
  }
}

void TerminalHost::leave_terminal(std::string_view last_picture, std::string_view give_back) {
  ContactLog* log = contact_log_.load();
  if (log != nullptr) log->finish();
  session_.leave(last_picture, give_back);
  if (log != nullptr) log->tell_failure();
}

void TerminalHost::end_for_broken_output() {
  leave_terminal(display_.take_collected() + TerminalSession::below_picture(session_.rows()));
  static constexpr std::string_view MESSAGE = "idminder: standard output can no longer be written\n";
  [[maybe_unused]] const ssize_t n = ::write(2, MESSAGE.data(), MESSAGE.size());
  std::_Exit(BROKEN_OUTPUT_EXIT);
}

std::int64_t TerminalHost::utc_seconds() {
  return static_cast<std::int64_t>(::time(nullptr));
}

HwTime TerminalHost::now() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
  return static_cast<HwTime>(static_cast<__int128>(ns) * TIMER_CLOCK_HZ / 1'000'000'000);
}

LocalTime TerminalHost::local_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  const tm parts = local_minute_.at(ts.tv_sec);
  return LocalTime{parts.tm_year + 1900,
                   parts.tm_mon + 1,
                   parts.tm_mday,
                   parts.tm_hour,
                   parts.tm_min,
                   parts.tm_sec,
                   static_cast<int>(ts.tv_nsec / 10'000'000)};
}

void TerminalHost::flush_output() {
  display_.flush();
  streams_.flush();
}

void TerminalHost::wait(std::optional<HwTime> deadline) {
  flush_output();
  std::optional<Clock::time_point> until;
  if (deadline) {
    // Rounded up, so that the wait never ends before the deadline.
    const __int128 scaled = static_cast<__int128>(*deadline) * 1'000'000'000;
    const auto ns = static_cast<std::int64_t>((scaled + TIMER_CLOCK_HZ - 1) / TIMER_CLOCK_HZ);
    until = start_ + std::chrono::nanoseconds(ns);
  }
  for (;;) {
    timespec timeout{};
    if (until) {
      const auto left = std::max<std::int64_t>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(*until - Clock::now()).count());
      timeout.tv_sec = static_cast<time_t>(left / 1'000'000'000);
      timeout.tv_nsec = static_cast<long>(left % 1'000'000'000);
    }
    pollfd p{wake_fd_, POLLIN, 0};
    const int ready = ::ppoll(&p, 1, until ? &timeout : nullptr, nullptr);
    if (ready > 0) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
      return;
    }
    if (ready < 0 && errno != EINTR) return;
    if (until && Clock::now() >= *until) return;
  }
}

void TerminalHost::start_up_over() {
  release_start_up_pages();
}

void TerminalHost::wake() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

}  // namespace idm::host
