/*
 * Runs one thread that sleeps in poll on the terminal, the signal descriptor and a wake-up
 * eventfd, and turns what arrives into key events, signal callbacks and display timer work.
 * Terminal bytes pass through feed to the decoder, and deliver offers each key to the hook before
 * the buffer. The callbacks run on this thread, so what they use must be ready before start. quit_
 * carries the request to end and done_ the reply, which stop waits for.
 */
#include "host/terminal_keyboard.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "host/cp437.h"
#include "host/end_signals.h"
#include "host/terminal_display.h"
#include "host/terminal_session.h"

namespace idm::host {

using Clock = std::chrono::steady_clock;

TerminalKeyboard::TerminalKeyboard(TerminalSession& session, TerminalDisplay& display, EndSignals* signals,
                                   Events events)
    : session_(session), display_(display), signals_(signals), events_(std::move(events)) {
  // Non-blocking, so the read that clears the counter in run cannot stall the thread.
  wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (session.kitty_keyboard()) decoder_.set_mode(KeyDecoder::Mode::Kitty);
}

TerminalKeyboard::~TerminalKeyboard() {
  stop();
  // A thread left behind by stop may still poll this descriptor, so it stays open until done_ is
  // set.
  if (wake_fd_ >= 0 && done_.load()) ::close(wake_fd_);
}

void TerminalKeyboard::start() {
  started_ = true;
  thread_ = std::thread(&TerminalKeyboard::run, this);
}

// Wakes the poll in run; several pokes before the thread gets there add up in the counter and are
// cleared by one read.
void TerminalKeyboard::poke() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

// True means the thread has ended or was never started, false that it was left running.
bool TerminalKeyboard::stop() {
  if (!thread_.joinable()) return done_.load() || !started_;
  // Set before the poke, so the woken loop finds it.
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

void TerminalKeyboard::install_hook(KeyHook hook) {
  std::lock_guard lock(hook_mutex_);
  hook_ = std::move(hook);
}

// deliver holds the same mutex during the hook call, so on return no call is in progress. For that
// reason a hook must not install or remove hooks itself: it would deadlock.
void TerminalKeyboard::remove_hook() {
  std::lock_guard lock(hook_mutex_);
  hook_ = nullptr;
}

// Empties the buffer even of keys it drops. The codes 'a', 13, 0x82 give "aé" with utf8 and "a"
// without.
std::string TerminalKeyboard::take_printable(bool utf8) {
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

void TerminalKeyboard::deliver(const std::vector<KeyEvent>& keys) {
  for (const KeyEvent& key : keys) {
    bool consumed = false;
    {
      std::lock_guard lock(hook_mutex_);
      if (hook_) consumed = hook_(key);
    }
    if (!consumed && enters_buffer(key)) buffer_.push(key);
    // Told of consumed keys too.
    if (events_.key) events_.key();
  }
}

void TerminalKeyboard::feed(std::string_view bytes) {
  const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
  deliver(decoder_.feed(bytes, now_ms));
  // A terminal slow to answer at start still gets the kitty keyboard
  // protocol, from the moment its answer arrives.
  if (!session_.kitty_keyboard() && decoder_.take_kitty_reply()) {
    session_.kitty_keyboard_late();
    decoder_.set_mode(KeyDecoder::Mode::Kitty);
  }
}

void TerminalKeyboard::run() {
  // Signals come through the signal descriptor only; this thread inherits
  // the blocked mask from the thread that set the session up.
  if (const std::string early = session_.take_early_input(); !early.empty()) feed(early);
  for (const int sig : session_.take_early_signals())
    if (events_.signal) events_.signal(sig);
  bool tty_open = true;
  while (!quit_.load()) {
    const auto now = Clock::now();
    const auto ms_of = [&](Clock::time_point t) {
      return static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(t - now).count()));
    };
    int timeout = -1;
    // -1 lets poll sleep without limit. A deadline of 50 at 47 ms gives 4, one past the gap; an
    // overdue one gives 1.
    if (const auto held = tty_open ? decoder_.deadline() : std::nullopt) {
      const auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - start_).count();
      timeout = static_cast<int>(std::max<std::int64_t>(0, *held - now_ms) + 1);
    }
    if (const auto timer = display_.next_timer()) {
      const int t = ms_of(*timer);
      timeout = timeout < 0 ? t : std::min(timeout, t);
    }

    // poll skips negative descriptors, so a lost terminal drops out while the indexes below stay
    // valid.
    pollfd fds[3] = {{wake_fd_, POLLIN, 0},
                     {tty_open ? session_.fd() : -1, POLLIN, 0},
                     {signals_ != nullptr ? signals_->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, timeout);
    // After EINTR, ready is -1: the descriptor checks are skipped, but the timers still run.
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
      // Tested before hang-up, so bytes sent just before the terminal went are still read.
      if (fds[1].revents & POLLIN) {
        char buf[512];
        const ssize_t n = ::read(session_.fd(), buf, sizeof buf);
        if (n > 0)
          feed(std::string_view(buf, static_cast<std::size_t>(n)));
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
          gone = true;
      } else {
        gone = true;  // hang-up or error without data
      }
      if (gone) {
        // The loop goes on for signals and timers; polling a hung-up terminal again would return
        // at once, endlessly.
        tty_open = false;
        if (events_.lost) events_.lost();
      }
    }
    if (tty_open) {
      const auto now_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_).count();
      if (const auto held = decoder_.deadline(); held && now_ms >= *held) deliver(decoder_.advance(now_ms));
    }
    display_.run_timers(Clock::now());
  }
  done_.store(true);
}

}  // namespace idm::host
