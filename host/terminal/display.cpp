// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/display.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "host/pass_code.h"
#include "host/terminal/escape_codes.h"
#include "host/terminal/notifications.h"
#include "host/terminal/session.h"
#include "host/terminal/title_encoding.h"

namespace idm::host {

namespace {

constexpr auto BLINK_PHASE = std::chrono::milliseconds(TerminalRenderer::BLINK_PHASE_MS);

// The terminal missed output: what it shows is no longer known, so all of
// it goes again. Out of the pass's way.
[[gnu::noinline, gnu::cold]] void send_redraw(TerminalSession& session, TerminalRenderer& renderer,
                                              std::string& collected) {
  collected = renderer.redraw();
  session.write(collected, true);
}

}  // namespace

TerminalDisplay::TerminalDisplay(TerminalSession& session, TerminalCaps caps)
    : session_(session), renderer_(caps, session.rows(), session.cols()), utf8_(caps.utf8) {
  // Always the 80-column picture: a narrower or shorter window shows the part
  // that fits, and a larger one shows more of it.
  info_ = DisplayInfo{session.rows(), 80, session.cursor_row(), session.cursor_col()};
  if (session.active()) renderer_.hide_cursor();  // the enter sequence hid it
}

DisplayInfo TerminalDisplay::info() {
  std::lock_guard lock(lock_);
  return info_;
}

IDM_PASS_CODE void TerminalDisplay::present(const ScreenImage& image) {
  if (!session_.active() || finished_.load(std::memory_order_relaxed)) return;
  ProgramSide side(lock_);
  if (finished_) return;
  draw(image);
}

IDM_PASS_CODE bool TerminalDisplay::hold(HeldPresents& source) {
  // A blinking picture is drawn present by present: a blink phase that
  // turns between two of them is drawn between them.
  if (!session_.active() || finished_.load(std::memory_order_relaxed) || drawn_blinking_) return false;
  held_ = &source;
  return true;
}

IDM_PASS_CODE void TerminalDisplay::draw_held() {
  if (held_ != nullptr) std::exchange(held_, nullptr)->draw_held();
}

IDM_PASS_CODE void TerminalDisplay::draw(const ScreenImage& image) {
  const bool was_blinking = renderer_.blinking();
  renderer_.present(image, collected_);
  drawn_blinking_ = renderer_.blinking();
  if (!drawn_blinking_) {
    next_blink_.reset();
  } else if (!was_blinking || !next_blink_) {
    next_blink_ = Clock::now() + BLINK_PHASE;
    if (on_new_timer) on_new_timer();
  }
}

void TerminalDisplay::bell() {
  if (!session_.active()) return;
  draw_held();
  ProgramSide side(lock_);
  if (finished_) return;
  const auto now = Clock::now();
  if (last_bell_ && now - *last_bell_ < BELL_GAP) return;
  last_bell_ = now;
  collected_ += esc::BEL;
}

void TerminalDisplay::set_title(std::string_view text) {
  if (!session_.active() || !session_.owns_title()) return;
  draw_held();
  ProgramSide side(lock_);
  if (finished_) return;
  esc::title(collected_, title_for_terminal(text, utf8_));
}

void TerminalDisplay::notify(std::string_view title, std::string_view body) {
  if (!session_.active()) return;
  const auto protocol =
      notification_protocol(session_.terminal_name(), [](const char* name) { return std::getenv(name); });
  const std::string sequence = notification_sequence(protocol, title, body);
  draw_held();
  ProgramSide side(lock_);
  if (finished_) return;
  collected_ += sequence;
}

void TerminalDisplay::finish(const ScreenImage& image) {
  std::string last;
  draw_held();
  {
    ProgramSide side(lock_);
    if (finished_) return;
    finished_ = true;
    if (!session_.active()) return;
    last = std::exchange(collected_, {});
    last += renderer_.finish(image);
  }
  if (on_finish) on_finish(std::move(last));
}

void TerminalDisplay::send(std::string_view bytes) {
  if (session_.suspended()) {
    // The terminal is the shell's; taking it back redraws everything.
    collected_.clear();
    return;
  }
  if (session_.take_lost_output()) {
    // The terminal missed output: what it shows is no longer known.
    collected_ = renderer_.redraw();
  } else {
    collected_ += bytes;
  }
  // The buffer keeps its capacity, so a pass allocates nothing. What the
  // terminal does not take, the session notes as lost output for next time.
  session_.write(collected_);
  collected_.clear();
}

IDM_PASS_CODE void TerminalDisplay::flush() {
  draw_held();
  ProgramSide side(lock_);
  if (finished_ || collected_.empty()) return;
  if (session_.write_unless_lost(collected_)) [[unlikely]]
    send_redraw(session_, renderer_, collected_);
  collected_.clear();
}

std::string TerminalDisplay::take_collected() {
  std::lock_guard lock(lock_);
  finished_ = true;
  return std::exchange(collected_, {});
}

std::optional<TerminalDisplay::Clock::time_point> TerminalDisplay::next_timer() {
  std::lock_guard lock(lock_);
  if (finished_) return std::nullopt;
  if (next_blink_ && resize_at_) return std::min(*next_blink_, *resize_at_);
  return next_blink_ ? next_blink_ : resize_at_;
}

void TerminalDisplay::run_timers(Clock::time_point now) {
  std::lock_guard lock(lock_);
  if (finished_) return;
  if (resize_at_ && now >= *resize_at_) {
    resize_at_.reset();
    first_resize_.reset();
    resize_now();
  }
  if (next_blink_ && now >= *next_blink_) {
    // Written at once: the blink has its own time, not the program's.
    if (renderer_.blinking()) {
      renderer_.toggle_blink(collected_);
      send({});
    }
    *next_blink_ += BLINK_PHASE;
    if (*next_blink_ <= now) next_blink_ = now + BLINK_PHASE;
    if (!renderer_.blinking()) next_blink_.reset();
  }
}

void TerminalDisplay::window_changed(Clock::time_point now) {
  std::lock_guard lock(lock_);
  if (!first_resize_) first_resize_ = now;
  resize_at_ = std::min(*first_resize_ + RESIZE_LIMIT, now + RESIZE_SETTLE);
}

void TerminalDisplay::resize_now() {
  winsize size{};
  if (::ioctl(session_.fd(), TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return;
  info_.rows = size.ws_row;
  renderer_.set_window(size.ws_row, size.ws_col);
  send(renderer_.redraw());
}

void TerminalDisplay::redraw() {
  std::lock_guard lock(lock_);
  if (finished_) return;
  resize_now();
}

void TerminalDisplay::suspend() {
  std::lock_guard lock(lock_);
  if (finished_) return;
  std::string last = std::exchange(collected_, {});
  last += TerminalSession::below_picture(renderer_.window_rows());
  session_.suspend(last);
}

void TerminalDisplay::suspend_quietly() {
  std::lock_guard lock(lock_);
  if (finished_) return;
  collected_.clear();
  session_.suspend_quietly();
}

bool TerminalDisplay::resume() {
  std::lock_guard lock(lock_);
  if (finished_ || !session_.resume()) return false;
  winsize size{};
  if (::ioctl(session_.fd(), TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    info_.rows = size.ws_row;
    renderer_.set_window(size.ws_row, size.ws_col);
  }
  send(renderer_.retake());
  return true;
}

}  // namespace idm::host
