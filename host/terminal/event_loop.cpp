// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/event_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <variant>

#include "host/cp437.h"
#include "host/terminal/display.h"
#include "host/terminal/end_signals.h"
#include "host/terminal/last_resort.h"
#include "host/terminal/session.h"

namespace idm::host {

using Clock = std::chrono::steady_clock;

TerminalEventLoop::TerminalEventLoop(TerminalSession& session, TerminalDisplay& display, EndSignals* signals,
                                     WakeDescriptor& wake, EventPolicy& policy)
    : session_(session), display_(display), signals_(signals), policy_(policy), wake_(wake) {
  buffer_.on_room([this] { poke(); });
}

TerminalEventLoop::~TerminalEventLoop() {
  stop();
}

void TerminalEventLoop::start() {
  started_ = true;
  thread_ = std::thread(&TerminalEventLoop::run, this);
}

void TerminalEventLoop::poke() {
  wake_.wake();
}

bool TerminalEventLoop::stop() {
  if (!thread_.joinable()) return done_.load() || !started_;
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

void TerminalEventLoop::hand_on(const std::vector<KeyEvent>& keys) {
  held_.insert(held_.end(), keys.begin(), keys.end());
}

void TerminalEventLoop::hand_on(const InputEvents& events) {
  hand_on(events.keys);
  // A terminal slow to answer at start: what its answers tell is used from
  // the moment they arrive.
  session_.late_answers(events.answers);
}

void TerminalEventLoop::offer_held_keys() {
  bool delivered = false;
  while (!held_.empty()) {
    const KeyEvent key = held_.front();
    // In order: a key that must wait for room holds back those behind it,
    // F1 included, as the platform's own keyboard would.
    if (enters_buffer(key) && !buffer_.room_or_drop()) break;
    held_.pop_front();
    bool consumed = false;
    {
      std::lock_guard lock(hook_mutex_);
      if (hook_) consumed = hook_(key);
    }
    if (!consumed && enters_buffer(key)) buffer_.push(key);
    delivered = true;
  }
  if (delivered) policy_.keys_delivered();
}

int TerminalEventLoop::poll_timeout(bool reading) const {
  const auto now = Clock::now();
  int timeout = -1;
  if (const auto held = reading ? session_.input().deadline() : std::nullopt) {
    timeout = static_cast<int>(std::max<std::int64_t>(0, *held - TerminalSession::input_now_ms()) + 1);
  }
  if (const auto timer = display_.next_timer()) {
    const int t = static_cast<int>(
        std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(*timer - now).count()));
    timeout = timeout < 0 ? t : std::min(timeout, t);
  }
  return timeout;
}

void TerminalEventLoop::read_terminal() {
  char buf[512];
  const ssize_t n = ::read(session_.fd(), buf, sizeof buf);
  if (n > 0) {
    hand_on(session_.input().feed(std::string_view(buf, static_cast<std::size_t>(n)),
                                  TerminalSession::input_now_ms()));
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    terminal_hung_up();
  }
}

void TerminalEventLoop::terminal_hung_up() {
  tty_open_ = false;
  // A hang-up wakes the terminal's readers before the kernel sends the
  // session its SIGHUP: the signal is given a moment, so that a closed
  // window ends the program as that signal does, whichever came first.
  if (signals_ != nullptr) {
    constexpr int HANG_UP_SIGNAL_MS = 250;
    pollfd p{signals_->fd(), POLLIN, 0};
    if (::poll(&p, 1, HANG_UP_SIGNAL_MS) > 0) take_signals();
  }
  policy_.terminal_gone();
}

void TerminalEventLoop::take_signals() {
  taking_signals_.store(true);
  bool continued = false;
  while (const auto sig = signals_->take()) {
    policy_.signal_arrived(*sig);
    // Once SIGTSTP's stop returns, the process runs again.
    continued |= *sig == SIGCONT || *sig == SIGTSTP;
  }
  if (continued) policy_.continued();
  taking_signals_.store(false);
}

void TerminalEventLoop::run() {
  last_resort::use_alternate_stack();
  // Signals come through the signal descriptor only; this thread inherits
  // the blocked mask from the thread that set the session up.
  hand_on(session_.take_early_keys());
  offer_held_keys();
  bool continued = false;
  for (const int sig : session_.take_early_signals()) {
    policy_.signal_arrived(sig);
    continued |= sig == SIGCONT || sig == SIGTSTP;
  }
  if (continued) policy_.continued();
  InputParser& input = session_.input();
  while (!quit_.load()) {
    // Not read: while keys wait for room, and while the terminal is the
    // shell's (a read from the background would stop the program).
    const bool reading = tty_open_ && held_.empty() && !session_.suspended();
    pollfd fds[3] = {{wake_.fd(), POLLIN, 0},
                     {reading ? session_.fd() : -1, POLLIN, 0},
                     {signals_ != nullptr ? signals_->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, poll_timeout(reading));
    // Fails otherwise only for want of memory: tried again, as after EINTR.
    if (ready < 0 && errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (quit_.load()) break;
    if (ready > 0 && (fds[0].revents & POLLIN)) wake_.drain();
    if (ready > 0 && (fds[2].revents & POLLIN)) take_signals();
    if (ready > 0 && reading && fds[1].revents != 0) {
      if (fds[1].revents & POLLIN) {
        read_terminal();
      } else {
        terminal_hung_up();  // hang-up or error without data
      }
    }
    if (reading && tty_open_) {
      const std::int64_t now_ms = TerminalSession::input_now_ms();
      if (const auto held = input.deadline(); held && now_ms >= *held) hand_on(input.advance(now_ms));
    }
    offer_held_keys();
    display_.run_timers(Clock::now());
  }
  done_.store(true);
}

}  // namespace idm::host
