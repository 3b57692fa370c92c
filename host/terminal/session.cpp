// SPDX-License-Identifier: GPL-3.0-or-later
#include "host/terminal/session.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>
#include <variant>

#include "host/host.h"
#include "host/input/terminfo_keys.h"
#include "host/terminal/end_signals.h"
#include "host/terminal/escape_codes.h"
#include "host/terminal/last_resort.h"
#include "host/terminal/terminfo.h"

namespace idm::host {

namespace {

// A cursor of this colour is hard to see on the program's black: its
// luminance is below a quarter of white's.
bool hard_to_see(const answer::CursorColour& c) {
  const std::uint64_t luminance = 2126ull * c.red + 7152ull * c.green + 722ull * c.blue;
  return luminance < 10000ull * 65535 / 4;
}

std::string cursor_colour(std::string_view colour) {
  std::string out;
  esc::cursor_colour(out, colour);
  return out;
}

std::string_view env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The cursor shape to put back where the terminal does not tell its own:
// st and rxvt-unicode draw a steady block by default, and take DECSCUSR 0
// for a blinking one; elsewhere 0 is the terminal's own default.
int untold_cursor_style(std::string_view term) {
  return term.starts_with("rxvt") || family_of_term(term) == TerminalFamily::St ? 2 : 0;
}

// The palette number of the foreground in rxvt's "fg;bg" or "fg;default;bg", or -1.
int foreground_index(std::string_view term, std::string_view colorfgbg) {
  if (!term.starts_with("rxvt")) return -1;
  const std::string_view fg = colorfgbg.substr(0, colorfgbg.find(';'));
  int n = 0;
  const auto [end, ec] = std::from_chars(fg.data(), fg.data() + fg.size(), n);
  return ec == std::errc{} && end == fg.data() + fg.size() && n >= 0 && n < 16 ? n : -1;
}

std::string cursor_to(int row, int col) {
  std::string out;
  esc::cursor_position(out, row, col);
  return out;
}

}  // namespace

TerminalSession::TerminalSession(const SessionOptions& options, EndSignals* signals)
    : save_title_(options.save_title), changes_palette_(options.changes_palette) {
  open_terminal(options.tty_fd);
  if (fd_ < 0) return;
  const char* term = std::getenv("TERM");
  linux_console_ = term != nullptr && std::string_view(term).starts_with("linux");
  family_ = family_of_term(env("TERM"), env("TMUX"), env("STY"));
  foreground_index_ = foreground_index(env("TERM"), env("COLORFGBG"));
  cursor_style_ = untold_cursor_style(env("TERM"));
  input_ = InputParser(KeyMapOptions{family_, false, read_terminfo_keys(term)});
  keypad_on_ = terminfo_string(fd_, "smkx");
  keypad_off_ = terminfo_string(fd_, "rmkx");
  // On a descriptor just seen to be a terminal these cannot fail.
  fd_flags_ = ::fcntl(fd_, F_GETFL);
  // Writes never block: a terminal that stops reading costs a bounded wait.
  ::fcntl(fd_, F_SETFL, fd_flags_ | O_NONBLOCK);
  last_resort::install();
  raw_mode();
  query(options.query_timeout_ms, signals);
}

TerminalSession::~TerminalSession() {
  leave({});
  // Everything was written without a buffer: closing loses nothing.
  if (own_fd_) ::close(fd_);
}

void TerminalSession::open_terminal(int tty_fd) {
  if (tty_fd == SessionOptions::NO_TERMINAL) return;
  if (tty_fd >= 0) {
    fd_ = tty_fd;
  } else {
    // Standard input or output may be redirected: the controlling terminal
    // is the display and the keyboard then.
    fd_ = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    own_fd_ = fd_ >= 0;
    if (fd_ < 0)
      for (int fd : {0, 1, 2})
        if (::isatty(fd)) {
          fd_ = fd;
          break;
        }
  }
  if (fd_ >= 0 && (!::isatty(fd_) || ::tcgetattr(fd_, &saved_) != 0)) {
    if (own_fd_) ::close(fd_);
    fd_ = -1;
    own_fd_ = false;
    // A /dev/tty that opens but is no terminal (a container's, a broken
    // device node): the standard streams that are one still are.
    if (tty_fd < 0)
      for (int fd : {0, 1, 2})
        if (::isatty(fd) && ::tcgetattr(fd, &saved_) == 0) {
          fd_ = fd;
          break;
        }
  }
}

void TerminalSession::raw_mode() {
  raw_ = saved_;
  raw_.c_iflag &=
      ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw_.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw_.c_cflag |= CS8;
  raw_.c_cc[VMIN] = 1;
  raw_.c_cc[VTIME] = 0;
  // A terminal that refuses raw mode still shows the timer; its keys then
  // come a line at a time, as the terminal's own settings have them.
  ::tcsetattr(fd_, TCSANOW, &raw_);
}

void TerminalSession::query(int timeout_ms, EndSignals* signals) {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0) {
    rows_ = size.ws_row;
    cols_ = size.ws_col;
  }
  write(queries());
  input_.queries_sent(input_now_ms());

