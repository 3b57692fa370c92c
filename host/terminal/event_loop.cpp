#include "host/terminal/event_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <variant>

#include "host/cp437.h"
#include "host/terminal/display.h"
#include "host/terminal/end_signals.h"
#include "host/terminal/session.h"

namespace idm::host {

using Clock = std::chrono::steady_clock;

TerminalEventLoop::TerminalEventLoop(TerminalSession& session, TerminalDisplay& display, EndSignals* signals,
                                     Events events)
    : session_(session), display_(display), signals_(signals), events_(std::move(events)) {
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

TerminalEventLoop::~TerminalEventLoop() {
  stop();
  if (wake_fd_ >= 0 && done_.load()) ::close(wake_fd_);
}

void TerminalEventLoop::start() {
  started_ = true;
  thread_ = std::thread(&TerminalEventLoop::run, this);
}

void TerminalEventLoop::poke() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

bool TerminalEventLoop::stop() {
  if (!thread_.joinable()) return done_.load() || !started_;
  buffer_.stop_waiting();  // a thread waiting for room in the buffer goes on
  quit_.store(true);
  poke();
  // A thread held up by a terminal that stopped reading is left behind
  // rather than holding up the end.
  const auto limit = Clock::now() + std::chrono::milliseconds(STOP_LIMIT_MS);
  while (!done_.load() && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done_.load()) {
    thread_.detach();
    return false;
  }
  thread_.join();
  return true;
}

void TerminalEventLoop::install_hook(KeyHook hook) {
  std::lock_guard lock(hook_mutex_);
  hook_ = std::move(hook);
}

void TerminalEventLoop::remove_hook() {
  std::lock_guard lock(hook_mutex_);
  hook_ = nullptr;
}

std::string TerminalEventLoop::take_printable(bool utf8) {
  std::string out;
  while (const auto key = buffer_.pop()) {
    const std::uint8_t ch = key->ch;
    if (ch < 0x20 || ch == 0x7F) continue;  // control keys never go back
    if (ch < 0x80)
      out += static_cast<char>(ch);
    else if (utf8)
      out += cp437::to_utf8(ch);
  }
  return out;
}

void TerminalEventLoop::deliver(const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& key : keys) {
    bool consumed = false;
    {
      std::lock_guard lock(hook_mutex_);
      if (hook_) consumed = hook_(key);
    }
    // While line input reads, a full buffer makes this thread wait for room.
    if (!consumed && enters_buffer(key)) buffer_.push_or_wait(key);
    if (events_.key) events_.key();
  }
}

void TerminalEventLoop::deliver(const InputEvents& events) {
  deliver(events.keys);
  // A terminal slow to answer at start: what its answers tell is used from
  // the moment they arrive.
  session_.late_answers(events.answers);
}

void TerminalEventLoop::run() {
  // Signals come through the signal descriptor only; this thread inherits
  // the blocked mask from the thread that set the session up.
  deliver(session_.take_early_keys());
  for (const int sig : session_.take_early_signals())
    if (events_.signal) events_.signal(sig);
  InputParser& input = session_.input();
  bool tty_open = true;
  while (!quit_.load()) {
    const auto now = Clock::now();
    const auto ms_of = [&](Clock::time_point t) {
      return static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(t - now).count()));
    };
    int timeout = -1;
    if (const auto held = tty_open ? input.deadline() : std::nullopt) {
      timeout = static_cast<int>(std::max<std::int64_t>(0, *held - TerminalSession::input_now_ms()) + 1);
    }
    if (const auto timer = display_.next_timer()) {
      const int t = ms_of(*timer);
      timeout = timeout < 0 ? t : std::min(timeout, t);
    }

    pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                     {tty_open ? session_.fd() : -1, POLLIN, 0},
                     {signals_ != nullptr ? signals_->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout);
    if (ready < 0 && errno != EINTR) break;
    if (quit_.load()) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) {
      std::uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &count, sizeof count);
    }
    if (ready > 0 && (fds[2].revents & POLLIN))
      while (const auto sig = signals_->take())
        if (events_.signal) events_.signal(*sig);
    if (ready > 0 && tty_open && fds[1].revents != 0) {
      bool gone = false;
      if (fds[1].revents & POLLIN) {
        char buf[512];
        const ssize_t n = ::read(session_.fd(), buf, sizeof buf);
        if (n > 0)
          deliver(input.feed(std::string_view(buf, static_cast<std::size_t>(n)),
                             TerminalSession::input_now_ms()));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          gone = true;
      } else {
        gone = true;  // hang-up or error without data
      }
      if (gone) {
        tty_open = false;
        if (events_.lost) events_.lost();
      }
    }
    if (tty_open) {
      const std::int64_t now_ms = TerminalSession::input_now_ms();
      if (const auto held = input.deadline(); held && now_ms >= *held) deliver(input.advance(now_ms));
    }
    display_.run_timers(Clock::now());
  }
  done_.store(true);
}

}  // namespace idm::host