  // From here on an end restores: the leave sequence so far (no modes yet).
  arm();
  std::optional<answer::CursorPosition> cursor;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  bool answered = false;
  while (!answered) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p[2] = {{fd_, POLLIN, 0}, {signals != nullptr ? signals->fd() : -1, POLLIN, 0}};
    const int ready = ::poll(p, 2, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    if (p[1].revents & POLLIN) {
      const auto sig = signals->take();
      if (sig && EndSignals::ends_program(*sig)) {
        leave({});
        EndSignals::die_by(*sig);
      }
      if (sig) early_signals_.push_back(*sig);  // taken up by the keyboard's loop
      continue;
    }
    if (!(p[0].revents & POLLIN)) break;
    char buf[512];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    InputEvents events = input_.feed(std::string_view(buf, static_cast<std::size_t>(n)), input_now_ms());
    early_keys_.insert(early_keys_.end(), events.keys.begin(), events.keys.end());
    for (const Answer& a : events.answers) {
      if (std::holds_alternative<answer::KittyFlags>(a)) kitty_ = true;
      if (const auto* c = std::get_if<answer::CursorPosition>(&a); c && !cursor) cursor = *c;
      if (const auto* v = std::get_if<answer::TerminalVersion>(&a)) terminal_name_ = v->text;
      if (std::holds_alternative<answer::DeviceAttributes>(a)) answered = true;
      std::string ignored;  // the enter sequence sends what the answers call for
      take_answer(a, ignored);
    }
  }
  // Held bytes stay in the parser: the keyboard thread goes on from there.
  input_.set_kitty(kitty_);

  int row = std::clamp(cursor ? cursor->row : 1, 1, rows_);
  const int col = std::clamp(cursor ? cursor->col : 1, 1, cols_);
  std::string setup;
  if (row > PICTURE_ROWS) {
    // The picture stands at the top: move the shell's lines up until the
    // cursor is on the picture's last row.
    setup += cursor_to(rows_, 1);
    setup.append(static_cast<std::size_t>(row - PICTURE_ROWS), '\n');
    row = PICTURE_ROWS;
    setup += cursor_to(row, col);
  }
  cursor_row_ = row;
  cursor_col_ = col;
  setup += enter_sequence();
  write(setup);
  arm();
}

std::string TerminalSession::queries() const {
  std::string out;
  // GNU screen answers the cursor position and the device attributes
  // itself, and hands strings (DECRQSS among them) on to the terminal
  // outside, whose answers then land on its window instead of reaching the
  // program.
  if (family_ == TerminalFamily::Screen) {
    out += esc::QUERY_CURSOR_POSITION;
    out += esc::QUERY_DEVICE_ATTRIBUTES;
    return out;
  }
  out += esc::QUERY_KITTY_FLAGS;
  out += esc::QUERY_CURSOR_POSITION;
  if (!linux_console_) {
    out += esc::QUERY_CURSOR_STYLE;
    out += esc::QUERY_TERMINAL_VERSION;
    for (int n = 0; n < 16; ++n) esc::palette_query(out, n);
    out += esc::QUERY_CURSOR_COLOUR;
  }
  out += esc::QUERY_DEVICE_ATTRIBUTES;
  return out;
}

void TerminalSession::take_answer(const Answer& a, std::string& now) {
  std::lock_guard lock(answers_mutex_);
  if (const auto* c = std::get_if<answer::CursorStyle>(&a)) cursor_style_ = c->style;
  if (const auto* c = std::get_if<answer::PaletteColour>(&a); c && c->index < 16)
    palette_[static_cast<std::size_t>(c->index)] = c->as_sent;
  std::optional<answer::CursorColour> cursor;
  std::string back;
  if (const auto* c = std::get_if<answer::CursorColour>(&a)) {
    cursor = *c;
    back = esc::CURSOR_COLOUR_RESET;
  }
  if (const auto* c = std::get_if<answer::PaletteColour>(&a); c && c->index == foreground_index_) {
    cursor = answer::CursorColour{c->red, c->green, c->blue, c->as_sent};
    back = cursor_colour(c->as_sent);
  }
  if (cursor && cursor_colour_back_.empty() && hard_to_see(*cursor)) {
    cursor_colour_back_ = back;
    now += cursor_colour(esc::CURSOR_COLOUR_FOR_RUN);
  }
}

void TerminalSession::late_answers(const std::vector<Answer>& answers) {
  if (answers.empty() || left_ || suspended_) return;
  std::string now;
  for (const Answer& a : answers) {
    if (std::holds_alternative<answer::KittyFlags>(a) && !kitty_) {
      kitty_ = true;
      input_.set_kitty(true);
      esc::kitty_push(now);
    }
    take_answer(a, now);
  }
  write(now);
  arm();
}

std::string TerminalSession::enter_sequence() const {
  std::string out;
  {
    std::lock_guard lock(answers_mutex_);
    if (!cursor_colour_back_.empty()) out += cursor_colour(esc::CURSOR_COLOUR_FOR_RUN);
  }
  out += keypad_on_;
  if (kitty_) esc::kitty_push(out);
  if (save_title_) out += esc::TITLE_SAVE;
  out += esc::HIDE_CURSOR;
  return out;
}

// The modes first: a terminal that takes only the start of the end still
// gets its cursor (and its colour), keypad and title back.
std::string TerminalSession::modes_back() const {
  std::lock_guard lock(answers_mutex_);
  std::string out(esc::SHOW_CURSOR);
  out += cursor_colour_back_;
  if (kitty_) out += esc::KITTY_POP;
  out += keypad_off_;
  if (save_title_) out += esc::TITLE_RESTORE;
  return out;
}

std::string TerminalSession::looks_back() const {
  std::lock_guard lock(answers_mutex_);
  std::string out(esc::SGR_RESET);
  esc::cursor_shape(out, cursor_style_);
  bool palette_known = false;
  std::string_view colours[16];
  for (std::size_t n = 0; n < 16 && n < palette_.size(); ++n) {
    colours[n] = palette_[n];
    palette_known |= !colours[n].empty();
  }
  if (palette_known) {
    // Exactly the colours the terminal had, where it told them.
    esc::palette(out, colours);
  } else if (changes_palette_) {
    out += esc::PALETTE_RESET;
  }
  return out;
}

std::string TerminalSession::leave_bytes(std::string_view last) const {
  std::string out = modes_back();
  out += last;
  out += looks_back();
  return out;
}

void TerminalSession::arm() {
  last_resort::arm(fd_, fd_flags_, saved_, leave_bytes(below_picture(rows_)));
}

std::string TerminalSession::below_picture(int window_rows) {
  return cursor_to(std::min(window_rows, PICTURE_ROWS), 1) + "\r\n";
}

std::int64_t TerminalSession::input_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<KeyEvent> TerminalSession::take_early_keys() {
  return std::exchange(early_keys_, {});
}

WriteResult TerminalSession::write(std::string_view bytes, bool program_thread) {
  if (fd_ < 0 || bytes.empty()) return WriteResult::Done;
  if (!program_thread) {
    std::lock_guard lock(write_lock_);
    return write_locked(bytes);
  }
  ProgramSide side(write_lock_);
  return write_locked(bytes);
}

WriteResult TerminalSession::write_locked(std::string_view bytes) {
  if (suspended_.load()) {
    lost_output_ = true;  // the terminal is the shell's while the program is stopped
    return WriteResult::Stalled;
  }
  const WriteResult result = write_bounded(fd_, bytes, stalled_ ? 0 : WRITE_LIMIT_MS);
  note(result);
  return result;
}

void TerminalSession::note(WriteResult result) {
  stalled_ = result == WriteResult::Stalled;
  // A write the terminal does not take is noted as lost output and reported
  // by the next write_unless_lost.
  if (result != WriteResult::Done) lost_output_ = true;
}

error::DeviceResult TerminalSession::write_unless_lost_slowly(std::string_view bytes) {
  if (std::exchange(lost_output_, false)) return error::DEVICE_IO_ERROR;
  write_locked(bytes);
  return std::nullopt;
}

void TerminalSession::write_rest(std::string_view bytes, long first) {
  // Not stalled before: the whole limit.
  note(write_bounded_rest(fd_, bytes, first, WRITE_LIMIT_MS));
}

error::DeviceResult TerminalSession::take_lost_output() {
  std::lock_guard lock(write_lock_);
  if (std::exchange(lost_output_, false)) return error::DEVICE_IO_ERROR;
  return std::nullopt;
}

void TerminalSession::leave(std::string_view last, std::string_view give_back) {
  if (fd_ < 0 || left_.exchange(true)) return;
  last_resort::disarm();
  // Stopped and continued in the background: the terminal was given back at
  // the stop and belongs to the shell's job now.
  if (suspended_.load() && !modes_kept_) return;
  // From the background, with the modes still the program's: written all
  // the same (SIGTTOU blocked), or the shell would be left with them.
  sigset_t ttou, old_mask;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old_mask);
  {
    std::lock_guard lock(write_lock_);
    last_resort::write_for_end(fd_, leave_bytes(last), leave_bytes(below_picture(rows_)));
  }
  // Echo is still off: the keys reach the shell's input without showing up
  // on the final picture. Where the system refuses, they are dropped.
  for (const char c : give_back)
    if (::ioctl(fd_, TIOCSTI, &c) != 0) break;
  // TCSANOW: neither waits for output a stalled terminal never takes nor
  // flushes the keys just given back. A terminal that refuses its settings
  // has gone away: nothing is left to give back.
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::fcntl(fd_, F_SETFL, fd_flags_);  // as the flags were found; the same holds
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
}

void TerminalSession::suspend(std::string_view last) {
  if (fd_ < 0 || left_ || suspended_.exchange(true)) return;
  last_resort::disarm();
  {
    std::lock_guard lock(write_lock_);
    last_resort::write_for_end(fd_, leave_bytes(last), leave_bytes(below_picture(rows_)));
  }
  ::tcsetattr(fd_, TCSANOW, &saved_);  // as in leave
}

void TerminalSession::suspend_quietly() {
  if (fd_ < 0 || left_ || suspended_) return;
  modes_kept_ = true;
  suspended_.store(true);
}

bool TerminalSession::in_foreground() const {
  if (fd_ < 0) return false;
  const pid_t group = ::tcgetpgrp(fd_);
  // Not the controlling terminal (a descriptor passed in): nobody else's job.
  return group < 0 || group == ::getpgrp();
}

bool TerminalSession::resume() {
  if (fd_ < 0 || left_ || !suspended_ || !in_foreground()) return false;
  raw_mode();
  suspended_.store(false);
  if (!modes_kept_.exchange(false)) write(enter_sequence());
  arm();
  return true;
}

bool TerminalSession::reclaim_raw_mode() {
  if (fd_ < 0 || left_ || suspended_) return false;
  termios now{};
  if (::tcgetattr(fd_, &now) != 0 || std::memcmp(&now, &raw_, sizeof now) == 0) return false;
  ::tcsetattr(fd_, TCSANOW, &raw_);  // as in raw_mode
  return true;
}

}  // namespace idm::host
